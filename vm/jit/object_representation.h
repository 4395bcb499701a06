// Generated code handles objects without calling the run time wherever it can: it tests tags, reads
// class indices, formats, hashes and slot counts from headers, follows forwarders, finds classes
// through the class table, checks stores into old objects and allocates small objects in eden.
// Each generator here appends one such short sequence; "a jump" is a conditional jump whose target
// the caller sets later.
//
// The sequences compile in the object format of vm/memory/object_format.h and a few addresses that
// never change after the image is loaded: nil, true, false and the class-table root (the fixed
// objects at the start of old space), the end of new space (storeCheckBoundary) and the scavenge
// threshold, and the address of eden's fill pointer. Any other object compiled into code is
// annotated for the collector.
//
// Registers are abstract roles or IA-32 numbers, as everywhere in the back end. A generator
// destroys only the registers it is given, and ScratchReg where it says so.
#pragma once

#include <cstdint>

#include "vm/jit/abstract_instruction.h"
#include "vm/memory/object_format.h"

namespace jexlet {

// Whether a 32-bit literal in code may be an object: non-immediate and inside the heap, so neither a
// small constant nor an address in the code zone. The collector and the checkers look only at these.
bool couldBeObject(std::uint32_t word);
// Whether an object compiled into code must be annotated for the collector: every object except the
// fixed ones from nil up to the class-table root, which never move.
bool shouldAnnotateObjectReference(Oop object);

// An untagged integer in reg becomes a SmallInteger.
void genConvertIntegerToSmallIntegerInReg(std::int32_t reg);
void genConvertIntegerToSmallIntegerInScratchReg();

// Tag tests; each destroys reg and answers the jump.
AbstractInstruction* genJumpSmallIntegerInScratchReg(std::int32_t reg);
AbstractInstruction* genJumpNotSmallIntegerInScratchReg(std::int32_t reg);
AbstractInstruction* genJumpImmediateInScratchReg(std::int32_t reg);

// Header fields of a known non-immediate.
void genGetClassIndexOfNonImminto(std::int32_t object, std::int32_t destination);
// The format into destination; the whole first header word into scratch.
void genGetFormatOfintoleastSignificantHalfOfBaseHeaderIntoScratch(std::int32_t object,
                                                                   std::int32_t destination,
                                                                   std::int32_t scratch);
void genGetHashFieldNonImmOfinto(std::int32_t object, std::int32_t destination);
// The slot count, from the header's count byte or, when that is 255, from the overflow word.
void genGetNumSlotsOfinto(std::int32_t object, std::int32_t destination);

// The inline-cache tag of any object into destination: 1 for a SmallInteger, 0 for a Character, else
// the class index. The immediate case lies out of line before the entry; answers the entry label,
// where the sequence is to be entered. The tag is final after the last instruction appended.
AbstractInstruction* genGetInlineCacheClassTagFromintoforEntry(std::int32_t object, std::int32_t destination,
                                                               bool forEntry);

// The class of a class index held in indexReg; ScratchReg is destroyed (and may be the scratch).
void genGetClassObjectOfClassIndexintoscratchReg(std::int32_t indexReg, std::int32_t destination,
                                                 std::int32_t scratch);
// The class of any object, following forwarders unless object is known to be the receiver (the
// entry code already followed it). ScratchReg is destroyed; object is kept (it is pushed around the
// table lookup), except that a forwarder in it is replaced by what it stands for.
void genGetClassObjectOfintoscratchReginstRegIsReceiver(std::int32_t object, std::int32_t destination,
                                                        std::int32_t scratch, bool objectIsReceiver);

// Replace a forwarder in reg by the object it stands for, following chains; reg must hold an
// object. The oop form also accepts immediates.
void genEnsureObjInRegNotForwardedscratchReg(std::int32_t reg, std::int32_t scratch);
void genEnsureOopInRegNotForwardedscratchReg(std::int32_t reg, std::int32_t scratch);

// The store check after a store of valueReg into the object in ReceiverReg: an old, unremembered
// receiver getting a young value is remembered through ceStoreCheckTrampoline. ScratchReg is
// destroyed; valueReg and ReceiverReg survive.
void genStoreCheckReceiverRegvalueRegscratchReg(std::int32_t valueReg,
                                                std::int32_t scratch = reg::ScratchReg);
// Stores sourceReg into slot slotIndex of the object in destReg (ReceiverReg), then the store check.
void genStoreSourceRegslotIndexdestRegscratchReg(std::int32_t sourceReg, std::int32_t slotIndex,
                                                 std::int32_t destReg = reg::ReceiverReg,
                                                 std::int32_t scratch = reg::ScratchReg);

// Boxes the double in doubleReg as a new Float in result, using two scratch registers. Answers the
// jump taken, with freeStart unchanged, when eden has reached the scavenge threshold.
AbstractInstruction* genAllocFloatValueintoscratchRegscratchReg(std::int32_t doubleReg, std::int32_t result,
                                                                std::int32_t scratch1, std::int32_t scratch2);

// Allocates an object of a size known when compiling in eden, its two header words written, into
// ReceiverReg; ScratchReg is destroyed. Crossing the scavenge threshold asks for a scavenge through
// ceSheduleScavengeTrampoline; the allocation stands either way. The caller fills the slots.
void genAllocSmallObjectSlotsformatclassIndex(std::uint32_t numSlots, ObjectFormat format,
                                              ClassIndex classIndex);
// An Array of count slots in ReceiverReg, filled with nil when initialize is set.
void genNewArrayOfSizeinitialized(std::uint32_t count, bool initialize);

// The largest object that inline code allocates without testing eden's end first: the Array of 127
// slots of the largest new-array bytecode. The run time stops when less than this is left in eden
// when a scavenge is asked for.
inline constexpr std::uint32_t largestInlineAllocationBytes = 520;

}  // namespace jexlet
