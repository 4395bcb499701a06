#include <objbase.h>

#include <cstring>

#include "plugins/UUIDPlugin/uuid.h"

namespace jexlet::uuid {

static_assert(sizeof(GUID) == 16);

bool makeUUID(std::span<std::byte, 16> bytes) {
  GUID guid;
  if (CoCreateGuid(&guid) != S_OK) return false;
  std::memcpy(bytes.data(), &guid, sizeof guid);
  return true;
}

}  // namespace jexlet::uuid
