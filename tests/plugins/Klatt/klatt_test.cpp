/*
 * Drives the Klatt speech synthesizer directly with parameter frames and examines both the samples
 * and the state it leaves behind. Voice bundles a synthesizer with its resonator memory and a
 * fixed starting state, and speak() feeds it the same frame repeatedly. State carries over between
 * frames and between calls to speak(), so a fresh Voice is needed wherever two runs are to be
 * compared. The tests look at periodicity, spectrum, gain, glottal shape and numeric stability.
 */
#include "plugins/Klatt/klatt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "tests/plugins/Klatt/vowel.h"

namespace jexlet::klatt {
namespace {

using Samples = std::vector<std::int16_t>;

// Members are initialised in declaration order, so the resonators are zeroed before the
// synthesizer is set up from them.
struct Voice {
  std::array<float, resonatorFloats> resonators{};
  Synthesizer synthesizer;

  explicit Voice(std::int32_t samplingRate = 16000, std::int32_t cascade = 6)
      : synthesizer{.state = {}, .resonators = resonators, .cascade = cascade, .samplingRate = samplingRate} {
    // An equal seed gives two voices the same noise, which lets tests compare their samples for
    // exact equality.
    synthesizer.state.seed = 1;
    synthesizer.state.t0 = 1;  // a period ends at the first sample
  }
  Samples speak(const std::array<float, 52>& frame, std::size_t frames, std::size_t perFrame = 160) {
    Samples out(frames * perFrame);
    for (std::size_t i = 0; i < frames; ++i)
      synthesizer.synthesize(frame, std::span{out}.subspan(i * perFrame, perFrame));
    return out;
  }
};

// The power of the signal at one frequency.
double power(const Samples& samples, double frequency, double samplingRate) {
  // Correlating with both cosine and sine makes the result independent of the signal's phase. The
  // sum is not divided by the length, so only signals of equal length can be compared.
  double re = 0, im = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double phase = 2 * std::numbers::pi * frequency * i / samplingRate;
    re += samples[i] * std::cos(phase);
    im += samples[i] * std::sin(phase);
  }
  return re * re + im * im;
}

TEST(Klatt, AVowelHasItsPitchAndFormants) {
  Voice voice;
  // These 1600 samples carry the voice past its onset; the next call continues from the state they
  // leave.
  const Samples warmUp = voice.speak(vowel::frame(), 10);
  const Samples samples = voice.speak(vowel::frame(), 20);
  // 16000 samples a second at 100 Hz make a period of 160 samples.
  EXPECT_EQ(voice.synthesizer.state.t0, 160);
  EXPECT_FLOAT_EQ(voice.synthesizer.state.pitch, 100);
  // The waveform repeats every 160 samples.
  double same = 0, shifted = 0, energy = 0;
  // A shift of half a period, 80 samples, gives the yardstick: a whole period's shift must differ
  // less than a twentieth as much.
  for (std::size_t i = 0; i + 160 < samples.size(); ++i) {
    same += std::abs(samples[i] - samples[i + 160]);
    shifted += std::abs(samples[i] - samples[i + 80]);
    energy += std::abs(samples[i]);
  }
  // With 3200 samples the bound is 320000, a mean size of about 100 per sample, so near silence
  // cannot pass as periodic.
  EXPECT_GT(energy, 1000.0 * samples.size() / 10);
  EXPECT_LT(same, shifted / 20);
  // Harmonics near the first two formants stand out against those between the formants.
  const double f1 = power(samples, 700, 16000), f2 = power(samples, 1200, 16000);
  // The probed frequencies are multiples of the 100 Hz pitch, and 3200 samples hold whole cycles
  // of each (140 at 700 Hz). 1200 is the harmonic nearest the second formant at 1220.
  const double valley = power(samples, 1800, 16000), high = power(samples, 6000, 16000);
  EXPECT_GT(f1, 20 * valley);
  EXPECT_GT(f2, 5 * valley);
  EXPECT_GT(valley, high);
}

TEST(Klatt, WithoutPitchEverySampleEndsAPeriod) {
  Voice voice;
  // A marker value: it must survive, since a frame without pitch leaves the old pitch alone.
  voice.synthesizer.state.pitch = 123;
  voice.speak(vowel::frame(0), 1, 50);
  const State& state = voice.synthesizer.state;
  EXPECT_EQ(state.t0, 1);
  EXPECT_EQ(state.nmod, 1);
  EXPECT_EQ(state.nper, 1);
  EXPECT_EQ(state.pitch, 123);
  EXPECT_EQ(state.samplesCount, 50);
  // The noise generator advanced once for each sample and never more.
  std::int64_t seed = 1;
  // Starting from the seed 1 set by Voice, the first step gives 1309 + 13849 = 15158.
  for (int i = 0; i < 50; ++i) seed = (seed * 1309 + 13849) % 65536;
  EXPECT_EQ(state.seed, seed);
}

TEST(Klatt, LowGainsSoundLikeSixtyDecibels) {
  std::array<float, 52> quiet = vowel::frame(), sixty = vowel::frame();
  // Entry 51 acts as the gain here. Both voices start from the same state, so the samples must
  // match exactly; at 120 some samples must sit at the 16-bit limits.
  quiet[51] = 3;
  sixty[51] = 60;
  EXPECT_EQ(Voice{}.speak(quiet, 5), Voice{}.speak(sixty, 5));
  std::array<float, 52> loud = vowel::frame();
  loud[51] = 120;
  const Samples clipped = Voice{}.speak(loud, 5);
  EXPECT_NE(
      std::count(clipped.begin(), clipped.end(), 32767) + std::count(clipped.begin(), clipped.end(), -32768),
      0);
}

TEST(Klatt, KeepsTheCascadeItWasGiven) {
  Voice voice{11025, 8};
  voice.speak(vowel::frame(), 2);
  EXPECT_EQ(voice.synthesizer.cascade, 8);
  Voice six{11025, 6};
  Voice eight{11025, 8};
  // At this sampling rate a cascade of 6 and one of 8 give identical samples for this frame,
  // though the field keeps the number it was given.
  EXPECT_EQ(eight.speak(vowel::frame(), 2), six.speak(vowel::frame(), 2));
}

TEST(Klatt, ReturnPhaseOfZeroIsSilentAtOnce) {
  std::array<float, 52> frame = vowel::frame();
  frame[7] = 0;
  Voice voice;
  voice.speak(frame, 1);
  EXPECT_EQ(voice.synthesizer.state.b1, 0);
  EXPECT_EQ(voice.synthesizer.state.c1, 0);
}

// An open phase longer than the period is voiced all the same, when its shape has a root (here a
// skew of -0.5 gives one): the period ends before the return phase.
TEST(Klatt, AnOpenPhaseLongerThanThePeriodIsVoiced) {
  std::array<float, 52> frame = vowel::frame();
  // 1.25 of a 160-sample period makes an open phase of 200 samples.
  frame[6] = 1.25f;
  frame[8] = -0.5f;
  Voice voice;
  const Samples samples = voice.speak(frame, 10);
  EXPECT_EQ(voice.synthesizer.state.t0, 160);
  EXPECT_EQ(voice.synthesizer.state.nopen, 200);
  // The projection compares by absolute value but the sample itself is returned, so the result is
  // zero only when all samples are.
  const auto loudest = std::ranges::max(samples, {}, [](std::int16_t x) { return std::abs(x); });
  EXPECT_NE(loudest, 0);
}

TEST(Klatt, ExtremeFramesEndWithAFiniteState) {
  std::mt19937 random{112};
  std::uniform_real_distribution<float> unit{0, 1};
  for (int round = 0; round < 300; ++round) {
    std::array<float, 52> frame = vowel::frame();
    // About one frame in five has no pitch. The product of two random factors favours low pitches
    // yet can approach 20000, where a period at 8000 samples a second is shorter than one sample;
    // the check that t0 is at least 1 covers that case.
    frame[0] = unit(random) < 0.2f ? 0 : 20000 * unit(random) * unit(random);
    frame[1] = 200 * unit(random);
    frame[2] = 3 * unit(random);
    frame[3] = 3 * unit(random);
    frame[4] = 2 * unit(random);
    frame[6] = unit(random) * 1.2f;
    frame[7] = unit(random) < 0.3f ? 0 : unit(random);
    // The rounds take turns between 1.2, -0.2 and a random value from -2 to 2.
    frame[8] = round % 3 == 0 ? 1.2f : round % 3 == 1 ? -0.2f : 4 * unit(random) - 2;
    frame[9] = frame[10] = frame[11] = 80 * unit(random);
    Voice voice{unit(random) < 0.5f ? 8000 : 22050, 1 + round % 8};
    voice.speak(frame, 3);
    const State& s = voice.synthesizer.state;
    for (const float value : {s.pitch, s.a1, s.a2, s.x1, s.x2, s.b1, s.c1, s.glast, s.vlast, s.nlast})
      ASSERT_TRUE(std::isfinite(value)) << round;
    ASSERT_GE(s.t0, 1) << round;
  }
}

}  // namespace
}  // namespace jexlet::klatt
