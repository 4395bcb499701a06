#include "plugins/LargeIntegers/digits.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace jexlet::largeint {
namespace {

static_assert(std::endian::native == std::endian::little, "digits are gathered into words in place");

using Words = std::vector<std::uint32_t>;

// At least `minimum` words, zero above the digits.
Words wordsOf(Magnitude digits, std::size_t minimum = 0) {
  Words words(std::max((digits.size() + 3) / 4, minimum), 0);
  if (!digits.empty()) std::memcpy(words.data(), digits.data(), digits.size());
  return words;
}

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

std::uint8_t digitAt(Magnitude digits, std::size_t index) {
  return index < digits.size() ? digits[index] : 0;
}

// Both remainder and quotient by Knuth's long division on words. v has n >= 1 significant words
// and u has m >= n.
void divideWords(const Words& u, const Words& v, std::size_t m, std::size_t n, Words& quotient,
                 Words& remainder) {
  quotient.assign(m - n + 1, 0);
  remainder.assign(n, 0);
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
  const int shift = std::countl_zero(v[n - 1]);
  const auto shifted = [shift](std::uint32_t high, std::uint32_t low) {
    return static_cast<std::uint32_t>((std::uint64_t{high} << 32 | low) >> (32 - shift));
  };
  Words vn(n), un(m + 1);
  for (std::size_t i = n; i-- > 0;) vn[i] = shift ? shifted(v[i], i > 0 ? v[i - 1] : 0) : v[i];
  un[m] = shift ? u[m - 1] >> (32 - shift) : 0;
  for (std::size_t i = m; i-- > 0;) un[i] = shift ? shifted(u[i], i > 0 ? u[i - 1] : 0) : u[i];

  constexpr std::uint64_t base = std::uint64_t{1} << 32;
  for (std::size_t j = m - n + 1; j-- > 0;) {
    const std::uint64_t top = std::uint64_t{un[j + n]} << 32 | un[j + n - 1];
    std::uint64_t estimate = top / vn[n - 1];
    std::uint64_t rest = top % vn[n - 1];
    while (estimate >= base || estimate * vn[n - 2] > (rest << 32 | un[j + n - 2])) {
      --estimate;
      rest += vn[n - 1];
      if (rest >= base) break;
    }
    std::int64_t borrow = 0;
    std::int64_t difference = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t product = estimate * vn[i];
      difference = std::int64_t{un[i + j]} - borrow - static_cast<std::int64_t>(product & 0xFFFFFFFF);
      un[i + j] = static_cast<std::uint32_t>(difference);
      borrow = static_cast<std::int64_t>(product >> 32) - (difference >> 32);
    }
    difference = std::int64_t{un[j + n]} - borrow;
    un[j + n] = static_cast<std::uint32_t>(difference);
    if (difference < 0) {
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
  return length == 0 ? 0 : 8 * std::uint64_t{length - 1} + std::bit_width(digits[length - 1]);
}

int compareMagnitudes(Magnitude a, Magnitude b) {
  const std::size_t la = significantLength(a), lb = significantLength(b);
  if (la != lb) return la < lb ? -1 : 1;
  for (std::size_t i = la; i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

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
    carry += unsigned{digitAt(a, i)} + digitAt(b, i);
    sum[i] = static_cast<std::uint8_t>(carry);
    carry >>= 8;
  }
  if (carry) sum.push_back(static_cast<std::uint8_t>(carry));
  return sum;
}

Difference subtract(Magnitude a, Magnitude b) {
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
  Words product(x.size() + y.size(), 0);
  for (std::size_t i = 0; i < lx; ++i) {
    if (x[i] == 0) continue;
    std::uint64_t carry = 0;
    for (std::size_t k = 0; k < ly; ++k) {
      const std::uint64_t t = std::uint64_t{x[i]} * y[k] + product[i + k] + carry;
      product[i + k] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    product[i + ly] = static_cast<std::uint32_t>(carry);
  }
  return bytesOf(product, a.size() + b.size());
}

Division divide(Magnitude x, Magnitude y) {
  const Words u = wordsOf(x), v = wordsOf(y);
  const std::size_t n = significantWords(v);
  const std::size_t m = std::max(significantWords(u), n);
  Words quotient, remainder;
  Words dividend = u;
  dividend.resize(std::max(dividend.size(), m), 0);
  divideWords(dividend, v, m, n, quotient, remainder);
  Digits rest = bytesOf(remainder, std::min(y.size(), remainder.size() * 4));
  rest.resize(std::max<std::size_t>(significantLength(rest), 1));
  return {bytesOf(quotient, x.size() - y.size() + 1), std::move(rest)};
}

std::uint64_t shiftedLeftLength(Magnitude digits, std::uint64_t bits) {
  return (bitLength(digits) + bits + 7) / 8;
}

void shiftLeft(Magnitude digits, std::uint64_t bits, std::span<std::uint8_t> result) {
  const std::size_t byteShift = bits / 8;
  const unsigned bitShift = bits % 8;
  std::ranges::fill(result, 0);
  const std::size_t length = significantLength(digits);
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned moved = unsigned{digits[i]} << bitShift;
    result[i + byteShift] |= static_cast<std::uint8_t>(moved);
    if (moved > 0xFF) result[i + byteShift + 1] |= static_cast<std::uint8_t>(moved >> 8);
  }
}

Digits shiftRight(Magnitude digits, std::uint64_t bits) {
  const std::uint64_t length = bitLength(digits);
  if (bits >= length) return {};
  const std::size_t byteShift = bits / 8;
  const unsigned bitShift = bits % 8;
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
  to = std::min<std::int64_t>(to, static_cast<std::int64_t>(bitLength(digits)));
  if (from > to) return false;
  const std::int64_t first = (from - 1) / 8, last = (to - 1) / 8;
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
    const unsigned u = (c * mInverse) & 0xFF;
    c += u * m[0];
    const std::size_t both = std::min(n, std::max<std::size_t>(lb, 1));
    std::size_t k = 1;
    for (; k < both; ++k) {
      c = product[k] + (c >> 8) + u * m[k] + ai * b[k];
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
