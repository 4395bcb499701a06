// The dispatcher and the fast paths, each judged against the general copy on a twin of its Forms.

#include <gtest/gtest.h>

#include <optional>

#include "plugins/BitBltPlugin/fast_paths.h"
#include "plugins/BitBltPlugin/pixel_rules.h"
#include "tests/plugins/BitBltPlugin/pixel_form.h"

namespace jexlet::bitblt {
namespace {

TEST(Dispatch, FlagsOverlapWithinOneBitmap) {
  PixelForm form{16, 8, 32};
  // Rows 0 to 3 move to rows 1 to 4. Copied from the top, row 1 would be overwritten before it is
  // read, so the flags have to tell the direction of the overlap.
  CopyBitsRequest down = requestFor(3, &form, form, 0, 0, 0, 1, 4, 4);
  EXPECT_EQ(classify(down) & 0x1C000000, 0x10000000u);
  CopyBitsRequest up = requestFor(3, &form, form, 0, 2, 0, 0, 4, 4);
  EXPECT_EQ(classify(up) & 0x1C000000, 0x4000000u);
  CopyBitsRequest right = requestFor(3, &form, form, 0, 0, 2, 0, 4, 4);
  EXPECT_EQ(classify(right) & 0x1C000000, 0x8000000u);
  // Indexed without a table goes to the general copy.
  CopyBitsRequest broken = requestFor(3, &form, form, 0, 0, 0, 0, 4, 4);
  broken.cmFlags = cmPresentFlag | cmIndexedFlag;
  EXPECT_EQ(classify(broken), 0u);
}

// A registered path stays for the rest of the run, so this one gives the general copy's pixels:
// later cases see the table it leaves behind, whichever order they run in.
int calls;
// Counts how often the dispatcher picks this entry and leaves the copying to the general loops.
CopyOutcome counted(const CopyBitsRequest& request, std::uint32_t flags) {
  ++calls;
  return copyBitsFallback(request, flags);
}

// The steps build on one another: every registration changes which path the next copy takes, and
// the running count tells whether a counting entry was chosen.
TEST(Dispatch, LaterRegistrationsComeFirstAndRulesMustMatch) {
  PixelForm source{8, 2, 32}, dest{8, 2, 32};
  const CopyBitsRequest copy = requestFor(3, &source, dest, 0, 0, 0, 0, 8, 2);
  // The counter is global and keeps its value when the test is repeated within one run.
  calls = 0;
  // An entry names its path, the rule it serves and the flags it will not take; 0 excludes
  // nothing.
  const FastPathEntry entry{counted, 3, 0};
  ASSERT_TRUE(addFastPaths(&entry, 1));
  copyBitsDispatch(copy);
  // The same Forms under rule 4 do not match the entry for rule 3, so the count stays at 1.
  copyBitsDispatch(requestFor(4, &source, dest, 0, 0, 0, 0, 8, 2));
  EXPECT_EQ(calls, 1);
  // The generic paths come first now, and the cached choice follows the table.
  addGenericFastPaths();
  // The generic path now stands before the counting entry, although the same rule and flags were
  // looked up before: a choice kept from then would be wrong.
  EXPECT_EQ(lookupFastPath(3, classify(copy)), fastPathSourceWord32_32);
  copyBitsDispatch(copy);
  EXPECT_EQ(calls, 1);
  const FastPathEntry later{counted, 3, copyFlag::halftoneOfOneWord};
  ASSERT_TRUE(addFastPaths(&later, 1));
  copyBitsDispatch(copy);
  EXPECT_EQ(calls, 2);
  std::uint32_t halftone = 0xF0F0F0F0;
  CopyBitsRequest halftoned = copy;
  halftoned.noHalftone = 0, halftoned.halftoneBase = &halftone, halftoned.halftoneHeight = 1;
  // What the later entries exclude, the first one still serves.
  copyBitsDispatch(halftoned);
  EXPECT_EQ(calls, 3);
}

constexpr std::int32_t depths[] = {1, 2, 4, 8, 16, 32};

// A random transfer between two Forms, or within one, with its twin for the general copy.
struct Transfer {
  // The request works on dest and source, its twin on the expected Forms. Both point into the
  // members here, so a copied Transfer would still draw into the memory of the first.
  PixelForm dest, source, expectedDest, expectedSource;
  std::vector<std::uint32_t> halftone, table;
  ColourMap map;
  CopyBitsRequest request{}, expected{};

  // Source reads dest and the twins read both, so the members must stay declared in this order.
  // The braces also fix the order of the random draws from left to right, which makes the shapes
  // repeatable for a seed.
  Transfer(std::mt19937& random, std::int32_t rule, bool sameForm)
      : dest{1 + below(random, 70), 1 + below(random, 6), depths[below(random, 6)], (random() & 1) != 0},
        source{sameForm ? dest
                        : PixelForm{1 + below(random, 70), 1 + below(random, 6), depths[below(random, 6)],
                                    (random() & 1) != 0}},
        expectedDest{dest},
        expectedSource{source} {
    dest.randomise(random);
    source.randomise(random);
    for (PixelForm* form : {&dest, &source})
      for (std::uint32_t& word : form->words)
        if (random() % 3 == 0) word = (word & 0xFFFFFF) | (random() % 2 ? 0xFF000000 : 0);
    // Filling both Forms made them differ, so the source is made equal again; the request itself
    // reads from dest in this case.
    if (sameForm) source = dest;
    expectedDest = dest;
    expectedSource = source;
    // Rules 0 and 5 are tried here without a source throughout.
    const bool noSource = rule == 0 || rule == 5 || random() % 6 == 0;
    PixelForm& shape = noSource ? dest : source;
    const std::int32_t w = 1 + below(random, std::min(dest.width, shape.width));
    const std::int32_t h = 1 + below(random, std::min(dest.height, shape.height));
    const std::int32_t sx = below(random, shape.width - w + 1), sy = below(random, shape.height - h + 1);
    const std::int32_t dx = below(random, dest.width - w + 1), dy = below(random, dest.height - h + 1);
    PixelForm* from = noSource ? nullptr : sameForm ? &dest : &source;
    // The twin copies within expectedDest when the request copies within dest, so both meet the
    // same overlap.
    PixelForm* expectedFrom = noSource ? nullptr : sameForm ? &expectedDest : &expectedSource;
    request = requestFor(rule, from, dest, sx, sy, dx, dy, w, h);
    expected = requestFor(rule, expectedFrom, expectedDest, sx, sy, dx, dy, w, h);
    const std::uint32_t argument = random() & (rule == 41 ? 0xFFFFFF : 0xFF), alpha = random() & 0xFF;
    for (CopyBitsRequest* r : {&request, &expected}) r->ruleWord0 = argument, r->ruleWord1 = alpha;
    // below gives 0, 1 or 2, and halving leaves 0, 0 or 1: one halftone word in two cases of
    // three, otherwise two.
    halftone.resize(1 + below(random, 3) / 2);
    for (std::uint32_t& word : halftone) word = random() | random();
    if (random() & 1) {
      for (CopyBitsRequest* r : {&request, &expected})
        r->noHalftone = 0, r->halftoneBase = halftone.data(),
        r->halftoneHeight = static_cast<std::int32_t>(halftone.size());
    }
    if (!noSource) {
      if (shape.depth <= 8 && random() % 3 == 0) {
        table.resize(std::size_t{1} << shape.depth);
        for (std::uint32_t& entry : table) entry = random();
        map.flags = cmPresentFlag | cmIndexedFlag;
        map.table = table.data();
        map.tableMask = static_cast<std::uint32_t>(table.size() - 1);
      }
      setupColorMasks(map, static_cast<std::uint32_t>(shape.depth), static_cast<std::uint32_t>(dest.depth));
      // Both requests share one map and one table, which the copies read through pointers.
      useColourMap(request, map);
      useColourMap(expected, map);
    }
  }

  static std::int32_t below(std::mt19937& random, std::int32_t n) {
    return static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(n));
  }
};

// Draws again on 16 and 17, which the copy primitive refuses as rules.
std::int32_t randomRule(std::mt19937& random) {
  std::int32_t rule;
  do rule = static_cast<std::int32_t>(random() % ruleCount);
  while (rule == 16 || rule == 17);
  return rule;
}

// Every registered path, all rules, depths, orders, halftones, maps and overlaps.
TEST(Dispatch, FastPathsGiveThePixelsOfTheGeneralCopy) {
  initialiseCopyBits();
  std::mt19937 random{7};
  for (int trial = 0; trial < 20000; ++trial) {
    // Every fourth trial draws from rules 0 to 5, so these come up far more often than an even
    // choice would give.
    const std::int32_t rule = trial % 4 == 0 ? std::int32_t(random() % 6) : randomRule(random);
    Transfer t{random, rule, random() % 3 == 0};
    // The two copies share no pixels, so neither result depends on which runs first.
    const CopyOutcome fast = copyBitsDispatch(t.request), general = copyBitsFallback(t.expected, 0);
    ASSERT_EQ(t.dest.words, t.expectedDest.words) << "trial " << trial << " rule " << rule;
    ASSERT_EQ(fast.bitCount, general.bitCount) << "trial " << trial << " rule " << rule;
  }
}

// The paths that hand their work on, given an inner path for every piece of it.
TEST(Dispatch, BuffersAndReversedRowsGiveThePixelsOfTheGeneralCopy) {
  initialiseCopyBits();
  // Rule -1 matches any rule. Registered last, this entry is tried first and sends the pieces to
  // the general copy, while requests that overlap in the two excluded directions pass it by.
  const FastPathEntry inner{copyBitsFallback, -1,
                            copyFlag::overlapRightToLeft | copyFlag::overlapBottomToTop};
  ASSERT_TRUE(addFastPaths(&inner, 1));
  std::mt19937 random{11};
  std::int32_t handedOn[3] = {};
  for (int trial = 0; trial < 20000; ++trial) {
    const std::int32_t rule = randomRule(random);
    Transfer t{random, rule, trial % 2 == 0};
    const std::uint32_t flags = classify(t.request);
    if (flags == 0 || t.request.noSource) continue;
    FastPath path = fastPathDepthConv;
    if (flags & copyFlag::overlapRightToLeft) path = fastPathRightToLeft;
    // A request with both flags goes to the bottom-to-top path, because this test comes last.
    if (flags & copyFlag::overlapBottomToTop) path = fastPathBottomToTop;
    if (path == fastPathDepthConv && t.request.sourceDepth == t.request.destDepth) continue;
    if (path != fastPathDepthConv && (flags & copyFlag::halftoneOfSeveralWords)) continue;
    ++handedOn[path == fastPathDepthConv ? 0 : path == fastPathRightToLeft ? 1 : 2];
    // The path is called directly: through the dispatcher, the inner entry would take a plain
    // depth conversion before it got there.
    path(t.request, flags);
    copyBitsFallback(t.expected, 0);
    ASSERT_EQ(t.dest.words, t.expectedDest.words)
        << "trial " << trial << " rule " << rule << " depths " << t.request.sourceDepth << "->"
        << t.request.destDepth << " map " << t.request.cmFlags;
  }
  // So many trials are skipped above that a path might hardly run; this makes sure each of the
  // three was really tried.
  for (const std::int32_t count : handedOn) EXPECT_GT(count, 200);
}

}  // namespace
}  // namespace jexlet::bitblt
