// The object memory's costs as ratios: eden allocation against malloc and free, a scavenge with much
// or little old data, and a full collection of a heap four times as large, also when fragmented.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "bench/support/figure.h"
#include "tests/support/test_heap.h"
#include "vm/memory/allocation.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/scavenger.h"

using namespace jexlet;
using bench::atLeast;
using bench::atMost;
using bench::bestSeconds;

namespace {

constexpr int shortLived = 4'000'000;

double allocationSeconds() {
  return bestSeconds([] {
    for (int i = 0; i < shortLived; ++i) {
      instantiateClassindexableSize(classArray(), 4);
      if (needGCFlag) scavengingGCTenuringIf(TenuringCriterion::ByAge);
    }
  });
}

double mallocSeconds() {
  return bestSeconds([] {
    void* volatile keep = nullptr;
    for (int i = 0; i < shortLived; ++i) {
      void* block = std::malloc(24);
      keep = block;
      std::free(block);
    }
    (void)keep;
  });
}

// Old data that refers to nothing young, so that a scavenge never needs to read it.
Oop fillOldSpace(std::uint64_t bytes, bool fragmented) {
  const std::uint32_t count = static_cast<std::uint32_t>(bytes / 4096) + 1;
  Oop holder = allocateSlotsInOldSpacebytesformatclassIndex(
      count, static_cast<std::uint32_t>(bytesForSlots(count)), ObjectFormat::Array, ClassIndex::Array);
  for (std::uint32_t i = 0; i < count; ++i) storePointerUncheckedofObjectwithValue(i, holder, nilObject());
  std::uint64_t filled = 0;
  for (std::uint32_t i = 0; filled < bytes; ++i) {
    const std::uint32_t slots = fragmented ? 2 + (i * 7919) % 1500 : 1000;
    const Oop object = allocateSlotsInOldSpacebytesformatclassIndex(
        slots, static_cast<std::uint32_t>(bytesForSlots(slots)), ObjectFormat::Array, ClassIndex::Array);
    if (object == noObject) break;
    for (std::uint32_t s = 0; s < slots; ++s) storePointerUncheckedofObjectwithValue(s, object, nilObject());
    filled += bytesForSlots(slots);
    // Fragmented: every other object dies.
    if (!fragmented || i % 2 == 0) storePointerUncheckedofObjectwithValue(i % count, holder, object);
  }
  return holder;
}

double scavengeSeconds(std::uint64_t oldBytes) {
  TestHeap heap{TestHeapSizes{4 << 20, static_cast<std::uint32_t>(oldBytes + (64 << 20))}};
  Oop holder = fillOldSpace(oldBytes, false);
  addGCRoot(&holder);
  return bestSeconds([] {
    for (int i = 0; i < 20000; ++i) instantiateClassindexableSize(classArray(), 4);
    scavengingGCTenuringIf(TenuringCriterion::ByAge);
  });
}

// The first collection compacts a fragmented heap, so each run fills a heap of its own.
double fullGCSeconds(std::uint64_t bytes, bool fragmented) {
  double best = std::numeric_limits<double>::infinity();
  for (int run = 0; run < 3; ++run) {
    TestHeap heap{TestHeapSizes{4 << 20, static_cast<std::uint32_t>(bytes + (64 << 20))}};
    Oop holder = fillOldSpace(bytes, fragmented);
    addGCRoot(&holder);
    best = std::min(best, bestSeconds([] { fullGC(); }, 1));
  }
  return best;
}

}  // namespace

int main() {
  bench::Report report;
  {
    TestHeap heap;
    const double ours = shortLived / allocationSeconds() / 1e6;
    report.figure("eden allocation, scavenges included", ours, "Mobj/s", "malloc and free",
                  shortLived / mallocSeconds() / 1e6, atLeast(3));
  }
  const double small = scavengeSeconds(2 << 20);
  report.figure("scavenge with 200 MB of old data", scavengeSeconds(200 << 20) * 1e3, "ms", "with 2 MB",
                small * 1e3, atMost(1.5));
  const double base = fullGCSeconds(48 << 20, false);
  report.figure("full collection of 192 MB", fullGCSeconds(192 << 20, false) * 1e3, "ms", "of 48 MB",
                base * 1e3, atMost(5));
  const double fragmentedBase = fullGCSeconds(48 << 20, true);
  report.figure("full collection of 192 MB, fragmented", fullGCSeconds(192 << 20, true) * 1e3, "ms",
                "of 48 MB, fragmented", fragmentedBase * 1e3, atMost(5));
  return report.exitCode();
}
