// The IA-32 back end turns the abstract instructions of one compilation into machine code, and
// answers what linking, relocation and the collector ask of code already emitted.
//
// Addresses are fixed in two steps. Sizing gives every instruction the largest size it can take
// and an estimated address from those sizes. Generation then walks the array once: a jump takes its
// short form when its estimated distance fits a byte, and since sizes only shrink from the maxima,
// a forward jump sized short stays in range. Jumps, alignment and label references are encoded after
// the walk, once every address is final.
//
// Patching works on return addresses and instruction ends: a 32-bit field that the run time reads
// or rewrites always ends at the address handed around.
#pragma once

#include <cstdint>

#include "vm/jit/abstract_instruction.h"

namespace jexlet {

// Calls are never linked below this address (the start of the zone's methods).
inline Address minValidCallAddress;
// Generation warns when it reaches this address; a debugging aid.
inline Address breakPC;
// The processor's CPUID feature flags (EDX of leaf 1); bit 25 is SSE, which prefetching needs.
inline std::uint32_t processorFeatureFlags;

// The IA-32 number of a register operand; fatal "invalid register" for a non-register.
std::int32_t concreteRegister(std::int32_t registerOperand);
// The role that a concrete register plays; fatal "could not find abstract register" for others.
std::int32_t abstractRegisterForConcreteRegister(std::int32_t concrete);

// Gives every instruction its maximum size and estimated address, starting at 0.
void computeMaximumSizes();
// Fixes the addresses from start and encodes every instruction; answers the code size.
std::uint32_t generateInstructionsAt(Address start);
// Copies the encoded bytes to address; answers the end address.
Address outputInstructionsAt(Address address);
// Encodes one instruction at its address into its own buffer and sets its size.
void dispatchConcretize(AbstractInstruction* instruction);

// Reading and patching emitted code.
std::uint32_t literalBeforeFollowingAddress(Address followingAddress);
Address callTargetFromReturnAddress(Address returnAddress);
void relocateCallBeforeReturnPCby(Address returnAddress, std::int32_t delta);
// A call's length: it ends at its return address.
inline constexpr std::uint32_t callInstructionBytes = 5;
// Answers the bytes rewritten before returnAddress: callInstructionBytes.
std::uint32_t rewriteCallAttarget(Address returnAddress, Address target);
// Rewrites a send's call and the class tag of the MoveCwR before it; answers 10.
std::uint32_t rewriteInlineCacheAttagtarget(Address returnAddress, std::uint32_t tag, Address target);

// The length of the instruction at pc, for the forms that walkers of the code meet.
std::uint32_t instructionSizeAt(Address pc);
// Whether instruction leaves flags that a following conditional jump may test.
bool setsConditionCodesFor(const AbstractInstruction* instruction);

}  // namespace jexlet
