#include <bit>
#include <cstring>

#include "plugins/ZipPlugin/zip.h"

namespace jexlet::zip {
namespace {

// Sixteen tables, so that sixteen bytes are folded in at a time.
struct CrcTables {
  std::uint32_t entries[16][256];

  constexpr CrcTables() : entries{} {
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[0][n] = c;
    }
    for (std::uint32_t n = 0; n < 256; ++n)
      for (int t = 1; t < 16; ++t)
        entries[t][n] = (entries[t - 1][n] >> 8) ^ entries[0][entries[t - 1][n] & 0xFF];
  }
};

constexpr CrcTables crcTables;

static_assert(std::endian::native == std::endian::little);

}  // namespace

std::uint32_t updateCrc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  const auto& t = crcTables.entries;
  for (; left >= 16; left -= 16, p += 16) {
    std::uint32_t w[4];
    std::memcpy(w, p, 16);
    w[0] ^= crc;
    crc = t[15][w[0] & 0xFF] ^ t[14][w[0] >> 8 & 0xFF] ^ t[13][w[0] >> 16 & 0xFF] ^ t[12][w[0] >> 24] ^
          t[11][w[1] & 0xFF] ^ t[10][w[1] >> 8 & 0xFF] ^ t[9][w[1] >> 16 & 0xFF] ^ t[8][w[1] >> 24] ^
          t[7][w[2] & 0xFF] ^ t[6][w[2] >> 8 & 0xFF] ^ t[5][w[2] >> 16 & 0xFF] ^ t[4][w[2] >> 24] ^
          t[3][w[3] & 0xFF] ^ t[2][w[3] >> 8 & 0xFF] ^ t[1][w[3] >> 16 & 0xFF] ^ t[0][w[3] >> 24];
  }
  for (; left > 0; --left, ++p) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
  return crc;
}

std::uint32_t updateAdler32(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
  constexpr std::uint32_t modulus = 65521;
  // The most bytes before s2 could pass 2^32.
  constexpr std::size_t run = 5552;
  std::uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  s1 %= modulus;
  s2 %= modulus;
  for (std::size_t start = 0; start < bytes.size(); start += run) {
    const std::size_t end = std::min(bytes.size(), start + run);
    for (std::size_t i = start; i < end; ++i) {
      s1 += bytes[i];
      s2 += s1;
    }
    s1 %= modulus;
    s2 %= modulus;
  }
  return s2 << 16 | s1;
}

}  // namespace jexlet::zip
