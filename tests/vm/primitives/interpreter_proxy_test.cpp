/*
 * Holds the function table given to modules to its published layout, then calls through it as a
 * module would. Plain functions installed as primitives read their arguments, pop them and push an
 * answer through the proxy, leaving what they saw in static variables for the test to check. The
 * later tests cover threads, refused callbacks, file names and the stack and object accessors.
 * Failure is recorded in the global primFailCode, which stays set until someone clears it, so
 * tests that call accessors outside a primitive reset it themselves.
 */
#include "vm/primitives/interpreter_proxy.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <thread>

#include "tests/support/primitive_test.h"
#include "vm/interpreter/callbacks.h"
#include "vm/primitives/stack_access.h"

namespace jexlet {
namespace {

using P = JexletInterpreterProxy;

// The slots in their published order, ten to a line.
constexpr std::size_t offsets[] = {
    offsetof(P, minorVersion),
    offsetof(P, majorVersion),
    offsetof(P, pop),
    offsetof(P, popthenPush),
    offsetof(P, push),
    offsetof(P, pushBool),
    offsetof(P, pushFloat),
    offsetof(P, pushInteger),
    offsetof(P, stackFloatValue),
    offsetof(P, stackIntegerValue),
    offsetof(P, stackObjectValue),
    offsetof(P, stackValue),
    offsetof(P, argumentCountOf),
    offsetof(P, arrayValueOf),
    offsetof(P, byteSizeOf),
    offsetof(P, fetchArrayofObject),
    offsetof(P, fetchClassOf),
    offsetof(P, fetchFloatofObject),
    offsetof(P, fetchIntegerofObject),
    offsetof(P, fetchPointerofObject),
    offsetof(P, obsoleteDontUseThisFetchWordofObject),
    offsetof(P, firstFixedField),
    offsetof(P, firstIndexableField),
    offsetof(P, literalofMethod),
    offsetof(P, literalCountOf),
    offsetof(P, methodArgumentCount),
    offsetof(P, methodPrimitiveIndex),
    offsetof(P, primitiveIndexOf),
    offsetof(P, sizeOfSTArrayFromCPrimitive),
    offsetof(P, slotSizeOf),
    offsetof(P, stObjectat),
    offsetof(P, stObjectatput),
    offsetof(P, stSizeOf),
    offsetof(P, storeIntegerofObjectwithValue),
    offsetof(P, storePointerofObjectwithValue),
    offsetof(P, isKindOf),
    offsetof(P, isMemberOf),
    offsetof(P, isBytes),
    offsetof(P, isFloatObject),
    offsetof(P, isIndexable),
    offsetof(P, isIntegerObject),
    offsetof(P, isIntegerValue),
    offsetof(P, isPointers),
    offsetof(P, isWeak),
    offsetof(P, isWords),
    offsetof(P, isWordsOrBytes),
    offsetof(P, booleanValueOf),
    offsetof(P, checkedIntegerValueOf),
    offsetof(P, floatObjectOf),
    offsetof(P, floatValueOf),
    offsetof(P, integerObjectOf),
    offsetof(P, integerValueOf),
    offsetof(P, positive32BitIntegerFor),
    offsetof(P, positive32BitValueOf),
    offsetof(P, characterTable),
    offsetof(P, displayObject),
    offsetof(P, falseObject),
    offsetof(P, nilObject),
    offsetof(P, trueObject),
    offsetof(P, classArray),
    offsetof(P, classBitmap),
    offsetof(P, classByteArray),
    offsetof(P, classCharacter),
    offsetof(P, classFloat),
    offsetof(P, classLargePositiveInteger),
    offsetof(P, classPoint),
    offsetof(P, classSemaphore),
    offsetof(P, classSmallInteger),
    offsetof(P, classString),
    offsetof(P, clone),
    offsetof(P, instantiateClassindexableSize),
    offsetof(P, makePointwithxValueyValue),
    offsetof(P, popRemappableOop),
    offsetof(P, pushRemappableOop),
    offsetof(P, becomewith),
    offsetof(P, byteSwapped),
    offsetof(P, failed),
    offsetof(P, fullDisplayUpdate),
    offsetof(P, fullGC),
    offsetof(P, incrementalGC),
    offsetof(P, primitiveFail),
    offsetof(P, showDisplayBitsLeftTopRightBottom),
    offsetof(P, signalSemaphoreWithIndex),
    offsetof(P, success),
    offsetof(P, superclassOf),
    offsetof(P, reserved85),
    offsetof(P, reserved86),
    offsetof(P, loadBitBltFrom),
    offsetof(P, copyBits),
    offsetof(P, copyBitsFromtoat),
    offsetof(P, classLargeNegativeInteger),
    offsetof(P, signed32BitIntegerFor),
    offsetof(P, signed32BitValueOf),
    offsetof(P, includesBehaviorThatOf),
    offsetof(P, primitiveMethod),
    offsetof(P, classExternalAddress),
    offsetof(P, classExternalData),
    offsetof(P, classExternalFunction),
    offsetof(P, classExternalLibrary),
    offsetof(P, classExternalStructure),
    offsetof(P, ioLoadModuleOfLength),
    offsetof(P, ioLoadSymbolOfLengthFromModule),
    offsetof(P, isInMemory),
    offsetof(P, ioLoadFunctionFrom),
    offsetof(P, ioMicroMSecs),
    offsetof(P, positive64BitIntegerFor),
    offsetof(P, positive64BitValueOf),
    offsetof(P, signed64BitIntegerFor),
    offsetof(P, signed64BitValueOf),
    offsetof(P, isArray),
    offsetof(P, forceInterruptCheck),
    offsetof(P, fetchLong32ofObject),
    offsetof(P, getThisSessionID),
    offsetof(P, ioFilenamefromStringofLengthresolveAliases),
    offsetof(P, vmEndianness),
    offsetof(P, callbackEnter),
    offsetof(P, callbackLeave),
    offsetof(P, addGCRoot),
    offsetof(P, removeGCRoot),
    offsetof(P, primitiveFailFor),
    offsetof(P, setInterruptCheckChain),
    offsetof(P, classUlvex),
    offsetof(P, classUnsafeUlvex),
    offsetof(P, sendInvokeCallbackStackRegistersJmpbuf),
    offsetof(P, reestablishContextPriorToCallback),
    offsetof(P, getStackPointer),
    offsetof(P, isOopImmutable),
    offsetof(P, isOopMutable),
    offsetof(P, methodArg),
    offsetof(P, objectArg),
    offsetof(P, integerArg),
    offsetof(P, floatArg),
    offsetof(P, methodReturnValue),
    offsetof(P, topRemappableOop),
    offsetof(P, disownVM),
    offsetof(P, ownVM),
    offsetof(P, addHighPriorityTickee),
    offsetof(P, addSynchronousTickee),
    offsetof(P, ioUTCMicroseconds),
    offsetof(P, tenuringIncrementalGC),
    offsetof(P, isYoung),
    offsetof(P, isKindOfClass),
    offsetof(P, primitiveErrorTable),
    offsetof(P, primitiveFailureCode),
    offsetof(P, instanceSizeOf),
    offsetof(P, sendInvokeCallbackContext),
    offsetof(P, returnAsThroughCallbackContext),
    offsetof(P, signedMachineIntegerValueOf),
    offsetof(P, stackSignedMachineIntegerValue),
    offsetof(P, positiveMachineIntegerValueOf),
    offsetof(P, stackPositiveMachineIntegerValue),
    offsetof(P, getInterruptPending),
    offsetof(P, cStringOrNullFor),
    offsetof(P, startOfUlvexData),
    offsetof(P, sizeOfUlvexData),
    offsetof(P, signalNoResume),
    offsetof(P, isImmediate),
    offsetof(P, characterObjectOf),
    offsetof(P, characterValueOf),
    offsetof(P, isCharacterObject),
    offsetof(P, isCharacterValue),
    offsetof(P, isPinned),
    offsetof(P, pinObject),
};

// Modules are built separately against the header and reach each function by its position, so a
// slot that moves would make them call the wrong one. The list above repeats the order
// independently of the struct.
TEST(InterpreterProxy, KeepsEverySlotInItsPlace) {
  // The first assertion catches a slot left out of the list or added to it. The second shows that
  // the struct holds nothing but pointer-sized slots, without padding, which the view as an array
  // below relies on.
  static_assert(std::size(offsets) == JEXLET_PROXY_SLOT_COUNT);
  static_assert(sizeof(P) == JEXLET_PROXY_SLOT_COUNT * sizeof(void*));
  // With 4-byte pointers, pop is slot 2 and must lie at byte 8.
  for (std::size_t slot = 0; slot < std::size(offsets); ++slot)
    EXPECT_EQ(offsets[slot], slot * sizeof(void*)) << slot;

  const P* proxy = jxGetInterpreterProxy();
  // The table is the same object on every request, so a module may keep the pointer it was given,
  // as the example module does.
  EXPECT_EQ(proxy, jxGetInterpreterProxy());
  const auto* slots = reinterpret_cast<void* const*>(proxy);
  // Exactly slots 85 and 86 are null, the two reserved ones. A function that was never filled in
  // would show up here as a third.
  for (std::size_t slot = 0; slot < JEXLET_PROXY_SLOT_COUNT; ++slot)
    EXPECT_EQ(slots[slot] == nullptr, slot == 85 || slot == 86) << slot;
  // The example module accepts a proxy whose major version equals its own and whose minor version
  // is at least its own, so these numbers decide which modules load.
  EXPECT_EQ(proxy->majorVersion(), 1);
  EXPECT_EQ(proxy->minorVersion(), 13);
}

// Words in and out: predicates are whole 0 or 1, Characters read as their codes in slot 0, and
// arguments are counted from the first.
TEST(InterpreterProxy, SpeaksInWholeWords) {
  const P* proxy = jxGetInterpreterProxy();
  // The comparison is with 1 and not just with truth, since a module sees the whole word.
  EXPECT_EQ(proxy->isIntegerObject(bits(integerObjectOf(-5))), 1);
  EXPECT_EQ(proxy->isIntegerObject(bits(characterObjectOf(7))), 0);
  EXPECT_EQ(proxy->isCharacterValue(0x3FFFFFFF), 1);
  // A Character is an immediate with no fields in memory, so reading slot 0 has to yield its code
  // without following the word as an address.
  EXPECT_EQ(proxy->fetchIntegerofObject(0, bits(characterObjectOf(0x1F600))), 0x1F600);
  EXPECT_EQ(proxy->byteSwapped(0x11223344u), 0x44332211u);
  EXPECT_EQ(proxy->signed64BitValueOf(bits(integerObjectOf(-9))), -9);

  // A function passed as a primitive cannot capture anything, so the proxy and the values read
  // travel through statics.
  static const P* seen;
  static std::int32_t arguments[3];
  seen = proxy;
  const auto readArguments = [] {
    // integerArg counts from the first argument, so 0 answers 10. The stack accessors count from
    // the top, where 0 is the last argument, as primitiveAddIntegers in the example module uses
    // them.
    arguments[0] = seen->integerArg(0);
    arguments[1] = seen->integerArg(1);
    arguments[2] = seen->failed();
    // The receiver and two arguments make three words to pop before the answer is pushed.
    seen->popthenPush(3, seen->integerObjectOf(0));
  };
  EXPECT_EQ(callPrimitive(readArguments, nilObject(), {integerObjectOf(10), integerObjectOf(20)}).code,
            PrimitiveFailureCode::None);
  EXPECT_EQ(arguments[0], 10);
  EXPECT_EQ(arguments[1], 20);
  EXPECT_EQ(arguments[2], 0);
}

TEST(InterpreterProxy, OwnsTheVMOnlyOnItsThread) {
  const P* proxy = jxGetInterpreterProxy();
  const std::int32_t here = proxy->ownVM(0);
  std::int32_t there = 0;
  // The thread is joined before its answer is read, so the plain variable needs no lock.
  std::thread{[&] { there = proxy->ownVM(0); }}.join();
  EXPECT_EQ(there, -1);
  // Nothing here makes this thread the VM's, so the expected answer follows whatever amInVMThread
  // reports.
  EXPECT_EQ(here, amInVMThread() ? 0 : -1);
}

// Refusals change nothing and answer 0; what is accepted runs the image, which the image tests do.
TEST(InterpreterProxy, RefusesCallbacksItCannotTake) {
  TestHeap heap;
  static const P* seen;
  seen = jxGetInterpreterProxy();
  // The odd starting value shows whether a refused callbackEnter wrote to the level it was handed.
  static std::int32_t level = -7;
  EXPECT_EQ(seen->callbackEnter(&level), 0) << "no primitive is running";
  static std::int32_t answers[6];
  const auto refusals = [] {
    const std::int32_t depth = jmpDepth;
    // Raising the depth to its limit makes the next callbackEnter one too many without nesting any
    // real callbacks. The old depth must be restored before the calls below, which are checked
    // against it.
    jmpDepth = maxCallbackDepth;
    answers[0] = seen->callbackEnter(&level);
    jmpDepth = depth;
    // A level above the current one does not exist, and neither does level 0 while no callback is
    // active.
    answers[1] = seen->callbackLeave(jmpDepth + 1);
    answers[2] = seen->callbackLeave(0);
    // A zeroed record describes no callback in progress, so neither returning through it nor
    // sending with it may be accepted.
    CallbackContext record{};
    answers[3] = seen->returnAsThroughCallbackContext(bits(nilObject()), &record, bits(nilObject()));
    // An empty Array is a real object but not a context to go back to.
    answers[4] = seen->reestablishContextPriorToCallback(bits(newArray({})));
    answers[5] = seen->sendInvokeCallbackContext(&record);
    // Popping the one argument leaves the receiver as the answer, so the primitive succeeds and
    // the stack ends at the height where it began.
    seen->pop(1);
  };
  const Oop* const stackBefore = stackPointer;
  EXPECT_EQ(callPrimitive(refusals, nilObject(), {integerObjectOf(1)}).code, PrimitiveFailureCode::None);
  EXPECT_EQ(stackPointer, stackBefore);
  for (const std::int32_t answer : answers) EXPECT_EQ(answer, 0);
  EXPECT_EQ(level, -7);
  // No refused call may leave the depth raised, or later callbacks would be counted from the wrong
  // level.
  EXPECT_EQ(jmpDepth, 0);
}

TEST(InterpreterProxy, CopiesAFileNameWithItsEnd) {
  char buffer[8];
  // The filler makes a forgotten terminator visible: after the three characters copied, the string
  // would run on into x instead of ending. Only 3 of the source's characters are asked for, so the
  // copy has to add the zero itself.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(jxGetInterpreterProxy()->ioFilenamefromStringofLengthresolveAliases(buffer, "a/b.image", 3, 1),
            1);
  EXPECT_STREQ(buffer, "a/b");
}

class StackAccess : public PrimitiveTest {};

TEST_F(StackAccess, NothingReadsThroughAnImmediateOrOutsideTheHeap) {
  // A SmallInteger has no header from which a format could be read, so the question must be
  // settled from the word itself.
  EXPECT_FALSE(isIndexable(integerObjectOf(3)));
  EXPECT_EQ(firstIndexableField(characterObjectOf('a')), nullptr);
  const Oop array = newArray({integerObjectOf(5)});
  // The first element lies right behind the header, and the raw word there is the tagged form of
  // 5. An address inside the heap raises no failure.
  EXPECT_EQ(checkedLongAt(bits(array) + baseHeaderSize), bits(integerObjectOf(5)));
  EXPECT_FALSE(failed());
  testing::internal::CaptureStdout();
  // Address 16 lies outside the heap. The read answers 0, prints a warning on standard output and
  // sets the failure code.
  EXPECT_EQ(checkedLongAt(16), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\ncheckedLongAt bad address\n") << "a warning";
  EXPECT_EQ(primFailCode, PrimitiveFailureCode::Generic);
  // The code has to be cleared here, or the check after arrayValueOf would pass on the failure
  // left over from this one.
  primFailCode = PrimitiveFailureCode::None;
  // Despite the failure a pointer comes back, and it is the object's own address, not that of its
  // first element.
  EXPECT_EQ(arrayValueOf(array), pointerAt<void>(bits(array)));
  EXPECT_EQ(primFailCode, PrimitiveFailureCode::Generic) << "an Array has no raw data";
  // primFailCode is global, so it is cleared again for whatever runs next.
  primFailCode = PrimitiveFailureCode::None;
}

// Past the primitive's arguments, each accessor fails and says so; the call stack it also prints
// is empty here, where no process runs.
TEST_F(StackAccess, AnArgumentPastThePrimitivesFailsAndSaysSo) {
  static std::int32_t answer;
  // With two arguments the valid indices are 0 and 1, so 2 is the first one past them.
  const auto outOfRange = [] { answer = jxGetInterpreterProxy()->integerArg(2); };
  testing::internal::CaptureStderr();
  EXPECT_EQ(callPrimitive(outOfRange, nilObject(), {integerObjectOf(1), integerObjectOf(2)}).code,
            PrimitiveFailureCode::Generic);
  // The text is compared whole, so anything printed for the call stack would also fail the test.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[VM]: Attempt to access method args beyond range\n");
  EXPECT_EQ(answer, 0);
}

TEST_F(StackAccess, ClassNamesAreMatchedWhole) {
  EXPECT_TRUE(isMemberOf(newArray({}), "Array"));
  // Neither a prefix of the class name nor a longer name that begins with it may match.
  EXPECT_FALSE(isMemberOf(newArray({}), "Arr"));
  EXPECT_FALSE(isMemberOf(newArray({}), "ArrayX"));
  // The new class inherits from Point, so its instances match by name and by class only if the
  // superclass chain is followed.
  const Oop subclass = heap.newClass("Sub", ObjectFormat::Fixed, 0, classPoint());
  EXPECT_TRUE(isKindOf(instantiateClassindexableSize(subclass, 0), "Point"));
  EXPECT_TRUE(isKindOfClass(instantiateClassindexableSize(subclass, 0), classPoint()));
  // An immediate still has a class to start the search from, and Point is not among its
  // superclasses.
  EXPECT_FALSE(isKindOf(integerObjectOf(1), "Point"));
}

}  // namespace
}  // namespace jexlet
