// A Movie is one opened MPEG program, transport or elementary stream: the only face of the decoder
// library that the module sees. Each audio and video stream is read at its own pace by a reader of
// its own over the same bytes, so decoding one never disturbs the position of another.
//
// Stream numbers count from 0 among the streams of their kind and have been checked by the caller.
// Operations that the image sees as the decoder's results answer 0 for success and 1 otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "plugins/Mpeg3Plugin/byte_stream.h"
#include "plugins/Mpeg3Plugin/frame_output.h"

namespace jexlet::mpeg {

enum class Container : std::int32_t { Program, Transport, Elementary };

// A packet met while scanning, for the table of contents. The time is NaN when it carries none.
struct Packet {
  std::int64_t byte;
  double time;
  bool audio;
  bool video;
  std::int32_t streamNumber;
};

class Movie {
 public:
  // Null when the bytes hold no stream the decoder can play.
  static std::unique_ptr<Movie> open(std::unique_ptr<ByteStream> bytes);
  // Whether the bytes look like something `open` would take, judged from their start.
  static bool recognises(std::unique_ptr<ByteStream> bytes);
  // Keeps the library quiet; called once before anything else.
  static void silenceLibrary();

  ~Movie();
  Movie(const Movie&) = delete;
  Movie& operator=(const Movie&) = delete;

  std::int32_t audioStreams() const;
  std::int32_t videoStreams() const;

  std::int32_t channels(std::int32_t stream) const;
  std::int32_t sampleRate(std::int32_t stream) const;
  double samples(std::int32_t stream) const;
  double currentSample(std::int32_t stream);
  std::int32_t setSample(std::int32_t stream, std::int64_t sample);
  // Fills `into` with the next samples of a channel and moves on; the rest stays 0 at the end.
  std::int32_t readAudio(std::int32_t stream, std::int32_t channel, std::span<std::int16_t> into);
  // The samples that the last read delivered, from another channel.
  std::int32_t rereadAudio(std::int32_t stream, std::int32_t channel, std::span<std::int16_t> into);
  bool endOfAudio(std::int32_t stream);

  std::int32_t width(std::int32_t stream) const;
  std::int32_t height(std::int32_t stream) const;
  double frames(std::int32_t stream) const;
  float frameRate(std::int32_t stream) const;
  double currentFrame(std::int32_t stream);
  std::int32_t setFrame(std::int32_t stream, std::int64_t frame);
  // Makes the frame before the one read last the next one.
  std::int32_t previousFrame(std::int32_t stream);
  std::int32_t dropFrames(std::int32_t stream, std::int32_t count);
  // Decodes the next frame and hands it to `output`.
  std::int32_t readFrame(std::int32_t stream, const std::function<void(const Picture&)>& output);
  bool endOfVideo(std::int32_t stream);

  // Seconds from the start to the last packet read.
  double time() const;
  std::int32_t seekPercentage(double fraction);
  double tellPercentage() const;

  Container container() const;
  const ByteStream& bytes() const;
  // Reads the packets from the start with a reader of its own until `visit` answers false.
  void scanPackets(const std::function<bool(const Packet&)>& visit) const;
  // The time of the stream's last packet that has one, or NaN.
  double lastPacketTime() const;

  struct Parts;

 private:
  explicit Movie(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts;
};

}  // namespace jexlet::mpeg
