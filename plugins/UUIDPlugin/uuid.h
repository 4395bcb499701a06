// Globally unique identifiers, in the system's own layout: a 32-bit field and two 16-bit fields, all
// little-endian, then 8 bytes.
#pragma once

#include <cstddef>
#include <span>

namespace jexlet::uuid {

// False, with the bytes unchanged, when the system cannot make one.
bool makeUUID(std::span<std::byte, 16> bytes);

}  // namespace jexlet::uuid
