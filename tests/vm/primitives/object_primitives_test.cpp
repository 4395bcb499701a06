/*
 * Runs object primitives by their number in the primitive table and checks the answer or the
 * failure code, together with the changes made to the objects. The tests build their classes,
 * arrays and contexts on the fixture's heap and pass them to run, which calls the table entry as
 * the interpreter's callers would see it. Several tests call primitives in sequence on one object,
 * so a later line can depend on what an earlier one stored.
 */
#include "tests/support/primitive_test.h"
#include "vm/interpreter/method_header.h"
#include "vm/interpreter/primitive_calls.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

class ObjectPrimitives : public PrimitiveTest {
 protected:
  // The number is the whole link to the code under test, so a changed table entry shows up here as
  // a wrong answer or code.
  static Outcome run(std::uint32_t index, Oop receiver, std::vector<Oop> arguments = {}) {
    return callPrimitive(primitiveTableEntry(index), receiver, arguments);
  }
  static Oop i(std::int32_t value) { return integerObjectOf(value); }
};

TEST_F(ObjectPrimitives, MakeInstancesAndMeasureThem) {
  const Oop empty = heap.newClass("Empty", ObjectFormat::Fixed);
  const Outcome instance = run(70, empty);
  ASSERT_EQ(instance.code, None);
  // An object without slots still takes 16 bytes: a header of 8 and a minimum body of 8.
  EXPECT_EQ(bytesInObject(instance.result), 16u);
  // Array is indexable, so primitive 70, which takes no size, refuses it. Primitive 71 takes the
  // size as its argument.
  EXPECT_EQ(run(70, classArray()).code, BadReceiver);
  EXPECT_EQ(run(71, classArray(), {i(-1)}).code, BadArgument);
  EXPECT_EQ(numSlotsOf(run(71, classArray(), {i(3)}).result), 3u);
  // Three slots of 4 bytes after an 8-byte header make 20 bytes, rounded up to a multiple of 8.
  EXPECT_EQ(run(181, classArray(), {i(3)}).result, i(24));
  EXPECT_EQ(run(181, classArray(), {i(-1)}).code, LimitExceeded);
  EXPECT_EQ(run(181, empty, {i(3)}).code, BadReceiver);
  // At 255 slots the header grows to 16 bytes, and 255 slots are padded to 256. Primitive 182 must
  // report the same size for a real instance as 181 foretells from the class.
  EXPECT_EQ(run(181, classArray(), {i(255)}).result, i(16 + 256 * 4));
  EXPECT_EQ(run(182, run(71, classArray(), {i(255)}).result).result, i(16 + 256 * 4));

  const Oop methodClass = heap.newClass("CompiledMethod", ObjectFormat::CompiledMethod);
  // The method has 3 bytes of code and 2 literals: 4 bytes of header, 8 of literals and 3 of code
  // make 15. The code therefore starts at byte 12, and slot 1 is the first literal.
  const Oop aMethod = run(79, methodClass, {i(3), methodHeaderFor({.literalCount = 2})}).result;
  ASSERT_TRUE(isOopCompiledMethod(aMethod));
  EXPECT_EQ(numBytesOf(aMethod), 15u);
  EXPECT_EQ(fetchPointerofObject(1, aMethod), nilObject());
  EXPECT_EQ(firstFixedField<std::uint8_t>(aMethod)[12], 0);
  EXPECT_EQ(run(79, classArray(), {i(3), methodHeaderFor({})}).code, BadReceiver);
}

TEST_F(ObjectPrimitives, AllInstancesOfAClassNeverInstantiatedIsEmpty) {
  const Oop never = heap.newClass("Never", ObjectFormat::Fixed);
  setHashBitsOfto(never, 0);  // not yet in the class table
  // A class that has no hash yet can have no instances, so the right answer is an empty array and
  // not a failure.
  const Outcome answer = run(177, never);
  ASSERT_EQ(answer.code, None);
  EXPECT_TRUE(isArray(answer.result));
  EXPECT_EQ(numSlotsOf(answer.result), 0u);
}

TEST_F(ObjectPrimitives, IdentityClassAndHash) {
  EXPECT_EQ(run(18, i(3), {i(4)}).code, None);
  // The nil argument is accepted here, while a nil receiver in the next line is refused.
  EXPECT_EQ(run(18, floatObjectOf(3.5), {nilObject()}).code, None);
  EXPECT_EQ(run(18, nilObject(), {i(4)}).code, Generic);
  EXPECT_EQ(run(111, i(3)).result, classSmallInteger());
  EXPECT_EQ(run(111, characterObjectOf('a')).result, classCharacter());
  // A small integer has no header to keep a hash in, so the primitive fails for it.
  EXPECT_EQ(run(75, i(3)).code, Generic);
  const Oop object = newArray({});
  const Oop hash = run(75, object).result;
  // Hashes lie from 1 to 2^22 - 1. Zero is left out because it marks an object that has no hash
  // yet.
  EXPECT_GT(integerValueOf(hash), 0);
  EXPECT_LT(integerValueOf(hash), 1 << 22);
  EXPECT_EQ(run(75, object).result, hash);
  // Setting a hash answers the old one and keeps the low 22 bits of the new, so 2^22 + 5 is stored
  // as 5.
  EXPECT_EQ(run(161, object, {i((1 << 22) + 5)}).result, hash);
  EXPECT_EQ(run(75, object).result, i(5));
  EXPECT_EQ(run(170, i(97)).result, characterObjectOf(97));
  EXPECT_EQ(run(170, i(-1)).code, BadReceiver);
  EXPECT_EQ(run(171, characterObjectOf(97)).result, i(97));
  EXPECT_EQ(run(171, i(97)).code, Generic);
}

TEST_F(ObjectPrimitives, PointsToAndCopy) {
  const Oop array = newArray({nilObject(), i(3), nilObject()});
  EXPECT_EQ(run(132, array, {nilObject()}).result, trueObject());
  EXPECT_EQ(run(132, array, {classArray()}).result, falseObject());
  // A string holds bytes and no references, so the answer is false and not a failure.
  EXPECT_EQ(run(132, newString("abc"), {i(3)}).result, falseObject());
  const Oop copy = newArray({i(1), i(2), i(3)});
  // The contents go from the argument into the receiver. Both must have the same size and the same
  // kind of slots, as the two failures below show.
  EXPECT_EQ(run(168, array, {copy}).code, None);
  EXPECT_EQ(fetchPointerofObject(0, array), i(1));
  EXPECT_EQ(run(168, array, {newArray({i(1)})}).code, Generic);
  EXPECT_EQ(run(168, array, {newString("abc")}).code, Generic);
}

TEST_F(ObjectPrimitives, TryAPrimitiveWithArguments) {
  const Oop array = newArray({i(7), i(8)});
  const auto tryPrimitive = [&](std::int32_t index, std::vector<Oop> arguments) {
    newMethod = nilObject();
    const Outcome outcome = run(118, array, {i(index), newArray(arguments)});
    // The tried primitive runs inside another one, and newMethod must be as it was before, whether
    // the attempt succeeds or fails.
    EXPECT_EQ(newMethod, nilObject()) << index;
    return outcome;
  };
  EXPECT_EQ(tryPrimitive(60, {i(1)}).result, i(7));
  EXPECT_EQ(tryPrimitive(60, {i(0)}).code, BadIndex);
  EXPECT_EQ(tryPrimitive(576, {}).code, Generic);
  EXPECT_EQ(tryPrimitive(-1, {}).code, Generic);
  EXPECT_EQ(tryPrimitive(257, {}).result, trueObject());
  // Numbers from 264 on name a slot of the receiver: 265 answers slot 1, which holds 8, and 266
  // would read slot 2 of a two-slot array, so it fails.
  EXPECT_EQ(tryPrimitive(265, {}).result, i(8));
  EXPECT_EQ(tryPrimitive(266, {}).code, BadReceiver);
  EXPECT_EQ(tryPrimitive(257, {i(1)}).code, BadArgumentCount);
  EXPECT_EQ(tryPrimitive(61, {i(2), i(9)}).result, i(9));
  EXPECT_EQ(fetchPointerofObject(1, array), i(9));
  // These cannot run without a method of their own. 117, for instance, is the external call, which
  // takes its target from the method's literals.
  for (const std::int32_t needsAMethod : {97, 117, 247})
    EXPECT_EQ(tryPrimitive(needsAMethod, {}).code, Generic) << needsAMethod;
}

TEST_F(ObjectPrimitives, TerminateToCutsAChainOfContexts) {
  const auto context = [](Oop sender) {
    const Oop c = instantiateClassindexableSize(knownClassAtIndex(ClassIndex::MethodContext), 4);
    storePointerofObjectwithValue(ContextSlot::sender, c, sender);
    // A pc that is not nil makes it visible later whether a context was ended.
    storePointerofObjectwithValue(ContextSlot::pc, c, integerObjectOf(10));
    return c;
  };
  const Oop target = context(nilObject());
  const Oop middle = context(target);
  // The chain runs from top over an unnamed context and middle to target. The unnamed one is
  // fetched back as below.
  const Oop top = context(context(middle));
  const Oop below = fetchPointerofObject(ContextSlot::sender, top);
  EXPECT_EQ(run(196, top, {top}).code, Generic);
  EXPECT_EQ(run(196, top, {i(3)}).code, Generic);
  EXPECT_EQ(run(196, top, {target}).result, top);
  EXPECT_EQ(fetchPointerofObject(ContextSlot::sender, top), target);
  // The contexts between the two ends lose both sender and pc, so they can be neither returned to
  // nor resumed.
  for (const Oop cut : {below, middle}) {
    EXPECT_EQ(fetchPointerofObject(ContextSlot::sender, cut), nilObject());
    EXPECT_EQ(fetchPointerofObject(ContextSlot::pc, cut), nilObject());
  }
  const Oop elsewhere = context(nilObject());
  EXPECT_EQ(run(196, top, {elsewhere}).code, None);
  EXPECT_EQ(fetchPointerofObject(ContextSlot::sender, top), elsewhere);
  EXPECT_EQ(fetchPointerofObject(ContextSlot::sender, target), nilObject())
      << "not on the chain: only made the sender";
}

TEST_F(ObjectPrimitives, StackpUncoversNils) {
  const Oop context = instantiateClassindexableSize(knownClassAtIndex(ClassIndex::MethodContext), 4);
  for (std::uint32_t k = 0; k < 4; ++k)
    storePointerofObjectwithValue(ContextSlot::firstTemporary + k, context, i(9));
  // With a stack pointer of 1 the first slot alone is live, and the other three hold stale nines.
  storePointerofObjectwithValue(ContextSlot::stackPointer, context, i(1));
  EXPECT_EQ(run(76, context, {i(5)}).code, Generic);
  EXPECT_EQ(run(76, context, {i(-1)}).code, Generic);
  EXPECT_EQ(run(76, newArray({}), {i(0)}).code, BadReceiver);
  // Raising the pointer from 1 to 4 uncovers slots 1 to 3, which must become nil so that old
  // values do not come back to life. Slot 0 was live and keeps its 9.
  EXPECT_EQ(run(76, context, {i(4)}).result, context);
  EXPECT_EQ(fetchPointerofObject(ContextSlot::firstTemporary, context), i(9));
  for (std::uint32_t k = 1; k < 4; ++k)
    EXPECT_EQ(fetchPointerofObject(ContextSlot::firstTemporary + k, context), nilObject());
  EXPECT_EQ(fetchPointerofObject(ContextSlot::stackPointer, context), i(4));
}

}  // namespace
}  // namespace jexlet
