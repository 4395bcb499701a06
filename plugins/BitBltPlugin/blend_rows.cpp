#include "plugins/BitBltPlugin/blend_rows.h"

#include <emmintrin.h>

#include "plugins/BitBltPlugin/pixel_rules.h"

namespace jexlet::bitblt {
namespace {

// The alpha of each of two pixels, in all four lanes of its half.
__m128i alphaLanes(__m128i pixels16) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels16, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

// ceil(x / 255) for x up to 255 * 255.
__m128i divide255Up(__m128i x) {
  const __m128i v = _mm_add_epi16(x, _mm_set1_epi16(255));
  return _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(_mm_sub_epi16(v, _mm_set1_epi16(1)), 8)), 8);
}

__m128i alphaBlendHalf(__m128i s, __m128i d) {
  const __m128i a = alphaLanes(s), u = _mm_sub_epi16(_mm_set1_epi16(255), a);
  // The source's own alpha lane counts as 255.
  const __m128i s255 = _mm_or_si128(s, _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0));
  return divide255Up(_mm_add_epi16(_mm_mullo_epi16(s255, a), _mm_mullo_epi16(d, u)));
}

__m128i blendScaledHalf(__m128i s, __m128i d) {
  const __m128i u = _mm_sub_epi16(_mm_set1_epi16(255), alphaLanes(s));
  return _mm_add_epi16(s, _mm_srli_epi16(_mm_mullo_epi16(d, u), 8));
}

template <class Half>
__m128i blendFour(__m128i s, __m128i d, Half half) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = half(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
  const __m128i high = half(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
  return _mm_packus_epi16(low, high);
}

}  // namespace

void alphaBlendRow(const std::uint32_t* source, std::uint32_t* dest, std::size_t count) {
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dest + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i), blendFour(s, d, alphaBlendHalf));
  }
  RuleContext context;
  for (; i < count; ++i) dest[i] = combine<24>(context, source[i], dest[i]);
}

void blendScaledRow(const std::uint32_t* source, std::uint32_t* dest, std::size_t count) {
  std::size_t i = 0;
  const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000));
  for (; i + 4 <= count; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    const __m128i alpha = _mm_and_si128(s, alphaMask);
    const __m128i transparent = _mm_cmpeq_epi32(alpha, _mm_setzero_si128());
    if (_mm_movemask_epi8(transparent) == 0xFFFF) continue;
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dest + i));
    const __m128i blended = blendFour(s, d, blendScaledHalf);
    // Opaque sources come out as themselves; transparent ones keep the destination.
    const __m128i result =
        _mm_or_si128(_mm_and_si128(transparent, d), _mm_andnot_si128(transparent, blended));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i), result);
  }
  for (; i < count; ++i) {
    const std::uint32_t s = source[i], alpha = s >> 24;
    if (alpha != 0) dest[i] = alpha == 255 ? s : alphaBlendScaled(s, dest[i]);
  }
}

}  // namespace jexlet::bitblt
