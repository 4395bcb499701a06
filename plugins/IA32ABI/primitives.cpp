// IA32ABI: typed access to foreign data, native memory and libraries for the image's foreign-function
// interface. A foreign-data object is a byte object whose body word 0 is a signed size and word 1
// the data or its address; plugins/IA32ABI/foreign_data.h says where the data lies.

#include <cstdlib>
#include <cstring>
#include <limits>

#include "plugins/IA32ABI/callout.h"
#include "plugins/IA32ABI/foreign_data.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace foreigndata;
using enum PrimitiveFailureCode;

constexpr std::uint32_t headerBytes = 8;

// Every primitive checks its argument count first.
bool takes(std::int32_t count) {
  if (argumentCount == count) return true;
  primitiveFailFor(BadArgumentCount);
  return false;
}

bool holdsItsWords(Oop oop) {
  return isWordsOrBytes(oop) && !isCompiledMethod(oop) && numBytesOf(oop) >= headerBytes;
}

std::int32_t& sizeWord(Oop oop) { return firstFixedField<std::int32_t>(oop)[0]; }
std::uint32_t& addressWord(Oop oop) { return firstFixedField<std::uint32_t>(oop)[1]; }

Extent extentOf(Oop oop) {
  const std::int32_t size = sizeWord(oop);
  if (size > 0) {
    const std::uint64_t inlineBytes = numBytesOf(oop) - wordSize;
    return {reinterpret_cast<std::uint8_t*>(&addressWord(oop)), std::min<std::uint64_t>(size, inlineBytes)};
  }
  return {pointerAt<std::uint8_t>(addressWord(oop)),
          static_cast<std::uint64_t>(-static_cast<std::int64_t>(size))};
}

// The checks every typed access makes, in their order; null after a failure.
std::uint8_t* checkedField(Oop receiver, std::uint64_t index, std::uint32_t width) {
  if (failed() || isImmediate(receiver)) return primitiveFailFor(BadArgument), nullptr;
  if (!holdsItsWords(receiver)) return primitiveFailFor(BadReceiver), nullptr;
  const Extent data = extentOf(receiver);
  const auto field = fieldAt(data, index, width);
  if (!field) return primitiveFailFor(BadIndex), nullptr;
  if (!data.start) return primitiveFailFor(BadReceiver), nullptr;
  return *field;
}

template <class T>
Oop boxed(T value) {
  if constexpr (std::is_floating_point_v<T>)
    return floatObjectOf(value);
  else if constexpr (std::is_signed_v<T>)
    return signed64BitIntegerFor(value);
  else
    return positive64BitIntegerFor(value);
}

// A value for a field of type T, or nothing when it does not fit.
template <class T>
std::optional<T> unboxed(Oop oop) {
  if constexpr (std::is_floating_point_v<T>) {
    if (isIntegerObject(oop)) return static_cast<T>(integerValueOf(oop));
    if (isFloatObject(oop)) return static_cast<T>(unboxFloat(oop));
    return {};
  } else {
    const PrimitiveFailureCode before = primFailCode;
    primFailCode = None;
    const auto value = std::is_signed_v<T> ? static_cast<std::int64_t>(signed64BitValueOf(oop))
                                           : static_cast<std::int64_t>(positive64BitValueOf(oop));
    const bool refused = failed();
    primFailCode = before;
    if (refused) return {};
    if constexpr (sizeof(T) < 8) {
      if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          value > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return {};
    }
    return static_cast<T>(value);
  }
}

template <class T>
void primAt() {
  if (!takes(1)) return;
  const std::uint32_t index = stackPositiveMachineIntegerValue(0);
  if (failed()) return primitiveFailFor(BadArgument);
  std::uint8_t* field = checkedField(stackValue(1), index, sizeof(T));
  if (!field) return;
  T value;
  std::memcpy(&value, field, sizeof value);
  methodReturnValue(boxed(value));
}

template <class T>
void primAtPut() {
  if (!takes(2)) return;
  const std::uint32_t index = stackPositiveMachineIntegerValue(1);
  const auto value = unboxed<T>(stackValue(0));
  if (failed() || !value) return primitiveFailFor(BadArgument);
  std::uint8_t* field = checkedField(stackValue(2), index, sizeof(T));
  if (!field) return;
  std::memcpy(field, &*value, sizeof(T));
  methodReturnValue(stackValue(0));
}

void primSizeField() {
  if (!takes(0)) return;
  const Oop receiver = stackTop();
  if (!holdsItsWords(receiver)) return primitiveFailFor(BadReceiver);
  methodReturnValue(signed32BitIntegerFor(sizeWord(receiver)));
}

void primSizeFieldPut() {
  if (!takes(1)) return;
  const Oop receiver = stackValue(1);
  const std::int32_t size = signed32BitValueOf(stackTop());
  if (failed()) return primitiveFailFor(BadArgument);
  if (!holdsItsWords(receiver)) return primitiveFailFor(BadReceiver);
  sizeWord(receiver) = size;
  methodReturnValue(stackTop());
}

void primAddressField() {
  if (!takes(0)) return;
  const Oop receiver = stackTop();
  if (!holdsItsWords(receiver)) return primitiveFailFor(BadReceiver);
  methodReturnValue(positive32BitIntegerFor(addressWord(receiver)));
}

void primAddressFieldPut() {
  if (!takes(1)) return;
  const Oop receiver = stackValue(1);
  const std::uint32_t address = positive32BitValueOf(stackTop());
  if (failed()) return primitiveFailFor(BadArgument);
  if (!holdsItsWords(receiver)) return primitiveFailFor(BadReceiver);
  addressWord(receiver) = address;
  methodReturnValue(stackTop());
}

void primStrlenFromStartIndex() {
  if (!takes(1)) return;
  const std::uint32_t index = stackPositiveMachineIntegerValue(0);
  if (failed()) return primitiveFailFor(BadArgument);
  std::uint8_t* start = checkedField(stackValue(1), index, 1);
  if (!start) return;
  const Extent data = extentOf(stackValue(1));
  const std::uint64_t limit = data.bytes == 0 ? UINT64_MAX : data.bytes - index + 1;
  std::uint64_t length = 0;
  while (length < limit && start[length] != 0) ++length;
  methodReturnValue(positive64BitIntegerFor(length));
}

void primStrlenThroughPointerAtIndex() {
  if (!takes(1)) return;
  const std::uint32_t index = stackPositiveMachineIntegerValue(0);
  if (failed()) return primitiveFailFor(BadArgument);
  std::uint8_t* field = checkedField(stackValue(1), index, wordSize);
  if (!field) return;
  std::uint32_t address;
  std::memcpy(&address, field, sizeof address);
  if (address == 0) return primitiveFailFor(BadReceiver);
  methodReturnValue(positive32BitIntegerFor(std::strlen(pointerAt<char>(address))));
}

template <bool zeroed>
void primAllocate() {
  if (!takes(1)) return;
  const Oop size = stackTop();
  if (!isIntegerObject(size) || integerValueOf(size) <= 0) return primitiveFailFor(BadArgument);
  void* memory = zeroed ? std::calloc(1, integerValueOf(size)) : std::malloc(integerValueOf(size));
  if (!memory) return primitiveFailFor(NoNativeMemory);
  methodReturnValue(positive32BitIntegerFor(addressOf(memory)));
}

void primFree() {
  if (!takes(1)) return;
  const std::uint32_t address = positive32BitValueOf(stackTop());
  if (failed()) return primitiveFailFor(BadArgument);
  if (address == 0 || isInMemory(address)) return primitiveFailFor(UnsuitableObject);
  std::free(pointerAt<void>(address));
  pop(1);
}

void primBoxedFree() {
  if (!takes(0)) return;
  const Oop receiver = stackTop();
  if (!holdsItsWords(receiver)) return primitiveFailFor(BadReceiver);
  const std::uint32_t address = addressWord(receiver);
  if (sizeWord(receiver) >= 0 || address == 0 || isInMemory(address))
    return primitiveFailFor(UnsuitableObject);
  std::free(pointerAt<void>(address));
  sizeWord(receiver) = 0;
  addressWord(receiver) = 0;
}

void primLoadLibrary() {
  if (!takes(1)) return;
  const Oop name = stackTop();
  if (!Operand{name}.isBytes()) return primitiveFailFor(BadArgument);
  const LibraryHandle library = ioLoadModuleOfLength(firstFixedField<char>(name), numBytesOf(name));
  if (!library) return primitiveFailFor(NotFound);
  methodReturnValue(positive32BitIntegerFor(addressOf(library)));
}

void primInLibraryFindSymbol() {
  if (!takes(1)) return;
  const Oop receiver = stackValue(1), name = stackTop();
  if (!isUlvex(receiver) || !holdsItsWords(receiver) || !Operand{name}.isBytes())
    return primitiveFailFor(BadArgument);
  void* symbol = ioLoadSymbolOfLengthFromModule(firstFixedField<char>(name), numBytesOf(name),
                                                pointerAt<void>(addressWord(receiver)));
  if (!symbol) return primitiveFailFor(NotFound);
  methodReturnValue(positive32BitIntegerFor(addressOf(symbol)));
}

// Source and destination of primUlvexReplace: a start and an extent (0: unknown).
std::optional<Extent> replaceExtentOf(Oop oop, bool source) {
  if (source && (isIntegerObject(oop) ? integerValueOf(oop) > 0
                                      : hasClassIndex(oop, ClassIndex::LargePositiveInteger))) {
    const std::uint32_t address = positive32BitValueOf(oop);
    if (failed()) return {};
    return Extent{pointerAt<std::uint8_t>(address), 0};
  }
  if (isUlvex(oop) && holdsItsWords(oop)) return extentOf(oop);
  if (isWordsOrBytes(oop) && !isCompiledMethod(oop))
    return Extent{firstFixedField<std::uint8_t>(oop), numBytesOf(oop)};
  return {};
}

void primUlvexReplace() {
  if (!takes(4)) return;
  const Oop receiver = stackValue(4), start = stackValue(3), stop = stackValue(2), source = stackValue(1),
            sourceStart = stackValue(0);
  if (!isWordsOrBytes(receiver) || isCompiledMethod(receiver) || !isIntegerObject(start) ||
      !isIntegerObject(stop) || !isIntegerObject(sourceStart))
    return primitiveFailFor(BadArgument);
  const auto to = replaceExtentOf(receiver, false);
  const auto from = replaceExtentOf(source, true);
  if (!to || !from) return primitiveFailFor(BadArgument);
  const std::int64_t a = integerValueOf(start), b = integerValueOf(stop), c = integerValueOf(sourceStart);
  const std::int64_t count = b - a + 1;
  if (a < 1 || count < 0 || (to->bytes != 0 && b > static_cast<std::int64_t>(to->bytes)))
    return primitiveFailFor(BadIndex);
  if (c < 1 || (from->bytes != 0 && c + count - 1 > static_cast<std::int64_t>(from->bytes)))
    return primitiveFailFor(BadIndex);
  if (count > 0 && (!to->start || !from->start)) return primitiveFailFor(BadReceiver);
  if (count > 0) std::memmove(to->start + a - 1, from->start + c - 1, count);
  pop(4);
}

}  // namespace

// The call-out module was written for proxies from minor version 12 on.
extern const ExportTable IA32ABI_exports = builtinModule<"IA32ABI", " 11 November 2014 (i)", 12>({
    exportPrimitive("primUnsignedByteAt", primAt<std::uint8_t>),
    exportPrimitive("primUnsignedByteAtPut", primAtPut<std::uint8_t>),
    exportPrimitive("primSignedByteAt", primAt<std::int8_t>),
    exportPrimitive("primSignedByteAtPut", primAtPut<std::int8_t>),
    exportPrimitive("primUnsignedShortAt", primAt<std::uint16_t>),
    exportPrimitive("primUnsignedShortAtPut", primAtPut<std::uint16_t>),
    exportPrimitive("primSignedShortAt", primAt<std::int16_t>),
    exportPrimitive("primSignedShortAtPut", primAtPut<std::int16_t>),
    exportPrimitive("primUnsignedLongAt", primAt<std::uint32_t>),
    exportPrimitive("primUnsignedLongAtPut", primAtPut<std::uint32_t>),
    exportPrimitive("primSignedLongAt", primAt<std::int32_t>),
    exportPrimitive("primSignedLongAtPut", primAtPut<std::int32_t>),
    exportPrimitive("primUnsignedLongLongAt", primAt<std::uint64_t>),
    exportPrimitive("primUnsignedLongLongAtPut", primAtPut<std::uint64_t>),
    exportPrimitive("primSignedLongLongAt", primAt<std::int64_t>),
    exportPrimitive("primSignedLongLongAtPut", primAtPut<std::int64_t>),
    exportPrimitive("primFloatAt", primAt<float>),
    exportPrimitive("primFloatAtPut", primAtPut<float>),
    exportPrimitive("primDoubleAt", primAt<double>),
    exportPrimitive("primDoubleAtPut", primAtPut<double>),
    exportPrimitive("primSizeField", primSizeField),
    exportPrimitive("primSizeFieldPut", primSizeFieldPut),
    exportPrimitive("primAddressField", primAddressField),
    exportPrimitive("primAddressFieldPut", primAddressFieldPut),
    exportPrimitive("primStrlenFromStartIndex", primStrlenFromStartIndex),
    exportPrimitive("primStrlenThroughPointerAtIndex", primStrlenThroughPointerAtIndex),
    exportPrimitive("primMalloc", primAllocate<false>),
    exportPrimitive("primCalloc", primAllocate<true>),
    exportPrimitive("primFree", primFree),
    exportPrimitive("primBoxedFree", primBoxedFree),
    exportPrimitive("primLoadLibrary", primLoadLibrary),
    exportPrimitive("primInLibraryFindSymbol", primInLibraryFindSymbol),
    exportPrimitive("primUlvexReplace", primUlvexReplace),
    exportPrimitive("primCallOutIntegralReturn", ffi::primCallOut<ffi::ResultKind::Integral>),
    exportPrimitive("primCallOutFloatReturn", ffi::primCallOut<ffi::ResultKind::Float>),
    exportPrimitive("primCallOutDoubleReturn", ffi::primCallOut<ffi::ResultKind::Double>),
    exportPrimitive("primVarArgsCallOutIntegralReturn", ffi::primVarArgsCallOut<ffi::ResultKind::Integral>,
                    2),
    exportPrimitive("primVarArgsCallOutFloatReturn", ffi::primVarArgsCallOut<ffi::ResultKind::Float>, 1),
    exportPrimitive("primVarArgsCallOutDoubleReturn", ffi::primVarArgsCallOut<ffi::ResultKind::Double>, 1),
    exportPrimitive("primReturnFromContextThrough", ffi::primReturnFromContextThrough),
    exportPrimitive("primReturnAsFromContextThrough", ffi::primReturnAsFromContextThrough),
    exportPrimitive("primThunkEntryAddress", ffi::primThunkEntryAddress),
    exportPrimitive("primAllocateExecutablePage", ffi::primAllocateExecutablePage),
    exportPrimitive("primInIOProcessEventsFlagAddress", ffi::primInIOProcessEventsFlagAddress),
    exportFunction(
        "isUlvex", +[](Oop oop) -> std::int32_t { return isUlvex(oop) ? 1 : 0; }),
});

}  // namespace jexlet
