// The fill pass of one scan line: the fill stack decides which fill shows between two edges, and
// spans of solid colour go into the span buffer, with anti-aliasing accumulated over sub-pixels.

#include "plugins/Q2DPlugin/engine.h"

#include <algorithm>

namespace jexlet::q2d {

namespace e = edge;

// The fill stack.

bool Engine::inFront(std::uint32_t a, std::uint32_t b) const {
  // A stack entry is three words: fill, depth and right x. The greater depth is in front; at equal
  // depth the smaller fill value wins, so two different entries never tie.
  const std::int32_t da = s32(w[a + 1]), db = s32(w[b + 1]);
  return da > db || (da == db && w[a] < w[b]);
}

// The same fill may be on the stack at several depths, so both words must match. Index 0 lies in
// the header and can therefore mean absent.
std::uint32_t Engine::findStackEntry(std::uint32_t fill, std::int32_t depth) const {
  for (std::uint32_t i = w[word::bufferTop]; i + 3 <= w[word::size]; i += 3)
    if (w[i] == fill && s32(w[i + 1]) == depth) return i;
  return 0;
}

void Engine::swapWithTop(std::uint32_t entry) {
  // The frontmost entry sits in the last three words of the buffer, where topFill, topDepth and
  // topRightX read it. The entries from bufferTop up to it are in no order.
  const std::uint32_t top = w[word::size] - 3;
  for (std::uint32_t i = 0; i < 3; ++i) std::swap(w[entry + i], w[top + i]);
}

bool Engine::showFill(std::uint32_t fill, std::int32_t depth, std::int32_t rightX) {
  if (!needAvailableSpace(3)) return false;
  const std::uint32_t entry = (w[word::bufferTop] -= 3);
  w[entry] = fill;
  w[entry + 1] = u32(depth);
  w[entry + 2] = u32(rightX);
  // The old top was in front of every other entry, so one comparison restores the rule. For the
  // first entry, the new words are already the top.
  if (entry != w[word::size] - 3 && inFront(entry, w[word::size] - 3)) swapWithTop(entry);
  return true;
}

bool Engine::hideFill(std::uint32_t fill, std::int32_t depth) {
  const std::uint32_t entry = findStackEntry(fill, depth);
  if (entry == 0) return false;
  const std::uint32_t top = w[word::bufferTop];
  // The entry at bufferTop moves into the hole before bufferTop rises past it; the other way round
  // its words would lie outside the stack.
  if (entry != top)
    for (std::uint32_t i = 0; i < 3; ++i) w[entry + i] = w[top + i];
  w[word::bufferTop] += 3;
  // With two or more entries left, the hidden one may have been the top, so the whole stack is
  // searched for the new frontmost.
  if (w[word::size] - w[word::bufferTop] > 3) {
    std::uint32_t best = w[word::bufferTop];
    for (std::uint32_t i = best + 3; i + 3 <= w[word::size]; i += 3)
      if (inFront(i, best)) best = i;
    if (best != w[word::size] - 3) swapWithTop(best);
  }
  return true;
}

// The first edge with this fill and depth opens it, the next one closes it. It gets openEnd as its
// right x, so only another toggle ends it, not removeFinishedFills.
bool Engine::toggleFill(std::uint32_t fill, std::int32_t depth) {
  if (stackEmpty()) return showFill(fill, depth, s32(openEnd));
  if (hideFill(fill, depth)) return true;
  return showFill(fill, depth, s32(openEnd));
}

// Only the top is tested. A finished stroke below another entry stays until hideFill brings it up,
// which is why callers run this again after changing the stack.
void Engine::removeFinishedFills(std::int32_t x) {
  while (!stackEmpty() && topRightX() <= x) hideFill(topFill(), topDepth());
}

// Spans.

void Engine::accumulate(std::span<std::uint32_t> span, std::uint32_t c, std::int32_t x0, std::int32_t x1) {
  const std::int32_t level = s32(w[word::aaLevel]);
  const std::uint32_t shift = w[word::aaShift], mask = w[word::aaColorMask],
                      colorShift = w[word::aaColorShift];
  // The masks drop the low bits that the shift would push into the neighbouring component. At
  // level 4 a component of 0xFF adds 0x0F for each sample, and 0x3F for a whole pixel on one scan
  // line, so four lines sum to 0xFC without a carry.
  const std::uint32_t sample = (c & mask) >> colorShift,
                      pixel = (c & ((mask >> shift) | 0xF0F0F0F0)) >> shift;
  std::int32_t x = x0;
  // At level 4, x0 = 5 and x1 = 14 give samples 5 to 7, the whole pixel from 8, then samples 12
  // and 13. If x1 falls inside the first pixel, the min ends the work in this loop.
  const std::int32_t firstWhole = std::min(x1, (x0 + level - 1) / level * level);
  for (; x < firstWhole; ++x) span[u32(x) >> shift] += sample;
  const std::int32_t lastWhole = (x1 - 1) / level * level;
  for (; x < lastWhole; x += level) span[u32(x) >> shift] += pixel;
  for (; x < x1; ++x) span[u32(x) >> shift] += sample;
}

void Engine::fillColour(std::span<std::uint32_t> span, std::uint32_t colour, std::int32_t x0,
                        std::int32_t x1) {
  // Level 1 overwrites, but higher levels add to what the span holds, so they need a buffer
  // cleared before the row's first scan line.
  if (x1 <= x0) return;
  if (w[word::aaLevel] == 1)
    std::fill(span.begin() + x0, span.begin() + x1, colour);
  else
    accumulate(span, colour, x0, x1);
}

// Answers true only when the image must supply the span itself; clipped, drawn and undrawable
// spans all answer false.
bool Engine::fillSpan(const Surroundings& around, std::uint32_t fill, std::int32_t x0, std::int32_t x1) {
  const std::uint32_t shift = w[word::aaShift];
  // Starting no further left than lastSpanRight keeps a position from being filled twice on one
  // scan line, which would add its colour twice.
  x0 = std::max({x0, s32(w[word::lastSpanRight]), s32(w[word::fillMinX]), 0});
  x1 = std::min<std::int64_t>({x1, std::int64_t{s32(w[word::spanSize])} << shift, s32(w[word::fillMaxX])});
  w[word::spanStart] = u32(std::min(s32(w[word::spanStart]), x0));
  w[word::spanEnd] = u32(std::max(s32(w[word::spanEnd]), x1));
  w[word::lastSpanRight] = u32(std::max(s32(w[word::lastSpanRight]), x1));
  if (x1 <= x0) return false;
  // A value with a nonzero top byte is a colour; a smaller one is the index of a fill object.
  if (fill >= 0x1000000) {
    fillColour(around.spanBuffer, fill, x0, x1);
    return false;
  }
  w[word::lastExportedFill] = fill;
  w[word::lastExportedLeftX] = u32(x0);
  w[word::lastExportedRightX] = u32(x1);
  // A fill value must name a whole record inside the object area; anything else draws nothing.
  if (!holdsObject(fill, length::externalFill) || !holdsObject(fill, objectWord(fill, object::length)))
    return false;
  const std::uint32_t kind = (objectWord(fill, object::type) >> 8) & 0xFF,
                      words = objectWord(fill, object::length);
  switch (kind) {
    case 0:
    case 1: return true;
    case 2:
    case 3:
      // The length test comes first so that the subtraction cannot wrap. The gradient code relies
      // on a ramp of at least one entry, since it clamps to n - 1.
      if (words < length::gradient || objectWord(fill, fillWord::rampSize) == 0 ||
          objectWord(fill, fillWord::rampSize) > words - length::gradient)
        return false;
      if (kind == 2)
        linearGradientSpan(around.spanBuffer, fill, x0, x1);
      else
        radialGradientSpan(around.spanBuffer, fill, x0, x1);
      return false;
    case 4:
    case 5:
      if (words >= length::bitmapFill) bitmapSpan(around, fill, x0, x1);
      return false;
    default: return false;
  }
}

// Fills the gap from x0 to x1 with whatever the stack shows, fill by fill as strokes end. An empty
// stack shows nothing up to any x1, so the gap ends there.
bool Engine::fillAll(const Surroundings& around, std::int32_t x0, std::int32_t x1) {
  x1 = std::min(x1, s32(w[word::fillMaxX]));
  // With a stroke ending at 30 on top of an open fill, the gap from 10 to 50 becomes the stroke
  // from 10 to 30, then the fill from 30 to 50. On true the rest of the gap is left undone and the
  // stack keeps its top.
  std::int32_t start = x0, stop = topRightX();
  while (stop < x1 && !stackEmpty()) {
    if (topFill() != 0 && fillSpan(around, topFill(), start, stop)) return true;
    removeFinishedFills(stop);
    start = stop;
    stop = topRightX();
  }
  return topFill() != 0 && fillSpan(around, topFill(), start, x1);
}

bool Engine::findNextExternalFillFromAET(const Surroundings& around) {
  const std::int32_t fillMinX = s32(w[word::fillMinX]), fillMaxX = s32(w[word::fillMaxX]);
  // The edge cursor had already moved on when the external span was handed out, so aetStart now
  // names the right end of that gap. Filling resumes where the exported span ended.
  if (w[word::resumeGap]) {
    w[word::resumeGap] = 0;
    const std::int32_t next =
        w[word::aetStart] < w[word::aetUsed] ? edgeX(aetEntry(w[word::aetStart])) : fillMaxX;
    if (fillAll(around, s32(w[word::lastExportedRightX]), next)) return true;
  }
  while (w[word::aetStart] < w[word::aetUsed]) {
    const std::uint32_t edge = aetEntry(w[word::aetStart]);
    const std::int32_t leftX = edgeX(edge);
    if (leftX >= fillMaxX) return false;
    removeFinishedFills(leftX);
    // Doubling z leaves room for strokes between fills: at z = 3 the fills have depth 6 and the
    // stroke 7, still behind the fills of z = 4.
    const std::int32_t depth = s32(2 * objectWord(edge, e::z));
    if ((typeOf(edge) & 1) && objectWord(edge, e::lineFill) != 0) {
      if (!needAvailableSpace(3)) return false;
      const std::uint32_t lineFill = objectWord(edge, e::lineFill);
      const std::int32_t rightX = s32(u32(leftX) + objectWord(edge, e::strokeWidth));
      const std::int32_t strokeDepth = s32(u32(depth) + 1);
      // Pieces of one stroke share an entry that only grows: ending at 20, it becomes 22 for a
      // piece from 12 with width 10, and stays 20 for one ending at 18.
      if (const std::uint32_t entry = findStackEntry(lineFill, strokeDepth)) {
        if (rightX > s32(w[entry + 2])) w[entry + 2] = u32(rightX);
      } else if (!showFill(lineFill, strokeDepth, rightX)) {
        return false;
      }
      removeFinishedFills(leftX);
    }
    if ((objectWord(edge, object::type) & wideFlag) == 0) {
      // Room for both entries is asked for before either toggle, so a stop here leaves both fills
      // as they were. The cursor has not moved, so the edge is taken again on resuming.
      if (!needAvailableSpace(6)) return false;
      if (objectWord(edge, e::leftFill) != 0) toggleFill(objectWord(edge, e::leftFill), depth);
      if (objectWord(edge, e::rightFill) != 0) toggleFill(objectWord(edge, e::rightFill), depth);
      // Closing a fill can uncover a stroke that has already ended.
      removeFinishedFills(leftX);
      if (engineStopped) return false;
    }
    ++w[word::aetStart];
    if (w[word::aetStart] < w[word::aetUsed]) {
      const std::int32_t rightX = edgeX(aetEntry(w[word::aetStart]));
      // A gap wholly left of fillMinX is not drawn, but its edges still had to switch their fills.
      if (rightX >= fillMinX && fillAll(around, leftX, rightX)) return true;
    } else if (leftX < fillMaxX) {
      return fillAll(around, leftX, fillMaxX);
    }
  }
  return false;
}

void Engine::clearSpanBuffer(std::span<std::uint32_t> span) {
  const std::uint32_t shift = w[word::aaShift];
  const std::int64_t first = std::max<std::int64_t>(0, s32(w[word::spanStart]) >> shift);
  // The extra pixel covers an end inside a pixel: at level 4 an end of 14 gives 3 + 1, so pixels
  // up to 3 are cleared.
  const std::int64_t last =
      std::min<std::int64_t>(s32(w[word::spanSize]), (std::int64_t{s32(w[word::spanEnd])} >> shift) + 1);
  for (std::int64_t i = first; i < last; ++i) span[std::size_t(i)] = 0;
  // This is the empty range, start at the size and end at 0, which the min and max in fillSpan
  // widen again.
  w[word::spanStart] = w[word::spanSize];
  w[word::spanEnd] = 0;
}

bool Engine::displaySpanBufferAt(const Surroundings& around) {
  const std::uint32_t shift = w[word::aaShift];
  const std::int32_t row = s32(w[word::currentY] >> shift);
  // A row outside the clip counts as shown; false comes only from showRow.
  if (row < s32(w[word::clipMinY]) || row >= s32(w[word::clipMaxY])) return true;
  // The end is exclusive and rounds up to whole pixels: at level 4, 13 becomes (13 + 3) >> 2 = 4.
  const std::int32_t right = std::min<std::int64_t>(
      (std::int64_t{s32(w[word::spanEnd])} + s32(w[word::aaLevel]) - 1) >> shift, s32(w[word::clipMaxX]));
  if (right < s32(w[word::clipMinX])) return true;
  const std::int32_t left = std::max(s32(w[word::spanStart]) >> shift, s32(w[word::clipMinX]));
  if (left >= s32(w[word::clipMaxX])) return true;
  return !around.showRow || around.showRow(around.context, left, right, row);
}

}  // namespace jexlet::q2d
