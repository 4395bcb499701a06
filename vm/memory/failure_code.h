// Why an operation failed. The object memory answers these, a failing primitive leaves one, and the
// image names them through its error table. Modules may use codes of their own above 100.
#pragma once

#include <cstdint>

namespace jexlet {

enum class PrimitiveFailureCode : std::int32_t {
  None = 0,
  Generic = 1,
  BadReceiver = 2,
  BadArgument = 3,
  BadIndex = 4,
  BadArgumentCount = 5,
  UnsuitableObject = 6,
  Unsupported = 7,
  NoObjectMemory = 9,
  NoNativeMemory = 10,
  NotFound = 11,
  BadMethod = 12,
  EmptyTableEntry = 13,
  LimitExceeded = 15,
  ObjectPinned = 16,
  WroteBeyondObject = 17,
};

}  // namespace jexlet
