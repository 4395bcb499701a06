// The movies are made by make_streams.sh at build time, with the planes and samples that the
// encoder's own decoder makes of them.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "plugins/SecurityPlugin/security.h"
#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

const std::string streams = STREAMS;
constexpr std::int32_t width = 96, height = 64;

std::vector<std::uint8_t> fileBytes(const std::string& name) {
  std::vector<std::uint8_t> bytes;
  if (std::FILE* const file = std::fopen((streams + "/" + name).c_str(), "rb")) {
    std::uint8_t chunk[65536];
    while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, file))
      bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
  }
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

Oop small(std::int64_t value) { return integerObjectOf(static_cast<std::int32_t>(value)); }
std::uint32_t keyOf(Oop handle) { return contentsOf<std::uint32_t>(handle).at(0); }

// The registry of movies outlives a case, so each case closes at its end what it left open.
class Mpeg : public PrimitiveTest {
 protected:
  Mpeg() : PrimitiveTest{"Mpeg3Plugin", {32 << 20, 64 << 20}} {}
  ~Mpeg() override {
    for (const std::uint32_t key : openedKeys) {
      std::vector<std::uint8_t> handle(4);
      std::memcpy(handle.data(), &key, 4);
      call("primitiveMPEG3Close", nilObject(), {newBytes(handle)});
    }
  }

  Oop opened(Oop handle) const {
    if (isBytes(handle) && numBytesOf(handle) == 4 && keyOf(handle) != 0) openedKeys.push_back(keyOf(handle));
    return handle;
  }
  Oop openFile(const std::string& name) const {
    return opened(answerOf("primitiveMPEG3Open", nilObject(), {newString(streams + "/" + name)}));
  }
  Oop openBuffer(const std::vector<std::uint8_t>& bytes) const {
    return opened(answerOf("primitiveMPEG3OpenABuffer", nilObject(), {newBytes(bytes), small(bytes.size())}));
  }
  Oop ask(const char* name, Oop handle, std::vector<Oop> more = {}) const {
    more.insert(more.begin(), handle);
    return answerOf(name, nilObject(), more);
  }
  std::int32_t integer(const char* name, Oop handle, std::vector<Oop> more = {}) const {
    const Oop answer = ask(name, handle, std::move(more));
    EXPECT_TRUE(isIntegerObject(answer)) << name;
    return isIntegerObject(answer) ? integerValueOf(answer) : -999;
  }
  double number(const char* name, Oop handle, std::vector<Oop> more = {}) const {
    return floatValueOf(ask(name, handle, std::move(more)));
  }
  bool fails(const char* name, Oop handle, std::vector<Oop> more = {}) const {
    more.insert(more.begin(), handle);
    return PrimitiveTest::fails(name, nilObject(), more);
  }

  // The next frame of video stream 0, whole, in model 13; empty at the end.
  std::vector<std::uint32_t> frame(Oop handle, std::int32_t model = 13) const {
    const Oop buffer = newWords(std::vector<std::uint32_t>(width * height, 0));
    const std::int32_t result =
        integer("primitiveMPEG3ReadFrame", handle,
                {buffer, small(0), small(0), small(width), small(height), small(width), small(height),
                 small(model), small(0), small(width * 4)});
    return result == 0 ? contentsOf<std::uint32_t>(buffer) : std::vector<std::uint32_t>{};
  }
  std::vector<std::int16_t> samples(Oop handle, const char* name, std::int32_t channel,
                                    std::int32_t count) const {
    const Oop buffer = newWords(std::vector<std::int16_t>(count, 0));
    EXPECT_EQ(integer(name, handle, {buffer, small(channel), small(count), small(0)}), 0) << name;
    return contentsOf<std::int16_t>(buffer);
  }
  // Plays what video and audio there is to the end, however damaged; answers the frames read.
  std::int32_t playToTheEnd(Oop handle) const {
    std::int32_t frames = 0;
    if (isTrue(ask("primitiveMPEG3HasVideo", handle))) {
      const std::int32_t w = integer("primitiveMPEG3VideoWidth", handle, {small(0)});
      const std::int32_t h = integer("primitiveMPEG3VideoHeight", handle, {small(0)});
      const Oop buffer = newWords(std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, 0));
      while (frames < 1000 && integer("primitiveMPEG3ReadFrame", handle,
                                      {buffer, small(0), small(0), small(w), small(h), small(w), small(h),
                                       small(14), small(0), small(w * 2)}) == 0)
        ++frames;
    }
    if (isTrue(ask("primitiveMPEG3HasAudio", handle))) {
      const Oop buffer = newWords(std::vector<std::int16_t>(4096, 0));
      for (std::int32_t reads = 0;
           reads < 1000 && !isTrue(ask("primitiveMPEG3EndOfAudio", handle, {small(0)})); ++reads)
        ask("primitiveMPEG3ReadAudio", handle, {buffer, small(0), small(4096), small(0)});
    }
    return frames;
  }
  static bool isTrue(Oop answer) { return answer == trueObject(); }

 private:
  mutable std::vector<std::uint32_t> openedKeys;
};

// Model 13 from 4:2:0 planes, in floating point: the fixed-point tables may differ by one.
std::vector<std::uint32_t> expectedFrame(const std::vector<std::uint8_t>& planes, std::size_t index) {
  const std::uint8_t* const y = planes.data() + index * width * height * 3 / 2;
  const std::uint8_t* const cb = y + width * height;
  const std::uint8_t* const cr = cb + width * height / 4;
  std::vector<std::uint32_t> pixels;
  for (std::int32_t row = 0; row < height; ++row)
    for (std::int32_t column = 0; column < width; ++column) {
      const double l = y[row * width + column], u = cb[row / 2 * width / 2 + column / 2] - 128.0,
                   v = cr[row / 2 * width / 2 + column / 2] - 128.0;
      const auto clip = [](double c) {
        return static_cast<std::uint32_t>(std::clamp(std::floor(c), 1.0, 255.0));
      };
      pixels.push_back(0xFF000000u | clip(l + 1.371 * v) << 16 | clip(l - 0.698 * v - 0.336 * u) << 8 |
                       clip(l + 1.732 * u));
    }
  return pixels;
}

// The largest difference of a component; decoders may round the inverse transform differently.
std::int32_t largestDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size()) return 1000;
  std::int32_t largest = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::int32_t shift = 0; shift < 32; shift += 8)
      largest = std::max(largest, std::abs(static_cast<std::int32_t>(a[i] >> shift & 0xFF) -
                                           static_cast<std::int32_t>(b[i] >> shift & 0xFF)));
  return largest;
}

struct Movie {
  const char* name;
  std::int32_t channels, sampleRate;
  bool hasAudio;
};
constexpr Movie movies[] = {
    {"mpeg1.mpg", 2, 44100, true},
    {"mpeg2.vob", 2, 48000, true},
    {"mpeg2.ts", 1, 48000, true},
    {"mpeg1.m1v", 0, 0, false},
};

TEST_F(Mpeg, PlaysFromAFileAndFromABuffer) {
  for (const Movie& movie : movies) {
    SCOPED_TRACE(movie.name);
    const std::vector<std::uint8_t> planes = fileBytes(std::string{movie.name} + ".yuv");
    const std::size_t frames = planes.size() / (width * height * 3 / 2);
    for (const Oop handle : {openFile(movie.name), openBuffer(fileBytes(movie.name))}) {
      ASSERT_NE(keyOf(handle), 0u);
      EXPECT_TRUE(isTrue(ask("primitiveMPEG3HasVideo", handle)));
      EXPECT_EQ(isTrue(ask("primitiveMPEG3HasAudio", handle)), movie.hasAudio);
      EXPECT_EQ(integer("primitiveMPEG3TotalVStreams", handle), 1);
      EXPECT_EQ(integer("primitiveMPEG3VideoWidth", handle, {small(0)}), width);
      EXPECT_EQ(integer("primitiveMPEG3VideoHeight", handle, {small(0)}), height);
      EXPECT_DOUBLE_EQ(number("primitiveMPEG3FrameRate", handle, {small(0)}), 25.0);
      // Counted as the decoder of the pictures found them, not estimated from the durations.
      EXPECT_EQ(number("primitiveMPEG3VideoFrames", handle, {small(0)}), static_cast<double>(frames));
      for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_FALSE(isTrue(ask("primitiveMPEG3EndOfVideo", handle, {small(0)}))) << i;
        EXPECT_DOUBLE_EQ(number("primitiveMPEG3GetFrame", handle, {small(0)}), static_cast<double>(i));
        ASSERT_LE(largestDifference(frame(handle), expectedFrame(planes, i)), 4) << "frame " << i;
      }
      EXPECT_TRUE(isTrue(ask("primitiveMPEG3EndOfVideo", handle, {small(0)})));
      EXPECT_TRUE(frame(handle).empty());
      EXPECT_NEAR(number("primitiveMPEG3GetTime", handle), (frames - 1) / 25.0, 0.25);
      ask("primitiveMPEG3Close", handle);
    }
  }
}

TEST_F(Mpeg, PlaysSoundOfEveryChannel) {
  for (const Movie& movie : movies) {
    if (!movie.hasAudio) continue;
    SCOPED_TRACE(movie.name);
    const std::vector<std::uint8_t> bytes = fileBytes(std::string{movie.name} + ".pcm");
    std::vector<std::int16_t> expected(bytes.size() / 2);
    std::memcpy(expected.data(), bytes.data(), expected.size() * 2);
    const Oop handle = openBuffer(fileBytes(movie.name));
    EXPECT_EQ(integer("primitiveMPEG3TotalAStreams", handle), 1);
    EXPECT_EQ(integer("primitiveMPEG3AudioChannels", handle, {small(0)}), movie.channels);
    EXPECT_EQ(integer("primitiveMPEG3SampleRate", handle, {small(0)}), movie.sampleRate);
    const double total = static_cast<double>(expected.size() / movie.channels);
    EXPECT_EQ(number("primitiveMPEG3AudioSamples", handle, {small(0)}), total);
    constexpr std::int32_t chunk = 3000;
    for (std::int32_t start = 0; start + chunk <= total; start += chunk) {
      EXPECT_DOUBLE_EQ(number("primitiveMPEG3GetSample", handle, {small(0)}), start);
      for (std::int32_t channel = 0; channel < movie.channels; ++channel) {
        const std::vector<std::int16_t> got = samples(
            handle, channel == 0 ? "primitiveMPEG3ReadAudio" : "primitiveMPEG3ReReadAudio", channel, chunk);
        std::int32_t largest = 0;
        for (std::int32_t i = 0; i < chunk; ++i)
          largest = std::max(largest, std::abs(got[i] - expected[(start + i) * movie.channels + channel]));
        ASSERT_LE(largest, 2) << "from sample " << start << " of channel " << channel;
      }
    }
  }
}

TEST_F(Mpeg, SeeksToTheFramesAndSamplesThatPlayingReaches) {
  for (const Movie& movie : movies) {
    SCOPED_TRACE(movie.name);
    const Oop handle = openBuffer(fileBytes(movie.name));
    std::vector<std::vector<std::uint32_t>> played;
    for (std::vector<std::uint32_t> next = frame(handle); !next.empty(); next = frame(handle))
      played.push_back(next);
    ASSERT_GE(played.size(), 25u);
    for (const std::int32_t target : {20, 3, 0, 13, 24, 1}) {
      EXPECT_EQ(integer("primitiveMPEG3SetFrame", handle, {floatObjectOf(target + 0.7), small(0)}), 0);
      EXPECT_DOUBLE_EQ(number("primitiveMPEG3GetFrame", handle, {small(0)}), target);
      EXPECT_EQ(frame(handle), played[target]) << "frame " << target;
    }
    EXPECT_EQ(integer("primitiveMPEG3DropFrames", handle, {small(5), small(0)}), 0);
    EXPECT_EQ(frame(handle), played[7]);
    EXPECT_EQ(integer("primitiveMPEG3PreviousFrame", handle, {small(0)}), 0);
    EXPECT_EQ(frame(handle), played[6]);
    EXPECT_NE(integer("primitiveMPEG3SetFrame", handle, {floatObjectOf(-1.0), small(0)}), 0);

    EXPECT_EQ(integer("primitiveMPEG3SeekPercentage", handle, {floatObjectOf(0.5)}), 0);
    EXPECT_NEAR(number("primitiveMPEG3TellPercentage", handle), 0.5, 0.1);
    // There the frame number is estimated from the frames' times, and the first frame is the next key
    // frame; small muxed files may hold little video after the middle.
    const double reached = number("primitiveMPEG3GetFrame", handle, {small(0)});
    if (const std::vector<std::uint32_t> after = frame(handle); !after.empty()) {
      const std::ptrdiff_t found = std::ranges::find(played, after) - played.begin();
      EXPECT_GT(found, 5);
      EXPECT_LT(found, static_cast<std::ptrdiff_t>(played.size()));
      EXPECT_NEAR(reached, static_cast<double>(found), 12.0);
    }
    EXPECT_EQ(integer("primitiveMPEG3SetFrame", handle, {floatObjectOf(9), small(0)}), 0);
    EXPECT_EQ(frame(handle), played[9]);
    EXPECT_EQ(integer("primitiveMPEG3SeekPercentage", handle, {floatObjectOf(0.0)}), 0);
    EXPECT_EQ(integer("primitiveMPEG3SeekPercentage", handle, {floatObjectOf(1.0)}), 0);
    EXPECT_TRUE(fails("primitiveMPEG3SeekPercentage", handle, {floatObjectOf(1.01)}));
    EXPECT_TRUE(fails("primitiveMPEG3SeekPercentage", handle, {floatObjectOf(-0.01)}));
    EXPECT_TRUE(fails("primitiveMPEG3SeekPercentage", handle, {floatObjectOf(std::nan(""))}));

    if (!movie.hasAudio) continue;
    const std::int32_t count = 20000;
    EXPECT_EQ(integer("primitiveMPEG3SetSample", handle, {floatObjectOf(0.9), small(0)}), 0);
    const std::vector<std::int16_t> all = samples(handle, "primitiveMPEG3ReadAudio", 0, count);
    for (const std::int32_t target : {15000, 1152, 0, 7777}) {
      EXPECT_EQ(integer("primitiveMPEG3SetSample", handle, {floatObjectOf(target), small(0)}), 0);
      EXPECT_DOUBLE_EQ(number("primitiveMPEG3GetSample", handle, {small(0)}), target);
      EXPECT_EQ(samples(handle, "primitiveMPEG3ReadAudio", 0, 1000),
                std::vector(all.begin() + target, all.begin() + target + 1000))
          << "sample " << target;
    }
    EXPECT_TRUE(fails("primitiveMPEG3SetSample", handle, {floatObjectOf(-0.5), small(0)}));
    EXPECT_TRUE(fails("primitiveMPEG3SetSample", handle, {floatObjectOf(1e10), small(0)}));
  }
}

TEST_F(Mpeg, EveryColourModelWritesItsRowsAndNothingElse) {
  const Oop handle = openFile("mpeg2.vob");
  const std::vector<std::uint32_t> reference = frame(handle);
  constexpr std::int32_t sizes[] = {3, 4, 2, 3, 4, 8, 0, 3, 4, 3, 4, 2, 4, 4, 2, 2, 2, 2, 0};
  constexpr std::int32_t offset = 8, rowBytes = 32 * 8 + 12, rows = 20, columns = 32;
  for (std::int32_t model = -1; model <= 18; ++model) {
    const std::int32_t size = model < 0 ? 0 : sizes[model];
    ASSERT_EQ(integer("primitiveMPEG3SetFrame", handle, {floatObjectOf(0), small(0)}), 0);
    const Oop buffer = newWords(std::vector<std::uint32_t>((offset + rows * rowBytes + 16) / 4, 0));
    std::memset(firstFixedField<std::uint8_t>(buffer), 0xA5, numBytesOf(buffer));
    // A quarter of the picture from (16, 8), at half its size.
    EXPECT_EQ(integer("primitiveMPEG3ReadFrameBufferOffset", handle,
                      {buffer, small(offset), small(16), small(8), small(64), small(40), small(columns),
                       small(rows), small(model), small(0), small(rowBytes)}),
              0);
    const std::vector<std::uint8_t> bytes = contentsOf(buffer);
    for (std::int32_t at = 0; at < static_cast<std::int32_t>(bytes.size()); ++at) {
      const std::int32_t inRow = (at - offset) % rowBytes;
      const bool written = at >= offset && at < offset + rows * rowBytes && inRow < columns * size;
      if (!written) {
        ASSERT_EQ(bytes[at], 0xA5) << "model " << model << " wrote byte " << at;
      }
    }
    if (model == 13) {
      // Pixel (i, j) of the output is pixel (16 + 2i, 8 + 2j) of the whole frame.
      std::uint32_t pixel;
      std::memcpy(&pixel, bytes.data() + offset + 5 * rowBytes + 4 * 7, 4);
      EXPECT_EQ(pixel, reference[(8 + 10) * width + 16 + 14]);
    }
    if (model == 0 || model == 3) {
      const std::uint8_t* const first = bytes.data() + offset;
      const std::uint32_t pixel = reference[8 * width + 16];
      EXPECT_EQ(first[model == 0 ? 0 : 2], pixel & 0xFF) << model;
      EXPECT_EQ(first[1], pixel >> 8 & 0xFF);
    }
  }
}

TEST_F(Mpeg, RefusesBuffersAndRectanglesThatDoNotFit) {
  const Oop handle = openFile("mpeg1.mpg");
  const auto read = [&](Oop buffer, std::vector<std::int32_t> rectangle, std::int32_t model,
                        std::int32_t rowBytes) {
    std::vector<Oop> arguments{buffer};
    for (const std::int32_t value : rectangle) arguments.push_back(small(value));
    arguments.insert(arguments.end(), {small(model), small(0), small(rowBytes)});
    return call("primitiveMPEG3ReadFrame", nilObject(), [&] {
      arguments.insert(arguments.begin(), handle);
      return arguments;
    }());
  };
  const Oop exact = newWords(std::vector<std::uint32_t>(width * height, 0));
  const Oop short_ = newWords(std::vector<std::uint32_t>(width * height - 1, 0));
  const std::vector<std::int32_t> whole{0, 0, width, height, width, height};
  EXPECT_TRUE(read(short_, whole, 13, width * 4).failed());
  EXPECT_TRUE(read(newBytes(std::vector<std::uint8_t>(width * height * 4)), whole, 13, width * 4).failed());
  EXPECT_TRUE(read(exact, {1, 0, width, height, width, height}, 13, width * 4).failed());
  EXPECT_TRUE(read(exact, {0, 0, width, 2 * height, width, height}, 13, width * 4).failed());
  EXPECT_TRUE(read(exact, {-2, 0, width, height, width, height}, 13, width * 4).failed());
  EXPECT_TRUE(read(exact, {0, 0, width, height, width, -1}, 13, width * 4).failed());
  // Half-word models write the first pixel of a row at its bytes 2 and 3.
  EXPECT_TRUE(read(newWords(std::vector<std::uint32_t>(1, 0)), {0, 0, 1, 1, 1, 1}, 17, 1).failed() == false);
  EXPECT_TRUE(read(newBytes(std::vector<std::uint8_t>(4)), {0, 0, 1, 1, 1, 1}, 16, 1).failed());
  EXPECT_DOUBLE_EQ(number("primitiveMPEG3GetFrame", handle, {small(0)}), 1.0);  // only the good one decoded
  EXPECT_FALSE(read(exact, whole, 13, width * 4).failed());

  const Oop sound = newWords(std::vector<std::int16_t>(100, 0));
  const auto audio = [&](Oop buffer, std::int32_t channel, std::int32_t count) {
    return fails("primitiveMPEG3ReadAudio", handle, {buffer, small(channel), small(count), small(0)});
  };
  EXPECT_FALSE(audio(sound, 1, 100));
  EXPECT_TRUE(audio(sound, 0, 101));
  EXPECT_TRUE(audio(sound, -1, 10));
  EXPECT_TRUE(audio(sound, 0, -1));
  EXPECT_TRUE(audio(newArray({nilObject(), nilObject(), nilObject()}), 0, 2));
  EXPECT_TRUE(audio(small(3), 0, 1));
  EXPECT_TRUE(
      fails("primitiveMPEG3ReadAudio", handle, {sound, small(0), small(10), small(1)}));  // no stream 1
  EXPECT_TRUE(fails("primitiveMPEG3VideoWidth", handle, {small(1)}));
  EXPECT_TRUE(fails("primitiveMPEG3VideoWidth", handle, {small(-1)}));
}

TEST_F(Mpeg, HandlesAreSerialNumbersThatCloseForGood) {
  const Oop first = openFile("mpeg1.mpg");
  const Oop second = openFile("mpeg1.mpg");
  ASSERT_NE(keyOf(first), 0u);
  ASSERT_NE(keyOf(second), keyOf(first));
  const Oop copy = newBytes(contentsOf(first));
  EXPECT_EQ(ask("primitiveMPEG3Close", first), nilObject());  // answers the receiver
  EXPECT_EQ(keyOf(first), 0u);
  EXPECT_EQ(integer("primitiveMPEG3VideoWidth", second, {small(0)}), width);

  // A closed handle, its copy and a forged one are unregistered: nineteen queries answer 0 without
  // looking at the stream, ten others fail, and closing again does no harm.
  const Oop forged = newBytes({1, 2, 3, 4});
  const Oop buffer = newWords(std::vector<std::uint32_t>(16, 0));
  const std::vector<Oop> frameArguments{buffer,   small(0), small(0),  small(1), small(1),
                                        small(1), small(1), small(13), small(9), small(4)};
  std::vector<Oop> offsetArguments = frameArguments;
  offsetArguments.insert(offsetArguments.begin() + 1, small(0));
  const struct {
    const char* name;
    std::vector<Oop> arguments;
  } zeroes[] = {
      {"primitiveMPEG3VideoWidth", {small(9)}},
      {"primitiveMPEG3VideoHeight", {small(9)}},
      {"primitiveMPEG3VideoFrames", {small(9)}},
      {"primitiveMPEG3FrameRate", {small(9)}},
      {"primitiveMPEG3GetFrame", {small(9)}},
      {"primitiveMPEG3SetFrame", {floatObjectOf(1), small(9)}},
      {"primitiveMPEG3DropFrames", {small(1), small(9)}},
      {"primitiveMPEG3ReadFrame", frameArguments},
      {"primitiveMPEG3ReadFrameBufferOffset", offsetArguments},
      {"primitiveMPEG3EndOfVideo", {small(9)}},
      {"primitiveMPEG3TotalAStreams", {}},
      {"primitiveMPEG3AudioChannels", {small(9)}},
      {"primitiveMPEG3SampleRate", {small(9)}},
      {"primitiveMPEG3AudioSamples", {small(9)}},
      {"primitiveMPEG3GetSample", {small(9)}},
      {"primitiveMPEG3SetSample", {floatObjectOf(1), small(9)}},
      {"primitiveMPEG3ReadAudio", {buffer, small(0), small(4), small(9)}},
      {"primitiveMPEG3ReReadAudio", {buffer, small(0), small(4), small(9)}},
      {"primitiveMPEG3EndOfAudio", {small(9)}},
  };
  const struct {
    const char* name;
    std::vector<Oop> arguments;
  } failures[] = {
      {"primitiveMPEG3TotalVStreams", {}},
      {"primitiveMPEG3HasVideo", {}},
      {"primitiveMPEG3HasAudio", {}},
      {"primitiveMPEG3GetTime", {}},
      {"primitiveMPEG3TellPercentage", {}},
      {"primitiveMPEG3SeekPercentage", {floatObjectOf(0.5)}},
      {"primitiveMPEG3PreviousFrame", {small(0)}},
      {"primitiveMPEG3GenerateToc", {small(0), trueObject(), newBytes(std::vector<std::uint8_t>(100))}},
      {"primitiveMPEG3SetMmx", {trueObject()}},
      {"primitiveMPEG3SetCpus", {small(1)}},
  };
  for (const Oop handle : {first, copy, forged}) {
    for (const auto& [name, arguments] : zeroes) EXPECT_EQ(ask(name, handle, arguments), small(0)) << name;
    for (const auto& [name, arguments] : failures) EXPECT_TRUE(fails(name, handle, arguments)) << name;
    EXPECT_FALSE(fails("primitiveMPEG3Close", handle));
  }
  for (const Oop wrong : {newBytes({1, 2, 3}), newBytes({1, 2, 3, 4, 5}), newArray({nilObject()}), small(5)})
    EXPECT_TRUE(fails("primitiveMPEG3VideoWidth", wrong, {small(0)}));
  EXPECT_EQ(ask("primitiveMPEG3SetCpus", second, {small(2)}), nilObject());
  EXPECT_TRUE(fails("primitiveMPEG3SetCpus", second, {small(-1)}));
}

TEST_F(Mpeg, AFullRegistryOpensNothing) {
  const std::vector<std::uint8_t> bytes = fileBytes("mpeg1.m1v");
  std::vector<Oop> open;
  // Half of them files, more than the C runtime would have streams for.
  for (std::int32_t i = 0; i < 1024; ++i) {
    open.push_back(i % 2 ? openFile("mpeg1.m1v") : openBuffer(bytes));
    ASSERT_NE(keyOf(open.back()), 0u) << i;
  }
  EXPECT_EQ(keyOf(openBuffer(bytes)), 0u);
  ask("primitiveMPEG3Close", open[100]);
  open[100] = openBuffer(bytes);
  EXPECT_NE(keyOf(open[100]), 0u);
  for (const Oop handle : open) ask("primitiveMPEG3Close", handle);
}

TEST_F(Mpeg, OpensOnlyWhatIsAStream) {
  const std::vector<std::uint8_t> movie = fileBytes("mpeg1.m1v");
  const std::vector<std::uint8_t> silence(5000, 0);
  std::vector<std::uint8_t> tagged(10 + movie.size(), 0);
  std::ranges::copy(std::string_view{"ID3\3"}, tagged.begin());
  std::ranges::copy(movie, tagged.begin() + 10);
  EXPECT_EQ(playToTheEnd(openBuffer(tagged)), 25);
  // A tag that claims more than there is, or that is all there is, leaves an empty stream.
  EXPECT_EQ(keyOf(openBuffer({'I', 'D', '3', 3, 0, 0, 0, 0, 0x7F, 0x7F, 1, 2, 3})), 0u);
  EXPECT_EQ(keyOf(openBuffer({'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0})), 0u);
  // Shorter than a tag's header, whose missing bytes read as 0: still a tag, and all there is. The
  // empty stream is reported on standard error, once for each.
  testing::internal::CaptureStderr();
  EXPECT_EQ(keyOf(openBuffer({'I', 'D', '3'})), 0u);
  EXPECT_EQ(keyOf(openBuffer({'I', 'D', '3', 3, 0, 0, 0, 0, 1})), 0u);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors.find("MP2 - empty file "), 0u) << errors;
  EXPECT_NE(errors.find("\nMP2 - empty file "), std::string::npos) << errors;
  EXPECT_EQ(keyOf(openBuffer(silence)), 0u);
  EXPECT_EQ(keyOf(openFile("no such file.mpg")), 0u);

  const Oop bytes = newBytes(movie);
  EXPECT_TRUE(PrimitiveTest::fails("primitiveMPEG3OpenABuffer", nilObject(), {bytes, small(0)}));
  EXPECT_TRUE(
      PrimitiveTest::fails("primitiveMPEG3OpenABuffer", nilObject(), {bytes, small(movie.size() + 1)}));
  // The first half of the bytes is a shorter movie.
  const Oop half =
      opened(answerOf("primitiveMPEG3OpenABuffer", nilObject(), {bytes, small(movie.size() / 2)}));
  const std::int32_t frames = playToTheEnd(half);
  EXPECT_GT(frames, 5);
  EXPECT_LT(frames, 20);

  const std::string longPath = streams + "/" + std::string(1100, 'a');
  EXPECT_TRUE(PrimitiveTest::fails("primitiveMPEG3Open", nilObject(), {newString(longPath)}));
  EXPECT_TRUE(PrimitiveTest::fails("primitiveMPEG3CheckSig", nilObject(), {newString(longPath)}));
  EXPECT_EQ(answerOf("primitiveMPEG3CheckSig", nilObject(), {newString(streams + "/mpeg2.ts")}),
            trueObject());
  EXPECT_EQ(answerOf("primitiveMPEG3CheckSig", nilObject(), {newString(streams + "/mpeg1.mpg.pcm")}),
            falseObject());
}

const char* const multiplexed[] = {"mpeg1.mpg", "mpeg2.vob", "mpeg2.ts"};

TEST_F(Mpeg, TruncatedStreamsEndWithoutHarm) {
  for (const char* name : multiplexed) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> movie = fileBytes(name);
    for (std::size_t cut = 1; cut < movie.size(); cut += movie.size() / 30 + 1) {
      const Oop handle = openBuffer(std::vector(movie.begin(), movie.begin() + cut));
      if (keyOf(handle) != 0) playToTheEnd(handle);
    }
  }
}

TEST_F(Mpeg, TheSandboxDecidesWhichPathsOpen) {
  const Oop path = newString(streams + "/mpeg1.mpg");
  EXPECT_NE(keyOf(opened(answerOf("primitiveMPEG3Open", nilObject(), {path}))), 0u);
  moduleFunction<std::int32_t()>("secDisableFileAccess", "SecurityPlugin")();
  EXPECT_TRUE(PrimitiveTest::fails("primitiveMPEG3Open", nilObject(), {path}));
  EXPECT_TRUE(PrimitiveTest::fails("primitiveMPEG3CheckSig", nilObject(), {path}));
  EXPECT_NE(keyOf(openBuffer(fileBytes("mpeg1.mpg"))), 0u);
  security::allowFileAccess = 1;  // as a user's consent would, for the cases after this one
}

TEST_F(Mpeg, DamagedStreamsEndWithoutHarm) {
  std::mt19937 random{42};
  for (const char* name : multiplexed) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> movie = fileBytes(name);
    for (std::int32_t copy = 0; copy < 20; ++copy) {
      std::vector<std::uint8_t> damaged = movie;
      for (std::int32_t i = 0; i < 30; ++i)
        damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
      const Oop handle = openBuffer(damaged);
      if (keyOf(handle) == 0) continue;
      playToTheEnd(handle);
      ask("primitiveMPEG3SetFrame", handle, {floatObjectOf(10), small(0)});
      ask("primitiveMPEG3SeekPercentage", handle, {floatObjectOf(0.3)});
      playToTheEnd(handle);
    }
  }
}

std::vector<std::string> linesOf(Oop text) {
  std::vector<std::string> lines;
  const std::vector<std::uint8_t> bytes = contentsOf(text);
  std::string line;
  for (const std::uint8_t byte : bytes) {
    if (byte == 0) break;
    if (byte == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(byte);
    }
  }
  return lines;
}

TEST_F(Mpeg, WritesATableOfContents) {
  const std::vector<std::uint8_t> movie = fileBytes("mpeg1.mpg");
  const Oop handle = openBuffer(movie);
  const Oop text = newBytes(std::vector<std::uint8_t>(8000, 0xFF));
  EXPECT_EQ(ask("primitiveMPEG3GenerateToc", handle, {small(0), trueObject(), text}), nilObject());
  const std::vector<std::string> lines = linesOf(text);
  ASSERT_GT(lines.size(), 10u);
  const auto has = [&](const std::string& wanted) { return std::ranges::find(lines, wanted) != lines.end(); };
  EXPECT_TRUE(has("ASTREAM: 0 1"));
  EXPECT_TRUE(has("VSTREAM: 0 1"));
  // By stream number, audio first, whichever packet came first.
  const auto lineOf = [&](const std::string& wanted) {
    return std::ranges::find(lines, wanted) - lines.begin();
  };
  EXPECT_LT(lineOf("ASTREAM: 0 1"), lineOf("VSTREAM: 0 1"));
  EXPECT_TRUE(has("SIZE: " + std::to_string(movie.size())));
  // The distance between the first two pack headers.
  const std::vector<std::uint8_t> pack{0, 0, 1, 0xBA};
  const auto second = std::search(movie.begin() + 4, movie.end(), pack.begin(), pack.end());
  EXPECT_TRUE(has("PACKETSIZE: " + std::to_string(second - movie.begin()))) << textOf(text);
  EXPECT_EQ(lines[1].rfind("timecode: 0 0 ", 0), 0u) << lines[1];
  EXPECT_EQ(lines.back().rfind("REGION: 0 " + std::to_string(movie.size()) + " ", 0), 0u) << lines.back();

  // Lines that do not fit are left out whole.
  const Oop tiny = newBytes(std::vector<std::uint8_t>(20, 0xFF));
  ask("primitiveMPEG3GenerateToc", handle, {small(0), trueObject(), tiny});
  const std::string tinyText = reinterpret_cast<const char*>(firstFixedField<char>(tiny));
  EXPECT_LT(tinyText.size(), 20u);
  EXPECT_EQ(tinyText.back(), '\n');
  for (const std::string& line : linesOf(tiny)) EXPECT_TRUE(has(line)) << line;
  const Oop one = newBytes({0xFF});
  ask("primitiveMPEG3GenerateToc", handle, {small(0), falseObject(), one});
  EXPECT_EQ(contentsOf(one), std::vector<std::uint8_t>{0});
  EXPECT_FALSE(fails("primitiveMPEG3GenerateToc", handle, {small(0), falseObject(), newBytes({})}));

  // An elementary stream has no packets to list.
  const Oop elementary = openFile("mpeg1.m1v");
  ask("primitiveMPEG3GenerateToc", elementary, {small(1), trueObject(), text});
  const std::vector<std::string> few = linesOf(text);
  EXPECT_EQ(
      few, (std::vector<std::string>{"VSTREAM: 0 1", "SIZE: " + std::to_string(fileBytes("mpeg1.m1v").size()),
                                     "PACKETSIZE: 2048"}));
}

}  // namespace
}  // namespace jexlet
