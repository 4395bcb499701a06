#include "plugins/SurfacePlugin/surface_registry.h"

#include <algorithm>
#include <new>

namespace jexlet::surfaces {

std::int32_t Registry::enter(std::int32_t handle, const SurfaceDispatch* dispatch) {
  if (dispatch == nullptr || !acceptsVersion(*dispatch)) return -1;
  std::size_t index;
  if (used == slots.size()) {
    const std::size_t grown = 2 * std::size_t{used} + 10;
    if (grown > 0x7FFFFFFF) return -1;
    index = used;
    slots.resize(grown, SurfaceEntry{0, nullptr});
  } else {
    const auto free = std::ranges::find(slots, nullptr, &SurfaceEntry::dispatch);
    if (free == slots.end()) return -1;
    index = static_cast<std::size_t>(free - slots.begin());
  }
  slots[index] = {handle, dispatch};
  ++used;
  return static_cast<std::int32_t>(index);
}

bool Registry::remove(std::int32_t id) {
  if (find(id) == nullptr) return false;
  slots[static_cast<std::size_t>(id)] = {0, nullptr};
  --used;
  return true;
}

const SurfaceEntry* Registry::find(std::int32_t id) const {
  if (id < 0 || static_cast<std::size_t>(id) >= slots.size()) return nullptr;
  const SurfaceEntry& entry = slots[static_cast<std::size_t>(id)];
  return entry.dispatch != nullptr ? &entry : nullptr;
}

}  // namespace jexlet::surfaces
