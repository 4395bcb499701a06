// Closed PICs run on this processor: a small driver calls a PIC's checked entry with a receiver and
// a site tag, as a linked send site would, and stand-in methods record which case ran and with what
// operand. Cases are added as the miss handler adds them; the abort paths, which lead into the run
// time, are checked by where their cases jump.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "tests/support/test_heap.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/method_cache.h"
#include "vm/interpreter/method_header.h"
#include "vm/jit/abstract_instruction.h"
#include "vm/jit/code_zone.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/pics.h"
#include "vm/jit/runtime_routines.h"
#include "vm/jit/send_sites.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/object.h"
#include "vm/memory/spaces.h"

namespace jexlet {
namespace {

using namespace reg;
using O = Opcode;

std::uint32_t receiverWord, tagWord, hitWord, operandWord, classRegWord;

// An old compiled method of one header slot and four bytecodes.
Oop newMethodObject(std::uint32_t numArgs) {
  const Oop aMethod = allocateSlotsInOldSpacebytesformatclassIndex(
      2, bytesForSlots(2), byteFormatFor(ObjectFormat::CompiledMethod, 8), ClassIndex::Array);
  storePointerUncheckedofObjectwithValue(
      0, aMethod, methodHeaderFor({.argumentCount = numArgs, .temporaryCount = numArgs}));
  return aMethod;
}

std::int32_t addressWord(const void* word) {
  return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(word));
}

class ClosedPIC : public testing::Test {
 protected:
  void SetUp() override {
    heapBase = newSpaceStart;
    initializeCodeZoneFromupTo(memory, newSpaceStart);
    for (std::uint32_t i = 0; i < methods.size(); ++i) methods[i] = standInMethod(i + 1);
  }

  // An entry of the zone whose unchecked entry holds the code that build appends.
  template <typename Build>
  KezMethod* assemble(Build build) {
    resetInstructions(instructions);
    build();
    computeMaximumSizes();
    const Address entry = mzFreeStart;
    const std::uint32_t size =
        (kmNoCheckEntryOffset + generateInstructionsAt(entry + kmNoCheckEntryOffset) + 8) & ~7u;
    EXPECT_EQ(allocate(size), entry);
    KezMethod* km = kezMethodAt(entry);
    std::memset(km, 0, sizeof(KezMethod));
    km->kindAndFlags = static_cast<std::uint8_t>(KezMethodKind::Method);
    km->entrySize = static_cast<std::uint16_t>(size);
    km->methodObject = integerObjectOf(0);
    km->selector = nilObject();
    outputInstructionsAt(entry + kmNoCheckEntryOffset);
    return km;
  }

  // Records its number and the case's operand.
  KezMethod* standInMethod(std::uint32_t id) {
    return assemble([id] {
      gen(O::MoveCwR, static_cast<std::int32_t>(id), ScratchReg);
      gen(O::MoveRAw, ScratchReg, addressWord(&hitWord));
      gen(O::MoveRAw, SendInfoReg, addressWord(&operandWord));
      gen(O::RetN, 0);
    });
  }

  // Runs the PIC for a receiver arriving at a site whose tag is siteTag; answers the stand-in run.
  std::uint32_t send(const KezMethod* pic, Oop receiver, std::uint32_t siteTag) {
    receiverWord = bits(receiver);
    tagWord = siteTag;
    hitWord = operandWord = 0xDEAD;
    const KezMethod* driver = assemble([pic] {
      for (const std::int32_t r : {EBX, ESI, EDI, EBP}) gen(O::PushR, r);
      gen(O::MoveAwR, addressWord(&receiverWord), ReceiverReg);
      gen(O::MoveAwR, addressWord(&tagWord), ClassReg);
      genCall(addressOfKezMethod(pic) + kmEntryOffset);
      for (const std::int32_t r : {EBP, EDI, ESI, EBX}) gen(O::PopR, r);
      gen(O::RetN, 0);
    });
    reinterpret_cast<void (*)()>(
        static_cast<std::uintptr_t>(addressOfKezMethod(driver) + kmNoCheckEntryOffset))();
    return hitWord;
  }

  // A method object whose header slot points at the stand-in, as a compiled method's does.
  Oop compiledMethodFor(KezMethod* standIn) {
    const Oop aMethod = newMethodObject(0);
    standIn->methodObject = aMethod;
    storePointerUncheckedofObjectwithValue(0, aMethod, Oop{addressOfKezMethod(standIn)});
    return aMethod;
  }

  TestHeap heap;
  std::array<AbstractInstruction, 64> instructions{};
  std::array<KezMethod*, 8> methods{};
};

// A site linked from SmallIntegers (tag 1) grows a PIC as Characters (tag 0), objects and more
// classes arrive; each receiver reaches its own case, case 0 through the site's tag.
TEST_F(ClosedPIC, EachReceiverReachesItsCaseAsThePICGrows) {
  const Oop selector = trueObject();
  const CompileResult made = kezPICSelectornumArgsCase0MethodCase1MethodtagisMNUCase(
      selector, 0, methods[0], compiledMethodFor(methods[1]), 0, false);
  ASSERT_FALSE(isCompileError(made));
  KezMethod* pic = kezMethodAt(made);
  EXPECT_EQ(numCasesOf(*pic), 2u);
  EXPECT_EQ(send(pic, integerObjectOf(5), 1), 1u);
  EXPECT_EQ(operandWord, 0u);
  EXPECT_EQ(send(pic, characterObjectOf('a'), 1), 2u);
  const std::uint32_t nilTag = inlineCacheTagForInstance(nilObject());
  kezExtendPICCaseNMethodtagisMNUCase(pic, compiledMethodFor(methods[2]), nilTag, false);
  const std::uint32_t falseTag = inlineCacheTagForInstance(falseObject());
  kezExtendPICCaseNMethodtagisMNUCase(pic, compiledMethodFor(methods[3]), falseTag, false);
  EXPECT_EQ(numCasesOf(*pic), 4u);
  EXPECT_EQ(send(pic, nilObject(), 1), 3u);
  EXPECT_EQ(send(pic, falseObject(), 1), 4u);
  EXPECT_EQ(send(pic, characterObjectOf(0x3FFFFFFF), 1), 2u);
  EXPECT_EQ(send(pic, integerObjectOf(-1), 1), 1u);
  // A site whose tag is Character's: Characters take case 0, SmallIntegers now miss case 1.
  EXPECT_EQ(send(pic, characterObjectOf('z'), 0), 1u);
  EXPECT_EQ(closedPICCaseTag(pic, 2), nilTag);
}

// Not-understood cases jump to the not-understood entry, which clears ClassReg; interpreted ones to
// a stub that makes it non-zero, whatever the site's tag, before the abort call.
TEST_F(ClosedPIC, AbortCasesJumpWhereTheAbortRoutineTellsThemApart) {
  const Oop interpreted = newMethodObject(0);
  const CompileResult made = kezPICSelectornumArgsCase0MethodCase1MethodtagisMNUCase(
      trueObject(), 1, methods[0], interpreted, 0, false);
  ASSERT_FALSE(isCompileError(made));
  KezMethod* pic = kezMethodAt(made);
  const Oop mnuMethod = newMethodObject(1);
  kezExtendPICCaseNMethodtagisMNUCase(pic, mnuMethod, 1, true);
  EXPECT_TRUE(hasMNUCase(*pic));
  EXPECT_EQ(closedPICCaseOperand(pic, 1), interpreted);
  EXPECT_EQ(closedPICCaseOperand(pic, 2), mnuMethod);
  EXPECT_EQ(closedPICCaseTarget(pic, 2), made + 32);
  const Address stub = closedPICCaseTarget(pic, 1);
  EXPECT_GT(stub, made + firstCPICCaseOffset);
  EXPECT_LT(stub, made + closedPICSize);
  // mov ecx, ebx, then the jump to the abort call.
  const auto* code = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(stub));
  EXPECT_EQ(code[0], 0x89);
  EXPECT_EQ(code[1], 0xD9);
  EXPECT_EQ(callTargetFromReturnAddress(stub + 7), made + missOffset - 5);
  EXPECT_EQ(callTargetFromReturnAddress(made + missOffset), picAbortTrampolines[1]);
  // A one-case not-understood PIC grows its first ordinary case where its end code was.
  const Address mnuPIC = kezMNUPICSelectormethodOperandnumArgs(falseObject(), mnuMethod, 0);
  ASSERT_NE(mnuPIC, 0u);
  kezExtendPICCaseNMethodtagisMNUCase(kezMethodAt(mnuPIC), compiledMethodFor(methods[4]), 1, false);
  EXPECT_EQ(send(kezMethodAt(mnuPIC), integerObjectOf(3), 0), 5u);
}

// Become of a class forwards its class-table entry; a closed PIC with a case for that class index
// goes, while one whose cases are all for other classes stays.
TEST_F(ClosedPIC, PICsWithACaseForAForwardedClassAreFreed) {
  const Oop doomed = heap.newClass("Doomed", ObjectFormat::Fixed);
  const Oop kept = heap.newClass("Kept", ObjectFormat::Fixed);
  auto picFor = [this](Oop selector, Oop aClass) {
    const CompileResult made = kezPICSelectornumArgsCase0MethodCase1MethodtagisMNUCase(
        selector, 0, methods[0], compiledMethodFor(methods[1]), inlineCacheTagForInstance(nilObject()),
        false);
    KezMethod* pic = kezMethodAt(made);
    kezExtendPICCaseNMethodtagisMNUCase(pic, compiledMethodFor(methods[2]), rawHashBitsOf(aClass), false);
    return pic;
  };
  KezMethod* withDoomed = picFor(trueObject(), doomed);
  KezMethod* withKept = picFor(falseObject(), kept);
  forwardto(doomed, kept);
  unlinkSendsToForwardedClasses();
  EXPECT_TRUE(isFree(*withDoomed));
  EXPECT_FALSE(isFree(*withKept));
}

// An open PIC probes the method cache where the interpreter's lookup does. The cache is filled by
// the interpreter for more selector and class pairs than it holds, so that entries collide and are
// evicted; the PIC must then reach the method of every pair the interpreter's probe finds, with
// Characters under the cache's tag for them. A method without machine code is reached through the
// abort call, here a stand-in that records ClassReg and the method in SendInfoReg.
TEST_F(ClosedPIC, AnOpenPICFindsWhatTheInterpretersProbeFinds) {
  const KezMethod* abortStandIn = assemble([] {
    gen(O::MoveCwR, 99, ScratchReg);
    gen(O::MoveRAw, ScratchReg, addressWord(&hitWord));
    gen(O::MoveRAw, SendInfoReg, addressWord(&operandWord));
    gen(O::MoveRAw, ClassReg, addressWord(&classRegWord));
    gen(O::AddCqR, 4, StackPtrReg);
    gen(O::RetN, 0);
  });
  const Address savedAbort = picAbortTrampolines[0];
  picAbortTrampolines[0] = addressOfKezMethod(abortStandIn) + kmNoCheckEntryOffset;
  std::vector<Oop> selectors, receivers, classes;
  for (std::uint32_t k = 0; k < 12; ++k) selectors.push_back(newMethodObject(0));
  for (std::uint32_t k = 0; k < 40; ++k) {
    classes.push_back(heap.newClass("C" + std::to_string(k), ObjectFormat::Fixed));
    receivers.push_back(instantiateClassindexableSize(classes.back(), 0));
  }
  classes.push_back(classCharacter());
  receivers.push_back(characterObjectOf('a'));
  std::vector<Oop> compiled;
  for (std::size_t m = 0; m < methods.size(); ++m) compiled.push_back(compiledMethodFor(methods[m]));
  const Oop interpreted = newMethodObject(0);
  std::vector<KezMethod*> pics;
  for (const Oop selector : selectors) pics.push_back(kezMethodAt(kezOpenPICSelectornumArgs(selector, 0)));
  picAbortTrampolines[0] = savedAbort;

  std::memset(methodCache, 0, sizeof methodCache);
  auto methodFor = [&](std::size_t s, std::size_t c) {
    return (s + c) % 9 == 0 ? interpreted : compiled[(s * 3 + c) % compiled.size()];
  };
  for (std::size_t s = 0; s < selectors.size(); ++s) {
    for (std::size_t c = 0; c < classes.size(); ++c) {
      messageSelector = selectors[s];
      newMethod = methodFor(s, c);
      addNewMethodToCache(classes[c]);
    }
  }
  std::uint32_t hits = 0, interpretedHits = 0;
  for (std::size_t s = 0; s < selectors.size(); ++s) {
    for (std::size_t c = 0; c < classes.size(); ++c) {
      if (!probeMethodCache(selectors[s], methodCacheClassTagOf(receivers[c]))) continue;
      SCOPED_TRACE(testing::Message() << "selector " << s << " class " << c);
      const std::uint32_t reached = send(pics[s], receivers[c], 0);
      if (newMethod == interpreted) {
        ++interpretedHits;
        EXPECT_EQ(reached, 99u);
        EXPECT_EQ(operandWord, bits(interpreted));
        EXPECT_NE(classRegWord, 0u);
      } else {
        ++hits;
        ASSERT_GE(reached, 1u);
        EXPECT_EQ(kezMethodAt(bits(fetchPointerofObject(0, newMethod))), methods[reached - 1]);
      }
    }
  }
  EXPECT_GT(hits, 40u);
  EXPECT_GT(interpretedHits, 0u);
  std::memset(methodCache, 0, sizeof methodCache);
}

}  // namespace
}  // namespace jexlet
