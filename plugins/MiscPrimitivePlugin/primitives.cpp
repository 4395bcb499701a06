// MiscPrimitivePlugin: the compiled forms of hot image methods on strings, bitmaps and sounds. The
// receiver, the class that holds the method, is not used; a failure runs the method itself.

#include "plugins/MiscPrimitivePlugin/misc.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace misc;

void primitiveCompareString() {
  Arguments args{3};
  const std::span string1 = args.bytes(0), string2 = args.bytes(1);
  // The table is indexed by raw string bytes, so it needs all 256 entries.
  const std::span order = args.bytes(2).atLeast(256);
  if (args.failed()) return;
  args.answerInteger(compareString(string1, string2, order));
}

void primitiveFindSubstring() {
  Arguments args{4};
  const std::span key = args.bytes(0), body = args.bytes(1);
  // The search reads the body at start - 1, so a start of 0 or less must not get through. One past
  // the end is accepted and answers 0.
  const std::int32_t start = args[2].integerIn(1, 0x3FFFFFFF);
  const std::span matchTable = args.bytes(3).atLeast(256);
  if (args.failed()) return;
  args.answerInteger(findSubstring(key, body, start, matchTable));
}

void primitiveFindFirstInString() {
  Arguments args{3};
  // The size of the map is not checked here, because the search itself answers 0 unless it has
  // exactly 256 entries.
  const std::span string = args.bytes(0), inclusionMap = args.bytes(1);
  const std::int32_t start = args[2].integerIn(1, 0x3FFFFFFF);
  if (args.failed()) return;
  args.answerInteger(findFirstInString(string, inclusionMap, start));
}

void primitiveIndexOfAsciiInString() {
  Arguments args{3};
  // Any integer is accepted: one outside 0 to 255 answers 0 rather than failing.
  const std::int32_t value = args.integer(0);
  const std::span string = args.bytes(1);
  const std::int32_t start = args[2].integerIn(1, 0x3FFFFFFF);
  if (args.failed()) return;
  args.answerInteger(indexOfAscii(value, string, start));
}

void primitiveStringHash() {
  Arguments args{2};
  const std::span string = args.bytes(0);
  const std::int32_t initialHash = args.integer(1);
  if (args.failed()) return;
  // A negative starting hash is allowed, as the conversion wraps and the hash keeps the low 28
  // bits: -1 starts from 0x0FFFFFFF. The answer is therefore never negative.
  args.answerInteger(stringHash(string, static_cast<std::uint32_t>(initialHash)));
}

void primitiveTranslateStringWithTable() {
  Arguments args{4};
  // Kept as a View rather than a span, since the range is taken through its between.
  const View<std::uint8_t> string = args.bytes(0);
  const std::int32_t start = args.integer(1), stop = args.integer(2);
  const std::span table = args.bytes(3).atLeast(256);
  // An empty range is no range at all, wherever it starts.
  const std::span part = start <= stop ? string.between(start, stop) : std::span<std::uint8_t>{};
  if (args.failed()) return;
  // Translation is in place and covers the chosen range alone. With start 1 and stop 0 nothing
  // changes and the primitive still succeeds, provided the table is long enough.
  translate(part, table);
  args.answerReceiver();
}

void primitiveCompressToByteArray() {
  Arguments args{2};
  const std::span bitmap = args.words(0);
  const std::span bytes = args.bytes(1);
  if (args.failed()) return;
  const std::optional last = compressToByteArray(bitmap, bytes);
  // When the coding does not fit, the byte array is still untouched, because the size was measured
  // before the first write.
  if (!require(last.has_value())) return;
  args.answerInteger(*last);
}

void primitiveDecompressFromByteArray() {
  Arguments args{3};
  const std::span bitmap = args.words(0);
  const std::span bytes = args.bytes(1);
  const std::int32_t index = args.integer(2);
  // The reader counts from 1. An index past the end is no failure: there are no runs to read, and
  // the bitmap stays as it is.
  require(index >= 1);
  if (args.failed()) return;
  // A coding that breaks off part way fails the primitive after its earlier runs have already
  // changed the bitmap.
  if (!require(decompressFromByteArray(bitmap, bytes, index))) return;
  args.answerReceiver();
}

void primitiveConvert8BitSigned() {
  Arguments args{2};
  const std::span bytes = args.bytes(0);
  const Operand buffer = args[1];
  // Accepts a Word object, or a data object whose format lies from Shorts up to but not including
  // Bytes, so a byte object is refused.
  require(buffer.isWords() || (buffer.isData() && formatOf(buffer.oop()) >= ObjectFormat::Shorts &&
                               formatOf(buffer.oop()) < ObjectFormat::Bytes));
  // The conversion writes one sample for each source byte and checks nothing itself, so the length
  // must be settled here. A longer buffer keeps its remaining samples.
  const std::span samples = buffer.data<std::int16_t>().atLeast(bytes.size());
  if (args.failed()) return;
  convert8BitSigned(bytes, samples);
  args.answerReceiver();
}

}  // namespace

// Without extern a const at namespace scope would be private to this unit, and the table could not
// be linked to from elsewhere.
extern const ExportTable MiscPrimitivePlugin_exports = builtinModule<"MiscPrimitivePlugin">({
    exportPrimitive("primitiveCompareString", primitiveCompareString),
    exportPrimitive("primitiveFindSubstring", primitiveFindSubstring),
    exportPrimitive("primitiveFindFirstInString", primitiveFindFirstInString),
    exportPrimitive("primitiveIndexOfAsciiInString", primitiveIndexOfAsciiInString),
    exportPrimitive("primitiveStringHash", primitiveStringHash),
    exportPrimitive("primitiveTranslateStringWithTable", primitiveTranslateStringWithTable),
    exportPrimitive("primitiveCompressToByteArray", primitiveCompressToByteArray),
    exportPrimitive("primitiveDecompressFromByteArray", primitiveDecompressFromByteArray),
    exportPrimitive("primitiveConvert8BitSigned", primitiveConvert8BitSigned),
});

}  // namespace jexlet
