/*
 * Runs small primitives written for the purpose to check how arguments are unpacked, ranges are
 * bounded and failures are coded. Each primitive reads its arguments without checking in between,
 * asks once whether anything failed and answers only if nothing did. The tests therefore rely on
 * the first failure being the one reported.
 */
#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;
using ModuleSupport = PrimitiveTest;

void primitiveCopyRange() {
  Arguments args{3, BadArgument};
  // A wrong argument type reports BadArgument, and only the range check reports BadIndex.
  const std::span bytes = args.bytes(0).failingWith(BadIndex).range(args[1].signed64(), args[2].signed64());
  if (args.failed()) return;
  args.answer(newByteArray(bytes));
}

// Starts count from 1. An empty range may begin just past the end, at 4 for "abc", but not at 5.
// The huge counts would pass if start and count were simply added: 2 + UINT32_MAX wraps to 1 in 32
// bits.
TEST_F(ModuleSupport, RangesStayInsideTheObject) {
  const struct {
    std::int64_t start, count;
    const char* expected;
  } cases[] = {{1, 3, "abc"},
               {3, 1, "c"},
               {4, 0, ""},
               {5, 0, nullptr},
               {0, 1, nullptr},
               {3, 2, nullptr},
               {2, -1, nullptr},
               {2, UINT32_MAX, nullptr},
               {INT64_MAX, INT64_MAX, nullptr}};
  for (const auto& [start, count, expected] : cases) {
    const Outcome outcome =
        callPrimitive(primitiveCopyRange, nilObject(),
                      {newString("abc"), signed64BitIntegerFor(start), signed64BitIntegerFor(count)});
    EXPECT_EQ(outcome.code, expected ? None : BadIndex) << start << ", " << count;
    // A null expectation marks a failing case, which has no result to read.
    if (expected) {
      EXPECT_EQ(textOf(outcome.result), expected);
    }
  }
}

TEST_F(ModuleSupport, TheFirstFailureGivesTheCode) {
  const Oop one = integerObjectOf(1);
  EXPECT_EQ(callPrimitive(primitiveCopyRange, nilObject(), {}).code, BadArgument);
  EXPECT_EQ(callPrimitive(primitiveCopyRange, nilObject(), {one, one, one}).code, BadArgument);
  // The range is still evaluated after nil fails to convert, yet the code must stay that of the
  // conversion.
  EXPECT_EQ(callPrimitive(primitiveCopyRange, nilObject(), {newString("a"), nilObject(), one}).code,
            BadArgument);
}

// Answers the number of bytes of the range and the size of an element.
void primitiveElementBytes() {
  Arguments args{3, BadArgument};
  const auto [bytes, elementSize] = args[0].elementBytes(args.integer(1), args.integer(2), BadIndex);
  if (args.failed()) return;
  args.answer(newArray({integerObjectOf(static_cast<std::int32_t>(bytes.size())),
                        integerObjectOf(static_cast<std::int32_t>(elementSize))}));
}

// Start and count are in elements while the span is in bytes: two words from the second give 8
// bytes of element size 4. An empty range keeps its element size, but an object of neither bytes
// nor words is refused even for a count of 0.
TEST_F(ModuleSupport, ABufferOfBytesOrWordsIsCountedInItsElements) {
  const struct {
    Oop buffer;
    std::int32_t start, count;
    PrimitiveFailureCode code;
    std::int32_t bytes = 0, elementSize = 0;
  } cases[] = {{newString("abcd"), 2, 3, None, 3, 1},        {newWords({1, 2, 3}), 2, 2, None, 8, 4},
               {newWords({1, 2, 3}), 2, 3, BadIndex},        {newWords({1, 2, 3}), 4, 0, None, 0, 4},
               {newArray({nilObject()}), 1, 1, BadArgument}, {integerObjectOf(5), 1, 0, BadArgument}};
  for (const auto& c : cases) {
    const Outcome outcome = callPrimitive(primitiveElementBytes, nilObject(),
                                          {c.buffer, integerObjectOf(c.start), integerObjectOf(c.count)});
    EXPECT_EQ(outcome.code, c.code) << c.start << ", " << c.count;
    if (c.code == None) {
      EXPECT_EQ(integerValueOf(fetchPointerofObject(0, outcome.result)), c.bytes);
      EXPECT_EQ(integerValueOf(fetchPointerofObject(1, outcome.result)), c.elementSize);
    }
  }
}

TEST_F(ModuleSupport, AFullHeapFailsThePrimitive) {
  // Asks for a byte array of 1 GiB; the primitive makes no check itself, so the failure must come
  // from the allocation.
  const auto primitive = [] { Arguments{0}.answer(newArray({newInstance(classByteArray(), 1u << 30)})); };
  EXPECT_EQ(callPrimitive(primitive, nilObject()).code, NoObjectMemory);
}

}  // namespace
}  // namespace jexlet
