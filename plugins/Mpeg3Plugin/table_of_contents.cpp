/*
 * Builds the text in one pass over the movie's packets, followed by a summary. During the pass
 * each packet adds a line, and one stream chosen as the clock decides where a region of continuous
 * time ends and the next begins. Regions are gathered in a vector and printed last, since the end
 * of one is known when its successor starts or the scan is over. Elementary streams skip the pass
 * and have no regions. Everything is written through one bounded writer that keeps the text
 * zero-terminated.
 */
#include "plugins/Mpeg3Plugin/table_of_contents.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace jexlet::mpeg {
namespace {

constexpr std::uint32_t packStartCode = 0x000001BA;
constexpr std::int64_t packSearchLimit = 262143;
constexpr std::int64_t defaultPacketSize = 2048;
constexpr std::int64_t transportPacketSize = 188;
constexpr std::int64_t listedBytes = 0x100000;
constexpr double longestGap = 10.0;

// Between calls, `used` counts the characters written and text[used] is the terminating 0, so
// `used` stays below the size of a text that is not empty.
class BoundedText {
 public:
  explicit BoundedText(std::span<std::uint8_t> text) : text{text} {
    if (!text.empty()) text[0] = 0;
  }

  template <class... Values>
  void append(const char* format, Values... values) {
    char line[128];
    const int length = std::snprintf(line, sizeof line, format, values...);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof line) return;
    // The equal case is refused too, to keep a byte for the terminating 0: 10 bytes hold at most 9
    // characters. A dropped line leaves `used` alone, so a shorter line may still fit later.
    if (used + static_cast<std::size_t>(length) >= text.size()) return;
    std::memcpy(text.data() + used, line, static_cast<std::size_t>(length) + 1);
    used += static_cast<std::size_t>(length);
  }

 private:
  std::span<std::uint8_t> text;
  std::size_t used = 0;
};

// The end fields stay 0 while a region is open, which is how its timecode line shows them.
struct Region {
  long long startByte, endByte;
  double startTime, endTime;
};

struct StreamMet {
  bool audio;
  std::int32_t number;
  bool operator==(const StreamMet&) const = default;
};

}  // namespace

std::int64_t packSize(const ByteStream& bytes) {
  const std::unique_ptr<ByteStream> reader = bytes.another();
  // Skips the start code of the first header, taken to lie at byte 0. The count of bytes read from
  // here to the end of the next start code then equals the distance between the headers: with a
  // second header at 2048, its code ends at 2052, and 2052 - 4 = 2048.
  if (!reader || !reader->seek(4)) return 0;
  std::uint32_t code = 0;
  std::uint8_t chunk[4096];
  std::int64_t count = 0;
  while (count < packSearchLimit) {
    const std::size_t got = reader->read(chunk);
    if (got == 0) return 0;
    for (std::size_t i = 0; i < got && count < packSearchLimit; ++i) {
      // The last four bytes are kept in `code` across reads, so a start code split between two
      // chunks is found as well.
      code = code << 8 | chunk[i];
      ++count;
      if (code == packStartCode) return count;
    }
  }
  return 0;
}

void writeTableOfContents(const Movie& movie, bool timecodeSearch, bool printStreams,
                          std::span<std::uint8_t> text) {
  if (text.empty()) return;
  BoundedText out{text};
  const long long total = movie.bytes().totalBytes();
  const Container kind = movie.container();
  std::vector<Region> regions;
  std::vector<StreamMet> streams;
  double lastTime = 0;

  if (kind != Container::Elementary) {
    double previousTime = 0;
    long long previousByte = 0;
    // Time is taken from one stream, whose packets come in decoding order: the first video stream, or
    // the first audio stream when there is no video.
    std::optional<StreamMet> clock;
    movie.scanPackets([&](const Packet& packet) {
      if (packet.byte >= total) return false;
      if (packet.audio || packet.video) {
        const StreamMet met{packet.audio, packet.streamNumber};
        if (std::find(streams.begin(), streams.end(), met) == streams.end()) streams.push_back(met);
        // When the movie has video, audio packets that come first do not become the clock.
        if (!clock && (packet.video || movie.videoStreams() == 0)) clock = met;
      }
      const bool timed =
          clock && *clock == StreamMet{packet.audio, packet.streamNumber} && !std::isnan(packet.time);
      // Packets of other streams, or without a time, repeat the previous time and so cannot open a
      // region, except as the very first packet.
      const double nextTime = timed ? packet.time : previousTime;
      const long long nextByte = packet.byte;
      out.append("%f %f\n", nextTime, previousTime);
      // A step back in time or a jump of more than 10 seconds opens a region: from 5 to 15
      // continues, from 5 to 15.5 does not.
      if (previousTime > nextTime || nextTime - previousTime > longestGap || regions.empty()) {
        if (!regions.empty()) regions.back().endByte = previousByte, regions.back().endTime = previousTime;
        regions.push_back({nextByte, 0, nextTime, 0});
        out.append("timecode: %lld %lld %f %f\n", regions.back().startByte, regions.back().endByte,
                   regions.back().startTime, regions.back().endTime);
      }
      previousTime = lastTime = nextTime;
      previousByte = nextByte;
      // Tested after the packet is listed, so the first one beyond the limit is still in the text.
      return !(nextByte > listedBytes && !timecodeSearch);
    });
    if (!timecodeSearch) {
      // The scan may have stopped early, so the closing time comes from the end of the stream.
      // Without one, the last time scanned stands.
      const double last = movie.lastPacketTime();
      if (!std::isnan(last)) lastTime = last;
    }
    if (!regions.empty()) regions.back().endByte = total, regions.back().endTime = lastTime;
  } else {
    for (std::int32_t i = 0; i < movie.audioStreams(); ++i) streams.push_back({true, i});
    for (std::int32_t i = 0; i < movie.videoStreams(); ++i) streams.push_back({false, i});
  }

  // Listed by stream number, the audio stream of a number before its video stream.
  std::ranges::sort(streams, {}, [](const StreamMet& stream) {
    // False sorts before true, so the negation puts audio first.
    return std::pair{stream.number, !stream.audio};
  });
  if (printStreams)
    for (const StreamMet& stream : streams)
      out.append(stream.audio ? "ASTREAM: %d %d\n" : "VSTREAM: %d %d\n", stream.number, 1);
  const std::int64_t packets = kind == Container::Transport ? transportPacketSize
                               : kind == Container::Program ? packSize(movie.bytes())
                                                            : 0;
  out.append("SIZE: %lld\n", total);
  out.append("PACKETSIZE: %lld\n", static_cast<long long>(packets > 0 ? packets : defaultPacketSize));
  for (const Region& region : regions)
    out.append("REGION: %lld %lld %f %f\n", region.startByte, region.endByte, region.startTime,
               region.endTime);
}

}  // namespace jexlet::mpeg
