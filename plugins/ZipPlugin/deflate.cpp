#include <algorithm>

#include "plugins/ZipPlugin/zip.h"

namespace jexlet::zip {

void Deflater::insertHash(std::uint32_t at) {
  hashValue = ((hashValue << hashShift) ^ byteAt(std::uint64_t{at} + 2)) & hashMask;
  const std::uint32_t previous = hashHead[hashValue];
  hashHead[hashValue] = at;
  hashTail[at & windowMask] = previous;
}

Deflater::Match Deflater::findMatch(std::uint32_t here, Match best, std::uint32_t chainLength,
                                    std::uint32_t goodMatch) const {
  if (best.length >= maxMatch) return best;
  std::uint32_t candidate = hashHead[((hashValue << hashShift) ^ byteAt(std::uint64_t{here} + 2)) & hashMask];
  if (candidate >= here || here - candidate > maxDistance) return best;
  const std::uint32_t limit = here > windowSize ? here - windowSize : 0;
  const std::size_t size = collection.size();
  // Bytes beyond the collection never match.
  const auto same = [&](std::uint64_t offset) {
    return here + offset < size && candidate + offset < size &&
           collection[here + offset] == collection[candidate + offset];
  };
  std::uint32_t examined = 0;
  do {
    if (same(best.length) && same(best.length - 1) && same(0)) {
      std::uint32_t length = 1;
      while (length < maxMatch && same(length)) ++length;
      if (here + length > position) length = position > here ? position - here : 0;
      if (length == minMatch && here - candidate > 8192) length = minMatch - 1;
      if (length > best.length) {
        best = {length, candidate};
        if (length >= maxMatch || length > goodMatch) break;
      }
    }
    if (++examined >= chainLength) break;
    candidate = hashTail[candidate & windowMask];
    // A stale entry at or past here would make a distance of 0 or less.
  } while (candidate > limit && candidate < here);
  return best;
}

bool Deflater::recordLiteral(std::uint8_t literal) {
  literals[literalCount] = literal;
  distances[literalCount] = 0;
  ++literalFreq[literal];
  return ++literalCount == literals.size();
}

bool Deflater::recordMatch(std::uint32_t length, std::uint32_t distance) {
  literals[literalCount] = static_cast<std::uint8_t>(length - minMatch);
  distances[literalCount] = distance;
  ++literalFreq[matchLengthCodes[length - minMatch]];
  ++distanceFreq[distanceCode(distance)];
  ++matchCount;
  return ++literalCount == literals.size();
}

bool Deflater::deflateBlock(std::uint32_t lastIndex, std::uint32_t chainLength, std::uint32_t goodMatch) {
  if (blockPosition > lastIndex) return false;
  if (literalCount >= literals.size()) return true;
  std::uint32_t here = blockPosition;
  bool pending = false;
  Match current{};
  while (true) {
    if (!pending) {
      current = findMatch(here, {minMatch - 1, here}, chainLength, goodMatch);
      insertHash(here);
    }
    const Match next = findMatch(here + 1, current, chainLength, goodMatch);
    bool flush;
    if (current.length >= minMatch && current.length >= next.length) {
      flush = recordMatch(current.length, here - current.position);
      for (std::uint32_t i = 1; i < current.length; ++i) insertHash(here + i);
      here += current.length;
      pending = false;
    } else {
      flush = recordLiteral(here < collection.size() ? collection[here] : 0);
      ++here;
      pending = here <= lastIndex && !flush;
      if (pending) {
        insertHash(here);
        current = next;
      }
    }
    if (flush || here > lastIndex) {
      blockPosition = here;
      return flush;
    }
  }
}

void updateHashTable(std::span<std::uint32_t> table, std::int32_t delta) {
  for (std::uint32_t& entry : table) {
    const std::int32_t value = static_cast<std::int32_t>(entry);
    entry = value < delta ? 0 : static_cast<std::uint32_t>(std::int64_t{value} - delta);
  }
}

bool BitWriter::put(std::uint32_t value, std::uint32_t bits) {
  if (bits > 31 || value >> bits != 0) return false;
  bitBuf |= std::uint64_t{value} << bitPos;
  bitPos += bits;
  while (bitPos >= 8 && position < collection.size()) {
    collection[position++] = static_cast<std::uint8_t>(bitBuf);
    bitBuf >>= 8;
    bitPos -= 8;
  }
  return bitPos < 40;
}

std::optional<std::uint32_t> BitWriter::sendBlock(std::span<const std::uint8_t> literals,
                                                  std::span<const std::uint32_t> distances,
                                                  std::uint32_t& tokenPosition, std::uint32_t tokenLimit,
                                                  CodeTree literalTree, CodeTree distanceTree) {
  const auto send = [this](CodeTree tree, std::uint32_t symbol) {
    return symbol < tree.codes.size() && put(tree.codes[symbol], tree.bitLengths[symbol]);
  };
  if (!put(0, 0)) return std::nullopt;
  std::uint32_t covered = 0;
  while (tokenPosition < tokenLimit && std::uint64_t{position} + 4 < collection.size()) {
    const std::uint32_t literal = literals[tokenPosition], distance = distances[tokenPosition];
    ++tokenPosition;
    if (distance == 0) {
      covered += 1;
      if (!send(literalTree, literal)) return std::nullopt;
      continue;
    }
    covered += literal + minMatch;
    const std::uint32_t code = matchLengthCodes[literal];
    if (!send(literalTree, code)) return std::nullopt;
    if (const std::uint32_t extra = extraLengthBits[code - 257]; extra != 0)
      if (!put(literal - baseLength[code - 257], extra)) return std::nullopt;
    const std::uint32_t d = distance - 1;
    if (d >= windowSize) return std::nullopt;
    const std::uint32_t dCode = distanceCode(d + 1);
    if (!send(distanceTree, dCode)) return std::nullopt;
    if (const std::uint32_t extra = extraDistanceBits[dCode]; extra != 0)
      if (!put(d - baseDistance[dCode], extra)) return std::nullopt;
  }
  return covered;
}

}  // namespace jexlet::zip
