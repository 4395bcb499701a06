/*
 * Drives libjpeg for three jobs: reading a picture's size, decoding into 16- or 32-bit pixel
 * words, and encoding from them. Each job passes a callable to guarded, which owns the library
 * record and the jump buffer; the two reading jobs go through decompressing, which first attaches
 * the source and parses the header. Source and destination are memory spans. A library error
 * leaves through errorExit's longjmp back into guarded, and on both ways out the error manager is
 * copied to the caller's error record.
 */
#include "plugins/JPEGReadWriter2Plugin/jpeg_codec.h"

// The library's headers want these first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

namespace jexlet::jpeg {
namespace {

static_assert(sizeof(jpeg_decompress_struct) <= decompressRecordBytes);
static_assert(sizeof(jpeg_compress_struct) <= compressRecordBytes);
static_assert(sizeof(jpeg_error_mgr) + 64 <= errorRecordBytes);

// The library member must stay first: libjpeg knows only a jpeg_error_mgr pointer, which errorExit
// casts back to ErrorManager to reach the jump buffer.
struct ErrorManager {
  jpeg_error_mgr library;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return; the jump lands at the setjmp in guarded.
[[noreturn]] void errorExit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Messages stay in the record for the image; nothing is printed.
void outputMessage(j_common_ptr) {}

// jpeg_std_error fills in every hook, so the two replacements have to come after it.
void installErrors(ErrorManager& errors) {
  jpeg_std_error(&errors.library);
  errors.library.error_exit = errorExit;
  errors.library.output_message = outputMessage;
}

// The source is the whole object; past its end the library finds an end-of-image marker.
constexpr JOCTET endOfImage[2] = {0xFF, JPEG_EOI};

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}
// Reached only once the source is used up. The warning is counted and decoding goes on, so a
// source cut off within its scan data does not end in errorExit.
boolean fillInputBuffer(j_decompress_ptr info) {
  WARNMS(info, JWRN_JPEG_EOF);
  info->src->next_input_byte = endOfImage;
  info->src->bytes_in_buffer = 2;
  return TRUE;
}
// A skip may run past the end. With 60 bytes left and a count of 100, the loop uses up the 60,
// then 2 per refill, until the last 2 fit in the buffer.
void skipInputData(j_decompress_ptr info, long count) {
  if (count < 1) return;
  jpeg_source_mgr* source = info->src;
  while (count > static_cast<long>(source->bytes_in_buffer)) {
    count -= static_cast<long>(source->bytes_in_buffer);
    fillInputBuffer(info);
  }
  source->next_input_byte += count;
  source->bytes_in_buffer -= count;
}

void setSource(jpeg_source_mgr& manager, std::span<const std::uint8_t> source) {
  manager.next_input_byte = source.data();
  manager.bytes_in_buffer = source.size();
  manager.init_source = initSource;
  manager.fill_input_buffer = fillInputBuffer;
  manager.skip_input_data = skipInputData;
  manager.resync_to_restart = jpeg_resync_to_restart;
  manager.term_source = termSource;
}

void initDestination(j_compress_ptr) {}
// The destination is the whole object: when it is full, the picture does not fit.
boolean emptyOutputBuffer(j_compress_ptr info) {
  // ERREXIT jumps out through errorExit, so writeImage answers 0; the return only satisfies the
  // signature.
  ERREXIT(info, JERR_FILE_WRITE);
  return FALSE;
}
void termDestination(j_compress_ptr) {}

constexpr std::uint8_t ditherMatrix[4][4] = {{2, 10, 0, 8}, {14, 6, 12, 4}, {1, 9, 3, 11}, {13, 5, 15, 7}};

// Scales 0..255 to 0..31. Dithering splits component * 31 / 256 into a whole part and a remainder
// in sixteenths, and rounds up where the remainder exceeds the matrix entry. For 128, s is 63488:
// whole part 15, remainder 8, so the eight entries below 8 give 16 and the others 15. For 255 the
// whole part is 30, so the sum never passes 31.
std::uint32_t fiveBits(std::uint32_t component, bool dither, std::uint32_t x, std::uint32_t y) {
  if (!dither) return component >> 3;
  const std::uint32_t s = component * 496;
  return (s >> 12) + (ditherMatrix[(y + 1) % 4][x % 4] < ((s >> 8) & 15) ? 1 : 0);
}

std::uint32_t pixel16(const JSAMPLE* rgb, bool dither, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t value = fiveBits(rgb[0], dither, x, y) << 10 | fiveBits(rgb[1], dither, x, y) << 5 |
                              fiveBits(rgb[2], dither, x, y);
  // Black becomes 1, the lowest step of blue, so no pixel is stored as 0.
  return value == 0 ? 1 : value;
}

// The row's pixels as R, G, B, whatever the component count.
void expandGrey(JSAMPROW row, std::uint32_t width, std::uint8_t* rgb) {
  for (std::uint32_t x = 0; x < width; ++x) rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = row[x];
}

void storeRow(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t y, std::uint32_t depth, bool dither,
              std::span<std::uint32_t> bits) {
  if (depth == 32) {
    std::uint32_t* out = bits.data() + std::size_t{y} * width;
    for (std::uint32_t x = 0; x < width; ++x)
      out[x] =
          0xFF000000u | std::uint32_t{rgb[3 * x]} << 16 | std::uint32_t{rgb[3 * x + 1]} << 8 | rgb[3 * x + 2];
    return;
  }
  // Two pixels share a word, the left one in the high half. A row of width 5 takes 3 words, and
  // the low half of the third is 0.
  const std::uint32_t pairs = (width + 1) / 2;
  std::uint32_t* out = bits.data() + std::size_t{y} * pairs;
  for (std::uint32_t pair = 0; pair < pairs; ++pair) {
    const std::uint32_t x = 2 * pair;
    const std::uint32_t first = pixel16(rgb + 3 * x, dither, x, y);
    const std::uint32_t second = x + 1 < width ? pixel16(rgb + 3 * (x + 1), dither, x + 1, y) : 0;
    out[pair] = first << 16 | second;
  }
}

}  // namespace

// The record must hold errorRecordBytes, since that many are cleared whatever the span's length.
// Hooks and message tables are nulled in a local copy, so no pointer of this process among them
// reaches the record.
void reportInto(std::span<std::uint8_t> errorRecord, const void* errorManager) {
  jpeg_error_mgr report;
  std::memcpy(&report, errorManager, sizeof report);
  report.error_exit = nullptr;
  report.emit_message = nullptr;
  report.output_message = nullptr;
  report.format_message = nullptr;
  report.reset_error_mgr = nullptr;
  report.jpeg_message_table = nullptr;
  report.addon_message_table = nullptr;
  std::memset(errorRecord.data(), 0, errorRecordBytes);
  std::memcpy(errorRecord.data(), &report, sizeof report);
}

namespace {

void destroy(jpeg_decompress_struct& info) { jpeg_destroy_decompress(&info); }
void destroy(jpeg_compress_struct& info) { jpeg_destroy_compress(&info); }

// Runs work on a library record of its own, which work creates. A library error anywhere jumps back
// here: the record is destroyed and the call answers `failed`. The error record gets the library's
// last report either way. What work's frames hold is abandoned by the jump, so the source and
// destination managers live in the caller's frame.
template <class Info, auto failed, class Work>
auto guarded(std::span<std::uint8_t> errorRecord, Work work) {
  Info info{};  // no memory manager yet, so that an error while creating destroys nothing
  ErrorManager errors;
  // This must precede work: the library's create calls keep err while clearing the rest of the
  // record, and may already report an error through it.
  info.err = &errors.library;
  installErrors(errors);
  // The first pass yields 0 and goes on to work; a longjmp from errorExit arrives here with 1.
  if (setjmp(errors.jump)) {
    destroy(info);
    reportInto(errorRecord, &errors.library);
    return failed;
  }
  const decltype(failed) result = work(info);
  destroy(info);
  reportInto(errorRecord, &errors.library);
  return result;
}

// Runs work on a decompressor whose header has been read from the source.
template <class Work>
Outcome decompressing(std::span<const std::uint8_t> source, std::span<std::uint8_t> errorRecord, Work work) {
  jpeg_source_mgr sourceManager;
  setSource(sourceManager, source);
  return guarded<jpeg_decompress_struct, Outcome::LibraryError>(
      errorRecord, [&](jpeg_decompress_struct& info) {
        jpeg_CreateDecompress(&info, JPEG_LIB_VERSION, sizeof info);
        // Creating the decompressor clears the record, so the source can be attached only
        // afterwards.
        info.src = &sourceManager;
        // With TRUE, a stream holding only tables and no image counts as an error.
        jpeg_read_header(&info, TRUE);
        return work(info);
      });
}

}  // namespace

Outcome readHeader(std::span<const std::uint8_t> source, Header& header,
                   std::span<std::uint8_t> errorRecord) {
  return decompressing(source, errorRecord, [&](jpeg_decompress_struct& info) {
    // An error jumps away before these assignments, so the caller's header then keeps its former
    // values.
    header.width = info.image_width;
    header.height = info.image_height;
    return Outcome::Done;
  });
}

Outcome readImage(std::span<const std::uint8_t> source, const Header& expected, std::uint32_t depth,
                  bool dither, std::span<std::uint32_t> bits, std::span<std::uint8_t> errorRecord) {
  return decompressing(source, errorRecord, [&](jpeg_decompress_struct& info) {
    const bool grey = info.num_components == 1;
    // The bits were sized for the expected header, and storeRow checks no bounds; a picture of
    // another size would write outside them.
    const bool sameSize = info.image_width == expected.width && info.image_height == expected.height;
    if (!sameSize) return Outcome::LibraryError;
    if (info.num_components != 1 && info.num_components != 3) return Outcome::Unsupported;
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    const std::uint32_t width = info.output_width;
    // Rows come from the library's image pool, which is released with the record, so a jump out of
    // the loop leaks nothing.
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               width * info.output_components, 1);
    // Grey rows have one byte per pixel and need a second row to expand into; RGB rows are used as
    // they are.
    JSAMPARRAY rgb =
        grey ? (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, width * 3, 1)
             : row;
    while (info.output_scanline < info.output_height) {
      jpeg_read_scanlines(&info, row, 1);
      if (grey) expandGrey(row[0], width, rgb[0]);
      // jpeg_read_scanlines has already advanced output_scanline, hence the minus 1.
      storeRow(rgb[0], width, info.output_scanline - 1, depth, dither, bits);
    }
    jpeg_finish_decompress(&info);
    return Outcome::Done;
  });
}

std::uint32_t writeImage(std::span<std::uint8_t> destination, std::uint32_t width, std::uint32_t height,
                         std::uint32_t depth, std::span<const std::uint32_t> bits, std::int32_t quality,
                         bool progressive, std::span<std::uint8_t> errorRecord) {
  // Returns before guarded runs, so the error record is left as it was.
  if (destination.empty()) return 0;
  jpeg_destination_mgr destinationManager;
  destinationManager.next_output_byte = destination.data();
  destinationManager.free_in_buffer = destination.size();
  destinationManager.init_destination = initDestination;
  destinationManager.empty_output_buffer = emptyOutputBuffer;
  destinationManager.term_destination = termDestination;
  return guarded<jpeg_compress_struct, std::uint32_t{0}>(errorRecord, [&](jpeg_compress_struct& info) {
    jpeg_CreateCompress(&info, JPEG_LIB_VERSION, sizeof info);
    info.dest = &destinationManager;
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space and overwrite earlier settings, so they come after the
    // former and before quality and progression.
    jpeg_set_defaults(&info);
    // A quality of 0 or less keeps the library's default; TRUE limits the quantization tables to
    // baseline values.
    if (quality > 0) jpeg_set_quality(&info, quality, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    JSAMPARRAY row =
        (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, width * 3, 1);
    const std::uint32_t pairs = (width + 1) / 2;
    for (std::uint32_t y = 0; y < height; ++y) {
      JSAMPLE* out = row[0];
      for (std::uint32_t x = 0; x < width; ++x) {
        if (depth == 32) {
          const std::uint32_t word = bits[std::size_t{y} * width + x];
          out[3 * x] = static_cast<JSAMPLE>(word >> 16), out[3 * x + 1] = static_cast<JSAMPLE>(word >> 8);
          out[3 * x + 2] = static_cast<JSAMPLE>(word);
        } else {
          // The same packing as in storeRow: at width 5, pixel 3 lies in the low half of the row's
          // word 1.
          const std::uint32_t word = bits[std::size_t{y} * pairs + x / 2];
          const std::uint32_t value = x % 2 ? word & 0xFFFF : word >> 16;
          // Five bits return to the top of a byte, so 31 becomes 248.
          out[3 * x] = static_cast<JSAMPLE>((value >> 10 & 31) << 3);
          out[3 * x + 1] = static_cast<JSAMPLE>((value >> 5 & 31) << 3);
          out[3 * x + 2] = static_cast<JSAMPLE>((value & 31) << 3);
        }
      }
      jpeg_write_scanlines(&info, row, 1);
    }
    jpeg_finish_compress(&info);
    // Finishing flushes the last bytes first, so only now is the free count final: 10000 bytes
    // with 3500 free answer 6500.
    return static_cast<std::uint32_t>(destination.size() - destinationManager.free_in_buffer);
  });
}

}  // namespace jexlet::jpeg
