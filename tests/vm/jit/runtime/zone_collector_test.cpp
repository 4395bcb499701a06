// The collectors and machine code: a literal compiled into a method is an object reference that
// scavenges move and keep alive, the young-referrers list follows the literal's age, and a full
// collection frees the machine code of methods nothing reaches while it keeps and moves what live
// machine code refers to.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/test_heap.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/method_header.h"
#include "vm/jit/code_zone.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/runtime_routines.h"
#include "vm/jit/send_sites.h"
#include "vm/memory/allocation.h"
#include "vm/memory/collector_hooks.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/scavenger.h"
#include "vm/memory/spaces.h"

namespace jexlet {
namespace {

constexpr std::uint32_t entryBytes = 128;
// The literal's instruction (mov eax, imm32) ends here, counted from the unchecked entry.
constexpr std::uint32_t literalEnd = 12;

class ZoneCollector : public testing::Test {
 protected:
  void SetUp() override {
    heapBase = newSpaceStart;
    initializeCodeZoneFromupTo(memory, newSpaceStart);
  }

  static Oop newMethodObject() {
    const Oop aMethod = allocateSlotsInOldSpacebytesformatclassIndex(
        2, bytesForSlots(2), byteFormatFor(ObjectFormat::CompiledMethod, 8), ClassIndex::Array);
    storePointerUncheckedofObjectwithValue(0, aMethod, methodHeaderFor({}));
    return aMethod;
  }

  // A method entry for aMethod whose code loads literal; its map marks that one object reference.
  static KezMethod* addMethodWithLiteral(Oop aMethod, Oop literal) {
    const Address entry = allocate(entryBytes);
    auto* bytes = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(entry));
    std::memset(bytes, 0x90, entryBytes);
    KezMethod* km = kezMethodAt(entry);
    std::memset(km, 0, sizeof(KezMethod));
    km->objectHeader[0] = nullHeaderForMachineCodeMethod[0];
    km->objectHeader[1] = nullHeaderForMachineCodeMethod[1];
    km->kindAndFlags = static_cast<std::uint8_t>(KezMethodKind::Method);
    km->entrySize = entryBytes;
    km->methodObject = aMethod;
    km->methodHeader = rawHeaderOf(aMethod);
    km->selector = nilObject();
    bytes[kmNoCheckEntryOffset + literalEnd - 5] = 0xB8;
    const std::uint32_t word = bits(literal);
    std::memcpy(bytes + kmNoCheckEntryOffset + literalEnd - 4, &word, 4);
    bytes[entryBytes - 1] = static_cast<std::uint8_t>(annotation::objectRef << 5 | literalEnd);
    bytes[entryBytes - 2] = 0;
    rawHeaderOfput(aMethod, Oop{entry});
    if (isYoung(literal)) ensureInYoungReferrers(km);
    return km;
  }

  static Oop literalOf(const KezMethod* km) {
    return Oop{literalBeforeFollowingAddress(addressOfKezMethod(km) + kmNoCheckEntryOffset + literalEnd)};
  }

  static Oop tagged(std::int32_t id) {
    const Oop object = instantiateClassindexableSize(classArray(), 1);
    storePointerofObjectwithValue(0, object, integerObjectOf(id));
    return object;
  }

  TestHeap heap;
};

TEST_F(ZoneCollector, ScavengesMoveAndKeepYoungLiteralsUntilTheyAreOld) {
  Oop aMethod = newMethodObject();
  addGCRoot(&aMethod);
  const Oop young = tagged(7);
  ASSERT_TRUE(isYoung(young));
  KezMethod* km = addMethodWithLiteral(aMethod, young);
  ASSERT_TRUE(refersToYoung(*km));

  scavengingGCTenuringIf(TenuringCriterion::ByAge);
  const Oop moved = literalOf(km);
  EXPECT_NE(moved, young);
  EXPECT_TRUE(isYoung(moved));
  EXPECT_EQ(fetchPointerofObject(0, moved), integerObjectOf(7));
  EXPECT_TRUE(refersToYoung(*km));

  tenuringIncrementalGC();
  const Oop tenured = literalOf(km);
  EXPECT_FALSE(isYoung(tenured));
  EXPECT_EQ(fetchPointerofObject(0, tenured), integerObjectOf(7));
  EXPECT_FALSE(refersToYoung(*km));
  EXPECT_EQ(youngReferrers, limitAddress);
}

TEST_F(ZoneCollector, AFullCollectionFreesTheCodeOfUnreachedMethodsAndKeepsWhatLiveCodeHolds) {
  Oop kept = newMethodObject();
  addGCRoot(&kept);
  const Oop dropped = newMethodObject();
  KezMethod* live = addMethodWithLiteral(kept, tagged(11));
  KezMethod* dead = addMethodWithLiteral(dropped, tagged(12));
  tenuringIncrementalGC();

  fullGC();
  EXPECT_TRUE(isFree(*dead));
  ASSERT_FALSE(isFree(*live));
  EXPECT_EQ(live->methodObject, kept);
  EXPECT_EQ(rawHeaderOf(kept), Oop{addressOfKezMethod(live)});
  // Only the machine code refers to the literal, which survived and is found where it now lies.
  EXPECT_EQ(fetchPointerofObject(0, literalOf(live)), integerObjectOf(11));
}

// A compiled method with machine code that become replaces by another keeps its machine code when
// the other has the same shape, literals and bytecodes (the penultimate literal may differ when the
// code never reads it, and bytes after the code may be added); otherwise, since nothing runs it, its
// machine code is freed and the other keeps its own header.
TEST_F(ZoneCollector, BecomeMovesMachineCodeOnlyToAMethodWithTheSameCode) {
  constexpr std::uint8_t pushSelf = 112, pushTrue = 113, returnTop = 124;
  const Oop literal = tagged(1), other = tagged(2), selector = tagged(3);
  auto methodWith = [](std::vector<Oop> literals, std::vector<std::uint8_t> bytecodes) {
    const auto count = static_cast<std::uint32_t>(literals.size());
    const std::uint32_t bytes = (count + 1) * wordSize + static_cast<std::uint32_t>(bytecodes.size());
    const std::uint32_t slots = (bytes + wordSize - 1) / wordSize;
    const Oop aMethod = allocateSlotsInOldSpacebytesformatclassIndex(
        slots, bytesForSlots(slots), byteFormatFor(ObjectFormat::CompiledMethod, bytes), ClassIndex::Array);
    storePointerUncheckedofObjectwithValue(0, aMethod, methodHeaderFor({.literalCount = count}));
    for (std::uint32_t k = 0; k < count; ++k)
      storePointerUncheckedofObjectwithValue(k + 1, aMethod, literals[k]);
    std::memcpy(firstFixedField<std::uint8_t>(aMethod) + (count + 1) * wordSize, bytecodes.data(),
                bytecodes.size());
    return aMethod;
  };
  const std::vector<Oop> literals{literal, selector, nilObject()};
  const std::vector<std::uint8_t> code{pushSelf, returnTop};
  struct Case {
    const char* name;
    std::vector<Oop> literals;
    std::vector<std::uint8_t> bytecodes;
    bool codeReadsPenultimate;
    bool kept;
  };
  const Case cases[] = {
      {"the same", literals, code, false, true},
      {"another penultimate literal, unread", {literal, other, nilObject()}, code, false, true},
      {"another penultimate literal, read", {literal, other, nilObject()}, code, true, false},
      {"another first literal", {other, selector, nilObject()}, code, false, false},
      {"more bytes after the code", literals, {pushSelf, returnTop, pushTrue, returnTop}, false, true},
      {"another bytecode", literals, {pushTrue, returnTop}, false, false},
      {"another literal count", {literal, nilObject()}, code, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Oop old = methodWith(literals, code);
    KezMethod* km = addMethodWithLiteral(old, literal);
    if (c.codeReadsPenultimate) km->checkWord |= kez_check_word::usesPenultimateLiteral;
    const Oop replacement = methodWith(c.literals, c.bytecodes);
    const Oop newHeader = rawHeaderOf(replacement);
    forwardto(old, replacement);
    mapObjectReferencesInMachineCode(GCMode::Become);
    EXPECT_EQ(isFree(*km), !c.kept);
    if (c.kept) {
      EXPECT_EQ(km->methodObject, replacement);
      EXPECT_EQ(km->methodHeader, newHeader);
      EXPECT_EQ(rawHeaderOf(replacement), Oop{addressOfKezMethod(km)});
    } else {
      EXPECT_EQ(rawHeaderOf(replacement), newHeader);
    }
  }
}

}  // namespace
}  // namespace jexlet
