/*
 * Builds small object heaps word by word as if written at a fixed old address, copies them
 * elsewhere and checks what fixLoadedHeap does to the copy. An object is named throughout by the
 * oop it had at the old address; the copy's accessors turn that into an index, so a test can read
 * or damage a word wherever the copy landed. The last two tests damage the copies, first in one
 * known way at a time, then with random bit flips.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "vm/interpreter/loaded_heap.h"
#include "vm/interpreter/method_header.h"

namespace jexlet {
namespace {

// A small heap as a writer left it at oldBase, in a buffer of exactly its size so that the
// sanitizer sees every read beyond it.
class WrittenHeap {
 public:
  static constexpr Address oldBase = 0x40000000;

  // Appends a two-word header and the slots, and answers the header's address in the old heap. The
  // offset is taken before anything is pushed, so the first object gets oldBase itself. The resize
  // fits the body to bodyBytesForSlots and fills slots the caller left out with zero.
  Oop add(std::uint32_t numSlots, ObjectFormat format, ClassIndex index,
          std::vector<std::uint32_t> slots = {}) {
    const std::uint32_t offset = static_cast<std::uint32_t>(words.size() * 4);
    const ObjectHeader header = headerForSlotsformatclassIndex(numSlots, format, index);
    words.push_back(header.classWord);
    words.push_back(header.sizeWord);
    slots.resize(bodyBytesForSlots(numSlots) / 4);
    words.insert(words.end(), slots.begin(), slots.end());
    return Oop{oldBase + offset};
  }

  // The heap copied to fresh memory, as the reader has it.
  struct Loaded {
    std::vector<std::uint32_t> copy;
    Address start() const { return addressOf(copy.data()); }
    Address end() const { return start() + static_cast<Address>(copy.size() * 4); }
    std::uint32_t& word(Oop old) { return copy[(bits(old) - oldBase) / 4]; }
    // The 2 steps over the header words: for an object at oldBase + 16, slot 1 is copy[4 + 2 + 1].
    std::uint32_t& slot(Oop old, std::uint32_t index) { return copy[(bits(old) - oldBase) / 4 + 2 + index]; }
    bool fix(HeapFixes fixes) {
      // One segment covers the whole copy, so its pointers all move by the same distance, start()
      // - oldBase.
      const LoadedSegment segment{oldBase, start(), static_cast<std::uint32_t>(copy.size() * 4)};
      return fixLoadedHeap(start(), end(), std::span{&segment, 1}, fixes);
    }
  };
  Loaded load() const { return {words}; }

  std::vector<std::uint32_t> words;
};

struct Sample {
  WrittenHeap heap;
  Oop array, bytes, method, chunk;

  Sample() {
    const Oop first = heap.add(2, ObjectFormat::Fixed, ClassIndex::Message, {1, 3});
    bytes = heap.add(2, ObjectFormat::Bytes, ClassIndex::ByteString, {0x64636261, 0x68676665});
    // Two literals after the header put the bytecodes in slot 3. Slot 1 is a pointer to relocate;
    // slot 2 is 5, the tagged form of the integer 2 (2 * 2 + 1), which must stay.
    const Oop header = methodHeaderFor({.literalCount = 2});
    method =
        heap.add(4, ObjectFormat::CompiledMethod, ClassIndex{60}, {bits(header), bits(first), 5, 0x0403027C});
    chunk = heap.add(2, ObjectFormat::Empty, ClassIndex::FreeChunk, {0, 0});
    array = heap.add(3, ObjectFormat::Array, ClassIndex::Array,
                     {bits(first), bits(method), bits(integerObjectOf(7))});
  }
};

TEST(LoadedHeap, RelocatesEveryPointerAndNothingElse) {
  Sample sample;
  auto loaded = sample.heap.load();
  ASSERT_TRUE(loaded.fix({.relocate = true}));
  const Address displacement = loaded.start() - WrittenHeap::oldBase;
  EXPECT_EQ(loaded.slot(sample.array, 0), WrittenHeap::oldBase + displacement);
  EXPECT_EQ(loaded.slot(sample.array, 1), bits(sample.method) + displacement);
  EXPECT_EQ(loaded.slot(sample.array, 2), bits(integerObjectOf(7)));
  EXPECT_EQ(loaded.slot(sample.method, 1), WrittenHeap::oldBase + displacement) << "a literal";
  EXPECT_EQ(loaded.slot(sample.method, 3), 0x0403027Cu) << "bytecodes";
  EXPECT_EQ(loaded.slot(sample.bytes, 0), 0x64636261u);
}

TEST(LoadedHeap, ChecksPointersEvenWhenNothingMoves) {
  Sample sample;
  auto loaded = sample.heap.load();
  EXPECT_TRUE(loaded.fix({}));
  EXPECT_EQ(loaded.slot(sample.array, 0), WrittenHeap::oldBase) << "left where it was";
  loaded.slot(sample.array, 1) = WrittenHeap::oldBase + 0x100000;
  EXPECT_FALSE(loaded.fix({}));
}

TEST(LoadedHeap, PutsByteDataBackAfterTheWordsWereReversed) {
  Sample sample;
  auto loaded = sample.heap.load();
  for (std::uint32_t& word : loaded.copy) word = __builtin_bswap32(word);
  // The reader reverses every word first; headers and pointers are then right, bytes are not.
  for (std::uint32_t& word : loaded.copy) word = __builtin_bswap32(word);
  // The two loops cancel out, so only the byte words end up reversed: 0x64636261 becomes
  // 0x61626364 here, and the fix has to bring it back.
  for (std::uint32_t i : {0u, 1u})
    loaded.slot(sample.bytes, i) = __builtin_bswap32(loaded.slot(sample.bytes, i));
  loaded.slot(sample.method, 3) = __builtin_bswap32(loaded.slot(sample.method, 3));
  ASSERT_TRUE(loaded.fix({.swapped = true}));
  EXPECT_EQ(loaded.slot(sample.bytes, 0), 0x64636261u);
  EXPECT_EQ(loaded.slot(sample.bytes, 1), 0x68676665u);
  EXPECT_EQ(loaded.slot(sample.method, 3), 0x0403027Cu) << "only the bytecodes of a method";
  EXPECT_EQ(loaded.slot(sample.method, 2), 5u);
}

TEST(LoadedHeap, ExchangesTheWordsOfFloats) {
  WrittenHeap heap;
  const Oop box = heap.add(2, ObjectFormat::Longs, ClassIndex::Float, {1, 2});
  // Same format and same slots as the Float, so only the class index can tell the fix to leave it
  // alone.
  const Oop notFloat = heap.add(2, ObjectFormat::Longs, ClassIndex{40}, {1, 2});
  auto loaded = heap.load();
  ASSERT_TRUE(loaded.fix({.floatsBigEndian = true}));
  EXPECT_EQ(loaded.slot(box, 0), 2u);
  EXPECT_EQ(loaded.slot(notFloat, 0), 1u);
}

TEST(LoadedHeap, RefusesDamage) {
  // The array is the last object, so a larger slot count, kept in the top byte of its second
  // header word, runs off the end: 200 slots need 800 bytes. Two of the bad pointers break one
  // rule each: oldBase + 4 lies inside the data but is not aligned, and 0xFFFFFFF8 is a multiple
  // of 8 but far outside.
  struct Damage {
    const char* what;
    void (*apply)(Sample&, WrittenHeap::Loaded&);
  } damages[] = {
      {"slot count past the data",
       [](Sample& s, auto& l) { l.copy[(bits(s.array) - WrittenHeap::oldBase) / 4 + 1] = 200u << 24; }},
      {"overflow count past the data",
       [](Sample& s, auto& l) { l.copy[(bits(s.array) - WrittenHeap::oldBase) / 4 + 1] = 255u << 24; }},
      {"method header not a SmallInteger",
       [](Sample& s, auto& l) { l.slot(s.method, 0) = WrittenHeap::oldBase; }},
      {"literals beyond the method",
       [](Sample& s, auto& l) { l.slot(s.method, 0) = bits(methodHeaderFor({.literalCount = 9})); }},
      {"pointer below the data", [](Sample& s, auto& l) { l.slot(s.array, 0) = 0x1000; }},
      {"pointer not aligned", [](Sample& s, auto& l) { l.slot(s.array, 0) = WrittenHeap::oldBase + 4; }},
      {"free chunk link outside", [](Sample& s, auto& l) { l.slot(s.chunk, 0) = 0xFFFFFFF8; }},
  };
  for (const Damage& damage : damages) {
    Sample sample;
    auto loaded = sample.heap.load();
    damage.apply(sample, loaded);
    EXPECT_FALSE(loaded.fix({.relocate = true})) << damage.what;
  }
}

// Any damage ends in an answer: the walk reads nothing beyond the data and always finishes.
TEST(LoadedHeap, SurvivesSeededMutations) {
  // The fixed seed repeats the same mutations on every run, so a failing round can be reproduced.
  std::mt19937 random(20261229);
  for (int round = 0; round < 3000; ++round) {
    Sample sample;
    auto loaded = sample.heap.load();
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) {
      auto* bytes = reinterpret_cast<std::uint8_t*>(loaded.copy.data());
      bytes[random() % (loaded.copy.size() * 4)] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    }
    // The answer is not checked, since a flipped bit may do no harm and two flips may cancel. The
    // low three bits of round go through all eight combinations of fixes; round 5 is swapped and
    // relocate.
    loaded.fix(
        {.swapped = (round & 1) != 0, .floatsBigEndian = (round & 2) != 0, .relocate = (round & 4) != 0});
  }
}

}  // namespace
}  // namespace jexlet
