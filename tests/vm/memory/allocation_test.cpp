// Instantiation, the free-space allocator against an interval model, the class table and the hash.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "tests/support/test_heap.h"
#include "vm/debug/heap_verifier.h"
#include "vm/interpreter/primitive_state.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/free_space.h"
#include "vm/memory/spaces.h"

namespace jexlet {
namespace {

// Each row makes a class, instantiates it with k indexable elements and checks the slot count, the
// format, the class and the fill of every slot.
TEST(Allocation, InstancesHaveTheirFormatSizeAndFill) {
  TestHeap heap;
  struct Case {
    ObjectFormat classFormat;
    std::uint32_t fixed, k;
    std::uint32_t slots;
    ObjectFormat format;
  };
  using enum ObjectFormat;
  // For elements smaller than a word, the format also counts the unused elements in the last word.
  // Five bytes take 2 slots with 3 bytes unused, so the format is 16 + 3 = 19; three shorts take 2
  // slots with one short unused, giving 12 + 1 = 13. Fixed fields and indexable ones add up, as in
  // 6 + 4 = 10.
  const Case cases[] = {
      {Bytes, 0, 5, 2, ObjectFormat{19}},
      {Bytes, 0, 0, 0, Bytes},
      {Shorts, 0, 3, 2, ObjectFormat{13}},
      {DoubleLongs, 0, 3, 6, DoubleLongs},
      {Longs, 0, 7, 7, Longs},
      {Array, 0, 300, 300, Array},
      {FixedAndIndexable, 6, 4, 10, FixedAndIndexable},
      {Fixed, 3, 0, 3, Fixed},
      {Weak, 2, 5, 7, Weak},
  };
  for (const Case& c : cases) {
    const Oop aClass = heap.newClass("C", c.classFormat, c.fixed);
    const Oop object = instantiateClassindexableSize(aClass, c.k);
    ASSERT_NE(object, noObject);
    EXPECT_EQ(numSlotsOf(object), c.slots);
    EXPECT_EQ(formatOf(object), c.format);
    EXPECT_EQ(fetchClassOf(object), aClass);
    // Formats up to Ephemeron hold references and start as nil; the later ones hold raw data and
    // start as zero words.
    const Oop fill = c.format <= Ephemeron ? nilObject() : Oop{0};
    for (std::uint32_t i = 0; i < c.slots; ++i) ASSERT_EQ(fetchPointerofObject(i, object), fill);
  }
  const Oop fixed = heap.newClass("F", Fixed, 2);
  EXPECT_EQ(instantiateClassindexableSize(fixed, 1), noObject) << "a fixed class takes no indexable size";
  // Sizes that cannot be met must fail rather than wrap. In 32 bits, 0xFFFFFFFF slots of 4 bytes
  // come to 0xFFFFFFFC, and adding a header would turn that into a tiny request.
  EXPECT_EQ(instantiateClassindexableSize(classArray(), 0x20000000), noObject);
  EXPECT_EQ(instantiateClassindexableSize(classArray(), 0xFFFFFFFF), noObject);
}

TEST(Allocation, LargeObjectsAndAPassedThresholdGoToOldSpace) {
  TestHeap heap;
  // The two sizes sit on either side of the limit: 65535 slots still fit eden, one more goes
  // straight to old space.
  const Oop medium = instantiateClassindexableSize(classArray(), 65535);
  const Oop large = instantiateClassindexableSize(classArray(), 65536);
  EXPECT_TRUE(isYoung(medium));
  EXPECT_FALSE(isYoung(large));
  // An allocation ending exactly at the threshold stays in eden without asking for a scavenge.
  while (scavengeThreshold - freeStart > 200000) instantiateClassindexableSize(classByteArray(), 100000);
  const std::uint32_t room = scavengeThreshold - freeStart;
  // A byte array this large has a 16-byte overflow header, so room - 16 data bytes bring freeStart
  // exactly to the threshold.
  const Oop filler = instantiateClassindexableSize(classByteArray(), room - 16);
  EXPECT_TRUE(isYoung(filler));
  EXPECT_EQ(freeStart, scavengeThreshold);
  EXPECT_FALSE(needGCFlag);
  // Even an empty array takes space, so this one would pass the threshold. It is made in old space
  // instead, and the flag asks for a collection.
  const Oop next = instantiateClassindexableSize(classArray(), 0);
  EXPECT_TRUE(needGCFlag);
  EXPECT_FALSE(isYoung(next));
  EXPECT_EQ(verifyHeap(), 0u);
}

TEST(Allocation, ShorteningFreesTheTailOrKeepsTheSize) {
  TestHeap heap;
  const Oop array = instantiateClassindexableSize(classArray(), 10);
  // Sizes include the 8-byte header and round up to 8: 10 slots take 48 bytes and 4 take 24, so 24
  // are freed. Three slots need 20, rounded to the same 24, so only the count changes. Two would
  // need 16, and since the 8 left over cannot form a chunk the count stays 3.
  EXPECT_EQ(shortentoIndexableSize(array, 4), 24u);
  EXPECT_EQ(numSlotsOf(array), 4u);
  EXPECT_EQ(shortentoIndexableSize(array, 3), 0u) << "the same 16 bytes";
  EXPECT_EQ(numSlotsOf(array), 3u);
  EXPECT_EQ(shortentoIndexableSize(array, 2), 0u) << "8 bytes cannot be a chunk";
  EXPECT_EQ(numSlotsOf(array), 3u);
  // More than 65535 slots puts this array in old space, where the freed tail shows up in
  // totalFreeOldSpace.
  const Oop old = instantiateClassindexableSize(classArray(), 70000);
  const std::uint64_t free = totalFreeOldSpace;
  EXPECT_EQ(shortentoIndexableSize(old, 100), (70000u - 100u) * 4);
  EXPECT_TRUE(hasOverflowHeader(old)) << "a shortened object keeps its overflow form";
  EXPECT_EQ(totalFreeOldSpace, free + (70000u - 100u) * 4);
  EXPECT_EQ(verifyHeap(), 0u);
}

// The allocator hands out disjoint chunks of exactly the size asked for, and frees them back.
// The pinned allocator's filter: chunks that start in every other band of 32 KB.
bool inOddBand(Oop chunk) { return ((startOfObject(chunk) - oldSpaceStart) >> 15 & 1) != 0; }

// The chunks the pinned allocator never misses: one of the exact size, and any of the lists that
// can be split. A larger tree chunk off the search path may be passed over.
bool anAcceptableChunkWasMissed(std::uint32_t bytes) {
  bool found = false;
  forEachFiledChunk([&](Oop chunk) {
    const std::uint32_t size = bytesInObject(chunk);
    // Splitting must leave at least 16 bytes: for a request of 24, a chunk of 40 will do but one
    // of 32 will not.
    found |= inOddBand(chunk) && (size == bytes || (size < 256 && size >= bytes + 16));
  });
  return found;
}

// The plain allocator fails only when no filed chunk fits: none of the exact size, and none that
// leaves a rest of 16 bytes or more.
bool aFittingChunkWasMissed(std::uint32_t bytes) {
  bool found = false;
  forEachFiledChunk([&](Oop chunk) {
    const std::uint32_t size = bytesInObject(chunk);
    found |= size == bytes || size >= bytes + 16;
  });
  return found;
}

// Random allocations and frees run against a map of the chunks handed out. The map gives the
// expected overlaps, while totalFreeOldSpace and the heap verifier check the allocator's own
// books.
TEST(FreeSpace, AgreesWithAnIntervalModel) {
  TestHeap heap{TestHeapSizes{256 << 10, 1 << 20}};
  // The fixed seed makes each run take the same steps, so a step number in a failure message can
  // be reproduced.
  std::mt19937 random{7};
  std::map<Address, std::uint32_t> taken;  // start -> bytes
  // The sizes cluster around 256, where the small lists end, and around 1024, the largest chunk
  // that gets a single header below.
  const std::uint32_t sizes[] = {16, 24, 32, 40, 248, 256, 264, 1016, 1024, 1032, 1040, 4096, 20000};
  for (int step = 0; step < 20000; ++step) {
    if (taken.empty() || random() % 2 != 0) {
      const std::uint32_t bytes = sizes[random() % std::size(sizes)];
      const std::uint64_t before = totalFreeOldSpace;
      const bool filtered = random() % 2 == 0;
      const Address start = filtered ? allocateOldSpaceChunkOfBytesSuchThat(bytes, inOddBand)
                                     : allocateOldSpaceChunkOfBytes(bytes);
      if (start == 0) {
        // A failed request must leave the free count as it was, and is only accepted if the walk
        // over the filed chunks finds none that should have served it.
        EXPECT_EQ(totalFreeOldSpace, before);
        if (filtered) {
          ASSERT_FALSE(anAcceptableChunkWasMissed(bytes)) << "a fitting chunk was missed, step " << step;
        } else {
          ASSERT_FALSE(aFittingChunkWasMissed(bytes)) << "free space had room, step " << step;
        }
        continue;
      }
      if (filtered) {
        ASSERT_TRUE(inOddBand(Oop{start}));
      }
      EXPECT_EQ(totalFreeOldSpace, before - bytes);
      // The taken intervals are disjoint and sorted, so comparing with the nearest neighbour on
      // each side is enough to rule out any overlap.
      const auto after = taken.lower_bound(start);
      ASSERT_TRUE(after == taken.end() || after->first >= start + bytes) << "overlaps a later chunk";
      ASSERT_TRUE(after == taken.begin() || std::prev(after)->first + std::prev(after)->second <= start);
      taken[start] = bytes;
      // Give it a header so that old space stays walkable.
      if (bytes <= 1024) {
        // The slot count leaves out the 8-byte header: 1024 bytes give 254 slots. Larger chunks
        // use two header words, the first with the real count and the second with numSlotsMask in
        // its place.
        writeHeaderAt(start, (bytes - 8) / 4, ObjectFormat::Longs, ClassIndex::HiddenWords);
      } else {
        ObjectHeader* header = pointerAt<ObjectHeader>(start);
        header[0] = {(bytes - 16) / 4, overflowMarker};
        header[1] =
            headerForSlotsformatclassIndex(numSlotsMask, ObjectFormat::Longs, ClassIndex::HiddenWords);
      }
    } else {
      auto victim = taken.begin();
      std::advance(victim, random() % taken.size());
      // The map holds start addresses, which differ from the object's own address when there is an
      // overflow header, hence the conversion.
      freeObject(objectStartingAt(victim->first));
      taken.erase(victim);
    }
    if (step % 1000 == 0) {
      ASSERT_EQ(verifyHeap(), 0u) << step;
    }
  }
  EXPECT_EQ(verifyHeap(), 0u);
}

TEST(FreeSpace, SplitsOnlyWhereAChunkCanRemain) {
  TestHeap heap;
  // Take the whole of free space away, then offer single chunks.
  std::vector<Oop> taken;
  for (Oop chunk = allocateLargestFreeChunk(); chunk != noObject; chunk = allocateLargestFreeChunk()) {
    // allocateLargestFreeChunk leaves the free count alone, so it is lowered here; otherwise the
    // check for zero below would fail.
    totalFreeOldSpace -= bytesInObject(chunk);
    // Rewriting the class word turns the chunk into an object of raw words, with its size
    // unchanged.
    headerOf(chunk).classWord = bits(ObjectFormat::Longs) << formatShift | bits(ClassIndex::HiddenWords);
    taken.push_back(chunk);
  }
  for (std::uint32_t i = 1; i < numFreeLists; ++i)
    while (const Address chunk = allocateOldSpaceChunkOfBytes(i * 8)) {
      // List i holds chunks of i * 8 bytes. Without the header that is i * 2 - 2 slots, so 24
      // bytes from list 3 give 4.
      writeHeaderAt(chunk, i * 2 - 2, ObjectFormat::Longs, ClassIndex::HiddenWords);
    }
  ASSERT_EQ(totalFreeOldSpace, 0u);
  // The first chunk taken was the largest, and its memory is reused for every chunk offered below.
  const Address area = startOfObject(taken.front());
  auto offer = [&](std::uint32_t bytes) {
    // Filing a chunk does not count it, so the total is raised by hand first.
    totalFreeOldSpace += bytes;
    freeChunkWithBytesat(bytes, area);
  };
  offer(48);
  EXPECT_EQ(allocateOldSpaceChunkOfBytes(24), area) << "48 splits into 24 and 24";
  // The 24-byte rest is filed under 24 / 8 = 3.
  EXPECT_EQ(freeLists()[3], area + 24);
  EXPECT_EQ(allocateOldSpaceChunkOfBytes(24), area + 24);
  offer(32);
  EXPECT_EQ(allocateOldSpaceChunkOfBytes(24), 0u) << "an 8-byte rest cannot remain";
  EXPECT_EQ(totalFreeOldSpace, 32u);
  // A tree whose root is 8 bytes too large for the request has the only fitting chunk above it.
  ASSERT_EQ(allocateOldSpaceChunkOfBytes(32), area);
  // A request of 264 cannot use the 272 chunk, as 8 bytes would remain. The 1280 chunk serves it
  // from its front and leaves 1016, which the next request splits again, leaving 752. With the
  // untouched 272 that makes 1024 free.
  totalFreeOldSpace += 272 + 1280;
  freeChunkWithBytesat(272, area);
  freeChunkWithBytesat(1280, area + 272);
  EXPECT_EQ(allocateOldSpaceChunkOfBytesSuchThat(264, [](Oop chunk) { return bytesInObject(chunk) == 1280; }),
            area + 272);
  EXPECT_EQ(allocateOldSpaceChunkOfBytes(264), area + 272 + 264) << "the rest of 1280, split again";
  EXPECT_EQ(totalFreeOldSpace, 272u + 1280 - 2 * 264);
}

TEST(ClassTable, EntersClassesAndChangesClassesSafely) {
  TestHeap heap;
  const Oop a = heap.newClass("A", ObjectFormat::Fixed, 0);
  const std::int32_t tag = classTagForClass(a);
  // The tag is also the class's index in the table: asking again gives the same tag, and looking
  // it up leads back to the class.
  EXPECT_GE(tag, 1024);
  EXPECT_EQ(classTagForClass(a), tag);
  EXPECT_EQ(classAtIndex(static_cast<std::uint32_t>(tag)), a);
  struct Case {
    std::uint32_t bytes;
    ObjectFormat to;
    PrimitiveFailureCode code;
    ObjectFormat result;
  };
  using enum ObjectFormat;
  using enum PrimitiveFailureCode;
  // The byte length must be a whole number of the target's elements, so 3 bytes cannot become
  // Longs but 6 can become Shorts, with one short unused (12 + 1 = 13). Raw bytes cannot become
  // references, whatever their length. The result column is compared only where the code is None.
  const Case cases[] = {
      {3, Longs, BadReceiver, Bytes},
      {4, Longs, None, Longs},
      {4, Shorts, None, Shorts},
      {3, Shorts, BadReceiver, Bytes},
      {6, Shorts, None, ObjectFormat{13}},
      {8, DoubleLongs, None, DoubleLongs},
      {4, DoubleLongs, BadReceiver, Bytes},
      {5, Array, UnsuitableObject, Bytes},
      {7, Bytes, None, ObjectFormat{17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Oop object = instantiateClassindexableSize(classByteArray(), c.bytes);
    const Oop target = heap.newClass("T", c.to, 0);
    EXPECT_EQ(changeClassOfto(object, target), c.code);
    if (c.code == None) {
      EXPECT_EQ(formatOf(object), c.result);
      EXPECT_EQ(numBytesOf(object), c.bytes) << "the byte length never changes";
      EXPECT_EQ(fetchClassOf(object), target);
    }
  }
  // Three 16-bit elements as bytes: 6 bytes, format 18.
  const Oop shorts = heap.newClass("S", Shorts, 0);
  // Three shorts occupy 8 bytes of slots with 2 unused, so as bytes the format is 16 + 2.
  const Oop three = instantiateClassindexableSize(shorts, 3);
  EXPECT_EQ(changeClassOfto(three, classByteArray()), None);
  EXPECT_EQ(formatOf(three), ObjectFormat{18});
}

TEST(Hash, ADegenerateGeneratorStateIsReplaced) {
  // The low 26 bits of each of these states are zero. Every hash drawn afterwards must still have
  // a bit set within the mask.
  for (const std::uint32_t state : {0u, 1u << 26, 3u << 26}) {
    setHashGeneratorState(state);
    for (int i = 0; i < 100; ++i) EXPECT_NE(newObjectHash() & identityHashHalfWordMask, 0u);
  }
  // A usable state is kept exactly as given.
  setHashGeneratorState(12345);
  EXPECT_EQ(lastHash, 12345u);
}

}  // namespace
}  // namespace jexlet
