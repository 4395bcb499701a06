/*
 * Checks typed loads and stores, string length, block replace and freeing through primitives
 * looked up by name, on objects that hold either their data or an address. The sign of the size
 * word tells the two apart: 4 means four inline bytes, -16 means sixteen bytes behind the address.
 * Offsets are counted in bytes from 1, and an access must fit whole within the size.
 */
#include <cstring>

#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

class ForeignData : public PrimitiveTest {
 protected:
  ForeignData() : PrimitiveTest{"IA32ABI"} {}

  // Body word 0 the size, then the inline data or the address.
  static Oop ulvex(std::int32_t size, std::vector<std::uint8_t> data) {
    // The body has room for at least four bytes after the size, so a pointer built with no data
    // still has a zeroed address field to fill in later.
    std::vector<std::uint8_t> body(4 + std::max<std::size_t>(data.size(), 4));
    std::memcpy(body.data(), &size, 4);
    std::ranges::copy(data, body.begin() + 4);
    return newByteObject(classUlvex(), std::as_bytes(std::span{body}));
  }
  static Oop i(std::int64_t value) { return signed64BitIntegerFor(value); }
};

TEST_F(ForeignData, TypedAccessStaysInsideTheData) {
  const Oop four = ulvex(4, {1, 2, 3, 0x80});
  // The bytes are read with the lowest first: 1, 2, 3, 0x80 give 0x80030201. From offset 2 the
  // same load would need a fifth byte.
  EXPECT_EQ(positive32BitValueOf(answerOf("primUnsignedLongAt", four, {i(1)})), 0x80030201u);
  EXPECT_EQ(call("primUnsignedLongAt", four, {i(2)}).code, BadIndex);
  EXPECT_EQ(call("primUnsignedByteAt", four, {i(0)}).code, BadIndex);
  EXPECT_EQ(answerOf("primSignedByteAt", four, {i(4)}), i(-128));
  EXPECT_EQ(call("primSignedByteAtPut", four, {i(1), i(128)}).code, BadArgument);
  EXPECT_EQ(answerOf("primSignedByteAtPut", four, {i(1), i(-128)}), i(-128));
  EXPECT_EQ(answerOf("primUnsignedByteAt", four, {i(1)}), i(0x80));
  EXPECT_EQ(call("primUnsignedShortAt", four, {i(-1)}).code, BadArgument);
  EXPECT_EQ(call("primUnsignedByteAt", i(3), {i(1)}).code, BadArgument);
  EXPECT_EQ(call("primUnsignedByteAt", newArray({i(1), i(2)}), {i(1)}).code, BadReceiver);

  // A size word larger than the object reaches only the bytes it has.
  const Oop oversized = ulvex(1000, {9, 9, 9, 9});
  EXPECT_EQ(call("primUnsignedLongAt", oversized, {i(2)}).code, BadIndex);
  // None of the four bytes is zero, so the count ends at the end of the object and answers 4.
  EXPECT_EQ(answerOf("primStrlenFromStartIndex", oversized, {i(1)}), i(4));

  EXPECT_EQ(call("primUnsignedByteAt", ulvex(-4, {0, 0, 0, 0}), {i(1)}).code, BadReceiver)
      << "a null address";
  const Oop eight = ulvex(8, {0, 0, 0, 0, 0, 0, 0, 0});
  const Oop value = floatObjectOf(1.5);
  // The comparison is of object identity: the very Float passed in comes back, not an equal copy.
  EXPECT_EQ(answerOf("primDoubleAtPut", eight, {i(1), value}), value) << "answers the value";
  EXPECT_EQ(unboxFloat(answerOf("primDoubleAt", eight, {i(1)})), 1.5);
  EXPECT_EQ(call("primSignedLongLongAtPut", eight, {i(1), i(INT64_MIN)}).code, None);
  EXPECT_EQ(signed64BitValueOf(answerOf("primSignedLongLongAt", eight, {i(1)})), INT64_MIN);
}

TEST_F(ForeignData, NativeMemoryAndReplace) {
  const Oop address = answerOf("primCalloc", nilObject(), {i(16)});
  // The size -16 must match the sixteen bytes allocated above, since it is the bound that later
  // accesses are checked against: a word at 13 covers 13 to 16 and fits, one at 14 does not.
  const Oop pointer = ulvex(-16, {});
  EXPECT_EQ(answerOf("primAddressFieldPut", pointer, {address}), address);
  EXPECT_EQ(answerOf("primUnsignedLongAtPut", pointer, {i(13), i(7)}), i(7));
  EXPECT_EQ(call("primUnsignedLongAt", pointer, {i(14)}).code, BadIndex);
  const Oop bytes = newBytes({1, 2, 3, 4, 5});
  EXPECT_EQ(call("primUlvexReplace", pointer, {i(1), i(5), bytes, i(1)}).code, None);
  EXPECT_EQ(answerOf("primUnsignedByteAt", pointer, {i(5)}), i(5));
  // Bytes 1 to 4 move to 2 to 5 within one object. A plain upward copy would spread the first byte
  // and leave 1, 1, 1, 1, 1.
  EXPECT_EQ(call("primUlvexReplace", bytes, {i(2), i(5), bytes, i(1)}).code, None);
  EXPECT_EQ(contentsOf(bytes), (std::vector<std::uint8_t>{1, 1, 2, 3, 4}))
      << "overlapping, as through a buffer";
  EXPECT_EQ(call("primUlvexReplace", bytes, {i(2), i(6), bytes, i(1)}).code, BadIndex);
  // The address of an object in the heap is refused, as is 0 below; neither came from the
  // allocator.
  EXPECT_EQ(call("primFree", nilObject(), {positive32BitIntegerFor(bits(bytes))}).code, UnsuitableObject);
  EXPECT_EQ(call("primFree", nilObject(), {i(0)}).code, UnsuitableObject);
  // This releases the block from primCalloc. The second call is refused, so the object must no
  // longer offer the old address.
  EXPECT_EQ(call("primBoxedFree", pointer).code, None);
  EXPECT_EQ(call("primBoxedFree", pointer).code, UnsuitableObject);
}

}  // namespace
}  // namespace jexlet
