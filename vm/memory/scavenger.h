// Young objects are collected by copying: the live objects of eden and past space are copied into
// future space, or tenured into old space, and the survivor spaces then swap. Old objects that refer
// to young ones are found through the remembered set. A young object reachable only through weak
// slots dies; an ephemeron whose key nothing else reaches is queued, once, and its key kept.
#pragma once

#include <cstdint>

#include "vm/memory/object.h"

namespace jexlet {

// When a scavenge tenures: 1 objects below tenureThreshold, 2 instances of tenuringClassIndex, 3
// none by criterion, 4 none and clear their mark bits, 5 none, and mark what is tenured (inside a
// full collection).
enum class TenuringCriterion : std::uint32_t { ByAge = 1, ByClass = 2, None = 3, Unmarking = 4, Marking = 5 };

inline TenuringCriterion tenureCriterion;
inline Address tenureThreshold;
inline std::int32_t tenuringProportion;
inline std::uint32_t tenuringClassIndex;
inline bool scavengeInProgress;
inline std::uint32_t pendingFinalizationSignals;

inline std::uint32_t statScavenges;
inline std::uint32_t statTenures;
inline std::uint32_t statRootTableCount;
inline std::uint64_t statScavengeGCUsecs;
inline std::uint64_t gcStartUsecs;  // when the last collection began
inline std::uint64_t statGCEndUsecs;

// One scavenge with its preparation and statistics.
void scavengingGCTenuringIf(TenuringCriterion criterion);
// A scavenge that tenures every survivor.
void tenuringIncrementalGC();
// The scavenge proper.
void doScavenge(TenuringCriterion criterion);

bool isScavengeSurvivor(Oop oop);
// The post-scavenge location of an object; during a scavenge it copies a young one first.
Oop remapObj(Oop object);
bool shouldRemapObj(Oop object);

std::uint32_t newSpaceCapacity();
// Where tenureThreshold lies in past space, as a fraction of its size: 0 below its start.
float scavengerTenuringThreshold();

}  // namespace jexlet
