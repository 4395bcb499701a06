// Drawing surfaces that live outside the object memory. An owner registers a surface under its own
// handle with a dispatch record of four functions and gets back a small id; a Form whose bits slot
// holds that id as a SmallInteger is then drawn into through the owner's functions. The registry
// draws nothing itself and keeps only a pointer to each dispatch record, which the owner keeps alive.
//
// Ids are dense: the lowest free slot is reused before the table grows, and it never shrinks.
#pragma once

#include <cstdint>
#include <vector>

namespace jexlet {

struct SurfaceDispatch {
  std::int32_t majorVersion;  // 1
  std::int32_t minorVersion;  // 0
  std::int32_t (*getSurfaceFormat)(std::int32_t handle, std::int32_t* width, std::int32_t* height,
                                   std::int32_t* depth, std::int32_t* isMSB);
  // Answers the first byte of the top row, whatever rectangle is named.
  std::uint8_t* (*lockSurface)(std::int32_t handle, std::int32_t* pitch, std::int32_t x, std::int32_t y,
                               std::int32_t w, std::int32_t h);
  // The rectangle is the part that changed; all zero when the pixels were only read.
  std::int32_t (*unlockSurface)(std::int32_t handle, std::int32_t x, std::int32_t y, std::int32_t w,
                                std::int32_t h);
  std::int32_t (*showSurface)(std::int32_t handle, std::int32_t x, std::int32_t y, std::int32_t w,
                              std::int32_t h);
};
static_assert(sizeof(void*) != 4 || sizeof(SurfaceDispatch) == 24);

// A free slot has a null dispatch and handle 0.
struct SurfaceEntry {
  std::int32_t handle;
  const SurfaceDispatch* dispatch;
};

namespace surfaces {

// The three module variables of the registry.
struct Registry {
  std::vector<SurfaceEntry> slots;  // its size is the number of slots
  std::uint32_t used = 0;

  // The id, or -1 for a null or refused dispatch, or when no slot can be had.
  std::int32_t enter(std::int32_t handle, const SurfaceDispatch* dispatch);
  bool remove(std::int32_t id);
  // The slot of a registered id, or null.
  const SurfaceEntry* find(std::int32_t id) const;
};

// Version 1.0 is the one in use; other minor versions of 1 are taken as compatible.
constexpr bool acceptsVersion(const SurfaceDispatch& dispatch) { return dispatch.majorVersion == 1; }

}  // namespace surfaces
}  // namespace jexlet
