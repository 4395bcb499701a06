// The sweep's state machine: the steps of one scan line, the passes that run them, and the
// entry points for an image that drives the steps itself.

#include "plugins/Q2DPlugin/engine.h"

namespace jexlet::q2d {

namespace e = edge;

bool Engine::endOfSweep() const {
  return (w[word::getStart] >= w[word::getUsed] && w[word::aetUsed] == 0) ||
         s32(w[word::currentY]) >= s32(w[word::fillMaxY]);
}

// The fill step: fills the scan line; answers whether an external fill is waiting.
bool Engine::fillLine(const Surroundings& around) {
  if (w[word::clearSpanBuffer] && (w[word::currentY] & w[word::aaScanMask]) == 0)
    clearSpanBuffer(around.spanBuffer);
  w[word::clearSpanBuffer] = 0;
  if (findNextExternalFillFromAET(around)) {
    setState(waitingForFill);
    stop(externalFill);
    return true;
  }
  if (engineStopped) return false;
  w[word::bufferTop] = w[word::size];
  w[word::lastSpanRight] = 0;
  setState(lineReady);
  return false;
}

void Engine::initializeProcessing(std::span<std::uint32_t> spanBuffer) {
  if (!setUpGET()) return;
  if (w[word::getUsed] != 0) {
    w[word::spanStart] = 0;
    w[word::spanEnd] = u32((std::int64_t{s32(w[word::spanSize])} << w[word::aaShift]) - 1);
    Surroundings around{spanBuffer, {}};
    clearSpanBuffer(around.spanBuffer);
  }
  setState(addingFromGET);
}

// Counts the time of one step of the sweep while timing is on.
class Engine::StepTimer {
 public:
  StepTimer(Engine& engine, Timed pair)
      : engine{engine}, pair{pair}, start{engine.stepClock ? engine.stepClock() : 0} {}
  ~StepTimer() {
    if (engine.stepClock) engine.countTime(pair, start, engine.stepClock());
  }

 private:
  Engine& engine;
  Timed pair;
  std::uint32_t start;
};

// The GET step: moves the edges that start on this scan line into the AET; answers whether an
// external edge waits for its first step by the image.
bool Engine::globalEdgeStep() {
  if (moveEdgesFromGETToAET()) return true;
  if (engineStopped) return false;
  w[word::aetStart] = 0;
  w[word::bufferTop] = w[word::size];
  w[word::clearSpanBuffer] = 1;
  setState(fillingLine);
  return false;
}

// The display step: the last sub-line of a pixel row shows the row, and the sweep may end there. A
// row that cannot be shown stops the sweep in the state it was in.
void Engine::displayStep(const Surroundings& around) {
  if ((w[word::currentY] & w[word::aaScanMask]) == w[word::aaScanMask]) {
    if (!displaySpanBufferAt(around)) {
      showRefused = engineStopped = true;
      return;
    }
    if (endOfSweep()) return setState(finished);
  }
  w[word::aetStart] = 0;
  ++w[word::currentY];
  setState(steppingAET);
}

// The AET step: steps the active edges to the next scan line; answers whether an external edge
// waits to be stepped by the image.
bool Engine::activeEdgeStep() {
  if (stepAET()) return true;
  if (!engineStopped) setState(addingFromGET);
  return false;
}

void Engine::renderScanline(const Surroundings& around) {
  if (state() == setUp) {
    initializeProcessing(around.spanBuffer);
    if (engineStopped) return;
  }
  if (state() == addingFromGET) {
    const StepTimer timer{*this, Timed::globalEdges};
    if (globalEdgeStep()) {
      setState(waitingForEdge);
      return stop(firstStepOfExternalEdge);
    }
    if (engineStopped) return;
  }
  if (state() == fillingLine) {
    const StepTimer timer{*this, Timed::fill};
    if (fillLine(around) || engineStopped) return;
  }
  if (state() == lineReady) {
    const StepTimer timer{*this, Timed::display};
    displayStep(around);
    if (state() == finished || engineStopped) return;
  }
  if (state() == steppingAET) {
    const StepTimer timer{*this, Timed::activeEdges};
    if (activeEdgeStep()) {
      setState(waitingForChange);
      return stop(stepOfExternalEdge);
    }
  }
}

void Engine::renderImage(const Surroundings& around) {
  while (!engineStopped && state() != finished) {
    const std::uint32_t before = state();
    if (before == waitingForEdge || before == waitingForFill || before == waitingForChange) return;
    renderScanline(around);
  }
}

bool Engine::nextGlobalEdgeEntry(std::uint32_t& edge) {
  if (globalEdgeStep()) {
    edge = getEntry(w[word::getStart]);
    ++w[word::getStart];
    w[word::lastExportedEdge] = edge;
    setState(waitingForEdge);
    return false;
  }
  return !engineStopped;
}

void Engine::addActiveEdgeEntry(const std::int32_t (&stepped)[4]) {
  const std::uint32_t edge = w[word::lastExportedEdge];
  for (std::uint32_t i = 0; i < 4; ++i) objectWord(edge, e::x + i) = u32(stepped[i]);
  if (!needAvailableSpace(1)) return;
  if (s32(objectWord(edge, e::lines)) > 0 && !insertAET(edge)) return;
  setState(addingFromGET);
}

bool Engine::nextFillEntry(const Surroundings& around) {
  const bool external = fillLine(around);
  if (external) {
    engineStopped = false;
    w[word::stopReason] = notStopped;
  }
  return !external;
}

void Engine::mergeFill(std::span<const std::uint32_t> pixels, std::span<std::uint32_t> spanBuffer) {
  const std::int32_t left = s32(w[word::lastExportedLeftX]), right = s32(w[word::lastExportedRightX]);
  const std::uint32_t shift = w[word::aaShift], mask = w[word::aaColorMask],
                      colorShift = w[word::aaColorShift];
  for (std::int32_t x = left; x < right; ++x) {
    const std::uint32_t p = pixels[std::size_t(x - left)];
    if (w[word::aaLevel] == 1)
      spanBuffer[std::size_t(x)] = p;
    else
      spanBuffer[u32(x) >> shift] += (p & mask) >> colorShift;
  }
  w[word::spanEnd] = u32(std::max(s32(w[word::spanEnd]), right));
  w[word::lastSpanRight] = u32(std::max(s32(w[word::lastSpanRight]), right));
  w[word::resumeGap] = 1;
  setState(fillingLine);
}

void Engine::displaySpanBuffer(const Surroundings& around) { displayStep(around); }

bool Engine::nextActiveEdgeEntry(std::uint32_t& edge) {
  if (state() == finished) return true;
  if (activeEdgeStep()) {
    edge = aetEntry(w[word::aetStart]);
    w[word::lastExportedEdge] = edge;
    setState(waitingForChange);
    return false;
  }
  return !engineStopped;
}

void Engine::changedActiveEdgeEntry(const std::int32_t (&stepped)[4]) {
  const std::uint32_t edge = w[word::lastExportedEdge];
  for (std::uint32_t i = 0; i < 4; ++i) objectWord(edge, e::x + i) = u32(stepped[i]);
  if (s32(objectWord(edge, e::lines)) > 0) {
    resortAETEntry(w[word::aetStart]);
    ++w[word::aetStart];
  } else {
    removeAETEntry(w[word::aetStart]);
  }
  setState(steppingAET);
}

}  // namespace jexlet::q2d
