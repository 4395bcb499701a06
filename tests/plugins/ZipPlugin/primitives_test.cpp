/*
 * Calls the zip module's primitives by name on heap objects built by hand, then checks the answer,
 * the failure or the slots written back. Ranges arrive as inclusive indices counted from 1, and
 * stream state lives in numbered slots, so the slot numbers here must agree with those the module
 * reads. The write stream size that the module keeps outlives a call, which is why the test about
 * it clears it before and after.
 */
#include "tests/plugins/ZipPlugin/fixed_code.h"
#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

using namespace zip::fixed;

class ZipPrimitives : public PrimitiveTest {
 protected:
  ZipPrimitives() : PrimitiveTest{"ZipPlugin"} {}

  // Takes 64 bits so that container sizes pass without a cast; the value must fit 32 bits, since
  // the upper half is dropped.
  static Oop integer(std::int64_t value) { return integerObjectOf(static_cast<std::int32_t>(value)); }
};

TEST_F(ZipPrimitives, UpdateChecksumsOverInclusiveRanges) {
  const Oop bytes = newString("xabcx");
  // Bytes 2 to 4 are "abc": the low sum is 1 + 97 + 98 + 99 = 295 (0x127), the high one 98 + 196 +
  // 295 = 589 (0x24D).
  EXPECT_EQ(answerOf("primitiveUpdateAdler32", nilObject(), {integer(1), integer(2), integer(4), bytes}),
            positive32BitIntegerFor(0x024D0127));
  // The primitive works on the bare CRC register: it starts from all ones and answers without the
  // final inversion, hence the complement of the usual CRC.
  EXPECT_EQ(
      positive32BitValueOf(answerOf("primitiveUpdateGZipCrc32", nilObject(),
                                    {positive32BitIntegerFor(0xFFFFFFFF), integer(2), integer(4), bytes})),
      ~0x352441C2u);
  // Of five bytes, these are an empty range, one starting before index 1 and one ending past 5;
  // even the empty one is refused.
  for (const auto& [start, stop] : {std::pair{2, 1}, {0, 3}, {1, 6}})
    EXPECT_TRUE(
        fails("primitiveUpdateAdler32", nilObject(), {integer(1), integer(start), integer(stop), bytes}));
}

TEST_F(ZipPrimitives, RebasesHashTables) {
  const Oop table = newWords<std::uint32_t>({99, 100, 150});
  const Oop receiver = newString("stream");
  EXPECT_EQ(answerOf("primitiveDeflateUpdateHashTable", receiver, {table, integer(100)}), receiver);
  EXPECT_EQ(contentsOf<std::uint32_t>(table), (Words{0, 0, 50}));
  EXPECT_TRUE(fails("primitiveDeflateUpdateHashTable", receiver, {newString("abc"), integer(1)}));
}

// The fixed slots below a write stream's own are found once and kept. A deflate receiver with room
// for them but too few slots to deflate fails without forgetting them, which a send block of
// another class then shows: it reads its bit fields where the kept size puts them.
TEST_F(ZipPrimitives, KeepsTheWriteStreamSizeUnlessItsReceiverIsTooSmallForIt) {
  // A receiver of one slot is too small for any kept size and makes the module drop it.
  const auto forgetTheSize = [&] {
    const Oop tiny = newInstance(heap.newClass("Tiny", ObjectFormat::Fixed, 1));
    EXPECT_TRUE(fails("primitiveDeflateBlock", tiny, {integer(0), integer(1), integer(1)}));
  };
  const auto object = [&](std::initializer_list<Oop> slots) { return newArray(slots); };
  forgetTheSize();
  const Oop small = newInstance(heap.newClass("SmallStream", ObjectFormat::Fixed, 2));
  const Oop deflating = instantiateClassindexableSize(
      heap.newClass("ShortDeflateStream", ObjectFormat::FixedAndIndexable, 2, fetchClassOf(small)), 10);
  EXPECT_TRUE(fails("primitiveDeflateBlock", deflating, {integer(0), integer(1), integer(1)}));

  // Of a class whose own search would find 6 slots below, with bit fields at slots 3 and 4 for 2.
  const Oop wide = heap.newClass("WideStream", ObjectFormat::Fixed, 6);
  const Oop encoder = newInstance(heap.newClass("Encoder", ObjectFormat::Fixed, 9, wide));
  storePointerofObjectwithValue(0, encoder, newBytes(Bytes(8)));
  // With the kept size of 2 the bit fields are slots 3 and 4, set here; a size of 6 would look at
  // slots 7 and 8, which get no integer.
  for (const std::uint32_t i : {1u, 2u, 3u, 4u}) storePointerofObjectwithValue(i, encoder, integer(0));
  const Oop tree = object({newWords(Words(4)), newWords(Words(4))});
  EXPECT_EQ(answerOf("primitiveZipSendBlock", encoder,
                     {object({newBytes(Bytes(4)), integer(0), integer(0)}),
                      object({newWords(Words(4)), integer(0), integer(0)}), tree, tree}),
            integer(0));
  forgetTheSize();
}

TEST_F(ZipPrimitives, InflatesIntoTheStreamAndWritesItsFieldsBack) {
  const Oop readStream = heap.newClass("ReadStream", ObjectFormat::Fixed, 12);
  const Oop inflateStream = heap.newClass("InflateStream", ObjectFormat::Fixed, 20, readStream);
  const Bytes text(40, 'z');
  const Bytes compressed = zlibCompressFixed(text);
  const FixedCode code;
  const Oop literalTable = newWords(code.literalTable()), distanceTable = newWords(code.distanceTable());

  const Oop stream = newInstance(inflateStream);
  const Oop output = newBytes(Bytes(100));
  const auto slot = [&](std::uint32_t index, Oop value) {
    storePointerofObjectwithValue(index, stream, value);
  };
  slot(0, output);
  slot(2, integer(0));
  slot(12, integer(5));  // state
  // The block header's three bits are already taken, so five bits of the first byte remain and
  // slot 16 counts that byte as read.
  slot(13, integer(compressed[0] >> 3));
  slot(14, integer(5));
  slot(15, newBytes(compressed));
  slot(16, integer(1));
  slot(17, integer(compressed.size()));

  EXPECT_TRUE(fails("primitiveInflateDecompressBlock", stream, {literalTable, newString("table")}));
  EXPECT_EQ(fetchPointerofObject(2, stream), integer(0));

  EXPECT_EQ(answerOf("primitiveInflateDecompressBlock", stream, {literalTable, distanceTable}), stream);
  EXPECT_EQ(contentsOf(output), [&] {
    Bytes expected = text;
    expected.resize(100);
    return expected;
  }());
  EXPECT_EQ(fetchPointerofObject(2, stream), integer(40));
  // Finishing the block keeps only bit 0 of the state: 5 is binary 101, which leaves 1.
  EXPECT_EQ(fetchPointerofObject(12, stream), integer(1));
  EXPECT_EQ(fetchPointerofObject(16, stream), integer(compressed.size()));

  // A distance that reaches before the output fails and writes nothing back.
  slot(2, integer(0));
  slot(12, integer(5));
  slot(13, integer(compressed[0] >> 3));
  slot(14, integer(5));
  slot(16, integer(1));
  Words lying = code.literalTable();
  // Entry 0 holds the width of the first level and is no symbol, so the search starts at 1. The
  // first symbol then becomes a match while the output is still empty.
  for (std::size_t i = 1; i < lying.size(); ++i)
    if (lying[i] == 'z') lying[i] = 1u << 16 | 3;  // a match of 3 in place of the literal
  EXPECT_TRUE(fails("primitiveInflateDecompressBlock", stream, {newWords(lying), distanceTable}));
  EXPECT_EQ(fetchPointerofObject(12, stream), integer(5));
}

}  // namespace
}  // namespace jexlet
