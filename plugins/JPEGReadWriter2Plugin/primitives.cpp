// JPEGReadWriter2Plugin: JPEG data in a ByteArray to a 16- or 32-bit Form and back. The header and
// the image are read by two calls, between which the image may move every object; so nothing of
// the library is kept between them: the header call leaves the picture's size, the source's size
// and a mark in the decompress record, and the image call reads the header again.

#include <cstring>

#include "plugins/JPEGReadWriter2Plugin/jpeg_codec.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace jpeg;

// Four 32-bit words copied raw to the start of the decompress record. All zeros means that no
// header is on hand.
struct HeaderSummary {
  std::uint32_t mark;
  std::uint32_t width, height, sourceSize;
};
// Tells a record filled by a successful header call from a cleared one, whose mark is 0.
constexpr std::uint32_t headerReadMark = 0x4A784A68;

// A span too short for a summary yields zeros, whose mark fails the comparison, so this may run
// before the arguments have been checked. Copying also spares the record any alignment demand.
HeaderSummary summaryOf(std::span<const std::uint8_t> record) {
  HeaderSummary summary{};
  if (record.size() >= sizeof summary) std::memcpy(&summary, record.data(), sizeof summary);
  return summary;
}

// Clears decompressRecordBytes whatever the span's length, so callers first make sure that their
// atLeast check has passed.
void store(std::span<std::uint8_t> record, const HeaderSummary& summary) {
  std::memset(record.data(), 0, decompressRecordBytes);
  std::memcpy(record.data(), &summary, sizeof summary);
}

// The bits of a Form of depth 16 or 32, exactly as large as width and height make them.
View<std::uint32_t> formBits(const Operand& form, std::int64_t width, std::int64_t height,
                             std::int32_t depth) {
  require(isKindOf(form.oop(), "Form"));
  const Slots slots = form.slots(4);
  const Operand bits = slots[0];
  require(depth == 16 || depth == 32);
  require(bits.isWords() || bits.isBytes());
  // Leaves before formBytes, which divides 32 by the depth and then by the pixels per word: a
  // depth of 0 or above 32 would divide by zero.
  if (failed()) return {};
  // The match is exact. Width 5 and height 2 at depth 16 make 3 words a row, so 24 bytes. The view
  // is answered even on a mismatch; both callers test args.failed() before using it.
  require(numBytesOf(bits.oop()) == formBytes(width, height, depth));
  return bits.data<std::uint32_t>();
}

// This and the next two answer the same constants that the atLeast checks below use, so records
// allocated by these sizes are large enough.
void primJPEGErrorMgr2StructSize() {
  Arguments args{0};
  args.answerInteger(errorRecordBytes);
}
void primJPEGDecompressStructSize() {
  Arguments args{0};
  args.answerInteger(decompressRecordBytes);
}
void primJPEGCompressStructSize() {
  Arguments args{0};
  args.answerInteger(compressRecordBytes);
}
void primJPEGPluginIsPresent() {
  Arguments args{0};
  args.answerBoolean(true);
}

void primJPEGReadHeaderfromByteArrayerrorMgr() {
  Arguments args{3};
  const std::span record = args.bytes(0).atLeast(decompressRecordBytes);
  const std::span source = args.bytes(1);
  const std::span errors = args.bytes(2).atLeast(errorRecordBytes);
  if (args.failed()) return;
  // With an empty source both records keep what they held.
  if (source.empty()) return args.answerReceiver();
  Header header;
  const Outcome outcome = readHeader(source, header, errors);
  // After a library error the summary is zero, so both size primitives answer 0 and the image call
  // refuses the record. The primitive itself still succeeds.
  store(record, outcome == Outcome::Done ? HeaderSummary{headerReadMark, header.width, header.height,
                                                         static_cast<std::uint32_t>(source.size())}
                                         : HeaderSummary{});
  args.answerReceiver();
}

// One body serves both exports. The mark is not tested: a cleared record simply answers 0, as it
// does once the image call has used it up.
template <bool height>
void primImageSize() {
  Arguments args{1};
  const std::span record = args.bytes(0).atLeast(decompressRecordBytes);
  if (args.failed()) return;
  const HeaderSummary summary = summaryOf(record);
  args.answerInteger(height ? summary.height : summary.width);
}

void primJPEGReadImagefromByteArrayonFormdoDitheringerrorMgr() {
  Arguments args{5};
  const std::span record = args.bytes(0).atLeast(decompressRecordBytes);
  const std::span source = args.bytes(1);
  const bool dither = args.boolean(3);
  const std::span errors = args.bytes(4).atLeast(errorRecordBytes);
  const HeaderSummary summary = summaryOf(record);
  // Needs an earlier successful header call on this record.
  require(summary.mark == headerReadMark && !source.empty());
  const Slots form = args[2].slots(4);
  const std::int32_t depth = form[3].integer();
  // The bits are measured against the summary's size; the Form's own width and height are not
  // consulted.
  const std::span bits = formBits(args[2], summary.width, summary.height, depth);
  if (args.failed()) return;
  // Cleared before decoding, so one header call allows one attempt, whatever its outcome; another
  // fails at the mark.
  store(record, HeaderSummary{});
  // A source of another length cannot be the one whose header was read; the bits stay untouched
  // and the receiver is answered.
  if (summary.sourceSize != source.size()) return args.answerReceiver();
  const Outcome outcome = readImage(source, {summary.width, summary.height},
                                    static_cast<std::uint32_t>(depth), dither, bits, errors);
  // Only an unsupported colour space fails the primitive. A library error answers the receiver as
  // well, and the error record tells of it.
  if (!require(outcome != Outcome::Unsupported)) return;
  args.answerReceiver();
}

void primJPEGWriteImageonByteArrayformqualityprogressiveJPEGerrorMgr() {
  Arguments args{6};
  const std::span record = args.bytes(0).atLeast(compressRecordBytes);
  const std::span destination = args.bytes(1);
  const std::int32_t quality = args.integer(3);
  const bool progressive = args.boolean(4);
  const std::span errors = args.bytes(5).atLeast(errorRecordBytes);
  const Slots form = args[2].slots(4);
  // The 16-bit limit rules out negative sizes and keeps width * 3 and the byte count of the Form
  // from overflowing.
  const std::int32_t width = form[1].integerIn(0, 0xFFFF), height = form[2].integerIn(0, 0xFFFF);
  const std::int32_t depth = form[3].integer();
  const std::span bits = formBits(args[2], width, height, depth);
  if (args.failed()) return;
  // The record is only cleared: the library's compressor lives in writeImage's call and leaves
  // nothing here.
  std::memset(record.data(), 0, compressRecordBytes);
  args.answerInteger(writeImage(destination, width, height, depth, bits, quality, progressive, errors));
}

std::int32_t initialiseModule() { return 1; }
std::int32_t shutdownModule() { return 1; }

}  // namespace

// A const object at namespace scope is local to its file by default; extern makes the table
// visible to others.
extern const ExportTable JPEGReadWriter2Plugin_exports = builtinModule<"JPEGReadWriter2Plugin">({
    exportFunction("initialiseModule", initialiseModule),
    exportFunction("shutdownModule", shutdownModule),
    exportPrimitive("primJPEGErrorMgr2StructSize", primJPEGErrorMgr2StructSize),
    exportPrimitive("primJPEGDecompressStructSize", primJPEGDecompressStructSize),
    exportPrimitive("primJPEGCompressStructSize", primJPEGCompressStructSize),
    exportPrimitive("primJPEGPluginIsPresent", primJPEGPluginIsPresent),
    exportPrimitive("primJPEGReadHeaderfromByteArrayerrorMgr", primJPEGReadHeaderfromByteArrayerrorMgr),
    exportPrimitive("primImageWidth", primImageSize<false>),
    exportPrimitive("primImageHeight", primImageSize<true>),
    exportPrimitive("primJPEGReadImagefromByteArrayonFormdoDitheringerrorMgr",
                    primJPEGReadImagefromByteArrayonFormdoDitheringerrorMgr),
    exportPrimitive("primJPEGWriteImageonByteArrayformqualityprogressiveJPEGerrorMgr",
                    primJPEGWriteImageonByteArrayformqualityprogressiveJPEGerrorMgr),
});

}  // namespace jexlet
