// The decoder against an independent one: a picture coded by the JPEG library is decoded block by
// block through lookup tables built here from the file's own code tables, and the coefficients and
// samples are compared with what the library itself reads.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "plugins/JPEGReaderPlugin/jpeg_decoding.h"

namespace jexlet::jpeg {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Chroma halved both ways makes units of 16 by 16 pixels, so this size is exactly 3 by 2 units and
// no block reaches past the picture.
constexpr int width = 48, height = 32;

// A baseline colour picture, its chroma halved both ways, with edges and gradients in it.
Bytes coded() {
  // These are static because the callbacks below are lambdas turned into plain function pointers,
  // which cannot capture locals. Each call overwrites the buffer, hence the copy that is returned.
  static Bytes out(1 << 16);
  static std::size_t used = 0;
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  jpeg_destination_mgr destination;
  // The error manager has to be in place before the create call, which already reports through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  destination.init_destination = [](j_compress_ptr c) {
    c->dest->next_output_byte = out.data();
    c->dest->free_in_buffer = out.size();
  };
  // Called when the buffer is full. The raw picture is only 48 * 32 * 3 = 4608 bytes against 65536
  // of room, so getting here means something is badly wrong.
  destination.empty_output_buffer = [](j_compress_ptr) -> boolean { std::abort(); };
  destination.term_destination = [](j_compress_ptr c) { used = out.size() - c->dest->free_in_buffer; };
  info.dest = &destination;
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They choose YCbCr with halved
  // chroma and the standard code tables.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 80, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(width * 3);
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    for (int x = 0; x < width; ++x) {
      // The cast wraps modulo 256: the last pixel gives 47 * 5 + 31 = 266, stored as 10, which
      // adds a sharp edge to the gradient.
      row[3 * x] = JSAMPLE(x * 5 + y);
      row[3 * x + 1] = JSAMPLE(((x / 7 + y / 5) % 2) * 200 + 20);
      row[3 * x + 2] = JSAMPLE((x * y) % 256);
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return Bytes(out.begin(), out.begin() + std::ptrdiff_t(used));
}

// A library decompressor reading from memory, with its header already read. The info points at the
// error and source members beside it, so a Reader must not be copied or moved, and the data must
// outlive it.
struct Reader {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  jpeg_source_mgr source;

  explicit Reader(const Bytes& data) {
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    source.next_input_byte = data.data();
    source.bytes_in_buffer = data.size();
    source.init_source = [](j_decompress_ptr) {};
    // The whole file is supplied at once, so a request for more means that it ended too early.
    source.fill_input_buffer = [](j_decompress_ptr) -> boolean { std::abort(); };
    source.skip_input_data = [](j_decompress_ptr d, long n) {
      d->src->next_input_byte += n;
      d->src->bytes_in_buffer -= std::size_t(n);
    };
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = [](j_decompress_ptr) {};
    info.src = &source;
    // Stops at the first scan, by when the quantization and code tables that precede it are
    // loaded.
    jpeg_read_header(&info, TRUE);
  }
  ~Reader() { jpeg_destroy_decompress(&info); }
};

// A lookup table that reads one bit a time: each node of the code tree is two entries, a symbol or
// the base of the next node.
std::vector<std::uint32_t> lookupTable(const JHUFF_TBL& table) {
  // Node n takes words 1 + 2n and 2 + 2n, after a first word that holds the number of bits to look
  // up in its top byte.
  std::vector<std::uint32_t> words{1u << 24, 0, 0};
  std::uint32_t code = 0;
  std::size_t symbol = 0;
  // Codes are canonical: they count up within a length and double on the way to the next. After 00
  // and 01 the counter is 10, so the codes of length 3 start at 100.
  for (int length = 1; length <= 16; ++length, code <<= 1)
    for (int i = 0; i < table.bits[length]; ++i, ++code) {
      std::size_t node = 0;
      for (int bit = length - 1; bit > 0; --bit) {
        const std::size_t at = 1 + 2 * node + ((code >> bit) & 1);
        // A stored symbol 0 looks like an empty entry too, but no code is the prefix of another,
        // so this walk does not pass through a leaf.
        if (words[at] == 0) {
          // The base is one more than the index of the node's first word. With 3 words in use it
          // is 4, and (4 - 2) / 2 gives node 1, at words 3 and 4.
          words[at] = 1u << 24 | std::uint32_t(words.size() + 1);
          words.resize(words.size() + 2);
        }
        node = ((words[at] & 0xFFFF) - 2) / 2;
      }
      words[1 + 2 * node + (code & 1)] = table.huffval[symbol++];
    }
  return words;
}

TEST(AgainstTheLibrary, CoefficientsAreEqualAndSamplesWithinTwoLevels) {
  const Bytes data = coded();
  // Two readers are needed, since one decompressor delivers either coefficients or samples from a
  // pass over the file.
  Reader coefficients{data};
  ASSERT_EQ(coefficients.info.num_components, 3);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&coefficients.info);
  std::size_t scan = 0;
  while (!(data[scan] == 0xFF && data[scan + 1] == 0xDA)) ++scan;
  // Skips the two marker bytes and the scan header, whose length counts its own two bytes: 12 for
  // three components, so the coded data starts 14 bytes on.
  scan += 2 + (data[scan + 2] << 8 | data[scan + 3]);
  BitStream stream{{data.data() + scan, data.size() - scan}};

  Reader samples{data};
  // Without conversion to RGB, the first of each three bytes is the luma sample itself. Both
  // settings must precede jpeg_start_decompress.
  samples.info.out_color_space = JCS_YCbCr;
  samples.info.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&samples.info);
  std::vector<JSAMPLE> luma(width * height);
  while (samples.info.output_scanline < samples.info.output_height) {
    std::vector<JSAMPLE> row(width * 3);
    JSAMPROW rows[] = {row.data()};
    const int y = static_cast<int>(samples.info.output_scanline);
    jpeg_read_scanlines(&samples.info, rows, 1);
    for (int x = 0; x < width; ++x) luma[std::size_t(y * width + x)] = row[std::size_t(3 * x)];
  }

  const jpeg_decompress_struct& info = coefficients.info;
  // DC values are coded as differences within a component, so each has a predictor that lasts
  // through the whole scan.
  std::int32_t predictors[3] = {};
  int blocks = 0, lumaBlocks = 0;
  // The stream can only be read forwards, so the loops follow the interleaved order of the file:
  // unit, component, then its blocks row by row.
  for (JDIMENSION my = 0; my < info.MCU_rows_in_scan; ++my)
    for (JDIMENSION mx = 0; mx < info.MCUs_per_row; ++mx)
      for (int c = 0; c < 3; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const auto dc = lookupTable(*info.dc_huff_tbl_ptrs[component.dc_tbl_no]);
        const auto ac = lookupTable(*info.ac_huff_tbl_ptrs[component.ac_tbl_no]);
        for (int v = 0; v < component.v_samp_factor; ++v)
          for (int h = 0; h < component.h_samp_factor; ++h) {
            // In unit column 2 of row 1, the upper right luma block (h = 1, v = 0) is block column
            // 5 of block row 2.
            const JDIMENSION by = my * component.v_samp_factor + v, bx = mx * component.h_samp_factor + h;
            std::array<std::int32_t, 64> block;
            ASSERT_TRUE(decodeBlock(stream, dc, ac, predictors[c], block)) << blocks;
            JBLOCKARRAY theirs = (*info.mem->access_virt_barray)(
                reinterpret_cast<j_common_ptr>(&coefficients.info), arrays[c], by, 1, FALSE);
            for (int k = 0; k < 64; ++k)
              ASSERT_EQ(block[k], theirs[0][bx][k]) << "block " << blocks << " " << k;
            ++blocks;
            // The library enlarges chroma to full size in its output, so only luma samples can be
            // matched one to one.
            if (c != 0) continue;
            std::array<std::int32_t, 64> quantization;
            for (int k = 0; k < 64; ++k)
              quantization[k] = info.quant_tbl_ptrs[component.quant_tbl_no]->quantval[k];
            // Overwrites the coefficients with samples, so they have to be compared before this.
            inverseTransform(block, quantization);
            // The level shift here is 127, the library's 128.
            for (int k = 0; k < 64; ++k) {
              const int x = int(bx) * 8 + k % 8, y = int(by) * 8 + k / 8;
              ASSERT_NEAR(block[k] + 1, luma[std::size_t(y * width + x)], 2) << x << "," << y;
            }
            ++lumaBlocks;
          }
      }
  // Six units, each with four luma and two chroma blocks.
  EXPECT_EQ(blocks, 6 * 3 * 2);
  EXPECT_EQ(lumaBlocks, 24);
  jpeg_finish_decompress(&samples.info);
}

// Damaged data and damaged tables decode to something or fail; nothing is read outside them (the
// tables and the data here are exactly sized, so the address sanitizer sees any stray read).
TEST(AgainstTheLibrary, DamagedDataAndTablesStayInside) {
  const Bytes data = coded();
  Reader reader{data};
  std::size_t scan = 0;
  while (!(data[scan] == 0xFF && data[scan + 1] == 0xDA)) ++scan;
  scan += 2 + (data[scan + 2] << 8 | data[scan + 3]);
  const auto dc = lookupTable(*reader.info.dc_huff_tbl_ptrs[0]),
             ac = lookupTable(*reader.info.ac_huff_tbl_ptrs[0]);
  std::mt19937 random{7};
  std::int32_t failures = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    // Each trial starts from fresh copies, so damage does not build up.
    Bytes damaged(data.begin() + std::ptrdiff_t(scan), data.end());
    std::vector<std::uint32_t> dcTable = dc, acTable = ac;
    for (int i = 0; i < 4; ++i) {
      switch (random() % 3) {
        case 0: damaged[random() % damaged.size()] = std::uint8_t(random()); break;
        // The random shift spreads the values from full 32-bit words down to 0 and 1, so both the
        // bit counts and the small symbols and bases get hit.
        case 1: dcTable[random() % dcTable.size()] = std::uint32_t(random()) >> (random() % 32); break;
        default: acTable[random() % acTable.size()] = std::uint32_t(random()) >> (random() % 32); break;
      }
    }
    BitStream stream{damaged};
    std::int32_t predictor = 0;
    std::array<std::int32_t, 64> block;
    // As many blocks as the picture has, all read with the luma tables; the decoded values are not
    // compared.
    for (int b = 0; b < 36; ++b)
      if (!decodeBlock(stream, dcTable, acTable, predictor, block)) {
        ++failures;
        break;
      }
  }
  EXPECT_GT(failures, 100);
}

}  // namespace
}  // namespace jexlet::jpeg
