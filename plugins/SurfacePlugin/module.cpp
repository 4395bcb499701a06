// SurfacePlugin: the registry of external drawing surfaces. It has no primitives; BitBlt, the display
// update and the 3-D module find its entries by name and call them directly.

#include "plugins/support/module.h"
#include "plugins/SurfacePlugin/surface_registry.h"

namespace jexlet {
namespace {

using surfaces::Registry;

Registry registry;

// The entry of a usable id whose dispatch has the function; otherwise the primitive fails.
template <auto SurfaceDispatch::*function>
const SurfaceEntry* usable(std::int32_t id) {
  const SurfaceEntry* entry = registry.find(id);
  if (entry != nullptr && entry->dispatch->*function != nullptr) return entry;
  primitiveFail();
  return nullptr;
}

std::int32_t ioRegisterSurface(std::int32_t handle, const SurfaceDispatch* dispatch,
                               std::int32_t* surfaceID) {
  const std::int32_t id = registry.enter(handle, dispatch);
  if (id < 0) return 0;
  *surfaceID = id;
  return 1;
}

std::int32_t ioUnregisterSurface(std::int32_t surfaceID) { return registry.remove(surfaceID); }

std::int32_t ioFindSurface(std::int32_t surfaceID, const SurfaceDispatch* dispatch, std::int32_t* handle) {
  const SurfaceEntry* entry = registry.find(surfaceID);
  if (entry == nullptr || (dispatch != nullptr && entry->dispatch != dispatch)) return 0;
  *handle = entry->handle;
  return 1;
}

std::int32_t ioGetSurfaceFormat(std::int32_t surfaceID, std::int32_t* width, std::int32_t* height,
                                std::int32_t* depth, std::int32_t* isMSB) {
  const SurfaceEntry* entry = usable<&SurfaceDispatch::getSurfaceFormat>(surfaceID);
  return entry ? entry->dispatch->getSurfaceFormat(entry->handle, width, height, depth, isMSB) : 0;
}

std::uint8_t* ioLockSurface(std::int32_t surfaceID, std::int32_t* pitch, std::int32_t x, std::int32_t y,
                            std::int32_t w, std::int32_t h) {
  const SurfaceEntry* entry = usable<&SurfaceDispatch::lockSurface>(surfaceID);
  return entry ? entry->dispatch->lockSurface(entry->handle, pitch, x, y, w, h) : nullptr;
}

std::int32_t ioUnlockSurface(std::int32_t surfaceID, std::int32_t x, std::int32_t y, std::int32_t w,
                             std::int32_t h) {
  const SurfaceEntry* entry = usable<&SurfaceDispatch::unlockSurface>(surfaceID);
  return entry ? entry->dispatch->unlockSurface(entry->handle, x, y, w, h) : 0;
}

std::int32_t ioShowSurface(std::int32_t surfaceID, std::int32_t x, std::int32_t y, std::int32_t w,
                           std::int32_t h) {
  const SurfaceEntry* entry = usable<&SurfaceDispatch::showSurface>(surfaceID);
  return entry ? entry->dispatch->showSurface(entry->handle, x, y, w, h) : 0;
}

// A registry that still holds surfaces is left alone: a module that was never told of the shutdown
// may still use them.
std::int32_t initialiseModule() {
  if (registry.used == 0) registry = Registry{};
  return 1;
}

std::int32_t shutdownModule() {
  if (registry.used != 0) return 0;
  registry = Registry{};
  return 1;
}

}  // namespace

extern const ExportTable SurfacePlugin_exports = builtinModule<"SurfacePlugin", " Nov 11 2014 (i)">({
    exportFunction("initialiseModule", initialiseModule),
    exportFunction("shutdownModule", shutdownModule),
    exportFunction("ioRegisterSurface", ioRegisterSurface),
    exportFunction("ioUnregisterSurface", ioUnregisterSurface),
    exportFunction("ioFindSurface", ioFindSurface),
    exportFunction("ioGetSurfaceFormat", ioGetSurfaceFormat),
    exportFunction("ioLockSurface", ioLockSurface),
    exportFunction("ioUnlockSurface", ioUnlockSurface),
    exportFunction("ioShowSurface", ioShowSurface),
});

}  // namespace jexlet
