// An open file as the image holds it: this record is the whole body of a 24-byte ByteArray. The image
// may copy, keep or forge the bytes, so the layer trusts a record only when it carries this run's
// stamp and a handle that the layer itself opened and has not closed. The system gives a closed
// handle's value out again, so the record also names which opening of the handle it stands for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jexlet {

struct JXFile {
  std::int32_t sessionID;  // 0 after a close or a failed open
  std::uint32_t handle;    // 0 after a close
  std::uint32_t opening;   // never the same twice in a run
  std::uint32_t reserved;
  std::uint8_t writable;
  std::uint8_t reservedFlag;
  std::uint8_t unused;
  std::uint8_t isConsole;
  std::uint8_t padding[4];
};
static_assert(sizeof(JXFile) == 24);
static_assert(offsetof(JXFile, handle) == 4 && offsetof(JXFile, opening) == 8 &&
              offsetof(JXFile, writable) == 16 && offsetof(JXFile, isConsole) == 19);

}  // namespace jexlet
