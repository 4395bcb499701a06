/*
 * Runs the indexed access primitives by their table numbers on pointer, byte, short and word
 * objects and on compiled methods, checking the failure code, the answer and what is left in the
 * object. Indices count from 1 in elements of the receiver's own format. Several tests reuse an
 * object across calls, so a refused store that still wrote something shows up in a later
 * comparison. Compiled methods get tests of their own because their front holds a header and
 * literals and their end holds bytes.
 */
#include "vm/primitives/indexed_access.h"

#include "tests/support/primitive_test.h"
#include "vm/interpreter/method_header.h"
#include "vm/interpreter/primitive_calls.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

// These are indices into the primitive table, fetched through primitiveTableEntry for each call.
constexpr std::uint32_t at = 60, atPut = 61, size = 62, stringAt = 63, stringAtPut = 64, replace = 105,
                        shortAtPut = 144, fill = 145;

class IndexedAccess : public PrimitiveTest {
 protected:
  static Outcome run(std::uint32_t index, Oop receiver, std::vector<Oop> arguments) {
    return callPrimitive(primitiveTableEntry(index), receiver, arguments);
  }
  static Oop i(std::int32_t value) { return integerObjectOf(value); }

  Oop shorts(std::vector<std::uint16_t> elements) {
    // Each call makes a new class, so two arrays built here share a format but not a class.
    const Oop object =
        instantiateClassindexableSize(heap.newClass("ShortArray", ObjectFormat::Shorts), elements.size());
    std::ranges::copy(elements, firstFixedField<std::uint16_t>(object));
    return object;
  }

  // Two literals, then the bytes 10, 20, 30.
  Oop compiledMethod() {
    const Oop methodClass = heap.newClass("CompiledMethod", ObjectFormat::CompiledMethod);
    // Header and two literals take 3 * 4 = 12 bytes and the bytecodes three more, 15 in all. The
    // first bytecode is therefore byte offset 12, which the primitives call index 13.
    const Oop aMethod = instantiateMethodClassbytes(methodClass, 3 * wordSize + 3);
    storePointerUncheckedofObjectwithValue(0, aMethod, methodHeaderFor({.literalCount = 2}));
    storePointerUncheckedofObjectwithValue(1, aMethod, nilObject());
    storePointerUncheckedofObjectwithValue(2, aMethod, nilObject());
    for (std::uint8_t k = 0; k < 3; ++k) firstFixedField<std::uint8_t>(aMethod)[12 + k] = 10 * (k + 1);
    return aMethod;
  }
};

TEST_F(IndexedAccess, AtAndAtPutKeepToEachFormat) {
  const Oop array = newArray({i(1), i(2), i(3)});
  const Oop bytes = newBytes({0, 0});
  const Oop words = newWords<std::uint32_t>({0xFFFFFFFF});
  const Oop halves = shorts({7, 65535, 9});
  const Oop point = newPoint(1, 2);
  // The cases run in order on shared objects. A result of noObject means that only the code is
  // checked. The word 1 << 30 is one past the largest Character value, 0x3FFFFFFF, so stringAt
  // cannot answer it; 65536 and 256 are likewise one past what a short and a byte hold.
  const struct {
    std::uint32_t primitive;
    Oop receiver;
    std::vector<Oop> arguments;
    PrimitiveFailureCode code;
    Oop result = noObject;
  } cases[] = {
      {at, array, {i(0)}, BadIndex},
      {at, array, {i(4)}, BadIndex},
      {at, array, {i(-1)}, BadIndex},
      {at, array, {nilObject()}, BadArgument},
      {at, i(3), {i(1)}, UnsuitableObject},
      {at, point, {i(1)}, BadReceiver},
      {at, array, {i(3)}, None, i(3)},
      {atPut, bytes, {i(1), i(256)}, BadArgument},
      {atPut, bytes, {i(1), i(-1)}, BadArgument},
      {atPut, bytes, {i(1), characterObjectOf('a')}, BadIndex},
      {atPut, bytes, {i(1), characterObjectOf(233)}, BadArgument},
      {atPut, bytes, {i(2), i(255)}, None, i(255)},
      {at, words, {i(1)}, None, positive32BitIntegerFor(0xFFFFFFFF)},
      {atPut, words, {i(1), i(-1)}, Generic},
      {at, halves, {i(2)}, None, i(65535)},
      {at, halves, {i(4)}, BadIndex},
      {atPut, halves, {i(3), i(65536)}, BadArgument},
      {atPut, halves, {i(3), i(65535)}, None, i(65535)},
      {size, halves, {}, None, i(3)},
      {size, i(3), {}, BadReceiver},
      {size, newString("abcde"), {}, None, i(5)},
      {stringAt, newString("A"), {i(1)}, None, characterObjectOf('A')},
      {stringAt, array, {i(1)}, None, characterObjectOf(1)},
      {stringAt, newArray({nilObject()}), {i(1)}, BadReceiver},
      {stringAt, newArray({i(-1)}), {i(1)}, BadReceiver},
      {stringAt, newWords<std::uint32_t>({1u << 30}), {i(1)}, BadReceiver},
      {stringAtPut, newString("a"), {i(1), i(3)}, BadArgument},
      {stringAtPut, array, {i(1), i(3)}, BadArgument},
      {stringAtPut, array, {i(9), i(3)}, BadIndex},
      {stringAtPut, newString("a"), {i(1), characterObjectOf('z')}, None, characterObjectOf('z')},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.primitive, c.receiver, c.arguments);
    EXPECT_EQ(outcome.code, c.code) << c.primitive << " case " << (&c - cases);
    if (c.result != noObject && !outcome.failed()) {
      // Immediates must be the same word. The answer for 0xFFFFFFFF is too large for a
      // SmallInteger and is an object of its own, so such results are compared by value.
      EXPECT_TRUE(outcome.result == c.result ||
                  (isNonImmediate(c.result) &&
                   positive32BitValueOf(outcome.result) == positive32BitValueOf(c.result)))
          << c.primitive << " case " << (&c - cases);
    }
  }
  // The refused stores left no trace: only element 3 of the shorts and element 2 of the bytes have
  // changed.
  EXPECT_EQ(contentsOf<std::uint16_t>(halves), (std::vector<std::uint16_t>{7, 65535, 65535}));
  EXPECT_EQ(contentsOf(bytes), (std::vector<std::uint8_t>{0, 255}));
}

TEST_F(IndexedAccess, CompiledMethodsShowOnlyTheirBytecodes) {
  const Oop aMethod = compiledMethod();
  const std::vector<std::uint8_t> before = contentsOf(aMethod);
  // Index 12 is the last byte of the second literal, and 13 is the first bytecode.
  EXPECT_EQ(run(at, aMethod, {i(12)}).code, BadIndex);
  EXPECT_EQ(run(at, aMethod, {i(13)}).result, i(10));
  // The size counts all 15 bytes, the header and literals included, although at refuses the first
  // 12.
  EXPECT_EQ(run(size, aMethod, {}).result, i(15));
  EXPECT_EQ(run(atPut, aMethod, {i(12), i(0)}).code, BadIndex);
  EXPECT_EQ(run(replace, aMethod, {i(1), i(3), newBytes({1, 2, 3}), i(1)}).code, UnsuitableObject);
  EXPECT_EQ(run(replace, aMethod, {i(12), i(13), aMethod, i(14)}).code, BadIndex);
  EXPECT_EQ(run(fill, aMethod, {i(0)}).code, Generic);
  // Short 6 covers bytes 11 and 12, which still belong to a literal.
  EXPECT_EQ(run(shortAtPut, aMethod, {i(6), i(0)}).code, BadIndex);
  // This must come before the replace below, the one call in this test that may change the method.
  // Everything until here was a read or a refusal.
  EXPECT_EQ(contentsOf(aMethod), before);
  // Bytecodes 14 and 15 move down to 13 and 14, so 10, 20, 30 becomes 20, 30, 30.
  EXPECT_EQ(run(replace, aMethod, {i(13), i(14), aMethod, i(14)}).code, None);
  EXPECT_EQ(run(at, aMethod, {i(13)}).result, i(20));
}

TEST_F(IndexedAccess, ReplaceCopiesUpwardsWithinItsFamily) {
  const Oop string = newString("abcdef");
  // Elements are copied one at a time from the lowest index, so each step reads what the step
  // before wrote and the first letter runs through the string. In the downward move below, each
  // letter is read before it is overwritten.
  EXPECT_EQ(run(replace, string, {i(2), i(6), string, i(1)}).code, None);
  EXPECT_EQ(textOf(string), "aaaaaa");
  const Oop downwards = newString("abcdef");
  EXPECT_EQ(run(replace, downwards, {i(1), i(5), downwards, i(2)}).code, None);
  EXPECT_EQ(textOf(downwards), "bcdeff");
  // An empty range, with stop one below start, succeeds even on an empty source. The source's kind
  // is still checked, as the nil in the next case shows.
  EXPECT_EQ(run(replace, string, {i(1), i(0), newString(""), i(1)}).code, None);
  EXPECT_EQ(run(replace, string, {i(1), i(0), nilObject(), i(1)}).code, UnsuitableObject);
  // Strings and byte arrays mix because both hold bytes; words into bytes and bytes into pointers
  // are refused below.
  EXPECT_EQ(run(replace, newString("ab"), {i(1), i(2), newBytes({65, 66}), i(1)}).code, None);
  EXPECT_EQ(run(replace, newString("ab"), {i(1), i(1), newWords<std::uint32_t>({65}), i(1)}).code,
            UnsuitableObject);
  EXPECT_EQ(run(replace, newArray({nilObject()}), {i(1), i(1), newString("a"), i(1)}).code, UnsuitableObject);
  EXPECT_EQ(run(replace, newString("ab"), {i(1), i(3), newString("abc"), i(1)}).code, BadIndex);
  // Two elements starting at source index 3 would need index 4, but the source ends at 3.
  EXPECT_EQ(run(replace, newString("ab"), {i(1), i(2), newString("abc"), i(3)}).code, BadIndex);
  const Oop halves = shorts({1, 2, 3});
  // The two arrays have different classes, so it is the format that has to agree.
  EXPECT_EQ(run(replace, halves, {i(1), i(2), shorts({9, 8}), i(1)}).code, None);
  EXPECT_EQ(contentsOf<std::uint16_t>(halves), (std::vector<std::uint16_t>{9, 8, 3}));
}

// A LargePositiveInteger of 5 bytes lies in 8: the pad bytes stay zero, or it reads as another number.
TEST_F(IndexedAccess, FillLeavesThePadAlone) {
  // The value 2^33 needs 34 bits, hence five bytes. Filled with 255 they read as 2^40 - 1, and a
  // pad byte that was also filled would make the number larger.
  const Oop large = positive64BitIntegerFor(std::uint64_t{1} << 33);
  ASSERT_EQ(numBytesOf(large), 5u);
  EXPECT_EQ(run(fill, large, {i(255)}).code, None);
  EXPECT_EQ(positive64BitValueOf(large), (std::uint64_t{1} << 40) - 1);
  EXPECT_EQ(run(fill, newBytes({1}), {i(256)}).code, Generic);
  const Oop halves = shorts({1, 2, 3});
  EXPECT_EQ(run(fill, halves, {i(65536)}).code, Generic);
  EXPECT_EQ(run(fill, halves, {i(65535)}).code, None);
  EXPECT_EQ(contentsOf<std::uint16_t>(halves), (std::vector<std::uint16_t>(3, 65535)));
  // Three shorts take 6 bytes of an 8-byte body. The fourth lies beyond the array's size and is
  // read directly to show that the fill stopped.
  EXPECT_EQ(firstFixedField<std::uint16_t>(halves)[3], 0);
}

TEST_F(IndexedAccess, InstVarAtReachesNamedFieldsOnly) {
  constexpr std::uint32_t instVarAt = 73, instVarAtPut = 74;
  const Oop point = newPoint(3, 4);
  EXPECT_EQ(run(instVarAt, point, {i(2)}).result, i(4));
  EXPECT_EQ(run(instVarAt, point, {i(3)}).code, BadIndex);
  // The element of an Array is indexed, not named, so index 1 is already out of range.
  EXPECT_EQ(run(instVarAt, newArray({i(1)}), {i(1)}).code, BadIndex);
  EXPECT_EQ(run(instVarAt, i(3), {i(1)}).code, BadReceiver);
  EXPECT_EQ(run(instVarAt, characterObjectOf('a'), {i(1)}).code, BadReceiver);
  EXPECT_EQ(run(instVarAt, point, {nilObject()}).code, BadArgument);
  EXPECT_EQ(run(instVarAtPut, point, {i(1), nilObject()}).result, nilObject());
  // fetchPointerofObject counts from 0, so field 1 of the primitive is field 0 here.
  EXPECT_EQ(fetchPointerofObject(0, point), nilObject());
}

TEST_F(IndexedAccess, ObjectAtReachesTheHeaderAndLiterals) {
  constexpr std::uint32_t objectAt = 68, objectAtPut = 69;
  const Oop aMethod = compiledMethod();
  EXPECT_EQ(run(objectAt, aMethod, {i(1)}).result, methodHeaderFor({.literalCount = 2}));
  EXPECT_EQ(run(objectAt, aMethod, {i(3)}).result, nilObject());
  // Index 1 is the header and 2 and 3 are the literals; 4 would be the start of the bytecodes.
  EXPECT_EQ(run(objectAt, aMethod, {i(4)}).code, BadIndex);
  EXPECT_EQ(run(objectAt, newArray({i(1)}), {i(1)}).code, BadReceiver);
  // A header that claims three literals would turn the bytecodes into a literal, so the literal
  // count must stay as it is. Other fields may change, as the next call does with the argument
  // count.
  EXPECT_EQ(run(objectAtPut, aMethod, {i(1), methodHeaderFor({.literalCount = 3})}).code, BadArgument);
  EXPECT_EQ(run(objectAtPut, aMethod, {i(1), methodHeaderFor({.literalCount = 2, .argumentCount = 1})}).code,
            None);
  EXPECT_EQ(run(objectAtPut, aMethod, {i(2), i(42)}).result, i(42));
  EXPECT_EQ(fetchPointerofObject(1, aMethod), i(42));
}

}  // namespace
}  // namespace jexlet
