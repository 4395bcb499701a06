#include "vm/interpreter/primitive_calls.h"
namespace jexlet {
void primitiveClosureValue() { primitiveFail(); }
}  // namespace jexlet
