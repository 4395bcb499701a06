// Integer arithmetic with the image's rules, on plain numbers: floored division and remainder,
// quotients truncated toward zero, and shifts that refuse to lose bits. An empty answer means the
// operation has no result of that size (division by zero, overflow, lost bits).
#pragma once

#include <cstdint>
#include <optional>

namespace jexlet::integer {

template <class T>
using Result = std::optional<T>;

inline Result<std::int64_t> quo(std::int64_t a, std::int64_t b) {
  if (b == 0 || (a == INT64_MIN && b == -1)) return {};
  const std::uint64_t magnitude =
      (a < 0 ? 0 - static_cast<std::uint64_t>(a) : a) / (b < 0 ? 0 - static_cast<std::uint64_t>(b) : b);
  return (a < 0) != (b < 0) ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
}

inline Result<std::int64_t> floorDiv(std::int64_t a, std::int64_t b) {
  const Result<std::int64_t> q = quo(a, b);
  if (!q) return {};
  return *q * b != a && (a < 0) != (b < 0) ? *q - 1 : *q;
}

// Has the sign of b, or is 0.
inline Result<std::int64_t> floorMod(std::int64_t a, std::int64_t b) {
  if (b == 0) return {};
  if (b == -1) return 0;
  const std::int64_t r = a % b;
  return (r != 0 && (r < 0) != (b < 0)) ? r + b : r;
}

// Exact quotient only.
inline Result<std::int64_t> exactDiv(std::int64_t a, std::int64_t b) {
  const Result<std::int64_t> q = quo(a, b);
  return q && *q * b == a ? q : Result<std::int64_t>{};
}

// 32 unsigned bits, shifted left for a positive count and right for a negative one.
inline Result<std::uint32_t> shift32(std::uint32_t value, std::int64_t count) {
  if (count > 31 || count < -31) return {};
  if (count < 0) return value >> -count;
  const std::uint32_t shifted = value << count;
  return shifted >> count == value ? shifted : Result<std::uint32_t>{};
}

}  // namespace jexlet::integer
