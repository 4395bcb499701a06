// One walk over a freshly read heap: byte order, float word order, and the relocation of every
// pointer, each checked before it is trusted. The walk reads only inside [start, end) and answers
// false at the first object that runs past the data, method that is not one, or pointer that lies
// in no segment.
#pragma once

#include <span>

#include "vm/memory/object.h"

namespace jexlet {

// Where a segment lay in the writer's memory and where its bytes are now.
struct LoadedSegment {
  Address oldStart;
  Address newStart;
  std::uint32_t size;
};

struct HeapFixes {
  bool swapped = false;          // every word was byte-reversed first; byte data is put back
  bool floatsBigEndian = false;  // boxed floats have their two words exchanged
  bool relocate = false;         // pointers move to the segments' new places
};

bool fixLoadedHeap(Address start, Address end, std::span<const LoadedSegment> segments, HeapFixes fixes);

// A pointer of the writer's memory at its new place, or noObject when it lies in no segment.
Oop relocatedPointer(std::uint32_t old, std::span<const LoadedSegment> segments, Address end);

}  // namespace jexlet
