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

struct Sizes {
  double small, large;
};

// A full collection of a heap and of one four times as large, in turns, each run on a heap filled
// afresh (the first collection compacts a fragmented one), so that a disturbance of the machine that
// lasts a while meets both sizes.
Sizes fullGCSeconds(std::uint64_t smallBytes, bool fragmented) {
  Sizes best{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  for (int run = 0; run < 3; ++run) {
    for (const bool large : {false, true}) {
      const std::uint64_t bytes = large ? 4 * smallBytes : smallBytes;
      TestHeap heap{TestHeapSizes{4 << 20, static_cast<std::uint32_t>(bytes + (64 << 20))}};
      Oop holder = fillOldSpace(bytes, fragmented);
      addGCRoot(&holder);
      double& seconds = large ? best.large : best.small;
      seconds = std::min(seconds, bestSeconds([] { fullGC(); }, 1));
    }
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
  const Sizes plain = fullGCSeconds(48 << 20, false);
  report.figure("full collection of 192 MB", plain.large * 1e3, "ms", "of 48 MB", plain.small * 1e3,
                atMost(5));
  const Sizes fragmented = fullGCSeconds(48 << 20, true);
  report.figure("full collection of 192 MB, fragmented", fragmented.large * 1e3, "ms", "of 48 MB, fragmented",
                fragmented.small * 1e3, atMost(5));
  return report.exitCode();
}
