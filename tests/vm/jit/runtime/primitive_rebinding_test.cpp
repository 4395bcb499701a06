// Machine code of a method with a named primitive jumps straight to the function bound to it.
// Binding and flushing rewrite that jump, and the function the prologue hands to a retry, at the
// offset recorded from the first such method of the argument count; a method whose prologue differs
// there keeps its code as it is.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/test_heap.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/method_header.h"
#include "vm/jit/code_zone.h"
#include "vm/jit/compiler.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/send_sites.h"
#include "vm/memory/allocation.h"
#include "vm/memory/spaces.h"
#include "vm/primitives/external_call.h"

namespace jexlet {
namespace {

constexpr std::uint8_t callPrimitive = 139, returnReceiver = 120;
constexpr std::uint32_t externalCallIndex = 117;

Address addressOfFunction(void (*function)()) {
  return static_cast<Address>(reinterpret_cast<std::uintptr_t>(function));
}

void boundFunction() {}

const std::uint8_t* bytesAt(Address address) {
  return reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

class PrimitiveRebinding : public testing::Test {
 protected:
  void SetUp() override {
    heapBase = newSpaceStart;
    initializeCodeZoneFromupTo(memory, newSpaceStart);
    std::memset(externalPrimCallOffsets, 0, sizeof externalPrimCallOffsets);
    std::memset(externalPrimJumpOffsets, 0, sizeof externalPrimJumpOffsets);
  }
  void TearDown() override { traceFlags = savedTraceFlags; }

  // A method of one argument whose primitive is the named-primitive call; its one literal stands
  // for the class association.
  static Oop namedPrimitiveMethod() {
    const std::vector<std::uint8_t> bytecodes{callPrimitive, externalCallIndex, 0, returnReceiver};
    const Oop aMethod = allocateSlotsInOldSpacebytesformatclassIndex(
        2, 2 * wordSize + static_cast<std::uint32_t>(bytecodes.size()),
        byteFormatFor(ObjectFormat::CompiledMethod, 2 * wordSize + 4), ClassIndex::Array);
    storePointerUncheckedofObjectwithValue(
        0, aMethod,
        methodHeaderFor({.literalCount = 1, .argumentCount = 1, .temporaryCount = 1, .hasPrimitive = true}));
    storePointerUncheckedofObjectwithValue(1, aMethod, nilObject());
    std::memcpy(firstFixedField<std::uint8_t>(aMethod) + 2 * wordSize, bytecodes.data(), bytecodes.size());
    return aMethod;
  }

  static KezMethod* compiled(Oop aMethod) {
    methodObj = aMethod;
    const CompileResult entry = compileKezMethod(nilObject());
    EXPECT_FALSE(isCompileError(entry)) << static_cast<std::int32_t>(entry);
    return isCompileError(entry) ? nullptr : kezMethodAt(entry);
  }

  // Whether the method's code loads function as a 32-bit constant (the retry's function).
  static bool loadsFunction(const KezMethod* km, Address function) {
    const Address start = addressOfKezMethod(km) + kmNoCheckEntryOffset;
    for (Address pc = start; pc + 5 <= addressOfKezMethod(km) + km->entrySize; ++pc) {
      if (bytesAt(pc)[0] == 0xB8 && literalBeforeFollowingAddress(pc + 5) == function) return true;
    }
    return false;
  }

  TestHeap heap;
  std::uint32_t savedTraceFlags = traceFlags;
};

TEST_F(PrimitiveRebinding, BindingAndFlushingRewriteTheJumpAndTheRetrysFunction) {
  const Address unbound = addressOfFunction(primitiveExternalCall);
  const Address bound = addressOfFunction(boundFunction);
  KezMethod* km = compiled(namedPrimitiveMethod());
  ASSERT_NE(km, nullptr);
  const std::uint32_t offset = externalPrimJumpOffsets[1];
  ASSERT_NE(offset, 0u);
  // The jump goes to the function itself, or to a fixed routine that calls the function the
  // prologue loads for primitiveFunctionPointer; either way that load names the function.
  const Address jumpEnd = addressOfKezMethod(km) + offset;
  const Address jumpTarget = callTargetFromReturnAddress(jumpEnd);
  const bool jumpsToTheFunction = jumpTarget == unbound;
  EXPECT_TRUE(loadsFunction(km, unbound));

  rewritePrimInvocationInto(km, bound);
  EXPECT_EQ(callTargetFromReturnAddress(jumpEnd), jumpsToTheFunction ? bound : jumpTarget);
  EXPECT_TRUE(loadsFunction(km, bound));
  EXPECT_FALSE(loadsFunction(km, unbound));

  rewritePrimInvocationInto(km, unbound);
  EXPECT_EQ(callTargetFromReturnAddress(jumpEnd), jumpTarget);
  EXPECT_TRUE(loadsFunction(km, unbound));
}

// Compiled without the primitive trace, a method's jump lies before the recorded offset, where the
// bytes are some other instruction's. Rebinding may rewrite the method's own load of the function,
// and nothing else.
TEST_F(PrimitiveRebinding, AMethodWhosePrologueDiffersKeepsItsOtherBytes) {
  const Address unbound = addressOfFunction(primitiveExternalCall);
  const Address bound = addressOfFunction(boundFunction);
  traceFlags = 8;
  ASSERT_NE(compiled(namedPrimitiveMethod()), nullptr);
  traceFlags = 0;
  KezMethod* other = compiled(namedPrimitiveMethod());
  ASSERT_NE(other, nullptr);
  ASSERT_NE(externalPrimJumpOffsets[1], 0u);
  const std::uint8_t* code = bytesAt(addressOfKezMethod(other));
  const std::vector<std::uint8_t> before(code, code + other->entrySize);
  std::vector<std::uint8_t> rebound = before;
  for (std::size_t pc = kmNoCheckEntryOffset; pc + 5 <= rebound.size(); ++pc) {
    if (rebound[pc] == 0xB8 && std::memcmp(&rebound[pc + 1], &unbound, 4) == 0)
      std::memcpy(&rebound[pc + 1], &bound, 4);
  }
  rewritePrimInvocationInto(other, bound);
  const std::vector<std::uint8_t> after(code, code + other->entrySize);
  EXPECT_TRUE(after == before || after == rebound);
}

}  // namespace
}  // namespace jexlet
