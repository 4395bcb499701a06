/*
 * Builds the tables that turn match lengths and distances into deflate codes, base values and
 * extra bit counts. The two lists of extra bits are the only input: running sums over them give
 * the bases, and searching the bases gives the code tables. All of it is computed at compile time,
 * and the assertions at the end check sample entries.
 */
#include "plugins/ZipPlugin/zip.h"

namespace jexlet::zip {
namespace {

constexpr std::array<std::uint8_t, 29> lengthExtras = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> distanceExtras = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A code covers 1 << extra lengths, so each base is the sum of the ranges before it: code 8 starts
// at 8 with one extra bit, code 9 at 10. The loop stops before the last code, whose base stays 0;
// the sum is 256 by then and would not fit a byte.
constexpr std::array<std::uint8_t, 29> makeBaseLength() {
  std::array<std::uint8_t, 29> bases{};
  unsigned base = 0;
  for (unsigned code = 0; code < 28; ++code) {
    bases[code] = static_cast<std::uint8_t>(base);
    base += 1u << lengthExtras[code];
  }
  return bases;
}

constexpr std::array<std::uint16_t, 30> makeBaseDistance() {
  std::array<std::uint16_t, 30> bases{};
  unsigned base = 0;
  for (unsigned code = 0; code < 30; ++code) {
    bases[code] = static_cast<std::uint16_t>(base);
    base += 1u << distanceExtras[code];
  }
  return bases;
}

constexpr std::array<std::uint8_t, 29> lengthBases = makeBaseLength();
constexpr std::array<std::uint16_t, 30> distanceBases = makeBaseDistance();

constexpr std::array<std::uint16_t, 256> makeMatchLengthCodes() {
  std::array<std::uint16_t, 256> codes{};
  // `code` carries over between lengths because they only rise. It stops at 27, since the base of
  // 0 after it would match every length.
  unsigned code = 0;
  for (unsigned length = 0; length < 256; ++length) {
    while (code < 27 && length >= lengthBases[code + 1]) ++code;
    codes[length] = static_cast<std::uint16_t>(257 + code);
  }
  return codes;
}

constexpr unsigned codeOfDistance(unsigned distanceLess1) {
  unsigned code = 0;
  while (code < 29 && distanceLess1 >= distanceBases[code + 1]) ++code;
  return code;
}

// The first half is indexed by distance - 1, the second by (distance - 1) >> 7. That is exact
// because codes from 16 on start at multiples of 128 and cover at least 128 distances. Distance
// 300 gives 299 >> 7 = 2, so entry 258, code 16. Entries 256 and 257 stay 0, as smaller distances
// use the first half.
constexpr std::array<std::uint8_t, 512> makeDistanceCodes() {
  std::array<std::uint8_t, 512> codes{};
  for (unsigned d = 0; d < 256; ++d) codes[d] = static_cast<std::uint8_t>(codeOfDistance(d));
  for (unsigned high = 2; high < 256; ++high)
    codes[256 + high] = static_cast<std::uint8_t>(codeOfDistance(high << 7));
  return codes;
}

}  // namespace

const std::array<std::uint16_t, 256> matchLengthCodes = makeMatchLengthCodes();
const std::array<std::uint8_t, 29> extraLengthBits = lengthExtras;
const std::array<std::uint8_t, 29> baseLength = lengthBases;
const std::array<std::uint8_t, 512> distanceCodeTable = makeDistanceCodes();
const std::array<std::uint8_t, 30> extraDistanceBits = distanceExtras;
const std::array<std::uint16_t, 30> baseDistance = distanceBases;

static_assert(makeMatchLengthCodes()[255] == 284 && makeMatchLengthCodes()[254] == 284);
static_assert(makeMatchLengthCodes()[0] == 257 && makeMatchLengthCodes()[8] == 265 &&
              makeMatchLengthCodes()[10] == 266);
static_assert(makeBaseLength()[27] == 224 && makeBaseDistance()[29] == 24576);

}  // namespace jexlet::zip
