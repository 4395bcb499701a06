// A cascade/parallel formant synthesiser of the Klatt kind, one parameter frame per call. Every
// named value is single precision; each expression is evaluated in double precision and rounded
// when it is named.
#pragma once

#include <cstdint>
#include <span>

namespace jexlet::klatt {

inline constexpr std::size_t frameSize = 52, resonatorFloats = 120;

struct State {
  float pitch;
  std::int32_t t0, nper, nopen, nmod;
  float a1, a2, x1, x2, b1, c1;
  float glast, vlast, nlast;
  std::int32_t periodCount, samplesCount, seed;
};

struct Synthesizer {
  State state;
  std::span<float, resonatorFloats> resonators;  // 24 filters of a, b, c, p1, p2
  std::int32_t cascade;
  std::int32_t samplingRate;

  // One sample per element of `samples`, with the parameters of `frame`.
  void synthesize(std::span<const float, frameSize> frame, std::span<std::int16_t> samples);

 private:
  struct Gains {
    float voicing, cascadeVoicing, turbulence, frication, aspiration, bypass, output;
  };

  void setUpFilters(std::span<const float, frameSize> frame, Gains& gains);
  void resonator(int n, double frequency, double bandwidth);
  void antiResonator(int n, double frequency, double bandwidth);
  float resonate(int n, float x);
  float antiResonate(int n, float x);
  float* filter(int n) { return resonators.data() + 5 * (n - 1); }
  float nextSeed();
  float perturbedPitch(std::span<const float, frameSize> frame);
  void pitchSynchronousReset(std::span<const float, frameSize> frame);
};

float linearFromdB(double dB);

}  // namespace jexlet::klatt
