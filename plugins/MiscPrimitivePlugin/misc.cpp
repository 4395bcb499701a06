/*
 * Works on plain spans and knows nothing of the interpreter, so its callers must check table sizes
 * and starting indices before they call. The string functions are single passes that look bytes up
 * in a caller's table or fold them into a hash. The bitmap coding pairs a writer and a reader that
 * share one variable-length integer format, and each run is an integer holding a word count times
 * 4 plus a 2-bit code, followed by its data. Compression runs the same encoder twice, first to
 * count and then to write, while decompression checks each run against both spans before storing
 * it.
 */
#include "plugins/MiscPrimitivePlugin/misc.h"

#include <algorithm>
#include <cstring>

namespace jexlet::misc {

// Bytes are compared by their rank in order, which needs an entry for each byte value that occurs.
// The first differing rank decides. If there is none the shorter string comes first, so "ab"
// against "abc" gives 1.
int compareString(Bytes string1, Bytes string2, Bytes order) {
  const std::size_t common = std::min(string1.size(), string2.size());
  for (std::size_t i = 0; i < common; ++i) {
    const std::uint8_t c1 = order[string1[i]], c2 = order[string2[i]];
    if (c1 != c2) return c1 < c2 ? 1 : 3;
  }
  if (string1.size() == string2.size()) return 2;
  return string1.size() < string2.size() ? 1 : 3;
}

std::uint32_t findSubstring(Bytes key, Bytes body, std::uint32_t start, Bytes matchTable) {
  // An empty key is never found. Refusing a longer key also keeps the unsigned subtraction below
  // from wrapping.
  if (key.empty() || key.size() > body.size()) return 0;
  // The last 1-based position where the key still fits: 4 for a key of 2 bytes in a body of 5.
  const std::size_t last = body.size() - key.size() + 1;
  const std::uint8_t first = matchTable[key[0]];
  for (std::size_t s = start; s <= last; ++s) {
    if (matchTable[body[s - 1]] != first) continue;
    std::size_t i = 1;
    while (i < key.size() && matchTable[body[s - 1 + i]] == matchTable[key[i]]) ++i;
    if (i == key.size()) return static_cast<std::uint32_t>(s);
  }
  return 0;
}

std::uint32_t findFirstInString(Bytes string, Bytes inclusionMap, std::uint32_t start) {
  // A map of any other size finds nothing, which also makes every byte a valid index below.
  if (inclusionMap.size() != 256) return 0;
  for (std::size_t i = start; i <= string.size(); ++i)
    if (inclusionMap[string[i - 1]] != 0) return static_cast<std::uint32_t>(i);
  return 0;
}

std::uint32_t indexOfAscii(std::int32_t value, Bytes string, std::uint32_t start) {
  // memchr looks at the low 8 bits of the value alone, so 256 would match a 0 byte without this
  // test. A start past the end, as in an empty string, must leave before the length is computed.
  if (start > string.size() || value < 0 || value > 255) return 0;
  const void* found = std::memchr(string.data() + start - 1, value, string.size() - start + 1);
  return found ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(found) - string.data() + 1) : 0;
}

std::uint32_t stringHash(Bytes string, std::uint32_t initialHash) {
  std::uint32_t hash = initialHash & 0x0FFFFFFF;
  // The product may wrap at 32 bits without harm, since only its low 28 bits are kept. From 0, a
  // single byte 1 gives 1664525.
  for (const std::uint8_t byte : string) hash = ((hash + byte) * 1664525u) & 0x0FFFFFFF;
  return hash;
}

void translate(std::span<std::uint8_t> string, Bytes table) {
  for (std::uint8_t& byte : string) byte = table[byte];
}

namespace {

// Writes in order and refuses what does not fit. Given an empty span it counts instead, which lets
// one encoder both measure and write.
class ByteWriter {
 public:
  explicit ByteWriter(std::span<std::uint8_t> bytes) : bytes{bytes} {}

  // Without bytes it only counts.
  bool put(std::uint8_t byte) {
    if (bytes.empty()) return ++written, true;
    if (written >= bytes.size()) return false;
    bytes[written++] = byte;
    return true;
  }
  bool putWord(std::uint32_t word) {
    return put(word >> 24) && put(word >> 16 & 0xFF) && put(word >> 8 & 0xFF) && put(word & 0xFF);
  }
  bool putInteger(std::uint32_t value) {
    if (value <= 223) return put(static_cast<std::uint8_t>(value));
    // The first byte runs from 224 to 254 here, which leaves 255 free to announce a full word.
    // 1000 becomes 227, 232, as 3 * 256 + 232 is 1000.
    if (value <= 7935) return put(static_cast<std::uint8_t>(224 + (value >> 8))) && put(value & 0xFF);
    return put(255) && putWord(value);
  }
  std::uint32_t count() const { return static_cast<std::uint32_t>(written); }

 private:
  std::span<std::uint8_t> bytes;
  std::size_t written = 0;
};

// The position is 1-based and held in 64 bits, so adding a large count to it cannot wrap.
class ByteReader {
 public:
  ByteReader(Bytes bytes, std::uint32_t index) : bytes{bytes}, next{index} {}

  bool atEnd() const { return next > bytes.size(); }
  bool has(std::uint64_t count) const { return next >= 1 && next - 1 + count <= bytes.size(); }
  bool get(std::uint32_t& byte) {
    if (next < 1 || next > bytes.size()) return false;
    byte = bytes[next++ - 1];
    return true;
  }
  bool getWord(std::uint32_t& word) {
    std::uint32_t b0, b1, b2, b3;
    if (!get(b0) || !get(b1) || !get(b2) || !get(b3)) return false;
    word = b0 << 24 | b1 << 16 | b2 << 8 | b3;
    return true;
  }
  // Undoes putInteger: 227, 232 gives 3 << 8 | 232, which is 1000.
  bool getInteger(std::uint32_t& value) {
    if (!get(value)) return false;
    if (value <= 223) return true;
    if (value <= 254) {
      std::uint32_t low;
      if (!get(low)) return false;
      value = (value - 224) << 8 | low;
      return true;
    }
    return getWord(value);
  }

 private:
  Bytes bytes;
  std::uint64_t next;
};

std::optional<std::uint32_t> writeRuns(std::span<const std::uint32_t> bitmap, ByteWriter& out) {
  const std::size_t size = bitmap.size();
  // 1-based, as the words are counted.
  const auto word = [&](std::size_t k) { return bitmap[k - 1]; };
  if (!out.putInteger(static_cast<std::uint32_t>(size))) return std::nullopt;
  std::size_t k = 1;
  while (k <= size) {
    const std::uint32_t w = word(k);
    // True when all four bytes of the word are equal, so that one byte can stand for it.
    const bool eq = w == (w & 0xFF) * 0x01010101u;
    std::size_t j = k;
    while (j < size && word(j + 1) == w) ++j;
    bool fits;
    if (j > k) {
      // Three words of 0x07070707 give the header 3 * 4 + 1 = 13 and then the byte 7.
      const std::uint32_t header = static_cast<std::uint32_t>((j - k + 1) * 4);
      fits =
          eq ? out.putInteger(header + 1) && out.put(w & 0xFF) : out.putInteger(header + 2) && out.putWord(w);
      k = j + 1;
    } else if (eq) {
      fits = out.putInteger(5) && out.put(w & 0xFF);
      k = k + 1;
    } else {
      while (j < size && word(j) != word(j + 1)) ++j;
      // j is the first word after the literal run. Stopping earlier leaves the word that begins a
      // repeat for the next pass: in A B C C the literal holds A and B, with header 11. At the end
      // the last word belongs to the literal too.
      if (j == size) j = size + 1;
      fits = out.putInteger(static_cast<std::uint32_t>((j - k) * 4 + 3));
      for (std::size_t m = k; fits && m < j; ++m) fits = out.putWord(word(m));
      k = j;
    }
    if (!fits) return std::nullopt;
  }
  return out.count();
}

}  // namespace

// Measured first, so that a coding that does not fit writes nothing.
std::optional<std::uint32_t> compressToByteArray(std::span<const std::uint32_t> bitmap,
                                                 std::span<std::uint8_t> bytes) {
  ByteWriter counter{{}};
  const std::optional<std::uint32_t> size = writeRuns(bitmap, counter);
  // The coding has at least its length integer, so an empty destination is refused here and never
  // reaches the writer as a request to count.
  if (!size || *size > bytes.size()) return std::nullopt;
  ByteWriter out{bytes};
  return writeRuns(bitmap, out);
}

// The integer at index is taken as a run header, so index must lie past the bitmap length that the
// encoder puts first. Words after the last run keep their old contents.
bool decompressFromByteArray(std::span<std::uint32_t> bitmap, Bytes bytes, std::uint32_t index) {
  ByteReader in{bytes, index};
  std::uint64_t k = 1;
  while (!in.atEnd()) {
    std::uint32_t header;
    if (!in.getInteger(header)) return false;
    const std::uint32_t n = header / 4;
    if (k + n > bitmap.size() + 1) return false;
    std::uint32_t data = 0;
    switch (header % 4) {
      case 0: break;
      case 1:
        if (!in.get(data)) return false;
        std::fill_n(bitmap.begin() + (k - 1), n, data * 0x01010101u);
        k += n;
        break;
      case 2:
        if (!in.getWord(data)) return false;
        std::fill_n(bitmap.begin() + (k - 1), n, data);
        k += n;
        break;
      case 3:
        // The whole literal is checked beforehand, so the reads in the loop cannot fail.
        if (!in.has(std::uint64_t{n} * 4)) return false;
        for (std::uint32_t m = 0; m < n; ++m) {
          in.getWord(data);
          bitmap[k - 1 + m] = data;
        }
        k += n;
        break;
    }
  }
  return true;
}

void convert8BitSigned(Bytes bytes, std::span<std::int16_t> samples) {
  // The byte becomes the high half of the sample: 0x80 gives -32768 and 0x7F gives 32512.
  for (std::size_t i = 0; i < bytes.size(); ++i) samples[i] = static_cast<std::int16_t>(bytes[i] << 8);
}

}  // namespace jexlet::misc
