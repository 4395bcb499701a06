/*
 * Turns frames of speech parameters into 16-bit samples with a bank of numbered second-order
 * filters. For each call, synthesize has setUpFilters derive coefficients and gains from the
 * frame, then makes each sample from noise and a voicing pulse. The pulse comes from a recurrence
 * whose constants pitchSynchronousReset renews at the end of each period. The sound passes through
 * a cascade and a parallel branch, whose sum goes through filter 24. Filter histories, the random
 * seed and the running period persist in the object, so frames must be synthesized in order.
 */
#include "plugins/Klatt/klatt.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace jexlet::klatt {
namespace {

constexpr double pi = std::numbers::pi;

bool finite(float value) { return std::isfinite(value); }

}  // namespace

// Each 6 dB doubles the result: 87 gives 32.767 and 93 gives 65.534. An input of 0 gives about
// 0.0014, not silence.
float linearFromdB(double dB) { return static_cast<float>(std::pow(2.0, (dB - 87) / 6) * 32.767); }

// Sets the coefficients of y = a*x + b*y1 + c*y2, where y1 and y2 are the last two outputs. Taking
// a as 1 - b - c gives a constant input unit gain. The history in f[3] and f[4] is left alone, so
// a new frame does not interrupt the sound.
void Synthesizer::resonator(int n, double frequency, double bandwidth) {
  const float r = static_cast<float>(std::exp(-pi * bandwidth / samplingRate));
  const float c = static_cast<float>(-(double{r} * r));
  const float b = static_cast<float>(2 * double{r} * std::cos(2 * pi * frequency / samplingRate));
  const float a = static_cast<float>(1 - double{b} - c);
  float* f = filter(n);
  f[0] = a, f[1] = b, f[2] = c;
}

// The inverse of the resonator with the same frequency and bandwidth: a is inverted, and b and c
// are negated and scaled by it. These coefficients suit antiResonate, which keeps past inputs
// instead of past outputs.
void Synthesizer::antiResonator(int n, double frequency, double bandwidth) {
  const float r = static_cast<float>(std::exp(-pi * bandwidth / samplingRate));
  const float b = static_cast<float>(2 * double{r} * std::cos(2 * pi * frequency / samplingRate));
  const float c = static_cast<float>(-(double{r} * r));
  const float a = static_cast<float>(1 / (1 - double{b} - c));
  float* f = filter(n);
  f[0] = a, f[1] = static_cast<float>(-double{b} * a), f[2] = static_cast<float>(-double{c} * a);
}

float Synthesizer::resonate(int n, float x) {
  float* f = filter(n);
  // The sum is formed in double and rounded to float once; rounding at other points would change
  // the samples.
  const float y = static_cast<float>(double{f[0]} * x + double{f[1]} * f[3] + double{f[2]} * f[4]);
  f[4] = f[3];
  f[3] = y;
  return y;
}

float Synthesizer::antiResonate(int n, float x) {
  float* f = filter(n);
  const float y = static_cast<float>(double{f[0]} * x + double{f[1]} * f[3] + double{f[2]} * f[4]);
  // Unlike resonate, the history takes the input x. The older value has to move to f[4] before
  // f[3] is overwritten.
  f[4] = f[3];
  f[3] = x;
  return y;
}

// A linear congruential generator with results from 0 to 65535: seed 0 gives 13849, then 54254.
// Noise, turbulence, jitter and shimmer all draw from this one sequence, so adding, removing or
// reordering a call changes all later samples.
float Synthesizer::nextSeed() {
  state.seed = static_cast<std::int32_t>((std::int64_t{state.seed} * 1309 + 13849) & 0xFFFF);
  return static_cast<float>(state.seed);
}

void Synthesizer::setUpFilters(std::span<const float, frameSize> frame, Gains& gains) {
  // The index is the number of the parallel filter the gain belongs to; entry 0 is padding, as
  // those filters start at 1.
  const float parallelGains[12] = {0,
                                   static_cast<float>(linearFromdB(frame[45]) * 0.6),
                                   static_cast<float>(linearFromdB(frame[50]) * 0.6),
                                   static_cast<float>(linearFromdB(frame[46]) * 0.4),
                                   static_cast<float>(linearFromdB(frame[47]) * 0.15),
                                   static_cast<float>(linearFromdB(frame[48]) * 0.06),
                                   static_cast<float>(linearFromdB(frame[49]) * 0.04),
                                   static_cast<float>(linearFromdB(frame[34]) * 0.15),
                                   static_cast<float>(linearFromdB(frame[35]) * 0.06),
                                   static_cast<float>(linearFromdB(frame[36]) * 0.04),
                                   static_cast<float>(linearFromdB(frame[37]) * 0.022),
                                   static_cast<float>(linearFromdB(frame[38]) * 0.03)};
  // Formant k (1 to 6) has its frequency and bandwidth at these indices.
  static constexpr int formantAt[7] = {0, 12, 16, 18, 20, 22, 24};
  const auto formant = [&](int n, int k) { resonator(n, frame[formantAt[k]], frame[formantAt[k] + 1]); };

  // Filters 18 and 19 sit at 6500 and 7500 Hz, which need a sampling rate of at least 16000 to
  // stay below half of it. At lower rates the cascade is cut to 6; synthesize puts the stored
  // value back afterwards.
  if (cascade > 7) {
    if (samplingRate >= 16000) {
      resonator(19, 7500, 600);
      resonator(18, 6500, 500);
    } else {
      cascade = 6;
    }
  } else if (cascade == 7) {
    if (samplingRate >= 16000)
      resonator(18, 6500, 500);
    else
      cascade = 6;
  }
  if (cascade >= 6) formant(17, 6);
  if (cascade >= 5) formant(16, 5);
  for (int k = 4; k >= 1; --k) formant(11 + k, k);

  resonator(20, frame[26], frame[27]);
  resonator(22, frame[30], frame[31]);
  antiResonator(21, frame[28], frame[29]);
  antiResonator(23, frame[32], frame[33]);

  // Filters 1 and 2 repeat the settings of 20 and 22 for the parallel branch. They need their own
  // numbers because each filter keeps its own history.
  resonator(1, frame[26], frame[27]);
  resonator(2, frame[30], frame[31]);
  for (int k = 1; k <= 4; ++k) formant(2 + k, k);
  for (int k = 2; k <= 6; ++k) resonator(5 + k, frame[formantAt[k]], frame[38 + k]);
  // The gain is folded into the input coefficient. This must follow the resonator calls above,
  // which write f[0] afresh for each frame; otherwise the gains would pile up.
  for (int n = 1; n <= 11; ++n) filter(n)[0] = static_cast<float>(double{filter(n)[0]} * parallelGains[n]);

  // The voicing gains follow the pitch of the period now running.
  if (state.pitch > 0) {
    gains.voicing = linearFromdB(frame[5]);
    gains.cascadeVoicing = linearFromdB(double{frame[5]} - 7);
    gains.turbulence = static_cast<float>(linearFromdB(frame[11]) * 0.1);
  } else {
    gains.voicing = gains.cascadeVoicing = gains.turbulence = 0;
  }
  gains.frication = static_cast<float>(linearFromdB(frame[10]) * 0.25);
  gains.aspiration = static_cast<float>(linearFromdB(frame[9]) * 0.05);
  gains.bypass = static_cast<float>(linearFromdB(frame[39]) * 0.05);
  double g = double{frame[51]} - 3;
  // A frame value of 3 or less selects 57, a gain of 32.767 / 32, or about 1.02.
  if (g <= 0) g = 57;
  gains.output = static_cast<float>(std::pow(2.0, (g - 87) / 6) * 32.767);

  resonator(24, 0, samplingRate);
  filter(24)[0] = static_cast<float>(double{filter(24)[0]} * gains.output);
}

// The frame's pitch with flutter (three slow sines), jitter and diplophonia; never negative.
float Synthesizer::perturbedPitch(std::span<const float, frameSize> frame) {
  // Angular rates of the flutter's sines: 2 pi times 12.7, 7.1 and 4.7 Hz.
  constexpr double flutterRates[] = {79.79645340118074, 44.61061568097506, 29.530970943744055};
  const double f0 = frame[0];
  const double t = double{static_cast<float>(static_cast<double>(state.samplesCount) / samplingRate)};
  // frame[1] is a percentage: with f0 at 100 and frame[1] at 1, each sine swings the pitch by 2,
  // so the three together by at most 6.
  float pitch = static_cast<float>(f0 + f0 * 2 * frame[1] / 100 *
                                            (std::sin(flutterRates[0] * t) + std::sin(flutterRates[1] * t) +
                                             std::sin(flutterRates[2] * t)));
  const float jitter = nextSeed();
  // The random factor runs from just above -1 to 1, so frame[2] is the largest jitter as a
  // fraction of f0.
  pitch = static_cast<float>(pitch + f0 * (double{jitter} - 32767) * frame[2] / 32768);
  const float d = static_cast<float>(f0 * frame[4] * (1 - double{frame[6]}));
  pitch = static_cast<float>(state.periodCount % 2 ? double{pitch} - d : double{pitch} + d);
  return pitch < 0 ? 0 : pitch;
}

namespace {

// The root of the open phase's shape function, bracketed by doubling and then halved down. Both
// searches are bounded: some shapes have no root in reach.
std::optional<float> shapeRoot(float phi, float k) {
  const auto f = [&](double x) {
    return std::exp(phi * x) * (std::sin(double{phi}) * (x + k * (x * x + 1)) - std::cos(double{phi})) + 1;
  };
  float lower, upper;
  int steps = 0;
  // f is positive at the lower end of the bracket and negative at the upper, so the sign at 0
  // tells on which side to search. Each doubling also moves the near end up to the last point
  // tried.
  if (f(0) > 0) {
    lower = 0, upper = 1;
    while (f(upper) > 0 && ++steps < 64) lower = upper, upper = 2 * upper;
  } else {
    lower = -1, upper = 0;
    while (f(lower) < 0 && ++steps < 64) upper = lower, lower = 2 * lower;
  }
  if (steps >= 64) return std::nullopt;
  for (steps = 0; double{upper} - lower > 0.0001 && steps < 200; ++steps) {
    const float middle = static_cast<float>((double{lower} + upper) / 2);
    // Between large floats the gap can exceed 0.0001: from 2048 on it is about 0.00024. The
    // midpoint then rounds to one of the ends and halving can get no further.
    if (middle == lower || middle == upper) break;
    if (f(middle) > 0)
      lower = middle;
    else
      upper = middle;
  }
  return static_cast<float>((double{lower} + upper) / 2);
}

}  // namespace

// Prepares the next voicing period from the frame. The new constants are worked out in locals and
// stored together at the end. If there is no pitch or no usable shape, it sets a period of one
// sample instead, so synthesize calls it again on the next sample and voicing can resume as soon
// as the frame allows.
void Synthesizer::pitchSynchronousReset(std::span<const float, frameSize> frame) {
  const auto unvoicedPeriod = [this] {
    state.t0 = 1;
    state.nmod = 1;
    state.nper = 1;
  };
  state.nper = 0;
  if (frame[0] <= 0) return unvoicedPeriod();
  const float pitch = perturbedPitch(frame);
  state.pitch = pitch;

  // A period must be at least a sample long, and the open phase too. An open phase longer than the
  // period is cut short by the next period, whose reset comes first.
  const double period = samplingRate / double{pitch};
  // The negated test also catches NaN, and a pitch of 0 makes the period infinite. The upper bound
  // keeps the conversion to int32 in range. At 22050 Hz a pitch of 100 gives 220.5, cut to 220
  // samples; with frame[6] at 0.5 the open phase takes 110.
  if (!(period >= 1 && period < 0x40000000)) return unvoicedPeriod();
  const std::int32_t t0 = static_cast<std::int32_t>(period);
  const double open = t0 * double{frame[6]};
  if (!(open >= 1 && open < 0x40000000)) return unvoicedPeriod();
  const std::int32_t te = static_cast<std::int32_t>(open);
  const float ro = static_cast<float>(double{static_cast<float>(te)} / t0);

  const double ra = frame[7], rk = frame[8];
  float dd = 1;
  // With ra at 0 the division is skipped and dd stays 1.
  if (ra > 0) {
    const float r = static_cast<float>((1 - double{ro}) / ra);
    dd = static_cast<float>(1 - r / (std::exp(double{r}) - 1));
  }
  const float phi = static_cast<float>(pi * (rk + 1));
  const float k = static_cast<float>(ra / ro * phi * dd);
  const std::optional<float> root = shapeRoot(phi, k);
  if (!root) return unvoicedPeriod();
  const float m = *root;

  const float theta = static_cast<float>(double{phi} / te);
  const float e = static_cast<float>(std::exp(double{theta} * m));
  // a1 and a2 make the recurrence produce a sine that advances by theta and is scaled by e with
  // each sample.
  const float a1 = static_cast<float>(2 * std::cos(double{theta}) * e);
  const float a2 = static_cast<float>(-(double{e} * e));
  float x1 = static_cast<float>(std::sin(double{theta}) * e);
  const float b1 = static_cast<float>(std::exp(-1 / (ra * t0)));
  const float q = static_cast<float>(std::pow(double{b1}, t0 - te));
  // An open phase as long as the period makes q equal to 1 and c1 not finite; the check further
  // down then rejects the period.
  const float c1 = static_cast<float>((1 - double{b1}) * q / (1 - double{q}));

  // A trial run of te steps finds where the recurrence ends. As it is linear, scaling the start by
  // 10000 / current makes the same number of steps land on 10000.
  float previous = 0, current = x1;
  for (std::int32_t step = 0; step < te; ++step) {
    const float next = static_cast<float>(double{a1} * current + double{a2} * previous);
    previous = current;
    current = next;
  }
  if (current != 0) x1 = static_cast<float>(double{x1} / current * 10000);

  const float shimmer = nextSeed();
  x1 = static_cast<float>(x1 + double{x1} * (double{shimmer} - 32767) * frame[3] / 32768);
  // The start value is kept at or below 0, since a large shimmer could flip its sign.
  if (x1 > 0) x1 = 0;
  // Odd periods are weakened by the fraction frame[4]: 0.2 leaves 80 percent.
  if (state.periodCount % 2) {
    x1 = static_cast<float>(x1 * (1 - double{frame[4]}));
    if (x1 > 0) x1 = 0;
  }
  if (!finite(a1) || !finite(a2) || !finite(x1) || !finite(b1) || !finite(c1)) return unvoicedPeriod();

  state.t0 = t0;
  // Noise is halved once nper passes nmod. With frame[5] above 0 that is the second half of the
  // period; otherwise nmod equals t0, which nper does not pass.
  state.nmod = frame[5] > 0 ? t0 / 2 : t0;
  state.nopen = te;
  state.a1 = a1, state.a2 = a2, state.x1 = x1, state.x2 = 0, state.b1 = b1, state.c1 = c1;
  state.periodCount = (state.periodCount + 1) % 65535;
  state.nper = 1;
}

void Synthesizer::synthesize(std::span<const float, frameSize> frame, std::span<std::int16_t> samples) {
  // setUpFilters may lower cascade for this sampling rate, so the configured value is kept for the
  // next frame.
  const std::int32_t storedCascade = cascade;
  Gains gains;
  setUpFilters(frame, gains);
  for (std::int16_t& sample : samples) {
    // A one-pole low-pass: a quarter of the new random value plus three quarters of the last
    // result. nlast is stored before the halving below, so that modulation does not feed back into
    // the filter.
    float noise = static_cast<float>((double{nextSeed()} - 32768) * 0.25 + double{state.nlast} * 0.75);
    state.nlast = noise;
    if (state.nmod < state.nper) noise = static_cast<float>(noise * 0.5);
    const float fricationNoise = static_cast<float>(double{noise} * gains.frication);

    float voice = 0;
    // While t0 is 0 no period runs, and the voice starts from 0.
    if (state.t0 != 0) {
      if (state.nper < state.nopen) {
        voice = static_cast<float>(double{state.a1} * state.x1 + double{state.a2} * state.x2);
        state.x2 = state.x1;
        state.x1 = voice;
      } else {
        voice = static_cast<float>(double{state.b1} * state.x1 - state.c1);
        state.x1 = voice;
      }
      // A new frame's pitch and pulse shape take effect only here, when the running period is
      // complete, so a pulse is not cut off in the middle.
      if (state.nper < state.t0)
        ++state.nper;
      else
        pitchSynchronousReset(frame);
    }
    state.vlast = voice;
    if (state.nper < state.nopen)
      voice = static_cast<float>(voice + (double{nextSeed()} - 32768) * gains.turbulence * 0.25);

    const float w = static_cast<float>(double{voice} * gains.voicing + double{gains.aspiration} * noise);
    float cascadeOut = 0;
    if (cascade >= 1) {
      // The cascade has its own voicing gain, 7 dB below that of the parallel branch.
      float x = static_cast<float>(double{gains.aspiration} * noise + double{voice} * gains.cascadeVoicing);
      // The innermost call runs first, so the order is 21, 20, 23, 22.
      x = resonate(22, antiResonate(23, resonate(20, antiResonate(21, x))));
      // Filter n takes part when cascade is at least n - 11: with 6, filters 17 down to 13 run and
      // 18 and 19 are passed over. Filter 12 follows in any case.
      for (int n = 19; n >= 13; --n)
        if (cascade >= n - 11) x = resonate(n, x);
      cascadeOut = resonate(12, x);
    }
    const float voiced = static_cast<float>(double{resonate(3, w)} + resonate(4, w) + resonate(5, w) +
                                            resonate(6, w) + resonate(1, w) + resonate(2, w) + cascadeOut);
    // glast holds the previous w, so this is the change in w plus the frication noise.
    const float f = static_cast<float>(double{w} + fricationNoise - state.glast);
    state.glast = w;
    const float frication = static_cast<float>(double{resonate(7, f)} - resonate(8, f) + resonate(9, f) -
                                               resonate(10, f) + resonate(11, f));
    const float in = static_cast<float>(double{gains.bypass} * f - frication + voiced);
    const double out = double{resonate(24, in)} * gains.output;
    // The clamp comes before the conversion because converting an out-of-range double to an
    // integer is undefined. NaN would pass through the clamp, so it becomes silence first.
    sample = std::isnan(out) ? 0 : static_cast<std::int16_t>(std::clamp(std::trunc(out), -32768.0, 32767.0));
    // The count wraps to 0 after 2^30 samples, which keeps it from overflowing and restarts the
    // flutter's time.
    state.samplesCount = (state.samplesCount + 1) & 0x3FFFFFFF;
  }
  cascade = storedCascade;
}

}  // namespace jexlet::klatt
