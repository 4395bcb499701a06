/*
 * Tests the string, bitmap and sound routines on plain vectors. Searching is compared with simple
 * loops on random input, and bitmaps are compressed and decompressed again. Indices into strings
 * and byte arrays start at 1, and 0 means not found.
 */
#include "plugins/MiscPrimitivePlugin/misc.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

namespace jexlet::misc {
namespace {

using ByteVector = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

ByteVector text(std::string_view characters) { return {characters.begin(), characters.end()}; }

ByteVector identity() {
  ByteVector table(256);
  std::iota(table.begin(), table.end(), 0);
  return table;
}

// Maps small letters onto capitals, 'a' (97) to 'A' (65), so both compare equal.
ByteVector caseless() {
  ByteVector table = identity();
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<std::uint8_t>(c - 32);
  return table;
}

TEST(Strings, CompareUnderTheOrder) {
  // The result is 1 for less, 2 for equal and 3 for greater; a string that is the beginning of the
  // other is less.
  const struct {
    const char *a, *b;
    int expected;
  } cases[] = {{"abc", "abcd", 1}, {"", "", 2}, {"abd", "abc", 3}, {"ABC", "abc", 2}, {"b", "Ab", 3}};
  for (const auto& [a, b, expected] : cases)
    EXPECT_EQ(compareString(text(a), text(b), caseless()), expected) << a << b;
  EXPECT_EQ(compareString(text("ABC"), text("abc"), identity()), 1);
}

TEST(Strings, SearchAsTheNaiveLoopsDo) {
  // The fixed seed gives the same rounds in every run, so a failure can be repeated.
  std::mt19937 random{106};
  const ByteVector table = caseless();
  for (int round = 0; round < 3000; ++round) {
    ByteVector body(random() % 40), key(random() % 4);
    // The null written in the literal is one of the five choices, so a search that stops at a null
    // byte would be caught.
    for (auto& c : body) c = "aAbB\0"[random() % 5];
    for (auto& c : key) c = "abB"[random() % 3];
    // Starts run up to 45 while a body has at most 39 bytes, so some searches begin past the end
    // and must find nothing.
    const std::uint32_t start = 1 + random() % 45;
    std::uint32_t expected = 0;
    // The bound is written as a sum, because body.size() - key.size() would wrap around for a key
    // longer than the body. An empty key is never found.
    for (std::size_t s = start; !key.empty() && expected == 0 && s + key.size() <= body.size() + 1; ++s) {
      bool same = true;
      for (std::size_t i = 0; i < key.size(); ++i) same = same && table[body[s - 1 + i]] == table[key[i]];
      if (same) expected = static_cast<std::uint32_t>(s);
    }
    ASSERT_EQ(findSubstring(key, body, start, table), expected);
    std::uint32_t ascii = 0;
    for (std::size_t i = start; ascii == 0 && i <= body.size(); ++i)
      if (body[i - 1] == 'b') ascii = static_cast<std::uint32_t>(i);
    // This search compares bytes directly: 'B' is no match for 'b', unlike in the table search
    // above.
    ASSERT_EQ(indexOfAscii('b', body, start), ascii);
  }
}

TEST(Strings, FindFirstInSetOnlyWithAFullMap) {
  ByteVector map(256, 0);
  map['x'] = 1;
  EXPECT_EQ(findFirstInString(text("abxcx"), map, 1), 3u);
  EXPECT_EQ(findFirstInString(text("abxcx"), map, 4), 5u);
  EXPECT_EQ(findFirstInString(text("abxcx"), map, 6), 0u);
  // With 255 entries the map is not used at all, and the answer is 0 although an 'x' is there.
  map.pop_back();
  EXPECT_EQ(findFirstInString(text("abxcx"), map, 1), 0u);
}

TEST(Strings, HashAndTranslate) {
  // The starting value is cut to 28 bits even when there are no characters.
  EXPECT_EQ(stringHash({}, 0x1FFFFFFF), 0x0FFFFFFFu);
  std::uint32_t expected = 5;
  for (const char c : std::string_view{"hash me"})
    expected = ((expected + std::uint8_t(c)) * 1664525u) & 0x0FFFFFFF;
  EXPECT_EQ(stringHash(text("hash me"), 5), expected);
  ByteVector string = text("mixed Case");
  translate(std::span{string}.subspan(1, 4), caseless());
  EXPECT_EQ(string, text("mIXED Case"));
}

// Leaves 16 bytes beyond the bitmap's own size for the size and run codes, then trims to the count
// that was used. A failure gives an empty vector.
ByteVector compressed(const Words& bitmap) {
  ByteVector bytes(bitmap.size() * 4 + 16);
  const std::optional last = compressToByteArray(bitmap, bytes);
  EXPECT_TRUE(last.has_value());
  bytes.resize(last.value_or(0));
  return bytes;
}

TEST(Bitmaps, CompressAsTheImageDoes) {
  // The size in words comes first, then a code of count * 4 + kind. Kind 1 repeats one byte: 5 is
  // one word. Kind 2 repeats a word, highest byte first: 14 is three words. Kind 3 lists words: 11
  // is two.
  EXPECT_EQ(compressed({0x12121212}), (ByteVector{1, 5, 0x12}));
  EXPECT_EQ(compressed({7, 7, 7}), (ByteVector{3, 14, 0, 0, 0, 7}));
  EXPECT_EQ(compressed({1, 2}), (ByteVector{2, 11, 0, 0, 0, 1, 0, 0, 0, 2}));
  EXPECT_EQ(compressed({0xABABABAB, 0xABABABAB}), (ByteVector{2, 9, 0xAB}));
  ByteVector small(5);
  EXPECT_FALSE(compressToByteArray(Words{1, 2}, small));
}

TEST(Bitmaps, RoundTripAcrossTheHeaderSizes) {
  std::mt19937 random{7};
  // Numbers up to 223 take one byte, up to 7935 two, and larger ones five; the sizes lie on both
  // sides of these limits. So do the runs: 55 * 4 + 3 is 223, and 1983 * 4 + 3 is 7935.
  for (const std::size_t size : {1u, 55u, 56u, 223u, 224u, 1983u, 1984u, 7935u, 7936u, 70000u}) {
    for (const std::size_t run : {1u, 2u, 55u, 56u, 1983u, 1984u}) {
      Words bitmap(size);
      for (std::size_t i = 0; i < size;) {
        // Words of four equal bytes, random words and small numbers are mixed, in long and short
        // runs, so that the different kinds of run follow one another.
        const std::uint32_t word = random() % 3 == 0 ? 0x5A5A5A5A : random() % 2 ? random() : i;
        const std::size_t length = random() % 2 ? run : 1 + random() % 3;
        for (std::size_t k = 0; k < length && i < size; ++k) bitmap[i++] = word;
      }
      const ByteVector bytes = compressed(bitmap);
      ASSERT_FALSE(bytes.empty());
      // The size comes first; the runs follow it.
      const std::uint32_t sizeBytes = size <= 223 ? 1 : size <= 7935 ? 2 : 5;
      // Filled with a value that shows up if decompression leaves a word out.
      Words decoded(size, 0xDEADBEEF);
      ASSERT_TRUE(decompressFromByteArray(decoded, bytes, sizeBytes + 1)) << size << " " << run;
      ASSERT_EQ(decoded, bitmap) << size << " " << run;
    }
  }
}

TEST(Bitmaps, DecompressionStopsAtABadRunWithEarlierRunsStored) {
  // Code 0 moves nothing; code 3 with no words reads nothing more; then 2 words of 9.
  const ByteVector runs = {0, 3, 9, 9};
  Words bitmap(2, 0);
  EXPECT_TRUE(decompressFromByteArray(bitmap, runs, 1));
  EXPECT_EQ(bitmap, (Words{0x09090909, 0x09090909}));
  // The second run would pass the end of the bitmap.
  Words short3(3, 0);
  // Code 9 stands for two words of one byte. The first pair fits into three words, the second does
  // not.
  EXPECT_FALSE(decompressFromByteArray(short3, ByteVector{9, 0x44, 9, 0x55}, 1));
  EXPECT_EQ(short3, (Words{0x44444444, 0x44444444, 0}));
  // A run that reads past the bytes stores nothing of itself.
  Words bitmap2(2, 0);
  // Code 11 announces two words, which need 8 bytes, but 6 follow. Not even the complete first
  // word is stored.
  EXPECT_FALSE(decompressFromByteArray(bitmap2, ByteVector{11, 0, 0, 0, 1, 0, 0}, 1));
  EXPECT_EQ(bitmap2, (Words{0, 0}));
  EXPECT_FALSE(decompressFromByteArray(bitmap2, ByteVector{255, 0, 0}, 1));
}

TEST(Sounds, WidenSignedSamples) {
  std::vector<std::int16_t> samples(4, 7);
  // The byte becomes the upper half of the sample, so 0xFF, which is -1, gives -0x100. Starting
  // from 7 shows that a zero is written too.
  convert8BitSigned(ByteVector{0x00, 0x7F, 0x80, 0xFF}, std::span{samples}.first(4));
  EXPECT_EQ(samples, (std::vector<std::int16_t>{0, 0x7F00, -0x8000, -0x100}));
}

}  // namespace
}  // namespace jexlet::misc
