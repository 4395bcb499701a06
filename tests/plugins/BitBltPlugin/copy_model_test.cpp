// The copy loops against a model that reads, combines and writes one pixel at a time, through a
// snapshot of the source so that overlapping copies are judged by the result of a copy through a
// buffer. Rules that depend on word boundaries have tables of their own elsewhere.

#include <gtest/gtest.h>

#include <optional>

#include "plugins/BitBltPlugin/pixel_rules.h"
#include "tests/plugins/BitBltPlugin/pixel_form.h"

namespace jexlet::bitblt {
namespace {

// Takes the destination by value and returns the changed copy, so the caller's Form is still
// untouched for the real copy. An empty source means the halftone alone is combined with the
// destination.
PixelForm modelCopy(const CopyBitsRequest& r, const std::optional<PixelForm>& source, PixelForm dest,
                    const ColourMap& map) {
  RuleContext context;
  context.destDepth = static_cast<std::uint32_t>(dest.depth);
  context.destPPW = static_cast<std::uint32_t>(dest.pixelsPerWord());
  context.colourMap = &map;
  context.sourceAlpha = r.ruleWord0;
  // Rule 41 reads the first rule word as a colour and the second as its alpha, where the alpha
  // rules find their argument in the first word.
  if (r.combinationRule == 41) {
    context.componentColor = r.ruleWord0;
    context.componentAlpha = r.ruleWord1;
  }
  for (std::int32_t y = 0; y < r.bbH; ++y) {
    for (std::int32_t x = 0; x < r.bbW; ++x) {
      const std::int32_t destX = r.dx + x, destY = r.dy + y;
      const std::uint32_t shift = dest.shiftOf(destX), mask = maskTable[dest.depth];
      // The halftone row follows the destination's y, not the row within the rectangle: with two
      // words, row 5 uses the second one.
      const std::uint32_t halftone = r.noHalftone ? 0xFFFFFFFF : r.halftoneBase[destY % r.halftoneHeight];
      std::uint32_t s = halftone;
      // The mapped pixel is cut to the destination's depth and moved to its place in the word
      // before the halftone is applied, because halftone bits line up with the destination's word.
      if (source) s = ((map.mapped(source->at(r.sx + x, r.sy + y)) & mask) << shift) & halftone;
      context.destMask = mask << shift;
      // Without a source s is the whole halftone word, so the result can have bits outside this
      // pixel. The shift drops those below it and put masks those above.
      const std::uint32_t result = opTable[r.combinationRule](context, s, dest.at(destX, destY) << shift);
      dest.put(destX, destY, result >> shift);
    }
  }
  return dest;
}

constexpr std::int32_t depths[] = {1, 2, 4, 8, 16, 32};
// Rules that act on each pixel alone at every depth, and those that do so at 32 bits (30 and 31 also
// at 16).
constexpr std::int32_t pixelRules[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                       13, 14, 15, 20, 21, 25, 26, 27, 28, 29, 37, 39};
constexpr std::int32_t wideRules[] = {24, 30, 31, 35, 36, 40};

// The generator runs on from trial to trial, so a failing trial is reached again by running the
// ones before it from the same seed.
struct Scenario {
  std::mt19937 random;

  // n must be above 0; the result lies in 0 to n - 1.
  std::int32_t below(std::int32_t n) {
    return static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(n));
  }
  bool coin() { return random() & 1; }

  void run(std::int32_t trial) {
    const std::int32_t destDepth = depths[below(6)];
    // When both are true the missing source wins, and the shape of the destination then bounds the
    // rectangle.
    const bool sameForm = below(4) == 0, noSource = below(6) == 0;
    const std::int32_t sourceDepth = sameForm ? destDepth : depths[below(6)];
    std::int32_t rule = pixelRules[below(std::size(pixelRules))];
    // Each of these choices may replace the rule drawn before it, so their order matters: rule 41
    // comes last and can displace a wide rule.
    if (destDepth == 32 && coin()) rule = wideRules[below(std::size(wideRules))];
    if (destDepth == 16 && coin()) rule = 30 + below(2);
    // Rule 41 through the general loops: its dedicated loop, for 32-bit sources, is checked apart.
    if (destDepth >= 16 && (sourceDepth != 32 || sameForm) && below(8) == 0) rule = 41;
    PixelForm dest{1 + below(90), 1 + below(7), destDepth, coin(), below(3)};
    dest.randomise(random);
    std::optional<PixelForm> ownSource;
    if (!sameForm) {
      ownSource.emplace(1 + below(90), 1 + below(7), sourceDepth, coin(), below(3));
      ownSource->randomise(random);
    }
    PixelForm* source = noSource ? nullptr : sameForm ? &dest : &*ownSource;
    const PixelForm& sourceShape = source ? *source : dest;

    // The rectangle is at least one pixel and lies inside both Forms, as the request takes it
    // already clipped. With a width of 10 and w of 4, below(7) gives a start of 0 to 6.
    const std::int32_t w = 1 + below(std::min(dest.width, sourceShape.width));
    const std::int32_t h = 1 + below(std::min(dest.height, sourceShape.height));
    const std::int32_t sx = below(sourceShape.width - w + 1), sy = below(sourceShape.height - h + 1);
    const std::int32_t dx = below(dest.width - w + 1), dy = below(dest.height - h + 1);
    CopyBitsRequest request = requestFor(rule, source, dest, sx, sy, dx, dy, w, h);
    request.ruleWord0 = static_cast<std::uint32_t>(rule == 41 ? random() & 0xFFFFFF : below(256));
    request.ruleWord1 = coin() ? 255 : random() & 0xFF;

    std::vector<std::uint32_t> halftone(1 + below(3));
    // Joining two draws sets about three quarters of the bits, so the halftone lets most of the
    // source through.
    for (std::uint32_t& word : halftone) word = random() | random();
    if (coin()) {
      request.noHalftone = 0;
      request.halftoneBase = halftone.data();
      request.halftoneHeight = static_cast<std::int32_t>(halftone.size());
    }

    ColourMap map;
    std::vector<std::uint32_t> table;
    if (source) {
      if (sourceDepth <= 8 && coin()) {
        // A source of at most 8 bits has one entry for each pixel value, such as 16 at depth 4.
        table.resize(std::size_t{1} << sourceDepth);
      } else if (sourceDepth > 8 && coin()) {
        // Deeper sources get 512, 4096 or 32768 entries, which is 3, 4 or 5 bits for each colour.
        table.resize(std::size_t{512} << (3 * below(3)));
        map.bitsPerColor = bitsPerColorOfTable(static_cast<std::uint32_t>(table.size()));
      }
      if (!table.empty()) {
        for (std::uint32_t& entry : table) entry = random();
        map.flags = cmPresentFlag | cmIndexedFlag;
        map.table = table.data();
        // Size less one works as an index mask because each table size is a power of two.
        map.tableMask = static_cast<std::uint32_t>(table.size() - 1);
      }
      setupColorMasks(map, static_cast<std::uint32_t>(sourceDepth), static_cast<std::uint32_t>(destDepth));
      useColourMap(request, map);
    }

    std::optional<PixelForm> snapshot;
    if (source) snapshot = *source;
    // The model must run before the real copy, which overwrites the destination and, within one
    // Form, the source as well.
    const PixelForm expected = modelCopy(request, snapshot, dest, map);
    copyBitsFallback(request, 0);
    // Whole words are compared, so a write into the padding or past a row's last pixel fails too.
    ASSERT_EQ(dest.words, expected.words)
        << "trial " << trial << " rule " << rule << " depths " << sourceDepth
        << (request.sourceMSB ? "" : "L") << "->" << destDepth << (dest.msb ? "" : "L") << " same "
        << sameForm << " src " << sx << "," << sy << " dst " << dx << "," << dy << " " << w << "x" << h
        << " map " << map.flags << " halftone " << !request.noHalftone;
  }
};

TEST(CopyLoops, AgreeWithAPixelModel) {
  Scenario scenario{std::mt19937{20261229}};
  for (std::int32_t trial = 0; trial < 40000; ++trial) {
    scenario.run(trial);
    // A failed ASSERT only leaves run, so the loop has to stop itself or it would go on reporting
    // later trials.
    if (testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace jexlet::bitblt
