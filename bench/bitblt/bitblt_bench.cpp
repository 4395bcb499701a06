// BitBlt against memcpy on the bytes of a 1024 by 768 Form of depth 32: copies and fills should move
// pixels nearly as fast, blends at a tenth of the rate. Glyph-sized copies are counted per second.

#include <cstring>
#include <vector>

#include "bench/support/figure.h"
#include "plugins/BitBltPlugin/colour_map.h"
#include "plugins/BitBltPlugin/copy_request.h"
#include "plugins/BitBltPlugin/fast_paths.h"

namespace jexlet::bitblt {
namespace {

constexpr std::int32_t width = 1024, height = 768;
// The braces make the whole product std::size_t: 1024 * 768 * 4 is 3,145,728 bytes, exactly 3 MB.
constexpr std::size_t bytes = std::size_t{width} * height * 4;
constexpr int repeats = 20;

// The request holds raw pointers into the vectors, so they must outlive it and must not be
// resized. Pitches are in bytes, 4096 for a row of 1024 pixels. A null source sets noSource and
// leaves the source fields zero.
CopyBitsRequest request(std::int32_t rule, std::vector<std::uint32_t>* source,
                        std::vector<std::uint32_t>& dest) {
  CopyBitsRequest r{};
  r.combinationRule = rule;
  r.noSource = source == nullptr;
  if (source) {
    r.sourceBits = source->data();
    r.sourceDepth = 32;
    r.sourcePitch = width * 4;
    r.sourceMSB = 1;
  }
  r.destBits = dest.data();
  r.destDepth = 32;
  r.destPitch = width * 4;
  r.destMSB = 1;
  r.bbW = width;
  r.bbH = height;
  r.noHalftone = 1;
  return r;
}

}  // namespace
}  // namespace jexlet::bitblt

int main() {
  using namespace jexlet;
  using namespace jexlet::bitblt;
  initialiseCopyBits();
  std::vector<std::uint32_t> source(bytes / 4), dest(bytes / 4);
  // The multiplier is odd, so modulo 2^32 no two of the 786,432 pixels are equal, and the copy
  // never runs over uniform data.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint32_t>(i * 2654435761u);
  const double megabytes = repeats * double(bytes) / (1 << 20);
  // One timed run calls the work 20 times and so moves 60 MB; a best run of 0.01 s gives 6000
  // MB/s.
  auto rate = [&](auto work) {
    return megabytes / bench::bestSeconds([&] {
             for (int i = 0; i < repeats; ++i) work();
           });
  };
  const double memcpyRate = rate([&] { std::memcpy(dest.data(), source.data(), bytes); });

  bench::Report report;
  report.figure("memset", rate([&] { std::memset(dest.data(), 0x5A, bytes); }), "MB/s", "memcpy", memcpyRate);
  const CopyBitsRequest copy = request(3, &source, dest), fill = request(3, nullptr, dest);
  report.figure("copy, rule 3", rate([&] { copyBitsDispatch(copy); }), "MB/s", "memcpy", memcpyRate,
                bench::atLeast(0.7));
  report.figure("fill, rule 3 without a source", rate([&] { copyBitsDispatch(fill); }), "MB/s", "memcpy",
                memcpyRate, bench::atLeast(0.7));
  // Changes the source in place, after the plain copy is timed. Alpha 0x80 is neither transparent
  // nor opaque, so no pixel is one of the two trivial cases: 0x9E3779B1 becomes 0x803779B1.
  for (std::uint32_t& pixel : source) pixel = (pixel & 0x00FFFFFF) | 0x80000000;
  const CopyBitsRequest blend = request(24, &source, dest), scaled = request(34, &source, dest);
  report.figure("alpha blend, rule 24", rate([&] { copyBitsDispatch(blend); }), "MB/s", "memcpy", memcpyRate,
                bench::atLeast(0.1));
  report.figure("premultiplied blend, rule 34", rate([&] { copyBitsDispatch(scaled); }), "MB/s", "memcpy",
                memcpyRate, bench::atLeast(0.1));

  // Glyphs: an 8 by 12 one-bit cell through a two-colour map onto the 32-bit Form.
  std::vector<std::uint32_t> strip(12, 0x5A000000), colours{0, 0xFF000001};
  // request() can only describe a 32-bit source, so the one-bit source is filled in by hand.
  // noSource has to be reset, as the null source has just set it.
  CopyBitsRequest glyph = request(25, nullptr, dest);
  glyph.noSource = 0;
  glyph.sourceBits = strip.data();
  glyph.sourceDepth = 1;
  // Each row of the cell takes one 32-bit word of the strip, with its 8 pixels in the top byte.
  glyph.sourcePitch = 4;
  glyph.sourceMSB = 1;
  glyph.bbW = 8;
  glyph.bbH = 12;
  glyph.cmFlags = cmPresentFlag | cmIndexedFlag;
  glyph.cmLookupTable = colours.data();
  // The mask keeps the index to 0 or 1, the two entries of colours.
  glyph.cmMask = 1;
  constexpr int glyphs = 100000;
  const double glyphRate = glyphs / bench::bestSeconds([&] {
                             for (int i = 0; i < glyphs; ++i) {
                               // Only the destination moves between copies. The remainders keep
                               // the cell inside the Form: dx reaches at most 1008 and dy 744.
                               // Glyph 130 lands at dx 1040 % 1016 = 24 and dy 12.
                               glyph.dx = (i * 8) % (width - 8);
                               glyph.dy = (i / 120 * 12) % (height - 12);
                               copyBitsDispatch(glyph);
                             }
                           });
  // No target is passed, so this figure cannot make the exit code 1.
  report.figure("glyphs of 8 by 12, 1 to 32 bits", glyphRate / 1e6, "M/s", "memcpy MB/s", memcpyRate);
  return report.exitCode();
}
