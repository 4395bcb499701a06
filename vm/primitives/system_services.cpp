#include "vm/primitives/system_services.h"

#include <cstdlib>
#include <cstring>

#include "vm/host.h"
#include "vm/primitives/module_loader.h"
#include "vm/primitives/stack_access.h"

namespace jexlet {
namespace {

template <class Function, class... Arguments>
std::int32_t callBitBlt(const char* name, Arguments... arguments) {
  const auto function = reinterpret_cast<Function*>(ioLoadFunctionFrom(name, "BitBltPlugin"));
  if (function) return function(arguments...);
  primitiveFail();
  return 0;
}

}  // namespace

std::int32_t ioFilenamefromStringofLengthresolveAliases(char* buffer, const char* name, std::int32_t length,
                                                        std::int32_t) {
  const std::size_t bytes = length > 0 ? static_cast<std::size_t>(length) : 0;
  std::memcpy(buffer, name, bytes);
  buffer[bytes] = '\0';
  return 1;
}

std::int32_t getThisSessionID() {
  std::int32_t session = __atomic_load_n(&globalSessionID, __ATOMIC_ACQUIRE);
  if (session != 0) return session;
  const std::uint64_t seed = ioUTCMicrosecondsNow() ^ ioHighResClock();
  const std::int32_t chosen = static_cast<std::int32_t>(seed ^ seed >> 32) | 1;
  // Module threads may ask too; the first choice stands.
  __atomic_compare_exchange_n(&globalSessionID, &session, chosen, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  return session == 0 ? chosen : session;
}

char* cStringOrNullFor(Oop oop) {
  if (oop == nilObject()) return nullptr;
  if (!hasClassIndex(oop, ClassIndex::ByteString)) {
    if (!failed()) primitiveFailFor(PrimitiveFailureCode::BadArgument);
    return nullptr;
  }
  const std::uint32_t length = numBytesOf(oop);
  if (length == 0) return nullptr;
  auto* copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy) {
    primitiveFailFor(PrimitiveFailureCode::NoNativeMemory);
    return nullptr;
  }
  std::memcpy(copy, firstFixedField<char>(oop), length);
  copy[length] = '\0';
  return copy;
}

std::int32_t loadBitBltFrom(Oop bitBlt) {
  return callBitBlt<std::int32_t(std::uint32_t)>("loadBitBltFrom", bits(bitBlt));
}
std::int32_t copyBits() { return callBitBlt<std::int32_t()>("copyBits"); }
std::int32_t copyBitsFromtoat(std::int32_t startX, std::int32_t stopX, std::int32_t y) {
  return callBitBlt<std::int32_t(std::int32_t, std::int32_t, std::int32_t)>("copyBitsFromtoat", startX, stopX,
                                                                            y);
}

}  // namespace jexlet
