// Parameter frames for the tests: a steady open vowel.
#pragma once

#include <array>

namespace jexlet::klatt::vowel {

inline std::array<float, 52> frame(float f0 = 100) {
  std::array<float, 52> f{};
  f[0] = f0;
  f[5] = 60;     // voicing
  f[6] = 0.5f;   // open quotient
  f[7] = 0.02f;  // return quotient
  f[8] = 0.25f;  // asymmetry
  const float formants[6][2] = {{700, 130}, {1220, 70}, {2600, 160}, {3300, 250}, {3750, 200}, {4900, 1000}};
  const int at[6] = {12, 16, 18, 20, 22, 24};
  for (int k = 0; k < 6; ++k) f[at[k]] = formants[k][0], f[at[k] + 1] = formants[k][1];
  f[26] = 270, f[27] = 100, f[28] = 270, f[29] = 100;    // nasal pole and zero cancel
  f[30] = 2150, f[31] = 200, f[32] = 2150, f[33] = 200;  // and so do the tracheal ones
  for (int k = 40; k <= 44; ++k) f[k] = 200;
  f[51] = 62;
  return f;
}

}  // namespace jexlet::klatt::vowel
