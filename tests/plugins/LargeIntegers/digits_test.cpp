/*
 * Tests the arithmetic on digit arrays beneath the large integer primitives. Numbers are byte
 * vectors with the least significant byte first, and their lengths matter as well as their values,
 * since results are compared as whole vectors. Expected values come from published tables, from
 * slow byte-wise and bit-wise routines in this file, or from small cases written out by hand. The
 * random operands come from generators with fixed seeds, so a failing round can be repeated.
 */
#include "plugins/LargeIntegers/digits.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace jexlet::largeint {
namespace {

// Two hex characters make a byte, in storage order: "0001" becomes {0x00, 0x01}, the number 256.
// An odd last character would be dropped.
Digits fromHex(const std::string& hex) {
  Digits digits(hex.size() / 2);
  for (std::size_t i = 0; i < digits.size(); ++i)
    digits[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return digits;
}

// The long way: a byte at a time, and division a bit at a time.
Digits naiveMultiply(Magnitude a, Magnitude b) {
  Digits product(a.size() + b.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The carry stays within a byte: at most 255 + 255 + 255 * 255 = 65535 is formed below, and
    // shifting that by eight leaves 255.
    unsigned carry = 0;
    for (std::size_t k = 0; k < b.size(); ++k) {
      carry += product[i + k] + unsigned{a[i]} * b[k];
      product[i + k] = static_cast<std::uint8_t>(carry);
      carry >>= 8;
    }
    // The product of the operands fits in their combined length, so the carry dies out before the
    // end of the array.
    for (std::size_t k = i + b.size(); carry; ++k) {
      carry += product[k];
      product[k] = static_cast<std::uint8_t>(carry);
      carry >>= 8;
    }
  }
  return product;
}

// Shift and subtract: bits of x enter the remainder from the top, and whenever it reaches y, y is
// taken off and a quotient bit is set. x must be at least as long as y, or the unsigned quotient
// size wraps round; callers check this. y must not be zero.
Division naiveDivide(Magnitude x, Magnitude y) {
  // The remainder has one byte more than y because doubling a value just below y can need one more
  // bit.
  Digits quotient(x.size() - y.size() + 1, 0), rest(y.size() + 1, 0);
  for (std::size_t bit = 8 * x.size(); bit-- > 0;) {
    // Running from the top byte down lets each byte take the old high bit of its lower neighbour
    // before that neighbour is shifted.
    for (std::size_t i = rest.size(); i-- > 1;)
      rest[i] = static_cast<std::uint8_t>(rest[i] << 1 | rest[i - 1] >> 7);
    rest[0] = static_cast<std::uint8_t>(rest[0] << 1 | (x[bit / 8] >> bit % 8 & 1));
    if (compareMagnitudes(rest, y) >= 0) {
      rest = subtract(rest, y).digits;
      // subtract can return a shorter vector; the shift loop needs the full length again.
      rest.resize(y.size() + 1, 0);
      // When y's top byte is not zero, the true quotient fits in x.size() - y.size() + 1 bytes, so
      // bits beyond the array would be zero anyway.
      if (bit / 8 < quotient.size()) quotient[bit / 8] |= static_cast<std::uint8_t>(1 << bit % 8);
    }
  }
  // A zero remainder keeps one zero byte, which is the form divide returns. The quotient is left
  // at full length.
  rest.resize(std::max<std::size_t>(significantLength(rest), 1));
  return {quotient, rest};
}

// About half the bytes come from values at the edges of the byte and sign ranges, where carries
// and borrows run far. The last byte is made nonzero, so the length of the result is also its
// significant length, as naiveDivide relies on.
Digits richDigits(std::mt19937& random, std::size_t length) {
  static constexpr std::uint8_t favourites[] = {0x00, 0x7F, 0x80, 0xFF};
  Digits digits(length);
  for (std::uint8_t& digit : digits)
    digit = random() % 2 ? favourites[random() % 4] : static_cast<std::uint8_t>(random());
  if (!digits.empty() && digits.back() == 0) digits.back() = 1;
  return digits;
}

TEST(LargeIntegerDigits, AgreeWithPublishedProductsAndQuotients) {
  const struct {
    // Products keep the combined length of the operands and quotients the difference plus one,
    // zeros included, while remainders are trimmed. In the last case both operands have nine bytes
    // but x has two high zeros: the quotient is a single zero byte and the remainder is x cut to
    // seven bytes.
    const char *x, *y, *product, *quotient, *remainder;
  } cases[] = {
      {"e7ff7ff300800015ff5007007f7bffff648000ffff807f0023ff8000007fffff00800080ff7f0000",
       "ff5aff7fffff7f80007fc9007f80048063",
       "191d900c1ae33e926a5fd0a422ddbdeb541cbcf61dd124d35b4b9e1737ea7531af7e401f626fab523aac6c6d215e2dff8a006"
       "f80d0bf310000",
       "f61286948631fa73ac59119c0a550f115b02465249010000", "dda03ef2bc78299aaa93c6901d759d2b0b"},
      {"007f00807ff7ff7f7f7f51fff7ff00007f80d780007ff5807f00ff7f0080bc007f80470080000aff807f00e70080000000ff0"
       "7ff060000ffffffec2a80ff7fff80807f6780ff8080ff7f7f7f7f80007fff80ffc38080008e80807fff007f00ff37007f8000"
       "f17f80b1ff00ffff7fffff7f007f009e8080008080000000587f7fff7f",
       "e0945480c380488b7fd23a020016cdff7f21ff80ff7ffff300ff80007f7f80807d00ff3e7f00ff51686f6e7f7fa17f7f7f7f8"
       "000ff7f007f803baf0000007f31",
       "0020dbf53942c56884cd5d1bf218e32b3b300bcb122a8990cf41f4258571f322ed016e65ffa3de24227926b268530f3cce1e9"
       "aa8ae818a96670bbd5ac372e55c58dcf4d07abb79d7627f9bad6ecc88a296e5a0e4ebaffea95bda209cf8708dd9d4f382369b"
       "71e3ae0ad01e6547d89efc0cd40af8027321f13c09c1f2eeaea1aa95aac6772a4a7c1719b2646783b3f169ca4294646244a59"
       "8f464e0df126d8c77fbe49be674e7003e6c413b7479ba7a473bcdd86d5e45cc80876268455ca02767bf18",
       "f89f212e9cf7a1edecedec58f249f56c06ba4a8b1fa0a3e3118baaafbbbc1ed97544f643db10ff2ea913975d6739d81925aed"
       "d9bff01286d8b4a6b75685a409b059602",
       "0026b9343f3778ff79a7a6985217fd8f2bc92f956ac3b3739a7d9969dda15ae73e43be6f07a3b0057707d479556d707152b50"
       "3a0db826872a5582c8ada69731e"},
      {"007f80307f0080ffdaff6b007fff80ff630080ff618000ff80ffff7f80ff00b67f807fcf5dff7fff007fffcd7f008080aed4f"
       "f27ffff7ffdffff91cc80ff8a80007d7fff800000ff8000ff7f00ff7f8000ffffe98680807f009e808b807f7f000080000071"
       "007f80ff7f807f00e5ff807f7f80ffbdff00ffff00806d80807f808080e1ffff7fcc008080ca7fff4f7fff00711d5100009c8"
       "0808000007fffff8080fff925ff0000ed0c00ff7f7f7f7fff80ff007f000000007f7f78f1ff807f9f80ffafffff7fff000080"
       "7fd7ff808043887f007f0080ff0000ff007f13d37f80ff26ff807fff0000ff80ff7f80c080c8807f00808c80ff00487f7ffff"
       "f000000ff80da7fff80d3ff7f807f80007f80348098804865647f7fff800080007f7a207fab00807f7f5fffff7fff7f",
       "ff0049007fac807c007fffffff80ffff3c3aa9ff8080ff807fff7c00007aff00bcd77fd7003200007f007fffe67fb60000808"
       "07f7f807f800058677f0080ff80ff7f807f7f7880be3b807f7fffff250091ff7f7f7f8e7f00ec00000080009559007fe17fff"
       "71807f1a7f7f09ff80007f7900ff808700ff7fff00ff8000ff7fe900ff00c9ff00118000ff00808000ff80ff7fff7f807ffff"
       "f6d80ff7f7fff00808c0980c980807f7f0080ffff8080c9ff7f4d0080fff54580ff7f8fffff7f80807f00f7807f007f0000ff"
       "ff80ff7fffff807a807ff48300000080fffdff8000808080ffc4800f0018d20000ffff7f8080004c80807f00007afc2880008"
       "0ff7f7f56",
       "0081fe865554d88917e8f33c695831e4cca898e34e29ee528d4551646a0d433699f8edc85c7c718a918c782eaea372db0addd"
       "f17d762addd9d125110828b33040f566a044f6d860164a46c1fa9cc1bb837d97b9437b6c9e1b19640863e89f1dcd9f20f7a9d"
       "4dfa53ce107218cc23c56225291c88a4b5169b419d8f03acdaacc95f6d1f450baea9662b0b5d9289d5a60045baffdec6af2ec"
       "b0a3ea6287e6f033fd29eaef28468d14966b5de4c321b8e4590a4aaf8873dba250aca0b8005a1e9b10aa1f9bb96ca70599609"
       "72eec28e097e48882a2864c02290365f82c330972aaf5920029d2ee63918c258e8897a81b4c16901fcc7371f66cd2e8b9b485"
       "d0bfc518699c07418ce0e1210ff3444cb02c6c4541261b2482bfdcc4f220fbcb31716cb3163df56bd88e2676fb898916a8b2e"
       "1654f6c6c88931b013b7f5cf5e6462c2b0f3ffa4703568662e41978edb538a1154559e614540279e7d6b15082b16aaf5963f9"
       "4480991d08f5b282a42ca47b921b40e7a78b9e83cb22e862ea136bf22c371475c4ddbfe7f805474ce566484c906e965150bd7"
       "7e281824194d77c52e88c677f4e20030584779a8dece65d7ba7cb95a7956d29fd7b3416ebfb5897ebe2f0e967b215a9063822"
       "ac3ff096c10b44faa777ae97d4df4c894bed21089626a829c77ec4213bb913624e8eaa3587016c8ae6ad01d37e02d84e89862"
       "c076d332693e7225878e622dd968525c6f4e889160ca36f4e617c94a5ad15f550201eb3543df8644a53b7913f944caffbf943"
       "f2b",
       "46b30d6b9b333630609b6d3d815e7df3e9ab0de99db89170dc1b8c97d6e3db2d9567e8f13e865e50d6d27a01",
       "46ece46e0d1af266df9106fe3d527f39e0cce8620a9643183d068f5e8b9b2f51a2f927832c64dcfec5d4c6d1aae39b5cefdb6"
       "e9b136b5c2d95140e553473dcaef9b11c8db3cc1b205c27575cf676229022a8ed3fa3e538d8e7ce6f00552224ba1a4de1e6c6"
       "fac1d7b79e7466779ce45a0677f10ccb89a12f27253c7d86488ee768a7b271d0558cfbde3d60c6d1b425039f119e81311630a"
       "17533e19e59711489cd4a39159c0c461a639e7c754afaff347ef180a7c907d5c37bf0db85fbad5e7a2b50859bcd7ef13aa61f"
       "06972ec5f2c8c64a07b2798296449a1e4dfc4f11f30ccd9cce891ba2ae0c3b56ead394af1df739f9dd01cff0d9bc5a5605036"
       "35cfc8d46"},
      {"fb8080bb7f807f0000", "00e70053ff80ff80b8", "007d625507e64076feedc2e04f9be45b0000", "00",
       "fb8080bb7f807f"},
  };
  for (const auto& [x, y, product, quotient, remainder] : cases) {
    EXPECT_EQ(multiply(fromHex(x), fromHex(y)), fromHex(product)) << x;
    const Division division = divide(fromHex(x), fromHex(y));
    EXPECT_EQ(division.quotient, fromHex(quotient)) << x;
    EXPECT_EQ(division.remainder, fromHex(remainder)) << x;
  }
}

TEST(LargeIntegerDigits, AgreeWithTheLongWayOnRandomOperands) {
  std::mt19937 random{11};
  for (int round = 0; round < 400; ++round) {
    const Digits x = richDigits(random, 1 + random() % 70), y = richDigits(random, 1 + random() % 40);
    ASSERT_EQ(multiply(x, y), naiveMultiply(x, y));
    // Both division routines get a dividend at least as long as the divisor.
    if (x.size() >= y.size()) {
      const Division division = divide(x, y), expected = naiveDivide(x, y);
      ASSERT_EQ(division.quotient, expected.quotient) << round;
      ASSERT_EQ(division.remainder, expected.remainder) << round;
    }
    const std::uint64_t bits = random() % 40;
    // The caller supplies the result buffer, so its size must be computed for the same bit count
    // that is then shifted.
    Digits shifted(shiftedLeftLength(x, bits));
    shiftLeft(x, bits, shifted);
    // Shifting back drops no bits, so x returns, trimmed to its significant bytes.
    EXPECT_EQ(shiftRight(shifted, bits), Digits(x.begin(), x.begin() + significantLength(x)));
    // subtract yields the size of the difference and sets swapped when x is the smaller, so adding
    // back the smaller operand must give the larger. For 5 and 7 the difference is 2, swapped, and
    // 2 + 5 = 7. Only significant lengths are compared.
    EXPECT_EQ(significantLength(add(subtract(x, y).digits, subtract(x, y).swapped ? x : y)),
              significantLength(compareMagnitudes(x, y) < 0 ? y : x));
  }
}

TEST(LargeIntegerDigits, LongOperandsSplitAsTheyMultiply) {
  std::mt19937 random{12};
  // These lengths go well beyond the 70 bytes of the previous test, and y is up to 39 bytes
  // shorter. Both operand orders are tried, since the lengths are seldom equal.
  for (const std::size_t length : {150u, 161u, 320u, 513u, 700u}) {
    const Digits x = richDigits(random, length), y = richDigits(random, length - random() % 40);
    ASSERT_EQ(multiply(x, y), naiveMultiply(x, y)) << length;
    ASSERT_EQ(multiply(y, x), naiveMultiply(x, y)) << length;
    const Digits zeros(length, 0);
    Digits sparse = zeros;
    // A single nonzero byte in the middle leaves long runs of zeros on either side, so partial
    // products vanish.
    sparse[length / 2] = 1;
    ASSERT_EQ(multiply(sparse, x), naiveMultiply(sparse, x)) << length;
    // With all bytes at 0xFF carries are as large as they get: for two bytes, FFFF * FFFF =
    // FFFE0001.
    Digits ones(length, 0xFF);
    ASSERT_EQ(multiply(ones, ones), naiveMultiply(ones, ones)) << length;
  }
}

TEST(LargeIntegerDigits, DivisionCorrectsAnEstimateThatIsTooLarge) {
  // Words 00000000 00000000 80000000 7FFFFFFF by 00000001 00000000 80000000: the first estimate
  // overshoots and the divisor is added back.
  const Digits x = fromHex(
      "00000000"
      "00000000"
      "00000080"
      "ffffff7f");
  const Digits y = fromHex(
      "01000000"
      "00000000"
      "00000080");
  // The leading words 7FFFFFFF 80000000 divided by 80000000 give FFFFFFFF. That many divisors
  // exceed the dividend by FFFFFFFF, so the true quotient is FFFFFFFE, with the remainder 7FFFFFFF
  // FFFFFFFF 00000002 (most significant word first).
  const Division division = divide(x, y), expected = naiveDivide(x, y);
  EXPECT_EQ(division.quotient, expected.quotient);
  EXPECT_EQ(division.remainder, expected.remainder);
}

TEST(LargeIntegerDigits, KeepTheImagesLengths) {
  // A carry out of the top adds a byte, while the next case shows that existing high zeros are
  // kept rather than trimmed.
  EXPECT_EQ(add(Digits{0xFF}, Digits{0x01}), (Digits{0x00, 0x01}));
  EXPECT_EQ(add(Digits{1, 0, 0}, Digits{1}), (Digits{2, 0, 0}));
  // High zero bytes do not make an operand larger.
  const Difference difference = subtract(Digits{5, 0, 0}, Digits{7});
  EXPECT_TRUE(difference.swapped);
  // Unlike a sum, a difference is trimmed: the three-byte operand leaves one byte.
  EXPECT_EQ(difference.digits, Digits{2});
  // A remainder of zero is one zero byte, but the quotient below keeps 3 - 1 + 1 = 3 bytes.
  EXPECT_EQ(divide(Digits{0x10, 0, 0}, Digits{0x10}).remainder, Digits{0});
  EXPECT_EQ(divide(Digits{0x10, 0, 0}, Digits{0x10}).quotient, (Digits{1, 0, 0}));
  // Zero after a right shift is an empty vector, not a zero byte.
  EXPECT_EQ(shiftRight(Digits{0xFF}, 8), Digits{});
  EXPECT_EQ(shiftRight(Digits{0x00, 0x01}, 1), Digits{0x80});
  // High zeros do not count: one significant bit moved by 15 needs 16 bits, two bytes.
  EXPECT_EQ(shiftedLeftLength(Digits{1, 0, 0}, 15), 2u);
  // The shorter operand is extended with zeros and the result keeps the longer length, even where
  // its top byte becomes zero.
  EXPECT_EQ(bitLogic(Digits{0xF0, 0xFF}, Digits{0x3C}, BitOperation::And), (Digits{0x30, 0x00}));
  EXPECT_EQ(bitLogic(Digits{0xF0, 0xFF}, Digits{0x3C}, BitOperation::Xor), (Digits{0xCC, 0xFF}));
  // Length alone decides here: 1 in two bytes ranks above 255 in one, the opposite of their
  // values.
  EXPECT_EQ(compareByLength(Digits{1, 0}, Digits{0xFF}), 1);
}

TEST(LargeIntegerDigits, FindsBitsInRanges) {
  const Digits digits{0x10, 0x00, 0x01};  // bits 5 and 17
  const struct {
    // Both ends are included and bits count from 1. An end past the last of the 24 bits is
    // allowed: 17..1000 finds bit 17 and 18..1000 finds nothing.
    std::int64_t from, to;
    bool any;
  } cases[] = {{1, 4, false},    {5, 5, true},      {6, 16, false}, {4, 17, true},
               {17, 1000, true}, {18, 1000, false}, {6, 17, true},  {1, 24, true}};
  for (const auto& [from, to, any] : cases)
    EXPECT_EQ(anyBitFromTo(digits, from, to), any) << from << ".." << to;
}

TEST(LargeIntegerDigits, MontgomeryProductsAgreeWithPublishedValues) {
  const struct {
    const char *a, *b, *m;
    // The negated inverse of the modulus modulo 256. In the first case the low byte is 0x81 = 129,
    // and 129 * 127 = 16383 = 63 * 256 + 255, which is -1 modulo 256. The low byte comes first in
    // the hex text.
    std::uint8_t mInverse;
    const char* product;
  } cases[] = {
      {"d7a15090", "0d351bd4", "817f7fd8", 127, "73bf297e"},
      {"bfc7a87baeb3d52b942a995f3ee69f08", "184cb4d67be64ba6b9bea2488847a11c",
       "437f7f7fc07f00f180ffff7f7f00805c", 149, "90e8785df72d62f787b498bd462a3306"},
      {"181d681e3effc1ac7aba1c1367ee6145f6b0e25b3d4c2406d58ee9c09956438e4f",
       "19731d10fc98a5833a4f41778353ae02d751efe2c1cccb3516f04e10ef4f92f55d",
       "c97f7f7f7f36ff00808080807fff80847f00007fff7fffffb3ca7f8080ff7f7f8a", 135,
       "c05d80dcd1544eaa9a47ce628546c4bc25da3e886b0873779e3191ad8097f85005"},
  };
  for (const auto& [a, b, m, mInverse, product] : cases)
    EXPECT_EQ(montgomeryTimesModulo(fromHex(a), fromHex(b), fromHex(m), mInverse), fromHex(product)) << m;
}

}  // namespace
}  // namespace jexlet::largeint
