// A strict check of the whole heap, written apart from the collectors so that it shares none of
// their mistakes. It walks every space, and reports each broken invariant on standard output:
//
//   - new space and every segment are exactly filled by objects and free chunks, each segment ends
//     in its bridge, and the bridges span the gaps between segments;
//   - every pointer slot holds an immediate or the address of an object's header;
//   - every old object that refers to a young one is remembered, the set holds each member once,
//     and only its members have the remembered bit;
//   - the free lists and the tree hold exactly the free chunks of old space, each where its size
//     belongs, and their sizes add up to totalFreeOldSpace;
//   - every class in the class table is found at its hash, and every object's class index names one;
//   - between collections, only bridges are marked.
#pragma once

#include <cstdint>

namespace jexlet {

struct HeapVerification {
  // After a full collection no object may hold a forwarder.
  bool forwardersAllowed = true;
};

// The number of faults found; 0 for a sound heap.
std::uint32_t verifyHeap(HeapVerification options = {});

}  // namespace jexlet
