// Q2DPlugin: the primitives of the vector engine. Each checks its arguments, loads the engine object
// and its work buffer, checks the state, and runs the engine; the stored object count is written
// back only when it succeeds. Finished rows are shown through BitBlt's loadBitBltFrom and
// copyBitsFromtoat.

#include <cstring>
#include <vector>

#include "plugins/Q2DPlugin/engine.h"
#include "plugins/Q2DPlugin/failure_codes.h"
#include "plugins/Q2DPlugin/shapes.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace q2d;

namespace slot {
// Slot indices in the engine object, with workBuffer at 0 and forms at 3. Call::load checks for
// engineSlots slots first, so fetching any of the four stays inside the object.
enum : std::uint32_t { workBuffer, spanBuffer, bitBlt, forms };
}
// The smallest engine object load accepts. It is larger than the four slots read here need.
constexpr std::uint32_t engineSlots = 12;
// The image's exchange objects for external edges and fills have more than this many slots.
constexpr std::uint32_t exchangeSlots = 5;

// Room for 255 characters and the closing zero. The name is the key for looking up BitBlt and for
// recognising its unloading in forgetModule.
char bbPluginName[256] = "BitBltPlugin";
// Both pointers are null until initialiseModule finds them and become null again when the module
// is unloaded, so users test them and look them up again before a call.
std::int32_t (*loadBBFn)(Oop);
std::int32_t (*copyBitsFn)(std::int32_t, std::int32_t, std::int32_t);
// One flag for all engines in the process. A Call reads it when it is constructed, so a change
// counts from the next primitive on.
bool doProfileStats = false;

// Looks up both functions under the current name and overwrites both pointers, so none is left
// over from an earlier name. The answer is 1 only when both were found.
std::int32_t initialiseModule() {
  loadBBFn = moduleFunction<std::int32_t(Oop)>("loadBitBltFrom", bbPluginName);
  copyBitsFn = moduleFunction<std::int32_t(std::int32_t, std::int32_t, std::int32_t)>("copyBitsFromtoat",
                                                                                      bbPluginName);
  return loadBBFn != nullptr && copyBitsFn != nullptr;
}

// Exported as moduleUnloaded. When the named module is the BitBlt in use, its functions must not
// be called any more; null pointers make the next use look them up again. Other names change
// nothing, and the answer is always 1.
std::int32_t forgetModule(const char* name) {
  if (std::strcmp(name, bbPluginName) == 0) loadBBFn = nullptr, copyBitsFn = nullptr;
  return 1;
}

// The constant false lets bool functions fail and return in one statement; the void primitives
// discard it with a cast.
bool fail(std::int32_t failure) {
  primitiveFailFor(static_cast<PrimitiveFailureCode>(failure));
  return false;
}

// Arguments count from 0 in the order they were passed, while the stack counts from its top. With
// two arguments, argument(0) is stackValue(1), argument(1) is stackValue(0) and the receiver is
// stackValue(2). The argument count must be checked first, since an index beyond it gives a
// negative stack offset.
Oop argument(std::int32_t index) { return stackValue(methodArgumentCount() - 1 - index); }
Oop receiverOop() { return stackValue(methodArgumentCount()); }

// The immediate test comes first, because an immediate value has no object header to look at. The
// class must be Bitmap itself; a subclass is not accepted.
bool isBitmap(Oop oop) { return isNonImmediate(oop) && isWords(oop) && fetchClassOf(oop) == classBitmap(); }

// A view of the object's own words, not a copy: what is written through it changes the object.
// Callers test isWords or isBitmap first.
std::span<std::uint32_t> wordsOf(Oop oop) {
  return {firstFixedField<std::uint32_t>(oop), numBytesOf(oop) / 4};
}

// The load failure codes of a buffer object, 0 when it can be used.
std::int32_t bufferCode(Oop buffer) {
  // The cheap tests on the object come first, since Engine::check reads the words themselves and
  // needs a word object to do so.
  if (isImmediate(buffer)) return code::bufferImmediate;
  if (!isWords(buffer)) return code::bufferNotWords;
  return Engine::check(wordsOf(buffer));
}

// One call: the engine object, its work buffer, and the state it must be in (or none).
struct Call {
  Oop engineOop{};
  std::span<std::uint32_t> buffer;
  // Taken when the Call is constructed, so the time counted later includes loading and checking
  // the arguments. It is 0 and unused without statistics.
  std::uint32_t geProfileTime = doProfileStats ? ioMicroMSecs() : 0;

  // The engine of the call, timing the sweep's steps while statistics are asked for.
  Engine engine() const {
    // Every call builds a new Engine over the same buffer. A primitive that adds objects must
    // therefore keep one Engine in a local and commit that one.
    Engine engine{buffer};
    if (doProfileStats) engine.stepClock = ioMicroMSecs;
    return engine;
  }
  // A successful call of a primitive that drives the sweep counts its time.
  void succeeded(Engine& engine, Engine::Timed pair) const {
    // Only primitives that got through all their checks come here, so failed calls add neither
    // time nor objects.
    if (doProfileStats) engine.countTime(pair, geProfileTime, ioMicroMSecs());
    engine.commit();
  }

  // Fails with the first code that applies.
  bool load(std::int32_t arguments, std::int32_t requiredState = -1, bool resetStop = true) {
    // The argument count comes first because receiverOop finds the receiver by it. The tests on
    // the receiver then go from immediate to pointers to slot count, each relying on the one
    // before.
    if (methodArgumentCount() != arguments) return fail(code::wrongArgumentCount);
    if (failed()) return fail(code::alreadyFailing);
    engineOop = receiverOop();
    if (isImmediate(engineOop)) return fail(code::engineImmediate);
    if (!isPointers(engineOop)) return fail(code::engineNotPointers);
    if (numSlotsOf(engineOop) < engineSlots) return fail(code::engineTooSmall);
    const Oop work = fetchPointerofObject(slot::workBuffer, engineOop);
    if (const std::int32_t failure = bufferCode(work)) return fail(failure);
    // Set only after bufferCode has accepted the work buffer, so a Call whose load succeeded has a
    // buffer with a valid header.
    buffer = wordsOf(work);
    // Clears the reason left by an earlier call, so that a stop seen later in this call was caused
    // by this call.
    if (resetStop) buffer[word::stopReason] = notStopped;
    // The default of -1 accepts every state. A mismatch is also noted in the buffer, where
    // primitiveGetFailureReason can read it after the failure.
    if (requiredState >= 0 && buffer[word::state] != std::uint32_t(requiredState)) {
      buffer[word::stopReason] = wrongState;
      return fail(code::wrongState);
    }
    return true;
  }
};

// A Point of numbers, Floats truncated.
bool pointAt(Oop oop, Point& point) {
  // Exactly class Point is accepted, and the class is fetched only once the value is known not to
  // be immediate.
  if (isImmediate(oop) || fetchClassOf(oop) != classPoint() || numSlotsOf(oop) < 2) return false;
  // Both coordinates are collected here first, so the caller's point stays unchanged when the
  // second one turns out not to be a number.
  std::int32_t values[2];
  for (std::uint32_t i = 0; i < 2; ++i) {
    const Oop value = fetchPointerofObject(i, oop);
    if (isIntegerObject(value)) {
      values[i] = integerValueOf(value);
    } else if (isFloatObject(value)) {
      values[i] = truncated(floatValueOf(value));
    } else {
      return false;
    }
  }
  point = {values[0], values[1]};
  return true;
}

// Accepts SmallIntegers only, neither Floats nor large integers, and leaves value alone when it
// answers false.
bool integerAt(Oop oop, std::int32_t& value) {
  if (!isIntegerObject(oop)) return false;
  value = integerValueOf(oop);
  return true;
}

// The conversion reports a bad value through the interpreter's failure flag. The flag is taken
// back here so that the caller can fail with its own code. Call::load has already turned away
// calls that were failing, so no older failure is wiped out.
bool fillAt(Oop oop, std::uint32_t& value) {
  value = positive32BitValueOf(oop);
  if (failed()) {
    primFailCode = PrimitiveFailureCode::None;
    return false;
  }
  return true;
}

// A list of n points (or 3n for curves): Points, one word each, or two words each.
bool pointList(Oop list, std::uint64_t count, std::vector<Point>& points, bool& wordList) {
  points.clear();
  // Tells the caller which form the list had: addBezierShape is given it, and
  // primitiveAddCompressedShape insists on a word list.
  wordList = false;
  if (isArray(list)) {
    // The length must match exactly; a longer Array is refused, not cut short.
    if (numSlotsOf(list) != count) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      Point p;
      if (!pointAt(fetchPointerofObject(i, list), p)) return false;
      points.push_back(p);
    }
    return true;
  }
  if (!isWords(list)) return false;
  wordList = true;
  const std::span<std::uint32_t> words = wordsOf(list);
  // Takes the lower half of a word as a signed number: 0x0000FFFF gives -1 and 0x00018000 gives
  // -32768, the upper half being ignored.
  auto low16 = [](std::uint32_t word) {
    return static_cast<std::int32_t>(static_cast<std::int16_t>(word & 0xFFFF));
  };
  // The number of words alone tells the two layouts apart: for a count of 6, six words are packed
  // points and twelve are pairs. Both sizes agree only for a count of 0, where an empty list is
  // accepted here.
  if (words.size() == count) {
    for (const std::uint32_t word : words) {
      // The halves are taken in memory order, the first being x. On a little-endian machine
      // 0x0002FFFF is therefore x = -1 and y = 2.
      std::int16_t pair[2];
      std::memcpy(pair, &word, 4);
      points.push_back({pair[0], pair[1]});
    }
    return true;
  }
  // The count is 64 bits wide, so doubling it cannot wrap to a small number that happens to match.
  if (words.size() == 2 * count) {
    for (std::uint64_t i = 0; i < count; ++i)
      points.push_back({low16(words[2 * i]), low16(words[2 * i + 1])});
    return true;
  }
  return false;
}

// Answers the value as an unsigned number, so that one with its top bit set does not reach the
// image as negative.
void answerPositive(std::uint32_t value) { methodReturnValue(positive32BitIntegerFor(value)); }

// Six or eight numbers, from a Word array as floats or from SmallIntegers and Floats.
template <std::size_t n>
bool transformAt(Oop oop, float (&into)[n]) {
  if (isImmediate(oop)) return false;
  if (isWords(oop)) {
    // The size must fit exactly: 24 bytes for six numbers, 32 for eight.
    if (numBytesOf(oop) != 4 * n) return false;
    // The words already hold float bit patterns, so they are copied bit for bit; converting them
    // as integers would give different numbers.
    std::memcpy(into, firstFixedField<std::uint32_t>(oop), 4 * n);
    return true;
  }
  if (!isPointers(oop) || numSlotsOf(oop) != n) return false;
  // A wrong element ends the loop with the earlier ones already stored, so into may be used only
  // when the answer is true.
  for (std::uint32_t i = 0; i < n; ++i) {
    const Oop value = fetchPointerofObject(i, oop);
    if (isIntegerObject(value))
      into[i] = static_cast<float>(integerValueOf(value));
    else if (isFloatObject(value))
      into[i] = static_cast<float>(floatValueOf(value));
    else
      return false;
  }
  return true;
}

// The surroundings of a sweep: the span buffer, the Forms, and BitBlt for finished rows.
struct Sweep {
  // Holds the entries that loadForms collects and then passes to around. The Sweep has to live as
  // long as the engine runs with its surroundings.
  std::vector<FormBits> forms;
  Surroundings around;
};

// The engine calls this for a finished row. It answers false only when BitBlt was called and
// either answered 0 or left the primitive failing. When no copyBits function can be found, the row
// counts as shown and the sweep goes on.
bool showRowThroughBitBlt(void*, std::int32_t left, std::int32_t right, std::int32_t row) {
  if (!copyBitsFn) initialiseModule();
  return !copyBitsFn || (copyBitsFn(left, right, row) && !failed());
}

// A sweep that met a row BitBlt refused fails with BitBlt's code; the engine stays at that row, its
// objects uncommitted, so the image may repair the BitBlt and call again.
bool showedEveryRow(const Engine& engine) {
  if (!engine.rowRefused()) return true;
  // BitBlt may have set a more exact failure itself, and that one is kept. The general code is for
  // a refusal that came without one.
  if (!failed()) fail(code::bitBlt);
  return false;
}

std::int32_t loadSpanBuffer(Call& call, Sweep& sweep) {
  const Oop span = fetchPointerofObject(slot::spanBuffer, call.engineOop);
  // At least one word is needed, because the size below is one less than the word count and would
  // wrap for an empty Bitmap.
  if (!isBitmap(span) || numBytesOf(span) < 4) return code::spanBuffer;
  sweep.around.spanBuffer = wordsOf(span);
  // The last word is held back: a Bitmap of 1025 words gives a span size of 1024. The size is
  // written anew by each primitive that uses the span buffer, so the image may exchange the Bitmap
  // between calls.
  call.buffer[word::spanSize] = static_cast<std::uint32_t>(sweep.around.spanBuffer.size() - 1);
  return 0;
}

// A Form: its bits a Bitmap of exactly height rows of (width + p - 1) / p words, p = 32 / depth,
// with a depth from 1 to 32.
namespace form {
// The first four are slot indices; slots is the least number of slots a Form must have.
enum : std::uint32_t { bits, width, height, depth, slots = 5 };
}

bool formAt(Oop oop, Engine::BitmapForm& into) {
  if (!isPointers(oop) || numSlotsOf(oop) < form::slots) return false;
  const Oop bits = fetchPointerofObject(form::bits, oop);
  // The numbers are checked before the size is worked out: a depth of 0 would divide by zero
  // below, and one above 32 would make p zero.
  if (!isBitmap(bits) || !integerAt(fetchPointerofObject(form::width, oop), into.width) ||
      !integerAt(fetchPointerofObject(form::height, oop), into.height) ||
      !integerAt(fetchPointerofObject(form::depth, oop), into.depth) || into.width < 0 || into.height < 0 ||
      into.depth < 1 || into.depth > 32)
    return false;
  into.bitsWords = numBytesOf(bits) / 4;
  // For depth 8, p is 4 pixels to a word; a width of 10 then takes (10 + 3) / 4 = 3 words a row,
  // and 5 rows need exactly 15 words. The 64-bit type keeps width + p - 1 and the product from
  // overflowing. A Form of zero width or height passes only with empty bits.
  const std::int64_t p = 32 / into.depth;
  return into.bitsWords == std::uint64_t(into.height) * std::uint64_t((into.width + p - 1) / p);
}

// One unusable entry fails the whole load instead of being skipped, so an entry's position in
// sweep.forms is its position in the Array. An empty Array is accepted.
std::int32_t loadForms(Call& call, Sweep& sweep) {
  const Oop forms = fetchPointerofObject(slot::forms, call.engineOop);
  if (!isArray(forms)) return code::formsArray;
  for (std::uint32_t i = 0; i < numSlotsOf(forms); ++i) {
    const Oop oop = fetchPointerofObject(i, forms);
    Engine::BitmapForm facts;
    if (!formAt(oop, facts)) return code::formsArray;
    sweep.forms.push_back(
        {firstFixedField<std::uint32_t>(fetchPointerofObject(form::bits, oop)), facts.bitsWords});
  }
  // Assigned after the loop, when the vector has its final length and no further push_back can
  // move its storage.
  sweep.around.forms = sweep.forms;
  return 0;
}

// copyBits receives nothing but coordinates, so the BitBlt object has to be loaded before the
// engine shows its first row. An answer of 0 from the load function means it refused the object.
std::int32_t loadBitBlt(Call& call) {
  if (!loadBBFn) initialiseModule();
  if (!loadBBFn || !loadBBFn(fetchPointerofObject(slot::bitBlt, call.engineOop))) return code::bitBlt;
  return 0;
}

// Only the row callback is set here. The span buffer and the Forms stay empty until loadSpanBuffer
// and loadForms fill them, and each primitive loads just what its step needs.
Sweep sweepFor() {
  Sweep sweep;
  sweep.around.showRow = showRowThroughBitBlt;
  return sweep;
}

// Exchange objects.
void storeIntegers(Oop object, std::initializer_list<std::int64_t> values) {
  std::uint32_t i = 0;
  // The values go into the slots from 0 upwards. The callers here pass four or five, and the
  // exchange objects have been checked to hold more than exchangeSlots. Numbers are cut to 32 bits
  // before they are made into integers.
  for (const std::int64_t value : values) {
    storePointerofObjectwithValue(i++, object, integerObjectOf(static_cast<std::int32_t>(value)));
  }
}

// Reads four neighbouring slots: 1 to 4 for an edge, which skips its id, and 0 to 3 for a fill. On
// failure into may be partly filled.
bool integerSlots(Oop object, std::uint32_t first, std::int32_t (&into)[4]) {
  for (std::uint32_t i = 0; i < 4; ++i)
    if (!integerAt(fetchPointerofObject(first + i, object), into[i])) return false;
  return true;
}

void handOutEdge(Engine& engine, std::uint32_t edge, Oop exchange) {
  // Remembered because the image brings back only the exchange object: primitiveAddActiveEdgeEntry
  // and primitiveChangedActiveEdgeEntry find the edge through this word.
  engine[word::lastExportedEdge] = edge;
  const auto e = [&](std::uint32_t i) { return static_cast<std::int32_t>(engine.objectWord(edge, i)); };
  // The layout the image sees: id, x, the current y, z and the remaining lines in slots 0 to 4. On
  // the way back, slots 1 to 4 are read as the stepped values.
  storeIntegers(exchange, {e(q2d::object::id), e(edge::x), static_cast<std::int32_t>(engine[word::currentY]),
                           e(edge::z), e(edge::lines)});
}

// The id of the fill whose span was handed out last; the image may have overwritten its index.
bool exportedFillId(const Engine& engine, std::int32_t& id) {
  const std::uint32_t fill = engine[word::lastExportedFill];
  // The index must lead to a complete external fill before its id is read; otherwise the read
  // could land anywhere in the buffer.
  if (!engine.holdsObject(fill, length::externalFill)) return false;
  id = static_cast<std::int32_t>(engine.objectWord(fill, q2d::object::id));
  return true;
}

void handOutFill(Engine& engine, Oop exchange) {
  // The id stays 0 if the exported index no longer leads to a fill.
  std::int32_t id = 0;
  exportedFillId(engine, id);
  // Slots 0 to 3 hold id, left, right and y. primitiveMergeFillFrom expects the first three back
  // unchanged.
  storeIntegers(exchange, {id, static_cast<std::int32_t>(engine[word::lastExportedLeftX]),
                           static_cast<std::int32_t>(engine[word::lastExportedRightX]),
                           static_cast<std::int32_t>(engine[word::currentY])});
}

bool exchangeObject(Oop object, std::int32_t failure) {
  // Fails the primitive itself, with the code given, so the caller only has to return. At least
  // six slots are needed.
  return (isPointers(object) && numSlotsOf(object) > exchangeSlots) || fail(failure);
}

// Primitives.

void primitiveInitializeBuffer() {
  if (methodArgumentCount() != 1) return primitiveFail();
  const Oop buffer = argument(0);
  // Call::load cannot be used here, since it demands a buffer that is already initialised. Only
  // the kind and the smallest size matter, because the contents are about to be set up.
  if (!isWords(buffer) || numBytesOf(buffer) / 4 < minimumBufferWords) return primitiveFail();
  Engine::initialise(wordsOf(buffer));
  methodReturnValue(buffer);
}

void primitiveCopyBuffer() {
  if (methodArgumentCount() != 2) return (void)fail(code::wrongArgumentCount);
  const Oop from = argument(0), to = argument(1);
  // Only the source must be a valid engine buffer at this point. The target's contents do not
  // matter before the copy and are checked after it.
  if (const std::int32_t failure = bufferCode(from)) return (void)fail(failure);
  if (isImmediate(to) || fetchClassOf(from) != fetchClassOf(to)) return (void)fail(code::spanBuffer);
  const std::span<std::uint32_t> old = wordsOf(from), grown = wordsOf(to);
  if (grown.size() < old.size()) return (void)fail(code::smallerBuffer);
  // The buffer has a part that grows from the front and one that sits at the end, with bufferTop
  // as the border. Going from 1000 to 1500 words with the top at 900, d is 500: words 0 to 899
  // keep their place, words 900 to 999 move to 1400 to 1499, and the new top is 1400.
  const std::uint32_t d = static_cast<std::uint32_t>(grown.size() - old.size()), top = old[word::bufferTop];
  std::copy(old.begin(), old.begin() + top, grown.begin());
  std::copy(old.begin() + top, old.end(), grown.begin() + top + d);
  // The copied header still describes the old layout, so these two words are corrected after the
  // copy. Doing it earlier would let the copy overwrite them.
  grown[word::bufferTop] = top + d;
  grown[word::size] = old[word::size] + d;
  // Checks the result like any other work buffer, so a layout that does not hold together fails
  // here and not in a later primitive.
  if (const std::int32_t failure = bufferCode(to)) return (void)fail(failure);
  methodReturnReceiver();
}

// These two check their argument count as well, so as never to read below the stack.
void primitiveSetBitBltPlugin() {
  if (methodArgumentCount() != 1) return primitiveFail();
  const Oop name = argument(0);
  // At most 255 bytes, which leaves the last place in the 256 for the closing zero.
  if (!Operand{name}.isBytes() || numBytesOf(name) > 255) return primitiveFail();
  const std::uint32_t length = numBytesOf(name);
  // The zero after the name is compared too; otherwise "BitBlt" would count as equal to a stored
  // "BitBltPlugin", whose first six letters are the same.
  const bool changed =
      std::memcmp(bbPluginName, firstFixedField<char>(name), length) != 0 || bbPluginName[length] != 0;
  std::memcpy(bbPluginName, firstFixedField<char>(name), length);
  bbPluginName[length] = 0;
  // The lookup reads the stored name, so it has to follow the copy. Setting the same name again
  // does no lookup and succeeds even if the module has not been found.
  if (changed && !initialiseModule()) return primitiveFail();
  methodReturnReceiver();
}

void primitiveDoProfileStats() {
  if (methodArgumentCount() != 1) return primitiveFail();
  const Oop flag = argument(0);
  if (flag != trueObject() && flag != falseObject()) return primitiveFail();
  // The old setting is answered so that the caller can restore it.
  const bool previous = doProfileStats;
  doProfileStats = flag == trueObject();
  methodReturnValue(booleanObjectOf(previous));
}

void primitiveGetFailureReason() {
  Call call;
  // Works in any state and leaves the stop reason alone; with the default, load would clear the
  // very word that is to be answered.
  if (!call.load(0, -1, false)) return;
  methodReturnValue(integerObjectOf(static_cast<std::int32_t>(call.buffer[word::stopReason])));
}

// Copies out one column of a table: count words starting at first, stride apart. Times and counts
// alternate, so with a stride of 2 the last of nine times is at times + 16 and the last of nine
// counts at times + 17.
template <std::uint32_t first, std::uint32_t count, std::uint32_t stride>
void primitiveAddStatistics() {
  Call call;
  if (!call.load(1)) return;
  const Oop into = argument(0);
  if (!isWords(into) || numBytesOf(into) / 4 < count) return (void)fail(code::badArgument);
  const std::span<std::uint32_t> words = wordsOf(into);
  // Adds to what the array holds, so one array can gather the figures of several engines. The
  // caller clears it when it wants fresh numbers; words beyond count are untouched.
  for (std::uint32_t i = 0; i < count; ++i) words[i] += call.buffer[first + stride * i];
  methodReturnReceiver();
}

void primitiveNeedsFlush() {
  Call call;
  if (!call.load(0)) return;
  methodReturnValue(booleanObjectOf(call.buffer[word::needsFlush] != 0));
}

void primitiveNeedsFlushPut() {
  Call call;
  if (!call.load(1)) return;
  const Oop flag = argument(0);
  if (flag != trueObject() && flag != falseObject()) return (void)fail(code::badArgument);
  // Stored as 1 or 0, which primitiveNeedsFlush turns back into a Boolean.
  call.buffer[word::needsFlush] = flag == trueObject();
  methodReturnReceiver();
}

void primitiveGetClipRect() {
  Call call;
  if (!call.load(1)) return;
  const Oop rect = argument(0);
  if (!isPointers(rect) || numSlotsOf(rect) < 2) return (void)fail(code::badArgument);
  // The words are unsigned but hold signed coordinates, so a clip edge of -5 has to be turned back
  // from 0xFFFFFFFB.
  const auto w = [&](std::uint32_t i) { return static_cast<std::int32_t>(call.buffer[i]); };
  const Oop origin = newPoint(w(word::clipMinX), w(word::clipMinY));
  const Oop corner = newPoint(w(word::clipMaxX), w(word::clipMaxY));
  // Both Points are made before either is stored, so a failed allocation leaves the rectangle as
  // it was.
  if (failed()) return;
  storePointerofObjectwithValue(0, rect, origin);
  storePointerofObjectwithValue(1, rect, corner);
  methodReturnValue(rect);
}

void primitiveSetClipRect() {
  Call call;
  // The clip rectangle can be changed only while the engine is being set up, not in the middle of
  // a sweep.
  if (!call.load(1, setUp)) return;
  const Oop rect = argument(0);
  Point origin, corner;
  if (!isPointers(rect) || numSlotsOf(rect) < 2 || !pointAt(fetchPointerofObject(0, rect), origin) ||
      !pointAt(fetchPointerofObject(1, rect), corner))
    return (void)fail(code::badArgument);
  // Written only after both corners were read, so a bad corner leaves the old rectangle whole.
  call.buffer[word::clipMinX] = std::uint32_t(origin.x);
  call.buffer[word::clipMaxX] = std::uint32_t(corner.x);
  call.buffer[word::clipMinY] = std::uint32_t(origin.y);
  call.buffer[word::clipMaxY] = std::uint32_t(corner.y);
  methodReturnReceiver();
}

void primitiveGetOffset() {
  Call call;
  if (!call.load(0)) return;
  methodReturnValue(newPoint(static_cast<std::int32_t>(call.buffer[word::offsetX]),
                             static_cast<std::int32_t>(call.buffer[word::offsetY])));
}

void primitiveSetOffset() {
  Call call;
  if (!call.load(1, setUp)) return;
  Point offset;
  if (!pointAt(argument(0), offset)) return (void)fail(code::badArgument);
  call.buffer[word::offsetX] = std::uint32_t(offset.x);
  call.buffer[word::offsetY] = std::uint32_t(offset.y);
  methodReturnReceiver();
}

// One body for the plain getters: the word to answer is fixed when the template is instantiated,
// currentZ for the depth and aaLevel for the antialiasing level.
template <std::uint32_t at>
void primitiveGetWord() {
  Call call;
  if (!call.load(0)) return;
  methodReturnValue(integerObjectOf(static_cast<std::int32_t>(call.buffer[at])));
}

void primitiveSetDepth() {
  Call call;
  if (!call.load(1, setUp)) return;
  std::int32_t depth;
  if (!integerAt(argument(0), depth)) return (void)fail(code::badArgument);
  call.buffer[word::currentZ] = std::uint32_t(depth);
  methodReturnReceiver();
}

void primitiveSetAALevel() {
  Call call;
  if (!call.load(1, setUp)) return;
  std::int32_t level;
  if (!integerAt(argument(0), level)) return (void)fail(code::badArgument);
  call.engine().setAALevel(level);
  methodReturnReceiver();
}

void primitiveSetEdgeTransform() {
  Call call;
  if (!call.load(1, setUp)) return;
  Engine engine = call.engine();
  // The old transform goes before the argument is looked at. So nil means no transform, and a
  // refused argument leaves the engine without one as well. These settings need no commit, as no
  // object is added.
  engine.clearEdgeTransform();
  if (argument(0) != nilObject()) {
    float transform[6];
    if (!transformAt(argument(0), transform)) return (void)fail(code::badArgument);
    engine.setEdgeTransform(transform);
  }
  methodReturnReceiver();
}

void primitiveSetColorTransform() {
  Call call;
  if (!call.load(1, setUp)) return;
  Engine engine = call.engine();
  engine.clearColorTransform();
  const Oop value = argument(0);
  if (value != nilObject()) {
    // An immediate value gets a different code from an object of the wrong kind or size, which is
    // why it is tested here although transformAt would refuse it too.
    if (isImmediate(value)) return (void)fail(code::badArgument);
    float transform[8];
    if (!transformAt(value, transform)) return (void)fail(code::addition);
    engine.setColorTransform(transform);
  }
  methodReturnReceiver();
}

// The end of every adding primitive.
void finishAddition(Engine& engine, std::int32_t failure, bool answerReceiver = true) {
  // The shape's own failure code comes before the general one for a stopped engine. In both cases
  // commit is skipped, so a partly added shape is not counted in the stored objects.
  if (failure != 0) return (void)fail(failure);
  if (engine.stopped()) return (void)fail(code::stopped);
  engine.commit();
  // Primitives that add a fill pass false, because they still have to answer the fill itself.
  if (answerReceiver) methodReturnReceiver();
}

void primitiveAddLine() {
  Call call;
  if (!call.load(4, setUp)) return;
  Point start, end;
  std::uint32_t left, right;
  // The fills are checked before the points, so a call with both wrong reports badArgument and not
  // badPoint.
  if (!fillAt(argument(2), left) || !fillAt(argument(3), right)) return (void)fail(code::badArgument);
  if (!pointAt(argument(0), start) || !pointAt(argument(1), end)) return (void)fail(code::badPoint);
  Engine engine = call.engine();
  finishAddition(engine, addLine(engine, start, end, left, right));
}

void primitiveAddBezier() {
  Call call;
  if (!call.load(5, setUp)) return;
  Point start, end, via;
  std::uint32_t left, right;
  // The control point comes third, after both ends. Unlike in primitiveAddLine, a bad point here
  // gives the same code as a bad fill.
  if (!pointAt(argument(0), start) || !pointAt(argument(1), end) || !pointAt(argument(2), via) ||
      !fillAt(argument(3), left) || !fillAt(argument(4), right))
    return (void)fail(code::badArgument);
  Engine engine = call.engine();
  finishAddition(engine, addBezier(engine, start, end, via, left, right));
}

template <bool curves>
void primitiveAddShape() {
  Call call;
  if (!call.load(5, setUp)) return;
  std::int32_t count, width;
  std::uint32_t fill, lineFill;
  // A negative count must be caught here, since the conversion to an unsigned number below would
  // make it huge.
  if (!integerAt(argument(1), count) || count < 0 || !fillAt(argument(2), fill) ||
      !integerAt(argument(3), width) || !fillAt(argument(4), lineFill))
    return (void)fail(code::badArgument);
  std::vector<Point> points;
  bool wordList;
  // A curve takes three points, so a count of 2 calls for 6; a polygon's count is its number of
  // points.
  if (!pointList(argument(0), (curves ? 3 : 1) * std::uint64_t(count), points, wordList))
    return (void)fail(code::badArgument);
  Engine engine = call.engine();
  const std::int32_t failure = curves ? addBezierShape(engine, points, wordList, fill, width, lineFill)
                                      : addPolygon(engine, points, fill, width, lineFill);
  // The generic code stands for a plain primitive failure with no code of its own, so it must not
  // reach finishAddition.
  if (failure == code::generic) return primitiveFail();
  finishAddition(engine, failure);
}

void primitiveAddCompressedShape() {
  Call call;
  if (!call.load(7, setUp)) return;
  std::int32_t count;
  if (!integerAt(argument(1), count) || count < 0) return (void)fail(code::badArgument);
  std::vector<Point> points;
  bool wordList;
  // An Array of Points would be read successfully by pointList, but a compressed shape is taken
  // only from a word list.
  if (!pointList(argument(0), 3 * std::uint64_t(count), points, wordList) || !wordList)
    return (void)fail(code::compressedShape);
  // Each of the five remaining arguments must be a word object before wordsOf may make a view of
  // it below.
  for (std::int32_t i = 2; i <= 6; ++i)
    if (!isWords(argument(i))) return (void)fail(code::compressedShape);
  Engine engine = call.engine();
  const CompressedShape shape{points,
                              wordsOf(argument(2)),
                              wordsOf(argument(3)),
                              wordsOf(argument(4)),
                              wordsOf(argument(5)),
                              wordsOf(argument(6))};
  finishAddition(engine, addCompressedShape(engine, shape));
}

template <bool oval>
void primitiveAddOutline() {
  Call call;
  if (!call.load(5, setUp)) return;
  Point origin, corner;
  std::uint32_t fill, borderFill;
  std::int32_t width;
  // The numbers are checked first and the corners after them, so badPoint means that only a corner
  // was wrong.
  if (!fillAt(argument(2), fill) || !integerAt(argument(3), width) || !fillAt(argument(4), borderFill))
    return (void)fail(code::badArgument);
  if (!pointAt(argument(0), origin) || !pointAt(argument(1), corner)) return (void)fail(code::badPoint);
  Engine engine = call.engine();
  finishAddition(engine, oval ? addOval(engine, origin, corner, fill, width, borderFill)
                              : addRect(engine, origin, corner, fill, width, borderFill));
}

// Origin, direction and normal of a gradient or bitmap fill in sub-pixel units.
bool orientation(const Engine& engine, std::int32_t first, Point (&points)[3]) {
  for (std::int32_t i = 0; i < 3; ++i)
    if (!pointAt(argument(first + i), points[i])) return false;
  // Copied before the loop below transforms points[0], because both sums need the origin as it was
  // passed.
  const Point origin = points[0];
  // Direction and normal are relative to the origin; the sums wrap like all point arithmetic.
  auto absolute = [&](Point p) {
    return Point{s32(u32(origin.x) + u32(p.x)), s32(u32(origin.y) + u32(p.y))};
  };
  // With origin (10, 20) and direction (30, 0) this gives the point (40, 20). The additions come
  // before the transform so that all three go through it as positions, including any shift it
  // contains.
  points[1] = absolute(points[1]);
  points[2] = absolute(points[2]);
  for (Point& p : points) p = engine.transformPoint(p.x, p.y);
  return true;
}

void primitiveAddGradientFill() {
  Call call;
  if (!call.load(5, setUp)) return;
  const Oop ramp = argument(0), radial = argument(4);
  if (radial != trueObject() && radial != falseObject()) return (void)fail(code::badArgument);
  Engine engine = call.engine();
  Point points[3];
  if (!orientation(engine, 1, points)) return (void)fail(code::badPoint);
  // The ramp is tested only after the Points, and an empty one is refused.
  if (!isBitmap(ramp) || numBytesOf(ramp) == 0) return (void)fail(code::addition);
  const std::uint32_t fill =
      engine.addGradient(wordsOf(ramp), radial == trueObject(), points[0], points[1], points[2]);
  // Adding a gradient returns no failure code. Trouble shows only as a stopped engine, which
  // finishAddition looks for.
  finishAddition(engine, 0, false);
  // The fill may be answered only after a commit; after a failure it would name an object that the
  // stored count does not include.
  if (!failed()) answerPositive(fill);
}

void primitiveAddBitmapFill() {
  Call call;
  if (!call.load(7, setUp)) return;
  const Oop formOop = argument(0), map = argument(1), tile = argument(2);
  std::int32_t index;
  // The index must be at least 1, and the tile flag must be a real Boolean.
  if (!integerAt(argument(6), index) || index <= 0 || (tile != trueObject() && tile != falseObject()))
    return (void)fail(code::badArgument);
  Engine engine = call.engine();
  Point points[3];
  if (!orientation(engine, 3, points)) return (void)fail(code::badPoint);
  Engine::BitmapForm facts;
  // Stricter than formAt, which lets through depths like 3. Only powers of two pass: 8 & 7 is 0,
  // while 3 & 2 is 2.
  if (!formAt(formOop, facts) || (facts.depth & (facts.depth - 1)) != 0) return (void)fail(code::addition);
  std::span<const std::uint32_t> colours;
  if (map != nilObject()) {
    if (!isBitmap(map)) return (void)fail(code::addition);
    const std::uint64_t size = numBytesOf(map) / 4;
    // A colour map is either empty or has one entry for each pixel value: 256 for depth 8. At
    // depth 32 the remainder is 0, so the size asked for is 1.
    if (size != 0 && size != (std::uint64_t{1} << (facts.depth % 32))) return (void)fail(code::addition);
    colours = wordsOf(map);
  }
  const std::uint32_t fill =
      engine.addBitmapFill(facts, colours, tile == trueObject(), points[0], points[1], points[2], index);
  finishAddition(engine, 0, false);
  if (!failed()) answerPositive(fill);
}

void primitiveRegisterExternalFill() {
  Call call;
  if (!call.load(1, setUp)) return;
  std::int32_t id;
  if (!integerAt(argument(0), id)) return (void)fail(code::badArgument);
  Engine engine = call.engine();
  // Space is asked for before anything is written, so a full buffer gives badAreas and leaves the
  // objects alone.
  if (!engine.needAvailableSpace(length::externalFill)) return (void)fail(code::badAreas);
  const std::uint32_t fill = engine.addExternalFill(id);
  finishAddition(engine, 0, false);
  if (!failed()) answerPositive(fill);
}

void primitiveRegisterExternalEdge() {
  Call call;
  if (!call.load(6, setUp)) return;
  std::int32_t id, x, y, z;
  std::uint32_t left, right;
  if (!integerAt(argument(0), id) || !integerAt(argument(1), x) || !integerAt(argument(2), y) ||
      !integerAt(argument(3), z) || !fillAt(argument(4), left) || !fillAt(argument(5), right))
    return (void)fail(code::badArgument);
  Engine engine = call.engine();
  if (!engine.needAvailableSpace(length::externalEdge)) return (void)fail(code::badAreas);
  // Both fills are checked before transformColor is given them.
  if (!engine.isValidFill(left) || !engine.isValidFill(right)) return (void)fail(code::invalidFill);
  left = engine.transformColor(left);
  right = engine.transformColor(right);
  // The colour transform can stop the engine, in which case the edge must not be added.
  if (engine.stopped()) return (void)fail(code::stopped);
  engine.addExternalEdge(id, x, y, z, left, right);
  finishAddition(engine, 0);
}

void primitiveInitializeProcessing() {
  Call call;
  // Only an engine still being set up can start a sweep, so a second call during the sweep fails
  // with wrongState.
  if (!call.load(0, setUp)) return;
  Sweep sweep = sweepFor();
  if (const std::int32_t failure = loadSpanBuffer(call, sweep)) return (void)fail(failure);
  Engine engine = call.engine();
  engine.initializeProcessing(sweep.around.spanBuffer);
  if (engine.stopped()) return (void)fail(code::stopped);
  call.succeeded(engine, Engine::Timed::initializeProcessing);
  methodReturnReceiver();
}

template <bool wholeImage>
void primitiveRender() {
  Call call;
  if (!call.load(2)) return;
  const Oop edgeExchange = argument(0), fillExchange = argument(1);
  // Immediates are sorted out first, so that exchangeObject below can ask about their slots.
  if (isImmediate(edgeExchange) || isImmediate(fillExchange)) return (void)fail(code::badArgument);
  Sweep sweep = sweepFor();
  if (const std::int32_t failure = loadSpanBuffer(call, sweep)) return (void)fail(failure);
  // BitBlt, the Forms and both exchange objects are all checked before the sweep takes its first
  // step, so a bad one cannot interrupt a half-drawn line.
  if (const std::int32_t failure = loadBitBlt(call)) return (void)fail(failure);
  if (const std::int32_t failure = loadForms(call, sweep)) return (void)fail(failure);
  if (!exchangeObject(edgeExchange, code::edgeObject) || !exchangeObject(fillExchange, code::fillObject))
    return;
  // A state that waits for the image, or none the sweep knows (the image wrote it), would never
  // move on: the sweep could only go round without a step.
  const std::uint32_t state = call.buffer[word::state];
  if (state == waitingForEdge || state == waitingForFill || state == waitingForChange || state > finished) {
    call.buffer[word::stopReason] = wrongState;
    return (void)fail(code::wrongState);
  }
  Engine engine = call.engine();
  // Runs until the image or the line is done, or until the engine needs the image's help. The stop
  // reason then tells which kind of help.
  wholeImage ? engine.renderImage(sweep.around) : engine.renderScanline(sweep.around);
  if (!showedEveryRow(engine)) return;
  switch (engine[word::stopReason]) {
    case firstStepOfExternalEdge:
      handOutEdge(engine, engine.getEntry(engine[word::getStart]), edgeExchange);
      // The edge has been handed out, so the next search must start behind it; otherwise the same
      // edge would be handed out again.
      ++engine[word::getStart];
      break;
    case externalFill: handOutFill(engine, fillExchange); break;
    case stepOfExternalEdge:
      // Here aetStart is not moved on, because primitiveChangedActiveEdgeEntry still needs the
      // entry it points to.
      handOutEdge(engine, engine.aetEntry(engine[word::aetStart]), edgeExchange);
      break;
    default: break;
  }
  // A stop for the image is a normal result here, not a failure, so it is committed and its reason
  // answered. The image does its part and calls again; notStopped means that no help was needed.
  engine.commit();
  methodReturnValue(integerObjectOf(static_cast<std::int32_t>(engine[word::stopReason])));
}

void primitiveNextGlobalEdgeEntry() {
  Call call;
  if (!call.load(1, addingFromGET)) return;
  const Oop exchange = argument(0);
  if (!isPointers(exchange) || numSlotsOf(exchange) <= exchangeSlots) return (void)fail(code::exchange);
  Engine engine = call.engine();
  std::uint32_t edge = 0;
  // Answers true when no external edge is left to fetch on this line; the exchange object is then
  // not written.
  const bool done = engine.nextGlobalEdgeEntry(edge);
  if (engine.stopped()) return (void)fail(code::stopped);
  if (!done) handOutEdge(engine, edge, exchange);
  call.succeeded(engine, Engine::Timed::globalEdges);
  methodReturnValue(booleanObjectOf(done));
}

void primitiveAddActiveEdgeEntry() {
  Call call;
  if (!call.load(1, waitingForEdge)) return;
  const Oop exchange = argument(0);
  std::int32_t stepped[4];
  // An immediate value fails with badArgument, a real object with too few slots with edgeObject.
  if (isImmediate(exchange)) return (void)fail(code::badArgument);
  if (!isPointers(exchange) || numSlotsOf(exchange) <= exchangeSlots) return (void)fail(code::edgeObject);
  if (!integerSlots(exchange, 1, stepped)) return (void)fail(code::badArgument);
  Engine engine = call.engine();
  // The index lies in the work buffer, which the image can write, so it is checked again before an
  // edge is read through it.
  if (!engine.isEdge(engine[word::lastExportedEdge])) return (void)fail(code::badAreas);
  engine.addActiveEdgeEntry(stepped);
  // A stop at this point is reported as badAreas, and the edge is not committed.
  if (engine.stopped()) return (void)fail(code::badAreas);
  call.succeeded(engine, Engine::Timed::addActiveEdge);
  methodReturnReceiver();
}

void primitiveNextFillEntry() {
  Call call;
  if (!call.load(1, fillingLine)) return;
  const Oop exchange = argument(0);
  Sweep sweep = sweepFor();
  // Fills are drawn into the span buffer and may read the Forms, so both are loaded. BitBlt is not
  // needed until the line is shown.
  if (const std::int32_t failure = loadSpanBuffer(call, sweep)) return (void)fail(failure);
  if (const std::int32_t failure = loadForms(call, sweep)) return (void)fail(failure);
  if (!isPointers(exchange) || numSlotsOf(exchange) <= exchangeSlots) return (void)fail(code::invalidFill);
  Engine engine = call.engine();
  // A false answer means that an external fill is waiting: its span goes to the image, which
  // returns the pixels through primitiveMergeFillFrom.
  const bool done = engine.nextFillEntry(sweep.around);
  if (engine.stopped()) return (void)fail(code::stopped);
  if (!done) handOutFill(engine, exchange);
  call.succeeded(engine, Engine::Timed::fill);
  methodReturnValue(booleanObjectOf(done));
}

void primitiveMergeFillFrom() {
  Call call;
  if (!call.load(2, waitingForFill)) return;
  const Oop pixels = argument(0), exchange = argument(1);
  Sweep sweep = sweepFor();
  if (const std::int32_t failure = loadSpanBuffer(call, sweep)) return (void)fail(failure);
  if (!isBitmap(pixels)) return (void)fail(code::badArgument);
  if (!isPointers(exchange) || numSlotsOf(exchange) <= exchangeSlots) return (void)fail(code::fillObject);
  Engine engine = call.engine();
  std::int32_t values[4];
  // All four slots must hold integers, although the y in the last one is not compared.
  if (!integerSlots(exchange, 0, values)) return (void)fail(code::invalidFill);
  const std::int32_t left = static_cast<std::int32_t>(engine[word::lastExportedLeftX]);
  const std::int32_t right = static_cast<std::int32_t>(engine[word::lastExportedRightX]);
  std::int32_t id;
  // The id and both ends must be those handed out last, which ties the pixels to the span that is
  // waiting for them.
  if (!exportedFillId(engine, id) || values[0] != id || values[1] != left || values[2] != right)
    return (void)fail(code::invalidFill);
  // One word for each position: a span from 10 to 74 needs 64. The 64-bit difference cannot
  // overflow, and when right lies before left the negative result turns into a huge unsigned
  // number that no Bitmap reaches.
  if (numBytesOf(pixels) / 4 < std::uint64_t(std::int64_t{right} - left))
    return (void)fail(code::badArgument);
  // The merged span must lie inside the span buffer.
  const std::uint64_t limit = std::uint64_t(sweep.around.spanBuffer.size() - 1) << engine[word::aaShift];
  // With 1025 words and a shift of 2 the limit is 1024 * 4 = 4096. After the test for a negative
  // left, right cannot be negative either, because the length test above has ruled out right <
  // left.
  if (left < 0 || std::uint64_t(right) > limit) return (void)fail(code::invalidFill);
  engine.mergeFill(wordsOf(pixels), sweep.around.spanBuffer);
  call.succeeded(engine, Engine::Timed::mergeFill);
  methodReturnReceiver();
}

void primitiveDisplaySpanBuffer() {
  Call call;
  if (!call.load(0, lineReady)) return;
  Sweep sweep = sweepFor();
  if (const std::int32_t failure = loadSpanBuffer(call, sweep)) return (void)fail(failure);
  // Showing the line calls copyBits, so BitBlt has to be loaded first, even if an earlier call
  // loaded it.
  if (const std::int32_t failure = loadBitBlt(call)) return (void)fail(failure);
  Engine engine = call.engine();
  engine.displaySpanBuffer(sweep.around);
  if (!showedEveryRow(engine)) return;
  call.succeeded(engine, Engine::Timed::display);
  methodReturnReceiver();
}

void primitiveNextActiveEdgeEntry() {
  Call call;
  if (!call.load(1)) return;
  const std::uint32_t state = call.buffer[word::state];
  // Two states are allowed here and load can test for only one, so the test is made by hand and
  // leaves the same stop reason and code as load would.
  if (state != steppingAET && state != finished) {
    call.buffer[word::stopReason] = wrongState;
    return (void)fail(code::wrongState);
  }
  const Oop exchange = argument(0);
  if (!isPointers(exchange) || numSlotsOf(exchange) <= exchangeSlots) return (void)fail(code::badArgument);
  Engine engine = call.engine();
  std::uint32_t edge = 0;
  const bool done = engine.nextActiveEdgeEntry(edge);
  // When all active edges have been stepped there is nothing to hand out, and the exchange object
  // keeps its old values.
  if (!done) handOutEdge(engine, edge, exchange);
  call.succeeded(engine, Engine::Timed::activeEdges);
  methodReturnValue(booleanObjectOf(done));
}

void primitiveChangedActiveEdgeEntry() {
  Call call;
  if (!call.load(1, waitingForChange)) return;
  const Oop exchange = argument(0);
  std::int32_t stepped[4];
  if (!isPointers(exchange) || numSlotsOf(exchange) <= exchangeSlots) return (void)fail(code::edgeObject);
  if (!integerSlots(exchange, 1, stepped)) return (void)fail(code::badArgument);
  Engine engine = call.engine();
  // The changed edge belongs to the entry at aetStart, so there must be one: with both words at 3
  // the table has no entry left to change.
  if (!engine.isEdge(engine[word::lastExportedEdge]) || engine[word::aetStart] >= engine[word::aetUsed])
    return (void)fail(code::badAreas);
  engine.changedActiveEdgeEntry(stepped);
  call.succeeded(engine, Engine::Timed::changedActiveEdge);
  methodReturnReceiver();
}

void primitiveFinishedProcessing() {
  Call call;
  if (!call.load(0)) return;
  Engine engine = call.engine();
  // No step of the sweep is run; this only counts the call's time and commits.
  call.succeeded(engine, Engine::Timed::finishedProcessing);
  methodReturnValue(booleanObjectOf(call.buffer[word::state] == finished));
}

void primitiveAbortProcessing() {
  Call call;
  if (!call.load(0)) return;
  // Ends the sweep from any state by setting the state word directly. primitiveFinishedProcessing
  // answers true from then on.
  call.buffer[word::state] = finished;
  methodReturnReceiver();
}

}  // namespace

// Ties the names the image calls to the functions above. Several names share one template: the
// polygon and the curve shape, rectangle and oval, whole image and single line, and the three
// kinds of statistics. The first two entries are module hooks and not primitives.
extern const ExportTable Q2DPlugin_exports = builtinModule<"Q2DPlugin">({
    exportFunction("initialiseModule", initialiseModule),
    exportFunction("moduleUnloaded", forgetModule),
    exportPrimitive("primitiveInitializeBuffer", primitiveInitializeBuffer),
    exportPrimitive("primitiveCopyBuffer", primitiveCopyBuffer),
    exportPrimitive("primitiveSetBitBltPlugin", primitiveSetBitBltPlugin),
    exportPrimitive("primitiveDoProfileStats", primitiveDoProfileStats),
    exportPrimitive("primitiveGetFailureReason", primitiveGetFailureReason),
    exportPrimitive("primitiveGetTimes", primitiveAddStatistics<word::times, 9, 2>),
    exportPrimitive("primitiveGetCounts", primitiveAddStatistics<word::times + 1, 9, 2>),
    exportPrimitive("primitiveGetBezierStats", primitiveAddStatistics<word::bezierStats, 4, 1>),
    exportPrimitive("primitiveNeedsFlush", primitiveNeedsFlush),
    exportPrimitive("primitiveNeedsFlushPut", primitiveNeedsFlushPut),
    exportPrimitive("primitiveGetClipRect", primitiveGetClipRect),
    exportPrimitive("primitiveSetClipRect", primitiveSetClipRect),
    exportPrimitive("primitiveGetOffset", primitiveGetOffset),
    exportPrimitive("primitiveSetOffset", primitiveSetOffset),
    exportPrimitive("primitiveGetDepth", primitiveGetWord<word::currentZ>),
    exportPrimitive("primitiveSetDepth", primitiveSetDepth),
    exportPrimitive("primitiveGetAALevel", primitiveGetWord<word::aaLevel>),
    exportPrimitive("primitiveSetAALevel", primitiveSetAALevel),
    exportPrimitive("primitiveSetEdgeTransform", primitiveSetEdgeTransform),
    exportPrimitive("primitiveSetColorTransform", primitiveSetColorTransform),
    exportPrimitive("primitiveAddLine", primitiveAddLine),
    exportPrimitive("primitiveAddBezier", primitiveAddBezier),
    exportPrimitive("primitiveAddPolygon", primitiveAddShape<false>),
    exportPrimitive("primitiveAddBezierShape", primitiveAddShape<true>),
    exportPrimitive("primitiveAddCompressedShape", primitiveAddCompressedShape),
    exportPrimitive("primitiveAddRect", primitiveAddOutline<false>),
    exportPrimitive("primitiveAddOval", primitiveAddOutline<true>),
    exportPrimitive("primitiveAddGradientFill", primitiveAddGradientFill),
    exportPrimitive("primitiveAddBitmapFill", primitiveAddBitmapFill),
    exportPrimitive("primitiveRegisterExternalFill", primitiveRegisterExternalFill),
    exportPrimitive("primitiveRegisterExternalEdge", primitiveRegisterExternalEdge),
    exportPrimitive("primitiveInitializeProcessing", primitiveInitializeProcessing),
    exportPrimitive("primitiveRenderImage", primitiveRender<true>),
    exportPrimitive("primitiveRenderScanline", primitiveRender<false>),
    exportPrimitive("primitiveNextGlobalEdgeEntry", primitiveNextGlobalEdgeEntry),
    exportPrimitive("primitiveAddActiveEdgeEntry", primitiveAddActiveEdgeEntry),
    exportPrimitive("primitiveNextFillEntry", primitiveNextFillEntry),
    exportPrimitive("primitiveMergeFillFrom", primitiveMergeFillFrom),
    exportPrimitive("primitiveDisplaySpanBuffer", primitiveDisplaySpanBuffer),
    exportPrimitive("primitiveNextActiveEdgeEntry", primitiveNextActiveEdgeEntry),
    exportPrimitive("primitiveChangedActiveEdgeEntry", primitiveChangedActiveEdgeEntry),
    exportPrimitive("primitiveFinishedProcessing", primitiveFinishedProcessing),
    exportPrimitive("primitiveAbortProcessing", primitiveAbortProcessing),
});

}  // namespace jexlet
