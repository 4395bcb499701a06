/*
 * Computes on magnitudes in two ways. Multiplication and division copy the bytes into 32-bit
 * words, run the word routines of the unnamed namespace and cut the result back to a byte length
 * fixed by the operands; the other operations go through the bytes one at a time. multiply puts
 * the longer operand first, and multiplyWords then splits it in halves until schoolbook takes
 * over. No state is kept between calls, and preconditions such as a non-zero divisor are not
 * checked here, so callers must meet them.
 */
#include "plugins/LargeIntegers/digits.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace jexlet::largeint {
namespace {

// The copy between bytes and words relies on the lowest digit landing in the lowest byte: the
// digits 01 02 must read as the word 0x0201.
static_assert(std::endian::native == std::endian::little, "digits are gathered into words in place");

using Words = std::vector<std::uint32_t>;

// At least `minimum` words, zero above the digits.
Words wordsOf(Magnitude digits, std::size_t minimum = 0) {
  // Rounds up, so 5 bytes take 2 words. The zero fill matters because the copy may leave the top
  // bytes of the last word untouched.
  Words words(std::max((digits.size() + 3) / 4, minimum), 0);
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!digits.empty()) std::memcpy(words.data(), digits.data(), digits.size());
  return words;
}

// A length beyond the words is padded with zeros, and a shorter one drops the high bytes, so the
// caller must know that those are zero.
Digits bytesOf(const Words& words, std::size_t length) {
  Digits digits(length, 0);
  std::memcpy(digits.data(), words.data(), std::min(length, words.size() * 4));
  return digits;
}

std::size_t significantWords(const Words& words) {
  std::size_t length = words.size();
  while (length > 0 && words[length - 1] == 0) --length;
  return length;
}

// Lets a loop run over the longer operand as if the shorter one were padded with zeros.
std::uint8_t digitAt(Magnitude digits, std::size_t index) {
  return index < digits.size() ? digits[index] : 0;
}

// The schoolbook product of x (lx words) and y (ly words) added into result, which has room for
// lx + ly words and starts as zeros there.
void schoolbook(const std::uint32_t* x, std::size_t lx, const std::uint32_t* y, std::size_t ly,
                std::uint32_t* result) {
  for (std::size_t i = 0; i < ly; ++i) {
    const std::uint32_t digit = y[i];
    // Skipping the row is correct because result[i + lx], which the row would have set, is still
    // zero.
    if (digit == 0) continue;
    // A 32-bit carry, which the compiler can keep in a register; the sum of the three never
    // exceeds 64 bits.
    std::uint32_t carry = 0;
    std::uint32_t* out = result + i;
#pragma GCC unroll 4
    for (std::size_t k = 0; k < lx; ++k) {
      const std::uint64_t t = std::uint64_t{digit} * x[k] + out[k] + carry;
      out[k] = static_cast<std::uint32_t>(t);
      carry = static_cast<std::uint32_t>(t >> 32);
    }
    // Plain assignment is enough: earlier rows reached no further than the word below this one.
    out[lx] = carry;
  }
}

// Adds `count` words into `target` and carries on through `extra` more.
void addInto(std::uint32_t* target, const std::uint32_t* words, std::size_t count, std::size_t extra) {
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < count; ++i) {
    carry += std::uint64_t{target[i]} + words[i];
    target[i] = static_cast<std::uint32_t>(carry);
    carry >>= 32;
  }
  // Stops as soon as the carry is used up. A carry left after `extra` words is dropped, so the
  // caller must leave room for the whole sum.
  for (std::size_t i = count; carry && i < count + extra; ++i) {
    carry += target[i];
    target[i] = static_cast<std::uint32_t>(carry);
    carry >>= 32;
  }
}

// Takes `words` away from `target`, which must hold the larger value. The borrow is signed: 0 - 1
// gives -1, which stores 0xFFFFFFFF, and the right shift leaves -1 to be taken from the next word.
void subtractFrom(std::uint32_t* target, const std::uint32_t* words, std::size_t count, std::size_t extra) {
  std::int64_t borrow = 0;
  for (std::size_t i = 0; i < count; ++i) {
    borrow += std::int64_t{target[i]} - words[i];
    target[i] = static_cast<std::uint32_t>(borrow);
    borrow >>= 32;
  }
  for (std::size_t i = count; borrow && i < count + extra; ++i) {
    borrow += target[i];
    target[i] = static_cast<std::uint32_t>(borrow);
    borrow >>= 32;
  }
}

// Length in words of the shorter operand below which multiplyWords does not split; 64 words are
// 256 bytes.
constexpr std::size_t karatsubaWords = 64;

// x * y into result (lx + ly words, zero on entry), lx >= ly. Operands of about equal length are
// split in halves: three products of half the length in place of four.
void multiplyWords(const std::uint32_t* x, std::size_t lx, const std::uint32_t* y, std::size_t ly,
                   std::uint32_t* result) {
  if (ly < karatsubaWords || lx > 2 * ly) {
    schoolbook(x, lx, y, ly, result);
    return;
  }
  // Rounds up, so the low half is never the shorter: 101 words split into 51 and 50.
  const std::size_t half = (lx + 1) / 2;
  // Without words above `half`, y has no high part to split off. With lx = 128 and ly = 64 the
  // first test lets the pair through, but half is 64 and the split stops here.
  if (ly <= half) {
    schoolbook(x, lx, y, ly, result);
    return;
  }
  const std::size_t x1 = lx - half, y1 = ly - half;
  // low * low and high * high go straight into their places.
  multiplyWords(x, half, y, half, result);
  if (x1 >= y1)
    multiplyWords(x + half, x1, y + half, y1, result + 2 * half);
  else
    multiplyWords(y + half, y1, x + half, x1, result + 2 * half);
  // (x0 + x1)(y0 + y1) - x0 y0 - x1 y1, added in at the middle.
  Words sx(half + 1, 0), sy(half + 1, 0);
  // The sums have one word more than a half because adding the high part can carry out of it.
  std::copy_n(x, half, sx.begin());
  std::copy_n(y, half, sy.begin());
  addInto(sx.data(), x + half, x1, half + 1 - x1);
  addInto(sy.data(), y + half, y1, half + 1 - y1);
  Words middle(2 * half + 3, 0);
  // Trimming gives the recursion the real lengths, and the longer sum goes first as multiplyWords
  // requires. If either sum is zero, middle simply stays zero.
  const std::size_t sxl = significantWords(sx), syl = significantWords(sy);
  if (sxl && syl) {
    if (sxl >= syl)
      multiplyWords(sx.data(), sxl, sy.data(), syl, middle.data());
    else
      multiplyWords(sy.data(), syl, sx.data(), sxl, middle.data());
  }
  // Both outer products are read from result here, so this must come before middle is added over
  // them. In decimal, 12 * 34 has the outer products 2 * 4 = 8 and 1 * 3 = 3; the middle is 3 * 7
  // - 8 - 3 = 10, and 8 + 10 * 10 + 3 * 100 = 408.
  subtractFrom(middle.data(), result, 2 * half, middle.size() - 2 * half);
  subtractFrom(middle.data(), result + 2 * half, x1 + y1, middle.size() - x1 - y1);
  // Limits the addition to the words that result has above `half`; the rest of its length is left
  // for the carry.
  const std::size_t used = std::min(significantWords(middle), lx + ly - half);
  addInto(result + half, middle.data(), used, lx + ly - half - used);
}

// Both remainder and quotient by Knuth's long division on words. v has n >= 1 significant words
// and u has m >= n.
void divideWords(const Words& u, const Words& v, std::size_t m, std::size_t n, Words& quotient,
                 Words& remainder) {
  quotient.assign(m - n + 1, 0);
  remainder.assign(n, 0);
  // A divisor of one word needs its own loop, as the general one reads vn[n - 2]. Since rest is
  // below v[0], each quotient digit fits in 32 bits.
  if (n == 1) {
    std::uint64_t rest = 0;
    for (std::size_t j = m; j-- > 0;) {
      const std::uint64_t value = rest << 32 | u[j];
      quotient[j] = static_cast<std::uint32_t>(value / v[0]);
      rest = value % v[0];
    }
    remainder[0] = static_cast<std::uint32_t>(rest);
    return;
  }
  // Dividend and divisor are both shifted left until the divisor's top bit is set. The quotient
  // stays the same, and an estimate from the top words is then at most 2 too large.
  const int shift = std::countl_zero(v[n - 1]);
  const auto shifted = [shift](std::uint32_t high, std::uint32_t low) {
    return static_cast<std::uint32_t>((std::uint64_t{high} << 32 | low) >> (32 - shift));
  };
  Words vn(n), un(m + 1);
  for (std::size_t i = n; i-- > 0;) vn[i] = shift ? shifted(v[i], i > 0 ? v[i - 1] : 0) : v[i];
  // The extra top word takes the bits pushed out of u. A shift of 0 is kept apart because shifting
  // a 32-bit word by 32 is undefined.
  un[m] = shift ? u[m - 1] >> (32 - shift) : 0;
  for (std::size_t i = m; i-- > 0;) un[i] = shift ? shifted(u[i], i > 0 ? u[i - 1] : 0) : u[i];

  constexpr std::uint64_t base = std::uint64_t{1} << 32;
  for (std::size_t j = m - n + 1; j-- > 0;) {
    const std::uint64_t top = std::uint64_t{un[j + n]} << 32 | un[j + n - 1];
    std::uint64_t estimate = top / vn[n - 1];
    std::uint64_t rest = top % vn[n - 1];
    // Corrects the estimate with the next lower word of each number. In decimal, 412 / 59 starts
    // at 41 / 5 = 8 with rest 1: 8 * 9 > 12 gives 7 with rest 6, 7 * 9 > 62 gives 6 with rest 11,
    // and the loop ends. The base test comes first so that the product cannot overflow, and once
    // rest reaches the base, rest << 32 would no longer fit.
    while (estimate >= base || estimate * vn[n - 2] > (rest << 32 | un[j + n - 2])) {
      --estimate;
      rest += vn[n - 1];
      if (rest >= base) break;
    }
    // Below 2^32 after the corrections, so each product is one of 32 by 32 bits. The borrow rides
    // on the product's high word: that sum never exceeds 32 bits, since a high word of 2^32 - 1
    // leaves a low word of 0, which borrows nothing.
    const std::uint32_t quotientDigit = static_cast<std::uint32_t>(estimate);
    std::uint32_t carry = 0;
    std::uint32_t* const row = un.data() + j;
#pragma GCC unroll 4
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t product = std::uint64_t{quotientDigit} * vn[i] + carry;
      const std::uint32_t low = static_cast<std::uint32_t>(product), word = row[i];
      row[i] = word - low;
      carry = static_cast<std::uint32_t>(product >> 32) + (word < low);
    }
    const std::uint32_t highest = un[j + n];
    un[j + n] = highest - carry;
    // The estimate was still one too large and the row has wrapped below zero. Adding the divisor
    // back once repairs it, and the carry added to the top word cancels the wrap.
    if (highest < carry) {
      --estimate;
      std::uint64_t carry = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t sum = std::uint64_t{un[i + j]} + vn[i] + carry;
        un[i + j] = static_cast<std::uint32_t>(sum);
        carry = sum >> 32;
      }
      un[j + n] += static_cast<std::uint32_t>(carry);
    }
    quotient[j] = static_cast<std::uint32_t>(estimate);
  }
  // What is left in the low n words is the shifted remainder, so it is shifted back. Reading un[i
  // + 1] stays in range because un has m + 1 words.
  for (std::size_t i = 0; i < n; ++i)
    remainder[i] = static_cast<std::uint32_t>((std::uint64_t{un[i + 1]} << 32 | un[i]) >> shift);
}

}  // namespace

std::size_t significantLength(Magnitude digits) {
  std::size_t length = digits.size();
  while (length > 0 && digits[length - 1] == 0) --length;
  return length;
}

std::uint64_t bitLength(Magnitude digits) {
  const std::size_t length = significantLength(digits);
  // For the digits 00 01, the value 256, this gives 8 * 1 + 1 = 9 bits.
  return length == 0 ? 0 : 8 * std::uint64_t{length - 1} + std::bit_width(digits[length - 1]);
}

int compareMagnitudes(Magnitude a, Magnitude b) {
  const std::size_t la = significantLength(a), lb = significantLength(b);
  if (la != lb) return la < lb ? -1 : 1;
  for (std::size_t i = la; i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// High zero bytes count here: the digits 05 00 compare as greater than 06, where compareMagnitudes
// would say less.
int compareByLength(Magnitude a, Magnitude b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

Digits add(Magnitude a, Magnitude b) {
  const std::size_t length = std::max(a.size(), b.size());
  Digits sum(length);
  unsigned carry = 0;
  for (std::size_t i = 0; i < length; ++i) {
    // 200 + 100 makes 300, which stores 44 and carries 1.
    carry += unsigned{digitAt(a, i)} + digitAt(b, i);
    sum[i] = static_cast<std::uint8_t>(carry);
    carry >>= 8;
  }
  if (carry) sum.push_back(static_cast<std::uint8_t>(carry));
  return sum;
}

Difference subtract(Magnitude a, Magnitude b) {
  // Taking the smaller value from the larger makes sure that the last borrow is zero. Equal
  // operands count as not swapped and give a single zero byte.
  const bool swapped = compareMagnitudes(a, b) < 0;
  const Magnitude larger = swapped ? b : a, smaller = swapped ? a : b;
  Digits difference(std::max<std::size_t>(significantLength(larger), 1));
  int borrow = 0;
  for (std::size_t i = 0; i < difference.size(); ++i) {
    borrow += int{digitAt(larger, i)} - digitAt(smaller, i);
    difference[i] = static_cast<std::uint8_t>(borrow);
    borrow >>= 8;
  }
  return {std::move(difference), swapped};
}

Digits multiply(Magnitude a, Magnitude b) {
  const Words x = wordsOf(a), y = wordsOf(b);
  const std::size_t lx = significantWords(x), ly = significantWords(y);
  Words product(x.size() + y.size() + 1, 0);
  if (lx >= ly)
    multiplyWords(x.data(), lx, y.data(), ly, product.data());
  else
    multiplyWords(y.data(), ly, x.data(), lx, product.data());
  // A product never needs more bytes than its operands have together, so the cut removes zeros
  // only.
  return bytesOf(product, a.size() + b.size());
}

Division divide(Magnitude x, Magnitude y) {
  const Words u = wordsOf(x), v = wordsOf(y);
  const std::size_t n = significantWords(v);
  // x may have fewer significant words than y when its high bytes are zero. Raising m to n keeps m
  // - n + 1 from wrapping, and the dividend is padded to match.
  const std::size_t m = std::max(significantWords(u), n);
  Words quotient, remainder;
  Words dividend = u;
  dividend.resize(std::max(dividend.size(), m), 0);
  divideWords(dividend, v, m, n, quotient, remainder);
  Digits rest = bytesOf(remainder, std::min(y.size(), remainder.size() * 4));
  rest.resize(std::max<std::size_t>(significantLength(rest), 1));
  // A 5-byte x and a 2-byte y give a 4-byte quotient, whose top byte may be zero. If x were
  // shorter than y, the unsigned length would wrap.
  return {bytesOf(quotient, x.size() - y.size() + 1), std::move(rest)};
}

std::uint64_t shiftedLeftLength(Magnitude digits, std::uint64_t bits) {
  // 0x80 shifted by 1 has 8 + 1 = 9 bits, and (9 + 7) / 8 gives 2 bytes.
  return (bitLength(digits) + bits + 7) / 8;
}

void shiftLeft(Magnitude digits, std::uint64_t bits, std::span<std::uint8_t> result) {
  const std::size_t byteShift = bits / 8;
  const unsigned bitShift = bits % 8;
  // The bytes are combined with OR below, so old contents would show through.
  std::ranges::fill(result, 0);
  const std::size_t length = significantLength(digits);
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned moved = unsigned{digits[i]} << bitShift;
    result[i + byteShift] |= static_cast<std::uint8_t>(moved);
    // The upper part is written only when bits spill over. Otherwise the top digit could touch a
    // byte past the end of result, which is sized without it.
    if (moved > 0xFF) result[i + byteShift + 1] |= static_cast<std::uint8_t>(moved >> 8);
  }
}

Digits shiftRight(Magnitude digits, std::uint64_t bits) {
  const std::uint64_t length = bitLength(digits);
  if (bits >= length) return {};
  const std::size_t byteShift = bits / 8;
  const unsigned bitShift = bits % 8;
  // Sized from the bits that remain: 0x100 has 9 bits, and shifting by 3 leaves 6, so 1 byte. The
  // loop then pairs 0x00 with 0x01 above it and stores 0x100 >> 3 = 0x20.
  Digits result((length - bits + 7) / 8);
  for (std::size_t i = 0; i < result.size(); ++i) {
    const unsigned pair = digitAt(digits, byteShift + i) | unsigned{digitAt(digits, byteShift + i + 1)} << 8;
    result[i] = static_cast<std::uint8_t>(pair >> bitShift);
  }
  return result;
}

Digits bitLogic(Magnitude a, Magnitude b, BitOperation operation) {
  Digits result(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < result.size(); ++i) {
    const std::uint8_t x = digitAt(a, i), y = digitAt(b, i);
    result[i] = operation == BitOperation::And ? x & y : operation == BitOperation::Or ? x | y : x ^ y;
  }
  return result;
}

bool anyBitFromTo(Magnitude digits, std::int64_t from, std::int64_t to) {
  // Bits above the highest set one are zero, so cutting `to` loses nothing and keeps the indexes
  // within the digits. For a zero magnitude it becomes 0, and the next test answers false.
  to = std::min<std::int64_t>(to, static_cast<std::int64_t>(bitLength(digits)));
  if (from > to) return false;
  const std::int64_t first = (from - 1) / 8, last = (to - 1) / 8;
  // Bits 3 to 6 give the masks 0xFC and 0x3F, which together select 0x3C.
  const unsigned lowMask = 0xFFu << (from - 1) % 8 & 0xFF;
  const unsigned highMask = 0xFFu >> (7 - (to - 1) % 8);
  if (first == last) return (digits[first] & lowMask & highMask) != 0;
  if (digits[first] & lowMask || digits[last] & highMask) return true;
  return std::any_of(digits.begin() + first + 1, digits.begin() + last,
                     [](std::uint8_t d) { return d != 0; });
}

Digits montgomeryTimesModulo(Magnitude a, Magnitude b, Magnitude m, std::uint8_t mInverse) {
  const std::size_t n = m.size();
  Digits product(n, 0);
  if (n == 0) return product;
  const std::size_t lb = b.size();
  unsigned overflow = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned ai = digitAt(a, i);
    std::uint32_t c = product[0] + ai * digitAt(b, 0);
    // u is chosen to make the low byte of c zero, so that dropping it divides exactly by 256. With
    // m[0] = 7, mInverse is 73; c = 10 gives u = 730 & 255 = 218, and 10 + 218 * 7 = 1536 = 6 *
    // 256.
    const unsigned u = (c * mInverse) & 0xFF;
    c += u * m[0];
    // Digit 0 is already done, so an empty b counts as one zero digit. The first loop stops where
    // b ends, the second where m ends.
    const std::size_t both = std::min(n, std::max<std::size_t>(lb, 1));
    std::size_t k = 1;
    for (; k < both; ++k) {
      c = product[k] + (c >> 8) + u * m[k] + ai * b[k];
      // Storing one place lower is the division by 256 of this round.
      product[k - 1] = static_cast<std::uint8_t>(c);
    }
    for (; k < n; ++k) {
      c = product[k] + (c >> 8) + u * m[k];
      product[k - 1] = static_cast<std::uint8_t>(c);
    }
    c = (c >> 8) + overflow;
    product[n - 1] = static_cast<std::uint8_t>(c);
    overflow = c >> 8;
  }
  // With a and b below m the value is under 2m, so one subtraction brings it below m. Any overflow
  // bit is cancelled by the final borrow.
  if (overflow != 0 || compareByLength(product, m) >= 0) {
    int borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
      borrow += int{product[i]} - m[i];
      product[i] = static_cast<std::uint8_t>(borrow);
      borrow >>= 8;
    }
  }
  return product;
}

}  // namespace jexlet::largeint
