#include "vm/jit/object_representation.h"

#include <cassert>

#include "vm/interpreter/interpreter.h"
#include "vm/jit/compiler.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/runtime_routines.h"
#include "vm/memory/class_table.h"
#include "vm/memory/spaces.h"
#include "vm/memory/special_objects.h"

namespace jexlet {

namespace {

using O = Opcode;

constexpr std::int32_t word(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::int32_t addressWord(const void* variable) { return word(addressOf(variable)); }

constexpr std::int32_t slotOffset(std::int32_t index) {
  return word(baseHeaderSize) + index * word(wordSize);
}

[[maybe_unused]] bool sameRegister(std::int32_t a, std::int32_t b) {
  return concreteRegister(a) == concreteRegister(b);
}

}  // namespace

bool couldBeObject(std::uint32_t word) {
  return isNonImmediate(Oop{word}) && word >= heapBase && word < endOfMemory;
}

bool shouldAnnotateObjectReference(Oop object) {
  return isNonImmediate(object) &&
         (bits(object) > bits(classTableRootObj()) || bits(object) < bits(nilObject()));
}

void genConvertIntegerToSmallIntegerInReg(std::int32_t reg) {
  gen(O::LogicalShiftLeftCqR, 1, reg);
  gen(O::AddCqR, 1, reg);
}
void genConvertIntegerToSmallIntegerInScratchReg() { genConvertIntegerToSmallIntegerInReg(reg::ScratchReg); }

AbstractInstruction* genJumpSmallIntegerInScratchReg(std::int32_t reg) {
  gen(O::AndCqR, word(smallIntegerTag), reg);
  return genJump(O::JumpNonZero);
}
AbstractInstruction* genJumpNotSmallIntegerInScratchReg(std::int32_t reg) {
  gen(O::AndCqR, word(smallIntegerTag), reg);
  return genJump(O::JumpZero);
}
AbstractInstruction* genJumpImmediateInScratchReg(std::int32_t reg) {
  gen(O::AndCqR, word(tagMask), reg);
  return genJump(O::JumpNonZero);
}

void genGetClassIndexOfNonImminto(std::int32_t object, std::int32_t destination) {
  gen(O::MoveMwrR, 0, object, destination);
  gen(O::AndCwR, word(classIndexMask), destination);
}

void genGetFormatOfintoleastSignificantHalfOfBaseHeaderIntoScratch(std::int32_t object,
                                                                   std::int32_t destination,
                                                                   std::int32_t scratch) {
  gen(O::MoveMwrR, 0, object, destination);
  gen(O::MoveRR, destination, scratch);
  gen(O::LogicalShiftRightCqR, word(formatShift), destination);
  gen(O::AndCqR, word(formatMask), destination);
}

void genGetHashFieldNonImmOfinto(std::int32_t object, std::int32_t destination) {
  gen(O::MoveMwrR, 4, object, destination);
  gen(O::AndCwR, word(identityHashHalfWordMask), destination);
}

void genGetNumSlotsOfinto(std::int32_t object, std::int32_t destination) {
  assert(!sameRegister(object, destination));
  gen(O::MoveMwrR, 4, object, destination);
  gen(O::LogicalShiftRightCqR, word(numSlotsHalfShift), destination);
  gen(O::CmpCqR, word(numSlotsMask), destination);
  AbstractInstruction* small = genJump(O::JumpNonZero);
  gen(O::MoveMwrR, -word(baseHeaderSize), object, destination);
  jmpTarget(small, gLabel());
}

AbstractInstruction* genGetInlineCacheClassTagFromintoforEntry(std::int32_t object, std::int32_t destination,
                                                               bool forEntry) {
  assert(!sameRegister(object, destination));
  if (!forEntry) {
    // Straight-line form for code that is not an entry.
    AbstractInstruction* start = gen(O::MoveRR, object, destination);
    gen(O::AndCqR, word(tagMask), destination);
    AbstractInstruction* nonImmediate = genJump(O::JumpZero);
    gen(O::AndCqR, word(smallIntegerTag), destination);
    AbstractInstruction* done = genJump(O::Jump);
    jmpTarget(nonImmediate, gen(O::MoveMwrR, 0, object, destination));
    gen(O::AndCwR, word(classIndexMask), destination);
    jmpTarget(done, gLabel());
    return start;
  }
  // The immediate case lies before the entry, so a receiver that is an object runs straight through.
  gen(O::AlignmentNops, 4);
  AbstractInstruction* immediate = gen(O::AndCqR, word(smallIntegerTag), destination);
  AbstractInstruction* done = genJump(O::Jump);
  gen(O::AlignmentNops, 4);
  AbstractInstruction* entry = gLabel();
  gen(O::MoveRR, object, destination);
  gen(O::AndCqR, word(tagMask), destination);
  genJump(O::JumpNonZero, immediate);
  gen(O::MoveMwrR, 0, object, destination);
  gen(O::AndCwR, word(classIndexMask), destination);
  jmpTarget(done, gLabel());
  return entry;
}

void genGetClassObjectOfClassIndexintoscratchReg(std::int32_t indexReg, std::int32_t destination,
                                                 std::int32_t scratch) {
  assert(!sameRegister(indexReg, destination) && !sameRegister(indexReg, scratch));
  const std::int32_t pages = word(bits(classTableRootObj()) + baseHeaderSize);
  gen(O::MoveRR, indexReg, scratch);
  gen(O::LogicalShiftRightCqR, word(classTableMajorIndexShift), scratch);
  gen(O::LogicalShiftLeftCqR, word(shiftForWord), scratch);
  gen(O::MoveMwrR, pages, scratch, destination);
  gen(O::MoveRR, indexReg, scratch);
  gen(O::AndCqR, word(classTableMinorIndexMask), scratch);
  gen(O::AddCqR, word(baseHeaderSize / wordSize), scratch);
  gen(O::MoveXwrRR, scratch, destination, destination);
}

void genGetClassObjectOfintoscratchReginstRegIsReceiver(std::int32_t object, std::int32_t destination,
                                                        std::int32_t scratch, bool objectIsReceiver) {
  assert(!sameRegister(object, destination) && !sameRegister(object, scratch) &&
         !sameRegister(destination, scratch));
  AbstractInstruction* start = gen(O::MoveRR, object, scratch);
  gen(O::AndCqR, word(tagMask), scratch);
  AbstractInstruction* immediate = genJump(O::JumpNonZero);
  genGetClassIndexOfNonImminto(object, scratch);
  if (!objectIsReceiver) {
    gen(O::CmpCqR, word(bits(ClassIndex::Forwarder)), scratch);
    AbstractInstruction* notForwarded = genJump(O::JumpNonZero);
    gen(O::MoveMwrR, slotOffset(0), object, object);
    genJump(O::Jump, start);
    jmpTarget(notForwarded, gLabel());
  }
  // Objects of class index 31 are their own class.
  gen(O::CmpCqR, word(bits(ClassIndex::ItsOwnClass)), scratch);
  AbstractInstruction* notItsOwn = genJump(O::JumpNonZero);
  gen(O::MoveRR, object, destination);
  AbstractInstruction* done = genJump(O::Jump);
  jmpTarget(notItsOwn, jmpTarget(immediate, gen(O::MoveRR, scratch, destination)));
  gen(O::PushR, object);
  genGetClassObjectOfClassIndexintoscratchReg(destination, object, scratch);
  gen(O::MoveRR, object, destination);
  gen(O::PopR, object);
  jmpTarget(done, gLabel());
}

void genEnsureObjInRegNotForwardedscratchReg(std::int32_t reg, std::int32_t scratch) {
  // Only a forwarder has class index 8 among the indices that AND 0x3FFFF7 clears; 0 is free space.
  AbstractInstruction* loop = gen(O::MoveMwrR, 0, reg, scratch);
  gen(O::AndCwR, word(classIndexMask - bits(ClassIndex::Forwarder)), scratch);
  AbstractInstruction* done = genJump(O::JumpNonZero);
  gen(O::MoveMwrR, slotOffset(0), reg, reg);
  genJump(O::Jump, loop);
  jmpTarget(done, gLabel());
}

void genEnsureOopInRegNotForwardedscratchReg(std::int32_t reg, std::int32_t scratch) {
  AbstractInstruction* loop = gen(O::MoveRR, reg, scratch);
  gen(O::AndCqR, word(tagMask), scratch);
  AbstractInstruction* immediate = genJump(O::JumpNonZero);
  gen(O::MoveMwrR, 0, reg, scratch);
  gen(O::AndCwR, word(classIndexMask - bits(ClassIndex::Forwarder)), scratch);
  AbstractInstruction* notForwarded = genJump(O::JumpNonZero);
  gen(O::MoveMwrR, slotOffset(0), reg, reg);
  genJump(O::Jump, loop);
  jmpTarget(notForwarded, jmpTarget(immediate, gLabel()));
}

void genStoreCheckReceiverRegvalueRegscratchReg(std::int32_t valueReg, std::int32_t scratch) {
  assert(!sameRegister(valueReg, scratch) && !sameRegister(reg::ReceiverReg, scratch));
  gen(O::MoveRR, valueReg, scratch);
  gen(O::AndCqR, word(tagMask), scratch);
  AbstractInstruction* immediate = genJump(O::JumpNonZero);
  gen(O::MoveCwR, word(storeCheckBoundary()), scratch);
  gen(O::CmpRR, scratch, reg::ReceiverReg);
  AbstractInstruction* youngReceiver = genJump(O::JumpBelow);
  gen(O::CmpRR, scratch, valueReg);
  AbstractInstruction* oldValue = genJump(O::JumpAboveOrEqual);
  gen(O::MoveMwrR, 0, reg::ReceiverReg, scratch);
  gen(O::AndCwR, word(rememberedBit), scratch);
  AbstractInstruction* remembered = genJump(O::JumpNonZero);
  // The routine keeps the callee-saved registers and answers the receiver in ReceiverReg; a value
  // in ClassReg would be lost.
  const std::int32_t concrete = concreteRegister(valueReg);
  const bool save = concrete == reg::ECX || concrete == reg::EDX;
  if (save) gen(O::PushR, valueReg);
  CallRT(ceStoreCheckTrampoline);
  if (save) gen(O::PopR, valueReg);
  jmpTarget(remembered, jmpTarget(oldValue, jmpTarget(youngReceiver, jmpTarget(immediate, gLabel()))));
}

void genStoreSourceRegslotIndexdestRegscratchReg(std::int32_t sourceReg, std::int32_t slotIndex,
                                                 std::int32_t destReg, std::int32_t scratch) {
  assert(sameRegister(destReg, reg::ReceiverReg));
  gen(O::MoveRMwr, sourceReg, slotOffset(slotIndex), destReg);
  genStoreCheckReceiverRegvalueRegscratchReg(sourceReg, scratch);
}

AbstractInstruction* genAllocFloatValueintoscratchRegscratchReg(std::int32_t doubleReg, std::int32_t result,
                                                                std::int32_t scratch1,
                                                                std::int32_t scratch2) {
  const ObjectHeader header = headerForSlotsformatclassIndex(2, ObjectFormat::Longs, ClassIndex::Float);
  gen(O::MoveAwR, addressWord(&freeStart), result);
  gen(O::LoadEffectiveAddressMwrR, word(smallObjectBytesForSlots(2)), result, scratch1);
  gen(O::CmpCwR, word(scavengeThreshold), scratch1);
  AbstractInstruction* full = genJump(O::JumpAboveOrEqual);
  gen(O::MoveRAw, scratch1, addressWord(&freeStart));
  gen(O::MoveCwR, word(header.classWord), scratch2);
  gen(O::MoveRMwr, scratch2, 0, result);
  gen(O::MoveCwR, word(header.sizeWord), scratch2);
  gen(O::MoveRMwr, scratch2, 4, result);
  gen(O::MoveRdM64r, doubleReg, slotOffset(0), result);
  return full;
}

void genAllocSmallObjectSlotsformatclassIndex(std::uint32_t numSlots, ObjectFormat format,
                                              ClassIndex classIndex) {
  assert(numSlots < numSlotsMask);
  const ObjectHeader header = headerForSlotsformatclassIndex(numSlots, format, classIndex);
  gen(O::MoveAwR, addressWord(&freeStart), reg::ReceiverReg);
  gen(O::MoveCwR, word(header.classWord), reg::ScratchReg);
  gen(O::MoveRMwr, reg::ScratchReg, 0, reg::ReceiverReg);
  gen(O::MoveCwR, word(header.sizeWord), reg::ScratchReg);
  gen(O::MoveRMwr, reg::ScratchReg, 4, reg::ReceiverReg);
  gen(O::LoadEffectiveAddressMwrR, word(smallObjectBytesForSlots(numSlots)), reg::ReceiverReg,
      reg::ScratchReg);
  gen(O::MoveRAw, reg::ScratchReg, addressWord(&freeStart));
  gen(O::CmpCwR, word(scavengeThreshold), reg::ScratchReg);
  AbstractInstruction* roomLeft = genJump(O::JumpBelow);
  CallRT(ceSheduleScavengeTrampoline);
  jmpTarget(roomLeft, gLabel());
}

void genNewArrayOfSizeinitialized(std::uint32_t count, bool initialize) {
  genAllocSmallObjectSlotsformatclassIndex(count, ObjectFormat::Array, ClassIndex::Array);
  if (!initialize || count == 0) return;
  gen(O::MoveCwR, word(bits(nilObject())), reg::ScratchReg);
  for (std::uint32_t i = 0; i < count; ++i)
    gen(O::MoveRMwr, reg::ScratchReg, slotOffset(static_cast<std::int32_t>(i)), reg::ReceiverReg);
}

}  // namespace jexlet
