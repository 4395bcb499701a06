#include "vm/primitives/stack_access.h"

#include <cstdio>
#include <cstring>

#include "vm/debug/debug_output.h"
#include "vm/host.h"
#include "vm/interpreter/diagnostics.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/spaces.h"

namespace jexlet {
namespace {

Oop followed(Oop oop) {
  while (isOopForwarded(oop)) oop = fetchPointerofObject(0, oop);
  return oop;
}

// The bytes of a class's name, or an empty view when it has none.
std::string_view classNameOf(Oop aClass) {
  if (isImmediate(aClass) || !isPointers(aClass) || numSlotsOf(aClass) <= classNameIndex) return {};
  const Oop name = fetchPointerofObject(classNameIndex, aClass);
  if (!isBytes(name) || isCompiledMethod(name)) return {};
  return {firstFixedField<char>(name), numBytesOf(name)};
}

Oop argumentOrNull(std::int32_t index) {
  if (index >= 0 && index < argumentCount) return stackValue(argumentCount - 1 - index);
  std::fputs("[VM]: Attempt to access method args beyond range\n", stderr);
  printCallStack();
  primitiveFail();
  return noObject;
}

}  // namespace

void* firstIndexableField(Oop oop) {
  if (isImmediate(oop)) return nullptr;
  const ObjectFormat format = formatOf(oop);
  if (format == ObjectFormat::FixedAndIndexable || format == ObjectFormat::Weak)
    return firstFixedField(oop) + instanceSizeOf(fetchClassOf(oop));
  if (format == ObjectFormat::Array ||
      (format >= ObjectFormat::DoubleLongs && format < ObjectFormat::CompiledMethod))
    return firstFixedField<void>(oop);
  return nullptr;
}

std::uint32_t sizeOfSTArrayFromCPrimitive(const void* body) {
  const Oop object{addressOf(body) - baseHeaderSize};
  if (body != nullptr && isWordsOrBytes(object)) return lengthOf(object);
  primitiveFail();
  return 0;
}

Oop superclassOf(Oop aClass) {
  const Oop superclass = fetchPointerofObject(ClassSlot::superclass, aClass);
  if (!isOopForwarded(superclass)) return superclass;
  const Oop target = followed(superclass);
  storePointerofObjectwithValue(ClassSlot::superclass, aClass, target);
  return target;
}

bool includesBehaviorThatOf(Oop aClass, Oop superclass) {
  if (superclass == nilObject()) return false;
  for (Oop each = followed(aClass); each != nilObject(); each = superclassOf(each)) {
    if (each == superclass) return true;
    if (isImmediate(each) || !isPointers(each)) return false;
  }
  return false;
}

bool isKindOfClass(Oop oop, Oop aClass) { return includesBehaviorThatOf(fetchClassOf(oop), aClass); }

bool isMemberOf(Oop oop, const char* className) {
  const std::string_view name = classNameOf(fetchClassOf(oop));
  return !name.empty() && name == className;
}

bool isKindOf(Oop oop, const char* className) {
  for (Oop each = fetchClassOf(oop); each != nilObject() && isPointers(each); each = superclassOf(each)) {
    const std::string_view name = classNameOf(each);
    if (!name.empty() && name == className) return true;
  }
  return false;
}

std::uint32_t checkedLongAt(Address address) {
  if (isInMemory(address) && isInMemory(address + wordSize - 1)) return *pointerAt<std::uint32_t>(address);
  warning("checkedLongAt bad address");
  primitiveFail();
  return 0;
}

Oop methodArg(std::int32_t index) { return argumentOrNull(index); }

Oop objectArg(std::int32_t index) {
  const Oop oop = argumentOrNull(index);
  if (oop == noObject || isNonImmediate(oop)) return oop;
  primitiveFail();
  return noObject;
}

std::int32_t integerArg(std::int32_t index) {
  const Oop oop = argumentOrNull(index);
  return oop == noObject ? 0 : checkedIntegerValueOf(oop);
}

double floatArg(std::int32_t index) {
  const Oop oop = argumentOrNull(index);
  return oop == noObject ? 0.0 : floatValueOf(oop);
}

bool externalQuickPrimitiveResponse(std::uint32_t index) {
  const Oop receiver = stackTop();
  Oop result = receiver;
  if (index == 257)
    result = trueObject();
  else if (index == 258)
    result = falseObject();
  else if (index == 259)
    result = nilObject();
  else if (index >= 260 && index <= 263)
    result = integerObjectOf(static_cast<std::int32_t>(index) - 261);
  else if (index >= 264)
    result = fetchPointerofObject(index - 264, receiver);
  popthenPush(1, result);
  return true;
}

}  // namespace jexlet
