// The failure codes of the vector engine's primitives. Loading the engine answers 100 to 111 in the
// order its checks run; the others name what an adding or sweeping primitive found wrong.
#pragma once

#include <cstdint>

namespace jexlet::q2d::code {

enum : std::int32_t {
  generic = 1,
  badArgument = 3,
  wrongArgumentCount = 5,
  alreadyFailing = 100,
  engineImmediate,
  engineNotPointers,
  engineTooSmall,
  stopped,  // for lack of space, or a translucent colour while a flush is needed
  bufferImmediate,
  bufferNotWords,
  bufferTooSmall,
  badMagic,
  badSize,
  badHeaderSize,
  badAreas,  // also: not enough space for the request
  edgeObject,
  fillObject,
  spanBuffer,  // also: the two buffers of a copy are of different classes
  smallerBuffer,
  wrongState,
  invalidFill,  // also: the merged span is not the one handed out
  exchange,
  addition,
  compressedShape,
  badPoint,
  bitBlt,
  formsArray,
};
static_assert(badAreas == 111 && formsArray == 123);

}  // namespace jexlet::q2d::code
