// Every machine-code method and open PIC ends with a map of the points in its code that others
// must find later: object literals the collector updates, absolute references to the entry that
// compaction relocates, calls of run-time routines, send sites, and the points that correspond to
// bytecodes. The map is written backwards from the entry's last byte and ends with a 0 byte. Each
// byte advances a position that starts at the unchecked entry: 1-31 by that many bytes, 32-63 by
// 32 times the low five bits, and 64-255 by its low five bits to a point of type (byte >> 5).
//
// Walking the map in step with the bytecodes translates between machine-code and bytecode pcs:
// every bytecode that the generator table marks as mapped has exactly one bytecode or send point.
#pragma once

#include <cstdint>
#include <span>

#include "vm/jit/code_zone.h"
#include "vm/memory/oop.h"

namespace jexlet {

// A point of a map: the end of an instruction, annotated with a type.
struct MapPoint {
  std::uint32_t type;
  Address address;
};

// Writes the map of points (in address order, the first counted from start) downwards from lastByte;
// with lastByte 0 only counts. Answers the bytes, the final 0 included.
std::uint32_t writeMapOfPoints(std::span<const MapPoint> points, Address start, Address lastByte);
// The same for the annotations of the compilation.
std::uint32_t generateMapAtstart(Address lastByte, Address start);

// Calls function(type, address, argument) for every point of the map of a method or open PIC
// until it answers non-zero, and answers that; 0 otherwise.
using MapFunction = std::uint32_t (*)(std::uint32_t type, Address address, std::uint32_t argument);
std::uint32_t mapForperformUntilarg(KezMethod* km, MapFunction function, std::uint32_t argument);

// The bytecode pc of a machine-code pc in a method or block (a KezMethod or a KezBlockHeader
// address), or 0.
std::uint32_t bytecodePCForstartBcpcin(Address mcpc, std::uint32_t startBcpc, Address methodOrBlock);
// The machine-code address of a backward branch's point, or 0.
Address mcPCForBackwardBranchstartBcpcin(std::uint32_t bcpc, std::uint32_t startBcpc, Address methodOrBlock);
// The method itself when startBcpc is its start pc, else the KezBlockHeader of the block starting
// there, else 0.
Address findMethodForStartBcpcinHomeMethod(std::uint32_t startBcpc, KezMethod* home);

}  // namespace jexlet
