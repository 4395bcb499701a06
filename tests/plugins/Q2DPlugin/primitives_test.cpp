// The engine through its primitives, showing its rows through the real BitBlt.

#include <functional>

#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

Oop integer(std::int32_t value) { return integerObjectOf(value); }

class Q2D : public PrimitiveTest {
 protected:
  Q2D() : PrimitiveTest{"Q2DPlugin"} {
    formClass = heap.newClass("Form", ObjectFormat::Fixed, 5);
    bitBltClass = heap.newClass("BitBlt", ObjectFormat::Fixed, 15);
    engineClass = heap.newClass("Q2DEngine", ObjectFormat::Fixed, 12);
    rectangleClass = heap.newClass("Rectangle", ObjectFormat::Fixed, 2);
    exchangeClass = heap.newClass("Q2DExternalEdge", ObjectFormat::Fixed, 6);
  }

  Oop record(Oop aClass, std::initializer_list<Oop> slots) const {
    const Oop object = newInstance(aClass);
    std::uint32_t i = 0;
    for (const Oop value : slots) storePointerofObjectwithValue(i++, object, value);
    return object;
  }
  // A target of 20 by 10 pixels, a span buffer and a BitBlt that copies one span row into it.
  void makeEngine(std::uint32_t bufferWords = 2000) {
    target =
        record(formClass, {newWords(std::vector<std::uint32_t>(200)), integer(20), integer(10), integer(32)});
    span = newWords(std::vector<std::uint32_t>(21));
    const Oop spanForm = record(formClass, {span, integer(21), integer(1), integer(32)});
    const Oop blt = record(bitBltClass, {target, spanForm, nilObject(), integer(3)});
    storePointerofObjectwithValue(7, blt, integer(1));
    buffer = newWords(std::vector<std::uint32_t>(bufferWords));
    engine = record(engineClass, {buffer, span, blt, newArray({})});
    ASSERT_EQ(answerOf("primitiveInitializeBuffer", nilObject(), {buffer}), buffer);
    answerOf("primitiveSetClipRect", engine, {record(rectangleClass, {newPoint(0, 0), newPoint(20, 10)})});
  }
  std::uint32_t pixel(std::int32_t x, std::int32_t y) const {
    return contentsOf<std::uint32_t>(fetchPointerofObject(0, target))[std::size_t(y * 20 + x)];
  }
  std::uint32_t& bufferWord(std::uint32_t index) const {
    return firstFixedField<std::uint32_t>(buffer)[index];
  }
  Oop exchange() const { return newInstance(exchangeClass); }
  PrimitiveFailureCode codeOf(const char* name, Oop receiver, const std::vector<Oop>& arguments = {}) const {
    return call(name, receiver, arguments).code;
  }

  Oop formClass, bitBltClass, engineClass, rectangleClass, exchangeClass;
  Oop target, span, buffer, engine;
};

TEST_F(Q2D, RendersShapesIntoAFormThroughBitBlt) {
  makeEngine();
  const Oop green = positive32BitIntegerFor(0xFF00FF00);
  answerOf("primitiveAddRect", engine, {newPoint(2, 2), newPoint(8, 5), green, integer(0), integer(0)});
  EXPECT_EQ(answerOf("primitiveRenderImage", engine, {exchange(), exchange()}), integer(0));
  EXPECT_EQ(answerOf("primitiveFinishedProcessing", engine), trueObject());
  for (std::int32_t y = 0; y < 10; ++y)
    for (std::int32_t x = 0; x < 20; ++x)
      EXPECT_EQ(pixel(x, y), x >= 2 && x < 8 && y >= 2 && y < 5 ? 0xFF00FF00u : 0u) << x << "," << y;
}

// With statistics on, the sweep counts its steps and the primitives that drive it; off, nothing.
TEST_F(Q2D, CountsTheStepsOfTheSweepWhileAsked) {
  const auto counts = [&] {
    const Oop into = newWords(std::vector<std::uint32_t>(9));
    answerOf("primitiveGetCounts", engine, {into});
    return contentsOf<std::uint32_t>(into);
  };
  for (const bool profiling : {false, true}) {
    SCOPED_TRACE(profiling);
    makeEngine();
    EXPECT_EQ(answerOf("primitiveDoProfileStats", nilObject(), {booleanObjectOf(profiling)}), falseObject());
    const Oop blue = positive32BitIntegerFor(0xFF0000FF);
    answerOf("primitiveAddRect", engine, {newPoint(2, 2), newPoint(8, 5), blue, integer(0), integer(0)});
    answerOf("primitiveInitializeProcessing", engine);
    answerOf("primitiveRenderImage", engine, {exchange(), exchange()});
    answerOf("primitiveFinishedProcessing", engine);
    const std::vector<std::uint32_t> counted = counts();
    // initialize, finished, global edges, add active edge, fill, merge, display, active edges, changed
    EXPECT_EQ(counted[0], profiling ? 1u : 0u);
    EXPECT_EQ(counted[1], profiling ? 1u : 0u);
    for (const std::size_t step : {2, 4, 6, 7}) EXPECT_EQ(counted[step] > 0, profiling) << step;
    EXPECT_EQ(counted[3] + counted[5] + counted[8], 0u);
  }
  answerOf("primitiveDoProfileStats", nilObject(), {falseObject()});
}

TEST_F(Q2D, SweepsWithTheSameResultLineByLine) {
  makeEngine();
  const Oop red = positive32BitIntegerFor(0xFFFF0000);
  answerOf("primitiveAddOval", engine, {newPoint(1, 1), newPoint(19, 9), red, integer(0), integer(0)});
  while (answerOf("primitiveFinishedProcessing", engine) == falseObject())
    EXPECT_EQ(answerOf("primitiveRenderScanline", engine, {exchange(), exchange()}), integer(0));
  const std::vector<std::uint32_t> lineByLine = contentsOf<std::uint32_t>(fetchPointerofObject(0, target));
  EXPECT_GT(std::ranges::count(lineByLine, 0xFFFF0000u), 80);
  makeEngine();
  answerOf("primitiveAddOval", engine, {newPoint(1, 1), newPoint(19, 9), red, integer(0), integer(0)});
  answerOf("primitiveRenderImage", engine, {exchange(), exchange()});
  EXPECT_EQ(contentsOf<std::uint32_t>(fetchPointerofObject(0, target)), lineByLine);
}

// An image can drive the sweep one step a primitive; it draws what the whole-image pass draws. The
// scene has an external edge, which the image gives six lines and otherwise leaves as it is, and an
// external fill, which the image paints in one colour.
TEST_F(Q2D, StepByStepDrawsWhatTheWholePassDraws) {
  const Oop red = positive32BitIntegerFor(0xFFFF0000), edges = exchange(), fills = exchange();
  auto scene = [&] {
    makeEngine();
    answerOf("primitiveRegisterExternalEdge", engine,
             {integer(3), integer(5), integer(2), integer(0), red, integer(0)});
    answerOf("primitiveAddLine", engine, {newPoint(12, 2), newPoint(12, 8), red, integer(0)});
    const Oop external = answerOf("primitiveRegisterExternalFill", engine, {integer(9)});
    answerOf("primitiveAddOval", engine,
             {newPoint(13, 1), newPoint(20, 9), external, integer(0), integer(0)});
  };
  auto firstStep = [&] {
    storePointerofObjectwithValue(4, edges, integer(6));
    answerOf("primitiveAddActiveEdgeEntry", engine, {edges});
  };
  auto merge = [&] {
    const std::int32_t width =
        integerValueOf(fetchPointerofObject(2, fills)) - integerValueOf(fetchPointerofObject(1, fills));
    answerOf("primitiveMergeFillFrom", engine,
             {newWords(std::vector<std::uint32_t>(std::size_t(width), 0xFF123456)), fills});
  };
  auto picture = [&] { return contentsOf<std::uint32_t>(fetchPointerofObject(0, target)); };

  scene();
  Oop answer;
  while ((answer = answerOf("primitiveRenderImage", engine, {edges, fills})) != integer(0)) {
    if (answer == integer(4))
      firstStep();
    else if (answer == integer(5))
      merge();
    else
      answerOf("primitiveChangedActiveEdgeEntry", engine, {edges});
  }
  const std::vector<std::uint32_t> whole = picture();
  EXPECT_EQ(pixel(8, 4), 0xFFFF0000u);
  EXPECT_EQ(pixel(16, 5), 0xFF123456u);

  scene();
  answerOf("primitiveInitializeProcessing", engine);
  std::int32_t handedOut = 0;
  while (answerOf("primitiveFinishedProcessing", engine) == falseObject()) {
    while (answerOf("primitiveNextGlobalEdgeEntry", engine, {edges}) == falseObject())
      firstStep(), ++handedOut;
    while (answerOf("primitiveNextFillEntry", engine, {fills}) == falseObject()) merge(), ++handedOut;
    answerOf("primitiveDisplaySpanBuffer", engine);
    while (answerOf("primitiveNextActiveEdgeEntry", engine, {edges}) == falseObject())
      answerOf("primitiveChangedActiveEdgeEntry", engine, {edges}), ++handedOut;
  }
  EXPECT_GT(handedOut, 10);
  EXPECT_EQ(picture(), whole);
}

// BitBlt refuses every row when its rule reads an argument of its own primitive: here rule 30 finds
// an exchange object where its alpha should be. Each primitive that shows rows then fails with the
// stack as it was, leaves the engine at the row it could not show, and draws the same picture once
// the image has mended its BitBlt.
TEST_F(Q2D, FailsCleanlyWhenBitBltRefusesARow) {
  enum : std::uint32_t { state = 2, objUsed = 9, currentY = 88, lineReady = 5, ruleSlot = 3 };
  const Oop green = positive32BitIntegerFor(0xFF00FF00), edges = exchange(), fills = exchange();
  const auto refuseRows = [&](bool refuse) {
    storePointerofObjectwithValue(ruleSlot, fetchPointerofObject(2, engine), integer(refuse ? 30 : 3));
  };
  const auto words = [&] {
    return std::vector{bufferWord(state), bufferWord(objUsed), bufferWord(currentY)};
  };
  const auto toLineReady = [&] {
    answerOf("primitiveInitializeProcessing", engine);
    while (bufferWord(state) != lineReady) {
      answerOf("primitiveNextGlobalEdgeEntry", engine, {edges});
      answerOf("primitiveNextFillEntry", engine, {fills});
    }
  };
  const struct {
    const char* primitive;
    bool stepwise;
  } cases[] = {{"primitiveRenderImage", false},
               {"primitiveRenderScanline", false},
               {"primitiveDisplaySpanBuffer", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.primitive);
    makeEngine();
    answerOf("primitiveAddRect", engine, {newPoint(2, 2), newPoint(8, 5), green, integer(0), integer(0)});
    const std::vector<Oop> arguments = c.stepwise ? std::vector<Oop>{} : std::vector{edges, fills};
    if (c.stepwise) toLineReady();
    refuseRows(true);
    const std::vector<std::uint32_t> before = words();
    EXPECT_TRUE(fails(c.primitive, engine, arguments));
    if (c.stepwise) {
      EXPECT_EQ(words(), before);
    }
    EXPECT_EQ(bufferWord(state), lineReady);
    EXPECT_EQ(pixel(4, 3), 0u);
    refuseRows(false);
    answerOf(c.primitive, engine, arguments);
    answerOf("primitiveRenderImage", engine, {edges, fills});
    EXPECT_EQ(pixel(4, 3), 0xFF00FF00u);
  }
}

TEST_F(Q2D, RefusesBadBuffersStatesAndFills) {
  makeEngine();
  EXPECT_TRUE(fails("primitiveInitializeBuffer", nilObject(), {newWords(std::vector<std::uint32_t>(255))}));
  EXPECT_EQ(answerOf("primitiveRegisterExternalFill", engine, {integer(7)}), integer(4));
  EXPECT_EQ(codeOf("primitiveAddLine", engine, {newPoint(0, 0), newPoint(1, 1), integer(5), integer(0)}),
            PrimitiveFailureCode{117});
  EXPECT_EQ(codeOf("primitiveGetDepth", record(engineClass, {})), PrimitiveFailureCode{106});
  EXPECT_EQ(codeOf("primitiveGetDepth", engine, {integer(1)}), PrimitiveFailureCode{5});

  // Too small a copy, then a growth that keeps everything.
  EXPECT_EQ(codeOf("primitiveCopyBuffer", nilObject(), {buffer, newWords(std::vector<std::uint32_t>(1000))}),
            PrimitiveFailureCode{115});
  const Oop grown = newWords(std::vector<std::uint32_t>(2044));
  answerOf("primitiveCopyBuffer", nilObject(), {buffer, grown});
  EXPECT_EQ(firstFixedField<std::uint32_t>(grown)[1], 2044u);
  EXPECT_EQ(firstFixedField<std::uint32_t>(grown)[9], bufferWord(9));

  answerOf("primitiveInitializeProcessing", engine);
  EXPECT_EQ(codeOf("primitiveAddLine", engine, {newPoint(0, 0), newPoint(1, 1), integer(0), integer(0)}),
            PrimitiveFailureCode{116});
  EXPECT_EQ(answerOf("primitiveGetFailureReason", engine), integer(2));
  bufferWord(1) = 7;
  EXPECT_EQ(codeOf("primitiveGetDepth", engine), PrimitiveFailureCode{109});
  bufferWord(0) = 0;
  EXPECT_EQ(codeOf("primitiveGetDepth", engine), PrimitiveFailureCode{108});
}

// A state word that names no state of the sweep fails both render primitives, which would otherwise
// go round without a step for ever; the engine renders once the image puts a state back.
TEST_F(Q2D, RefusesToRenderInAStateThatIsNone) {
  makeEngine();
  const Oop green = positive32BitIntegerFor(0xFF00FF00);
  answerOf("primitiveAddRect", engine, {newPoint(2, 2), newPoint(8, 5), green, integer(0), integer(0)});
  for (const std::uint32_t state : {9u, 30u, 0xFFFFFFFFu}) {
    bufferWord(2) = state;
    EXPECT_EQ(codeOf("primitiveRenderImage", engine, {exchange(), exchange()}), PrimitiveFailureCode{116})
        << state;
    EXPECT_EQ(codeOf("primitiveRenderScanline", engine, {exchange(), exchange()}), PrimitiveFailureCode{116})
        << state;
    EXPECT_EQ(bufferWord(2), state);
  }
  bufferWord(2) = 0;
  EXPECT_EQ(answerOf("primitiveRenderImage", engine, {exchange(), exchange()}), integer(0));
  EXPECT_EQ(pixel(2, 2), 0xFF00FF00u);
}

// The work buffer belongs to the image, which may write anything into it between two calls. Each
// damage is done to an engine that waits for the image to fill an external span.
TEST_F(Q2D, RefusesAWorkBufferThatTheImageHasDamaged) {
  const Oop edges = exchange(), fills = exchange();
  enum : std::uint32_t { objUsed = 9, bufferTop = 10, getUsed = 12, aetStart = 13, aetUsed = 14 };
  enum : std::uint32_t { aaLevel = 48, lastFill = 66 };
  const struct {
    const char* damage;
    std::function<void(std::uint32_t* w)> apply;
    bool merging;  // else the engine is only loaded
    std::int32_t code;
  } cases[] = {
      {"a GET entry past the objects",
       [](std::uint32_t* w) { w[128 + w[objUsed] + w[getUsed] - 1] = 1u << 24; }, false, 111},
      {"an AET entry on a fill", [](std::uint32_t* w) { w[128 + w[objUsed] + w[getUsed]] = 0; }, false, 111},
      {"an AET entry that runs past the objects",
       [](std::uint32_t* w) { w[128 + w[objUsed] + w[getUsed]] = w[objUsed] - 2; }, false, 111},
      {"an AET start past the AET", [](std::uint32_t* w) { w[aetStart] = w[aetUsed] + 1; }, false, 111},
      {"part of a fill-stack entry", [](std::uint32_t* w) { w[bufferTop] = w[1] - 4; }, false, 111},
      {"anti-aliasing words of no level", [](std::uint32_t* w) { w[aaLevel] = 3; }, false, 111},
      {"the handed-out fill past the objects", [](std::uint32_t* w) { w[lastFill] = 0x7FFFFFFF; }, true, 117},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    makeEngine();
    const Oop external = answerOf("primitiveRegisterExternalFill", engine, {integer(9)});
    answerOf("primitiveAddRect", engine, {newPoint(2, 2), newPoint(8, 5), external, integer(0), integer(0)});
    ASSERT_EQ(answerOf("primitiveRenderImage", engine, {edges, fills}), integer(5));
    c.apply(&bufferWord(0));
    const PrimitiveFailureCode code = c.merging ? codeOf("primitiveMergeFillFrom", engine,
                                                         {newWords(std::vector<std::uint32_t>(64)), fills})
                                                : codeOf("primitiveRenderImage", engine, {edges, fills});
    EXPECT_EQ(code, PrimitiveFailureCode{c.code});
  }
}

// After the image has stepped an external edge it hands it back; an index of it that the image has
// overwritten is refused.
TEST_F(Q2D, RefusesAnOverwrittenExternalEdge) {
  makeEngine();
  const Oop red = positive32BitIntegerFor(0xFFFF0000);
  answerOf("primitiveRegisterExternalEdge", engine,
           {integer(3), integer(4), integer(2), integer(0), red, integer(0)});
  const Oop edges = exchange(), fills = exchange();
  ASSERT_EQ(answerOf("primitiveRenderImage", engine, {edges, fills}), integer(4));
  bufferWord(65) = 0xFFFFF0;
  EXPECT_EQ(codeOf("primitiveAddActiveEdgeEntry", engine, {edges}), PrimitiveFailureCode{111});
}

// A fill's direction and normal are relative to its origin; Float coordinates near the ends of the
// 32-bit range make sums that wrap, as all point arithmetic does.
TEST_F(Q2D, FillPointsNearTheLimitsWrap) {
  makeEngine();
  const Oop ramp = newWords(std::vector<std::uint32_t>{0xFF000000, 0xFFFFFFFF});
  auto farPoint = [&](double x, double y) {
    const Oop point = newPoint(0, 0);
    storePointerofObjectwithValue(0, point, floatObjectOf(x));
    storePointerofObjectwithValue(1, point, floatObjectOf(y));
    return point;
  };
  const Oop fill = answerOf("primitiveAddGradientFill", engine,
                            {ramp, farPoint(2e9, -2e9), farPoint(2e9, 0), farPoint(0, -2e9), falseObject()});
  EXPECT_EQ(fill, integer(4));
}

TEST_F(Q2D, StopsForLackOfSpaceAndResumesInALargerBuffer) {
  makeEngine(256);
  const Oop blue = positive32BitIntegerFor(0xFF0000FF);
  // 128 words of header, 4 of the first object, 16 a line: seven lines fit, the eighth does not.
  for (int i = 0; i < 7; ++i)
    answerOf("primitiveAddLine", engine, {newPoint(i, 0), newPoint(i, 9), blue, integer(0)});
  EXPECT_EQ(codeOf("primitiveAddLine", engine, {newPoint(9, 0), newPoint(9, 9), blue, integer(0)}),
            PrimitiveFailureCode{104});
  EXPECT_EQ(answerOf("primitiveGetFailureReason", engine), integer(1));
  const Oop grown = newWords(std::vector<std::uint32_t>(400));
  answerOf("primitiveCopyBuffer", nilObject(), {buffer, grown});
  storePointerofObjectwithValue(0, engine, grown);
  answerOf("primitiveAddLine", engine, {newPoint(9, 0), newPoint(9, 9), blue, integer(0)});
}

// An external fill's spans are handed to the image, which merges its own pixels. Here the external
// fill strokes a white square: after each merged span the white area goes on to the next edge.
TEST_F(Q2D, HandsExternalFillsToTheImageAndFinishesTheirGaps) {
  makeEngine();
  const Oop external = answerOf("primitiveRegisterExternalFill", engine, {integer(9)});
  const Oop white = positive32BitIntegerFor(0xFFFFFFFF);
  const Oop square =
      newArray({newPoint(2, 1), newPoint(14, 1), newPoint(14, 8), newPoint(2, 8), newPoint(2, 1)});
  answerOf("primitiveAddPolygon", engine, {square, integer(5), white, integer(2), external});
  const Oop edges = exchange(), fills = exchange();
  std::int32_t spans = 0;
  Oop answer;
  while ((answer = answerOf("primitiveRenderImage", engine, {edges, fills})) == integer(5)) {
    EXPECT_EQ(fetchPointerofObject(0, fills), integer(9));
    const std::int32_t left = integerValueOf(fetchPointerofObject(1, fills));
    const std::int32_t right = integerValueOf(fetchPointerofObject(2, fills));
    ASSERT_LT(left, right);
    answerOf("primitiveMergeFillFrom", engine,
             {newWords(std::vector<std::uint32_t>(std::size_t(right - left), 0xFF123456)), fills});
    ++spans;
  }
  EXPECT_EQ(answer, integer(0));
  EXPECT_GT(spans, 10);
  EXPECT_EQ(pixel(2, 4), 0xFF123456u);
  EXPECT_EQ(pixel(8, 4), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(14, 4), 0xFF123456u);
  EXPECT_EQ(pixel(17, 4), 0u);
}

// The image grows a buffer that ran out of space and calls the same primitive again; the picture is
// that of a buffer that was large enough from the start.
TEST_F(Q2D, ResumesAfterEveryGrowth) {
  const Oop orange = positive32BitIntegerFor(0xFFE0A000), black = positive32BitIntegerFor(0xFF000001);
  const Oop cyan = positive32BitIntegerFor(0xFF00C0FF);
  auto scene = [&](auto run) {
    run("primitiveSetAALevel", std::vector<Oop>{integer(2)});
    run("primitiveAddOval", std::vector<Oop>{newPoint(1, 1), newPoint(15, 9), orange, integer(2), black});
    run("primitiveSetDepth", std::vector<Oop>{integer(1)});
    run("primitiveAddPolygon",
        std::vector<Oop>{newArray({newPoint(10, 0), newPoint(19, 5), newPoint(8, 9), newPoint(10, 0)}),
                         integer(4), cyan, integer(1), black});
    Oop answer;
    while ((answer = run("primitiveRenderImage", std::vector<Oop>{exchange(), exchange()})) != integer(0))
      EXPECT_EQ(answer, integer(1));
  };
  makeEngine(20000);
  scene(
      [&](const char* name, const std::vector<Oop>& arguments) { return answerOf(name, engine, arguments); });
  const std::vector<std::uint32_t> expected = contentsOf<std::uint32_t>(fetchPointerofObject(0, target));
  EXPECT_GT(std::ranges::count(expected, 0u), 0);

  makeEngine(256);
  std::int32_t growths = 0;
  scene([&](const char* name, const std::vector<Oop>& arguments) {
    while (true) {
      const Outcome outcome = call(name, engine, arguments);
      const bool noSpace = outcome.result == integer(1) ||
                           (outcome.failed() && answerOf("primitiveGetFailureReason", engine) == integer(1));
      if (!noSpace) {
        EXPECT_FALSE(outcome.failed()) << name << " " << static_cast<int>(outcome.code);
        return outcome.result;
      }
      const Oop grown = newWords(std::vector<std::uint32_t>(numBytesOf(buffer) / 4 + 8));
      answerOf("primitiveCopyBuffer", nilObject(), {buffer, grown});
      buffer = grown;
      storePointerofObjectwithValue(0, engine, grown);
      ++growths;
    }
  });
  EXPECT_GT(growths, 10);
  EXPECT_EQ(contentsOf<std::uint32_t>(fetchPointerofObject(0, target)), expected);
}

}  // namespace
}  // namespace jexlet
