// Primitives 98 and 99: storing a graph of objects into a word object and loading it back.

#include "vm/interpreter/interpreter.h"
#include "vm/memory/image_segments.h"
#include "vm/primitives/primitives.h"

namespace jexlet {

void primitiveStoreImageSegment() {
  if (argumentCount != 3) return primitiveFailFor(PrimitiveFailureCode::BadArgumentCount);
  const PrimitiveFailureCode code = storeImageSegment(stackValue(2), stackValue(1), stackValue(0));
  if (code != PrimitiveFailureCode::None) return primitiveFailFor(code);
  pop(3);
}

void primitiveLoadImageSegment() {
  if (argumentCount != 2) return primitiveFailFor(PrimitiveFailureCode::BadArgumentCount);
  PrimitiveFailureCode code = PrimitiveFailureCode::None;
  const Oop roots = loadImageSegment(stackValue(1), stackValue(0), code);
  if (roots == noObject)
    return primitiveFailFor(code == PrimitiveFailureCode::None ? PrimitiveFailureCode::Generic : code);
  methodReturnValue(roots);
}

}  // namespace jexlet
