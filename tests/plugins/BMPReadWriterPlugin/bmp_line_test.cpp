/*
 * Checks the conversion of 24-bit BMP lines, three bytes a pixel with blue first, to 32-bit words
 * and back: reading sets alpha to 0xFF, writing drops it.
 */
#include "plugins/BMPReadWriterPlugin/bmp_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace jexlet::bmp {
namespace {

TEST(BmpLine, ReadsOpaqueColoursAndKeepsBlackVisible) {
  // Bytes 0, 0, 0 and 1, 0, 0 both read as 0xFF000001, so black becomes the faintest blue.
  const std::vector<std::uint8_t> line{0, 0, 0, 1, 0, 0, 0x10, 0x20, 0x30, 0xFF, 0xFF, 0xFF};
  std::vector<std::uint32_t> words(4);
  readLine(line, words);
  EXPECT_EQ(words, (std::vector<std::uint32_t>{0xFF000001, 0xFF000001, 0xFF302010, 0xFFFFFFFF}));
}

TEST(BmpLine, WritesWithoutAlphaAndRoundTrips) {
  std::vector<std::uint8_t> line(6, 0xEE);
  writeLine(std::vector<std::uint32_t>{0x80302010, 0x00ABCDEF}, line);
  EXPECT_EQ(line, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0xEF, 0xCD, 0xAB}));
  std::vector<std::uint32_t> words(2);
  readLine(line, words);
  EXPECT_EQ(words, (std::vector<std::uint32_t>{0xFF302010, 0xFFABCDEF}));
}

}  // namespace
}  // namespace jexlet::bmp
