// Machine code lives in no module of the process, so a backtrace asks the code zone itself for a
// name: a run-time routine by its name, a method or PIC by its selector.
#pragma once

#include <cstdint>
#include <string>

namespace jexlet {

struct CodeZoneName {
  std::string symbol;  // empty when nothing there has a name
  std::uint32_t offset = 0;
};

// [start, end): from the first run-time routine up to the heap, which lies right above the zone.
std::uint32_t codeZoneStart();
std::uint32_t codeZoneEnd();
// A name for an address inside that range, the offset counted from the routine, the entry or the zone.
CodeZoneName nameInCodeZone(std::uint32_t address);

}  // namespace jexlet
