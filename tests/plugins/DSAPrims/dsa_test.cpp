/*
 * Checks the SHA-1 block functions against known digests, and the multiply and divide on byte
 * digits against the LargeIntegers routines with random operands. Digits are base 256, lowest
 * first. The functions write into storage that the caller sizes beforehand, and bigDivide takes
 * the dividend in the very buffer that ends up holding the remainder. The random generator has a
 * fixed seed, so a failing round comes back on the next run.
 */
#include "plugins/DSAPrims/dsa.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "plugins/LargeIntegers/digits.h"

namespace jexlet::dsa {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The message padded into blocks as the image pads it.
std::string sha1(const std::string& message) {
  Bytes padded(message.begin(), message.end());
  padded.push_back(0x80);
  while (padded.size() % 64 != 56) padded.push_back(0);
  const std::uint64_t bits = std::uint64_t{message.size()} * 8;
  // The bit count fills the block's last eight bytes, highest byte first; MD5 stores it the other
  // way round.
  for (int shift = 56; shift >= 0; shift -= 8) padded.push_back(static_cast<std::uint8_t>(bits >> shift));
  std::array<std::uint32_t, 5> state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::array<std::uint32_t, 80> schedule;
  for (std::size_t at = 0; at < padded.size(); at += 64) {
    // The schedule is rebuilt for each block, while the state carries over, so blocks must be
    // hashed in message order.
    expandBlock(std::span{padded}.subspan(at).first<64>(), schedule);
    hashBlock(schedule, state);
  }
  std::string digest;
  for (const std::uint32_t word : state) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", word);
    digest += text;
  }
  return digest;
}

TEST(Sha1, GivesThePublishedDigests) {
  EXPECT_EQ(sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // These 56 bytes and the 0x80 leave no room for the length in the first block, so padding runs
  // on to 120 bytes and a second block is hashed.
  EXPECT_EQ(sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha1(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(sha1(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

Bytes randomDigits(std::mt19937& random, std::size_t length) {
  Bytes digits(length);
  // About one digit in three is forced to 0xFF or 0, which makes long carries and borrows far more
  // frequent than uniform digits would.
  for (std::uint8_t& digit : digits)
    digit = random() % 3 ? static_cast<std::uint8_t>(random()) : random() % 2 ? 0xFF : 0;
  return digits;
}

TEST(BigNumbers, MultiplyAndDivideAsLongArithmeticDoes) {
  std::mt19937 random{103};
  for (int round = 0; round < 1500; ++round) {
    const Bytes x = randomDigits(random, 1 + random() % 40), y = randomDigits(random, 1 + random() % 30);
    Bytes product(x.size() + y.size(), 0);
    bigMultiply(x, y, product);
    ASSERT_EQ(product, largeint::multiply(x, y));

    // A normalised divisor and a dividend with a leading zero digit, as the image prepares them.
    Bytes divisor = randomDigits(random, 1 + random() % 20);
    divisor.back() |= 0x80;
    Bytes dividend = randomDigits(random, divisor.size() + random() % 30);
    dividend.push_back(0);
    const largeint::Division expected = largeint::divide(dividend, divisor);
    Bytes remainder = dividend, quotient(dividend.size() - divisor.size(), 0);
    bigDivide(remainder, divisor, quotient);
    Bytes expectedQuotient = expected.quotient;
    // The expected parts may differ in length from the buffers, so both are brought to the
    // buffers' sizes before comparing.
    expectedQuotient.resize(quotient.size());
    ASSERT_EQ(quotient, expectedQuotient) << round;
    Bytes expectedRemainder = expected.remainder;
    expectedRemainder.resize(remainder.size(), 0);
    ASSERT_EQ(remainder, expectedRemainder) << round;
  }
}

TEST(BigNumbers, CorrectsTheEstimateTwice) {
  // 0x6C47C0 / 0x95FB: the first estimate, 0xBA, is two too large.
  Bytes remainder = {0xC0, 0x47, 0x6C, 0x00}, quotient(2, 0);
  const Bytes divisor = {0xFB, 0x95};
  bigDivide(remainder, divisor, quotient);
  const std::uint32_t dividend = 0x6C47C0, value = 0x95FB;
  // The estimate comes from 0x6C47 / 0x95 = 0xBA; the true digit is 0xB8, leaving 0x7B58.
  EXPECT_EQ(quotient[0] | quotient[1] << 8, dividend / value);
  EXPECT_EQ(remainder[0] | remainder[1] << 8, dividend % value);
  EXPECT_EQ(remainder[2] | remainder[3], 0);
}

// The index counts from 1, and an empty or all-zero number also gives 1.
TEST(BigNumbers, FindTheHighestDigit) {
  EXPECT_EQ(highestNonZeroDigitIndex(Bytes{0, 0, 0, 0}), 1u);
  EXPECT_EQ(highestNonZeroDigitIndex(Bytes{}), 1u);
  EXPECT_EQ(highestNonZeroDigitIndex(Bytes{5, 0, 0}), 1u);
  EXPECT_EQ(highestNonZeroDigitIndex(Bytes{0, 0, 7}), 3u);
}

}  // namespace
}  // namespace jexlet::dsa
