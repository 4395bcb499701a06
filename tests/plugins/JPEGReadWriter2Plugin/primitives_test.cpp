/*
 * Drives the plugin's primitives with heap objects: byte arrays stand for the library's records
 * and a four-slot object for a Form. Reading is a sequence whose state lives in the decompress
 * record: the header is read first, then the size can be asked for, and one image read uses the
 * header up. Writing answers the number of bytes produced, or 0 if they do not fit, while
 * unsuitable arguments make the primitive fail.
 */
#include "tests/plugins/JPEGReadWriter2Plugin/fixtures.h"
#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

using Bytes = std::vector<std::uint8_t>;

class Jpeg : public PrimitiveTest {
 protected:
  Jpeg() : PrimitiveTest{"JPEGReadWriter2Plugin"} {
    // The slots are bits, width, height and depth, in the order in which form() stores them.
    formClass = heap.newClass("Form", ObjectFormat::Fixed, 4);
  }

  Oop form(std::int32_t width, std::int32_t height, std::int32_t depth) {
    // A depth outside 1 to 32 counts as one pixel a word, so a Form of depth 0 can be built for
    // the refusal test without dividing by zero.
    const std::int32_t perWord = depth > 0 && depth <= 32 ? 32 / depth : 1;
    const Oop object = newInstance(formClass);
    // Rows are rounded up to whole words: 5 pixels at depth 16 take (5 + 1) / 2 = 3 words, so
    // three rows take 9.
    const std::size_t words = std::size_t((width + perWord - 1) / perWord) * height;
    storePointerofObjectwithValue(0, object, newWords(std::vector<std::uint32_t>(words, 0)));
    storePointerofObjectwithValue(1, object, integerObjectOf(width));
    storePointerofObjectwithValue(2, object, integerObjectOf(height));
    storePointerofObjectwithValue(3, object, integerObjectOf(depth));
    return object;
  }
  static Oop record(std::size_t size) { return newBytes(Bytes(size, 0)); }

  Oop formClass;
};

TEST_F(Jpeg, ReadsTheHeaderThenTheImageIntoAForm) {
  const Oop receiver = nilObject();
  EXPECT_EQ(answerOf("primJPEGDecompressStructSize", receiver), integerObjectOf(464));
  EXPECT_EQ(answerOf("primJPEGCompressStructSize", receiver), integerObjectOf(376));
  EXPECT_EQ(answerOf("primJPEGErrorMgr2StructSize", receiver), integerObjectOf(196));
  // The records have exactly the sizes answered above.
  const Oop decompress = record(464), errors = record(196), source = newBytes(jpeg::fixtures::colour);
  EXPECT_EQ(answerOf("primJPEGReadHeaderfromByteArrayerrorMgr", receiver, {decompress, source, errors}),
            receiver);
  // The size comes from the decompress record alone, without the source bytes.
  EXPECT_EQ(answerOf("primImageWidth", receiver, {decompress}), integerObjectOf(13));
  EXPECT_EQ(answerOf("primImageHeight", receiver, {decompress}), integerObjectOf(7));
  // A Form one pixel wider, or of a depth other than 16 and 32, is refused.
  EXPECT_TRUE(fails("primJPEGReadImagefromByteArrayonFormdoDitheringerrorMgr", receiver,
                    {decompress, source, form(14, 7, 32), falseObject(), errors}));
  EXPECT_TRUE(fails("primJPEGReadImagefromByteArrayonFormdoDitheringerrorMgr", receiver,
                    {decompress, source, form(13, 7, 8), falseObject(), errors}));
  // The two refusals above did not use up the header, so the same record still serves this read.
  const Oop picture = form(13, 7, 32);
  EXPECT_EQ(answerOf("primJPEGReadImagefromByteArrayonFormdoDitheringerrorMgr", receiver,
                     {decompress, source, picture, falseObject(), errors}),
            receiver);
  // At depth 32 a pixel fills a word and rows have no padding, so the words can be fingerprinted
  // straight through.
  const std::vector<std::uint32_t> pixels = contentsOf<std::uint32_t>(fetchPointerofObject(0, picture));
  Bytes rgb;
  for (const std::uint32_t pixel : pixels)
    rgb.insert(rgb.end(), {std::uint8_t(pixel >> 16), std::uint8_t(pixel >> 8), std::uint8_t(pixel)});
  EXPECT_EQ(jpeg::fixtures::fingerprint(rgb), jpeg::fixtures::colourPixels);
  // The header has to be read again before the next image.
  EXPECT_TRUE(fails("primJPEGReadImagefromByteArrayonFormdoDitheringerrorMgr", receiver,
                    {decompress, source, picture, falseObject(), errors}));
}

TEST_F(Jpeg, WritesFormsAndReportsWhatDoesNotFit) {
  const Oop receiver = nilObject();
  const Oop picture = form(5, 3, 16);
  const Oop destination = record(2000);
  // The destination keeps its 2000 bytes; the answer tells how many of them hold the file.
  const Oop written =
      answerOf("primJPEGWriteImageonByteArrayformqualityprogressiveJPEGerrorMgr", receiver,
               {record(376), destination, picture, integerObjectOf(80), trueObject(), record(196)});
  ASSERT_TRUE(isIntegerObject(written));
  EXPECT_GT(integerValueOf(written), 100);
  // A JPEG file starts with the marker bytes 0xFF 0xD8.
  EXPECT_EQ(contentsOf(destination)[0], 0xFF);
  // Too little room, none here and 50 bytes below, is an ordinary answer of 0, not a failed
  // primitive.
  EXPECT_EQ(answerOf("primJPEGWriteImageonByteArrayformqualityprogressiveJPEGerrorMgr", receiver,
                     {record(376), record(0), picture, integerObjectOf(80), falseObject(), record(196)}),
            integerObjectOf(0));
  EXPECT_EQ(answerOf("primJPEGWriteImageonByteArrayformqualityprogressiveJPEGerrorMgr", receiver,
                     {record(376), record(50), picture, integerObjectOf(80), falseObject(), record(196)}),
            integerObjectOf(0));
  // A compress record one byte short of the 376 is refused.
  EXPECT_TRUE(fails("primJPEGWriteImageonByteArrayformqualityprogressiveJPEGerrorMgr", receiver,
                    {record(375), destination, picture, integerObjectOf(80), falseObject(), record(196)}));
  EXPECT_TRUE(
      fails("primJPEGWriteImageonByteArrayformqualityprogressiveJPEGerrorMgr", receiver,
            {record(376), destination, form(5, 3, 0), integerObjectOf(80), falseObject(), record(196)}));
}

}  // namespace
}  // namespace jexlet
