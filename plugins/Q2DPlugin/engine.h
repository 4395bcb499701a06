// The scan-line vector engine. All of its state lives in a Word array owned by the image, the work
// buffer: a header of 128 words, then the object area (edges and fills), the global edge table (every
// edge, sorted by top y and x), the active edge table (the edges that cross the current scan line,
// sorted by x), free space, and a top-down area used for temporary curve pieces and the fill stack.
// The areas are contiguous and shift up as one grows, so that a sweep can stop for lack of space,
// be copied into a larger buffer by the image, and resume.
//
// Coordinates are integers in sub-pixel units (pixels times the anti-aliasing level). Arithmetic that
// the sweep relies on wrapping is done in unsigned 32 bits.
#pragma once

#include <climits>
#include <cstdint>
#include <span>

namespace jexlet::q2d {

namespace word {
enum : std::uint32_t {
  magic,
  size,
  state,
  headerSize = 8,
  objUsed,
  bufferTop,
  getStart,
  getUsed,
  aetStart,
  aetUsed,
  edgeTransformOn = 16,
  colorTransformOn,
  edgeTransform,
  colorTransform = 24,
  spanStart = 32,
  spanSize,
  spanEnd,
  lastSpanRight,
  fillMinX = 36,
  fillMaxX,
  fillMinY,
  fillMaxY,
  clipMinX = 42,
  clipMaxX,
  clipMinY,
  clipMaxY,
  offsetX,
  offsetY,
  aaLevel = 48,
  aaShift,
  aaColorShift,
  aaColorMask,
  aaScanMask,
  aaHalfPixel,
  needsFlush = 63,
  stopReason,
  lastExportedEdge,
  lastExportedFill,
  lastExportedLeftX,
  lastExportedRightX,
  clearSpanBuffer,
  resumeGap,  // 1 after an external span was merged: the rest of its gap is still to be filled
  points = 80,
  currentY = 88,
  times = 90,
  bezierStats = 108,
  currentZ = 113,
};
}  // namespace word

inline constexpr std::uint32_t magicNumber = 0x5165746F;
inline constexpr std::uint32_t headerWords = 128;
inline constexpr std::uint32_t minimumBufferWords = 256;
inline constexpr std::uint32_t openEnd = 999999999;

enum State : std::uint32_t {
  setUp,
  addingFromGET,
  waitingForEdge,
  fillingLine,
  waitingForFill,
  lineReady,
  steppingAET,
  waitingForChange,
  finished
};

enum StopReason : std::uint32_t {
  notStopped,
  noSpace,
  wrongState,
  translucentWhileFlushing,
  firstStepOfExternalEdge,
  externalFill,
  stepOfExternalEdge
};

// Every object opens with its type (low 16 bits; a per-edge flag above), its length in words and an
// id or index. Edge types have bits 8 to 15 clear; bit 0 of an edge type marks a stroke.
namespace object {
enum : std::uint32_t { type, length, id };
}

namespace type {
enum : std::uint32_t {
  externalEdge = 2,
  line = 4,
  wideLine = 5,
  bezier = 6,
  wideBezier = 7,
  externalFill = 0x100,
  linearGradient = 0x200,
  radialGradient = 0x300,
  bitmapFill = 0x400,
};
}  // namespace type

// The words of each kind of object; gradients and bitmap fills add their ramp or colour map.
namespace length {
enum : std::uint32_t {
  externalEdge = 10,
  line = 16,
  wideLine = 21,
  bezier = 16,
  wideBezier = 28,
  externalFill = 4,
  gradient = 12,
  bitmapFill = 18,
};
}  // namespace length

// The length an edge of this type needs, 0 for a type that is no edge.
constexpr std::uint32_t edgeLength(std::uint32_t edgeType) {
  switch (edgeType) {
    case type::externalEdge: return length::externalEdge;
    case type::line: return length::line;
    case type::wideLine: return length::wideLine;
    case type::bezier: return length::bezier;
    case type::wideBezier: return length::wideBezier;
    default: return 0;
  }
}

// Edge words. Lines and curves change the meaning of words 10 to 15 at their first step: a line
// keeps its lower end there until it becomes its stepping terms; a curve keeps its via point and
// lower end until they become its forward differences.
namespace edge {
enum : std::uint32_t {
  x = 4,
  y,
  z,
  lines,
  leftFill,
  rightFill,
  xDir = 10,
  yDir,
  xInc,
  error,
  errorInc,
  errorDec,
  fx = 10,
  fy,
  dfx,
  dfy,
  ddfx,
  ddfy,
  viaX = 12,
  viaY,
  lowerX,
  lowerY,
  lineFill = 16,
  strokeWidth,
  entry,
  exit,
  lineWidth,
  finalX,
  second,  // the second stepper of a wide curve, six words like fx to ddfy
};
}  // namespace edge

// While it is set, a wide edge does not switch its fills on or off when the fill pass crosses it.
inline constexpr std::uint32_t wideFlag = 0x10000;

// Gradient and bitmap fill words.
namespace fillWord {
enum : std::uint32_t {
  originX = 4,
  originY,
  dsx,
  dsy,
  dtx,
  dty,
  rampSize = 10,
  ramp = 12,
  formWidth = 10,
  formHeight,
  formDepth,
  formWords,
  formRaster,
  mapSize,
  tile,
  map = 18,
};
}  // namespace fillWord

// The words of each anti-aliasing level, from word::aaLevel on.
struct AntiAliasing {
  std::uint32_t level, shift, colorShift, colorMask, scanMask, halfPixel;
};
inline constexpr AntiAliasing antiAliasingLevels[3] = {
    {1, 0, 0, 0xFFFFFFFF, 0, 0}, {2, 1, 2, 0xFCFCFCFC, 1, 1}, {4, 2, 4, 0xF0F0F0F0, 3, 2}};

// 32-bit words read as signed, and results wrapped into a word.
constexpr std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
constexpr std::uint32_t u32(std::int64_t value) { return static_cast<std::uint32_t>(value); }

// A double to an integer the way the engine's conversions go: out of range and NaN give 0x80000000.
constexpr std::int32_t truncated(double value) {
  if (!(value >= -2147483648.0 && value < 2147483648.0)) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

// What a sweep needs besides the work buffer: the span buffer, the Forms of bitmap fills, and where
// finished rows go.
struct FormBits {
  const std::uint32_t* bits;
  std::uint32_t words;
};

struct Surroundings {
  std::span<std::uint32_t> spanBuffer;
  std::span<const FormBits> forms;
  // Answers false when the row could not be shown; the sweep then stops where it was.
  bool (*showRow)(void* context, std::int32_t left, std::int32_t right, std::int32_t row) = nullptr;
  void* context = nullptr;
};

struct Point {
  std::int32_t x, y;
};

// A view of one work buffer for the length of one call. Nothing but objUsed is cached; it is written
// back by commit(), which a primitive calls only when it succeeds.
class Engine {
 public:
  explicit Engine(std::span<std::uint32_t> buffer) : w{buffer}, objectsUsed{buffer[word::objUsed]} {}

  // A fresh header in a buffer of at least 256 words.
  static void initialise(std::span<std::uint32_t> buffer);
  // Whether the header and the areas are consistent; the load failure codes of the module.
  static std::int32_t check(std::span<const std::uint32_t> buffer);

  std::uint32_t& operator[](std::uint32_t index) { return w[index]; }
  std::uint32_t operator[](std::uint32_t index) const { return w[index]; }
  std::uint32_t state() const { return w[word::state]; }
  void setState(State s) { w[word::state] = s; }
  bool stopped() const { return engineStopped; }
  // Whether the sweep stopped because a finished row could not be shown. The display step that met
  // it changed nothing, so the same call may be made again.
  bool rowRefused() const { return showRefused; }
  void stop(StopReason reason) {
    w[word::stopReason] = reason;
    engineStopped = true;
  }
  void commit() { w[word::objUsed] = objectsUsed; }

  // Timing statistics: pairs of words from word::times, the milliseconds spent and the number of
  // times, one pair for each step of the sweep and each primitive that drives one.
  enum class Timed : std::uint32_t {
    initializeProcessing,
    finishedProcessing,
    globalEdges,
    addActiveEdge,
    fill,
    mergeFill,
    display,
    activeEdges,
    changedActiveEdge,
  };
  // While it is set, the sweep's steps count their time with this clock.
  std::uint32_t (*stepClock)() = nullptr;
  void countTime(Timed pair, std::uint32_t startMilliseconds, std::uint32_t nowMilliseconds) {
    const std::uint32_t first = word::times + 2 * static_cast<std::uint32_t>(pair);
    w[first] += nowMilliseconds - startMilliseconds;
    ++w[first + 1];
  }
  std::uint32_t objUsed() const { return objectsUsed; }

  // Settings of state 0.
  void setAALevel(std::int32_t requested);
  void setEdgeTransform(const float (&transform)[6]);
  void clearEdgeTransform() { w[word::edgeTransformOn] = 0; }
  void setColorTransform(const float (&transform)[8]);
  void clearColorTransform() { w[word::colorTransformOn] = 0; }

  // Points and widths into sub-pixel units.
  Point transformPoint(double x, double y) const;
  std::int32_t transformWidth(std::int32_t width) const;
  std::uint32_t transformColor(std::uint32_t fill);
  std::uint32_t uncheckedTransformColor(std::uint32_t pixel) const;
  bool isValidFill(std::uint32_t fill) const;
  // Whether an object of at least `words` words, or an edge of its type, lies inside the object area.
  bool holdsObject(std::uint32_t index, std::uint32_t words) const {
    return index < objectsUsed && words <= objectsUsed - index;
  }
  bool isEdge(std::uint32_t index) const {
    return index < objectsUsed && edgeLength(typeOf(index)) != 0 &&
           holdsObject(index, edgeLength(typeOf(index)));
  }

  // Space: the areas below the buffer top.
  bool needAvailableSpace(std::uint32_t words);
  // The new object's index, or none when the engine stopped.
  bool allocateObject(std::uint32_t words, std::uint32_t objectType, std::uint32_t& index);

  // Shapes (state 0). Lines and curves are given in sub-pixel units.
  void loadLine(Point start, Point end, std::int32_t lineWidth, std::uint32_t lineFill,
                std::uint32_t leftFill, std::uint32_t rightFill);
  // The number of pieces in the top-down area, 0 when the engine stopped.
  std::uint32_t cutCurve(Point start, Point via, Point end, bool wide);
  void loadCurvePieces(std::uint32_t pieces, std::int32_t lineWidth, std::uint32_t lineFill,
                       std::uint32_t leftFill, std::uint32_t rightFill);
  void loadCurve(Point start, Point via, Point end, std::int32_t lineWidth, std::uint32_t lineFill,
                 std::uint32_t leftFill, std::uint32_t rightFill);
  void emptyTopDownArea() { w[word::bufferTop] = w[word::size]; }

  std::uint32_t addExternalFill(std::int32_t id);
  void addExternalEdge(std::int32_t id, std::int32_t x, std::int32_t y, std::int32_t z,
                       std::uint32_t leftFill, std::uint32_t rightFill);
  // Ramp colours and colour maps are transformed as they are stored. Both answer the index, or 0.
  std::uint32_t addGradient(std::span<const std::uint32_t> ramp, bool radial, Point origin, Point direction,
                            Point normal);
  struct BitmapForm {
    std::int32_t width, height, depth;
    std::uint32_t bitsWords;
  };
  std::uint32_t addBitmapFill(const BitmapForm& form, std::span<const std::uint32_t> colourMap, bool tile,
                              Point origin, Point direction, Point normal, std::int32_t formIndex);

  // The sweep.
  void initializeProcessing(std::span<std::uint32_t> spanBuffer);
  // One pass, or passes until the sweep finishes or stops.
  void renderScanline(const Surroundings& around);
  void renderImage(const Surroundings& around);

  // The steps for an image that drives the sweep itself; each answers whether the image has nothing
  // to do (no external edge or fill is waiting).
  bool nextGlobalEdgeEntry(std::uint32_t& edge);
  void addActiveEdgeEntry(const std::int32_t (&stepped)[4]);
  bool nextFillEntry(const Surroundings& around);
  void mergeFill(std::span<const std::uint32_t> pixels, std::span<std::uint32_t> spanBuffer);
  void displaySpanBuffer(const Surroundings& around);
  bool nextActiveEdgeEntry(std::uint32_t& edge);
  void changedActiveEdgeEntry(const std::int32_t (&stepped)[4]);

  std::uint32_t objectWord(std::uint32_t index, std::uint32_t offset) const {
    return w[headerWords + index + offset];
  }
  std::uint32_t& objectWord(std::uint32_t index, std::uint32_t offset) {
    return w[headerWords + index + offset];
  }
  std::uint32_t getEntry(std::uint32_t i) const { return w[getBase() + i]; }
  std::uint32_t aetEntry(std::uint32_t i) const { return w[aetBase() + i]; }

 private:
  class StepTimer;
  std::uint32_t getBase() const { return headerWords + objectsUsed; }
  std::uint32_t aetBase() const { return getBase() + w[word::getUsed]; }
  std::int32_t edgeX(std::uint32_t edge) const { return static_cast<std::int32_t>(objectWord(edge, 4)); }
  std::int32_t edgeY(std::uint32_t edge) const { return static_cast<std::int32_t>(objectWord(edge, 5)); }
  std::uint32_t typeOf(std::uint32_t index) const { return objectWord(index, object::type) & 0xFFFF; }

  // Edges. Stepping one edge to a scan line takes at most maxStepsPerEdge steps: a piece of curve is
  // less than 256 lines high and a line crosses the lines between its ends at once, so only an edge
  // whose words the image has damaged (or a stroke a million sub-pixels wide) needs more; it stops
  // where the steps run out.
  static constexpr std::uint32_t maxStepsPerEdge = 1u << 20;
  bool spendStep() { return stepBudget != 0 && (--stepBudget, true); }
  void stepToFirstLine(std::uint32_t edge, std::int32_t y);
  void lineFirstStep(std::uint32_t edge, std::int32_t y);
  void lineStep(std::uint32_t edge);
  void lineSteps(std::uint32_t edge, std::uint64_t count);
  void startWideEdge(std::uint32_t edge, std::int32_t width, std::int32_t height);
  void wideLineFirstStep(std::uint32_t edge, std::int32_t y);
  void wideLineStep(std::uint32_t edge);
  std::int64_t plainWideLineSteps(std::uint32_t edge, std::int64_t most) const;
  void bezierSetUp(std::uint32_t edge, std::uint32_t stepper, Point p0, Point p1, Point p2, std::int32_t n);
  void bezierStepTo(std::uint32_t edge, std::uint32_t stepper, std::int32_t y);
  void bezierFirstStep(std::uint32_t edge, std::int32_t y);
  void wideBezierFirstStep(std::uint32_t edge, std::int32_t y);
  void wideBezierStep(std::uint32_t edge, std::int32_t y);
  void wideBezierFinal(std::uint32_t edge);
  void adjustWideStroke(std::uint32_t edge, std::int32_t oldX);
  void wideCounters(std::uint32_t edge);
  template <class Between>
  std::uint32_t splitPiece(std::uint32_t piece, Between between, bool sharedFromRight);
  std::uint32_t cutPiece(std::uint32_t piece, double t);
  std::uint32_t halvePiece(std::uint32_t piece);
  void subdivide(std::uint32_t piece);
  std::int32_t& piece(std::uint32_t distance, std::uint32_t i) {
    return reinterpret_cast<std::int32_t&>(w[w[word::size] - distance + i]);
  }
  std::uint32_t allocateBezierPiece();

  // Tables.
  bool setUpGET();
  bool getSortsBefore(std::uint32_t a, std::uint32_t b) const;
  bool insertAET(std::uint32_t edge);
  // Answers whether an external edge was met.
  bool moveEdgesFromGETToAET();
  bool stepAET();
  void resortAETEntry(std::uint32_t index);
  void removeAETEntry(std::uint32_t index);

  // Fills.
  bool findNextExternalFillFromAET(const Surroundings& around);
  bool fillAll(const Surroundings& around, std::int32_t x0, std::int32_t x1);
  bool fillSpan(const Surroundings& around, std::uint32_t fill, std::int32_t x0, std::int32_t x1);
  void accumulate(std::span<std::uint32_t> span, std::uint32_t colour, std::int32_t x0, std::int32_t x1);
  void fillColour(std::span<std::uint32_t> span, std::uint32_t colour, std::int32_t x0, std::int32_t x1);
  void linearGradientSpan(std::span<std::uint32_t> span, std::uint32_t fill, std::int32_t x0,
                          std::int32_t x1);
  void radialGradientSpan(std::span<std::uint32_t> span, std::uint32_t fill, std::int32_t x0,
                          std::int32_t x1);
  void bitmapSpan(const Surroundings& around, std::uint32_t fill, std::int32_t x0, std::int32_t x1);
  void clearSpanBuffer(std::span<std::uint32_t> span);
  bool displaySpanBufferAt(const Surroundings& around);
  bool fillLine(const Surroundings& around);
  bool stackEmpty() const { return w[word::bufferTop] == w[word::size]; }
  std::uint32_t topFill() const { return stackEmpty() ? 0 : w[w[word::size] - 3]; }
  std::int32_t topDepth() const {
    return stackEmpty() ? -1 : static_cast<std::int32_t>(w[w[word::size] - 2]);
  }
  std::int32_t topRightX() const {
    return stackEmpty() ? static_cast<std::int32_t>(openEnd)
                        : static_cast<std::int32_t>(w[w[word::size] - 1]);
  }
  bool inFront(std::uint32_t a, std::uint32_t b) const;
  std::uint32_t findStackEntry(std::uint32_t fill, std::int32_t depth) const;  // 0 when absent
  bool showFill(std::uint32_t fill, std::int32_t depth, std::int32_t rightX);
  bool hideFill(std::uint32_t fill, std::int32_t depth);
  bool toggleFill(std::uint32_t fill, std::int32_t depth);
  void removeFinishedFills(std::int32_t x);
  void swapWithTop(std::uint32_t entry);
  bool endOfSweep() const;
  bool globalEdgeStep();
  void displayStep(const Surroundings& around);
  bool activeEdgeStep();

  void setOrientation(std::uint32_t fill, Point origin, Point direction, Point normal, std::int32_t wSize,
                      std::int32_t hSize);

  std::span<std::uint32_t> w;
  std::uint32_t objectsUsed;
  bool engineStopped = false;
  bool showRefused = false;
  std::uint32_t stepBudget = 0;
};

}  // namespace jexlet::q2d
