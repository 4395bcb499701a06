// A full collection marks from the roots, sweeps old space into address-ordered free chunks and
// compacts it by moving objects downwards into those chunks; every reference to a moved object is
// then followed. Like a scavenge it is bracketed by the actions every collection needs, and it may
// give whole empty segments back to the system afterwards.
#pragma once

#include <cstdint>

#include "vm/memory/collector_hooks.h"

namespace jexlet {

inline GCMode gcMode;
inline std::uint32_t numCompactionPasses = 2;
inline std::uint32_t statFullGCs;
inline std::uint64_t statFullGCUsecs;
inline std::uint32_t statCompactPassCount;
inline std::uint32_t statCoalesces;
inline std::uint32_t statMarkCount;
inline std::uint64_t heapSizeAtPreviousGC;

void preGCAction(GCMode mode);
void postGCAction(GCMode mode);

// Answers the size of the largest chunk in the free tree, 0 when it is empty.
std::uint64_t fullGC();
[[noreturn]] void incrementalGC();

// The phases, in order.
void markObjects();
void freeUnmarkedObjectsAndSortAndCoalesceFreeSpaceForPigCompact();
void compact();

// Marks what the roots reach, and nothing else: no ephemeron fires, no stack page or machine code
// is freed, the class table and weak slots stay as they are.
void markObjectsOnly();

// The last step of marking: weak slots whose referents are unmarked become nil.
void nilUnmarkedWeaklingSlots();

// Marks an object and everything it reaches that is not marked yet; the JIT's marking calls it.
void markAndTrace(Oop oop);

// For a debugger between the sweep and the end of compaction, when the free chunks are kept in address
// order: whether a walk of old space from each chunk meets the next one. Outside a collection there
// is no such list and the answer is true.
bool checkTraversableSortedFreeList();

// Old space less its free space.
std::uint64_t bytesInUse();

}  // namespace jexlet
