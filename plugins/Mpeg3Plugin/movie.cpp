/*
 * Plays the audio and video streams of an MPEG file through libavformat and libavcodec, with
 * positions counted in samples and frames. Movie::open analyses the file once and keeps a
 * StreamInfo for each playable stream. A stream gets a Track with its own reader and decoder when
 * first used, so reading one does not move another. Video passes through fillPending, which holds
 * one decoded frame ahead; audio passes through a sliding window of samples. After most seeks a
 * track's position is unknown until the next decode settles it, so methods that depend on it
 * decode first. The tracks share the last packet time and byte position.
 */
#include "plugins/Mpeg3Plugin/movie.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace jexlet::mpeg {
namespace {

constexpr int ioBufferBytes = 32768;
// NaN compares unequal even to itself, so std::isnan is the test for it.
constexpr double unknownTime = std::numeric_limits<double>::quiet_NaN();
// Beyond this many frames or seconds ahead a seek is quicker than decoding the way there.
constexpr std::int64_t framesDecodedRatherThanSought = 48;
constexpr double secondsDecodedRatherThanSought = 2.0;
// The bytes before the end in which the last packet is looked for.
constexpr std::int64_t lastPacketWindow = 65536;

// libavformat expects AVERROR_EOF at the end of the data, not a count of 0.
int readBytes(void* opaque, std::uint8_t* buffer, int size) {
  const std::size_t got = static_cast<ByteStream*>(opaque)->read({buffer, static_cast<std::size_t>(size)});
  return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

std::int64_t seekBytes(void* opaque, std::int64_t offset, int whence) {
  ByteStream& stream = *static_cast<ByteStream*>(opaque);
  // A question about the size, which must not move the stream.
  if (whence & AVSEEK_SIZE) return stream.totalBytes();
  std::int64_t target = -1;
  // AVSEEK_FORCE may be combined with the origin and would otherwise match no case.
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = stream.position() + offset; break;
    case SEEK_END: target = stream.totalBytes() + offset; break;
    default: break;
  }
  return stream.seek(target) ? target : AVERROR(EINVAL);
}

// One demultiplexer over one ByteStream of its own.
struct Reader {
  std::unique_ptr<ByteStream> bytes;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;

  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  // The format goes first because it still uses the I/O context. With custom I/O, closing it
  // leaves that context alone. The buffer is freed through io->buffer, since libavformat may have
  // replaced the one it was given, and avio_context_free does not free it. The ByteStream outlives
  // all of this, as members are destroyed after the body.
  ~Reader() {
    if (format) avformat_close_input(&format);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }

  // Back to the first byte, for when a seek by time cannot be trusted.
  bool rewind() const { return av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE) >= 0; }
};

// Returns null on any failure; the half-built Reader then releases what it already owns. With
// analyse, packets are read ahead to find out about the streams. With whole, packets come
// unparsed, as the container holds them, and not cut into frames.
std::unique_ptr<Reader> openReader(std::unique_ptr<ByteStream> bytes, bool analyse, bool whole = false) {
  if (!bytes) return nullptr;
  auto reader = std::make_unique<Reader>();
  reader->bytes = std::move(bytes);
  auto* const buffer = static_cast<std::uint8_t*>(av_malloc(ioBufferBytes));
  if (!buffer) return nullptr;
  reader->io =
      avio_alloc_context(buffer, ioBufferBytes, 0, reader->bytes.get(), readBytes, nullptr, seekBytes);
  if (!reader->io) {
    // No context owns the buffer yet, so the Reader's destructor would not free it.
    av_free(buffer);
    return nullptr;
  }
  reader->format = avformat_alloc_context();
  if (!reader->format) return nullptr;
  // Must be set before the input is opened, or libavformat would try to open a file by name.
  reader->format->pb = reader->io;
  reader->format->flags |= AVFMT_FLAG_CUSTOM_IO | (whole ? AVFMT_FLAG_NOPARSE : 0);
  // On failure libavformat frees the context and sets the pointer to null, which is why the
  // destructor tests it.
  if (avformat_open_input(&reader->format, nullptr, nullptr, nullptr) < 0) return nullptr;
  if (analyse && avformat_find_stream_info(reader->format, nullptr) < 0) return nullptr;
  return reader;
}

// Besides choosing the codecs, this guarantees positive picture sizes, sample rates and channel
// counts; goToSample divides by the rate, and windowEnd looks at the first channel.
bool playable(const AVCodecParameters& parameters) {
  switch (parameters.codec_id) {
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO: return parameters.width > 0 && parameters.height > 0;
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_PCM_DVD: return parameters.sample_rate > 0 && parameters.ch_layout.nb_channels > 0;
    default: return false;
  }
}

// What the analysis found out about one stream; the analysing reader is closed once it is done, so
// that an open movie holds little more than its bytes.
struct StreamInfo {
  // Shared, so that copies of a StreamInfo use one set of parameters.
  std::shared_ptr<AVCodecParameters> parameters;
  // Identifies the stream in every reader, together with its type. A stream's index is not used
  // for this, since another reader may meet the streams in another order.
  std::int32_t id;
  double startSeconds;
  double rate;   // frames or samples a second
  double count;  // frames or samples in all
};

// 180000 ticks of 1/90000 are 2.0 seconds.
double seconds(std::int64_t timestamp, AVRational timeBase) {
  return timestamp == AV_NOPTS_VALUE ? unknownTime : static_cast<double>(timestamp) * av_q2d(timeBase);
}

// Converts one sample of any handled format to 16 bits; other formats give silence. Planar frames
// keep each channel in a plane of its own, packed ones interleave them in plane 0: in stereo,
// sample 10 of channel 1 is element 21.
std::int16_t sampleAt(const AVFrame& frame, std::int32_t channel, std::int32_t index) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format);
  const std::uint8_t* const base = frame.extended_data[planar ? channel : 0];
  const std::int64_t at = planar ? index : std::int64_t{index} * frame.ch_layout.nb_channels + channel;
  const auto scaled = [](double value) {
    // Decoded floating-point samples may exceed 1.0, so they are clamped before narrowing.
    return static_cast<std::int16_t>(std::clamp(std::lrint(value * 32767.0), -32768L, 32767L));
  };
  switch (av_get_packed_sample_fmt(format)) {
    // Unsigned bytes are centred on 128: 128 becomes 0 and 255 becomes 32512.
    case AV_SAMPLE_FMT_U8: return static_cast<std::int16_t>((base[at] - 128) * 256);
    case AV_SAMPLE_FMT_S16: {
      std::int16_t value;
      std::memcpy(&value, base + 2 * at, 2);
      return value;
    }
    case AV_SAMPLE_FMT_S32: {
      std::int32_t value;
      std::memcpy(&value, base + 4 * at, 4);
      return static_cast<std::int16_t>(value >> 16);
    }
    case AV_SAMPLE_FMT_FLT: {
      float value;
      std::memcpy(&value, base + 4 * at, 4);
      return scaled(value);
    }
    case AV_SAMPLE_FMT_DBL: {
      double value;
      std::memcpy(&value, base + 8 * at, 8);
      return scaled(value);
    }
    default: return 0;
  }
}

// An elementary video stream has no durations: its pictures are counted by their start codes.
double countPictures(const ByteStream& bytes) {
  const std::unique_ptr<ByteStream> reader = bytes.another();
  if (!reader) return 0;
  std::uint8_t chunk[65536];
  // All ones, so that no start code can match before four real bytes have been shifted in. The
  // value lives outside the read loop, which finds codes that are split between two chunks.
  std::uint32_t code = ~0u;
  double pictures = 0;
  while (const std::size_t got = reader->read(chunk))
    for (std::size_t i = 0; i < got; ++i) {
      code = code << 8 | chunk[i];
      if (code == 0x00000100) ++pictures;
    }
  return pictures;
}

}  // namespace

// One stream, decoded by a reader and a decoder of its own.
struct Track {
  // A reference into the vectors of Movie::Parts. These must not grow once a track exists;
  // countPackets changes counts in place.
  const StreamInfo& info;
  std::unique_ptr<Reader> reader;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Set once the null packet has been sent: no more packets are read, but the decoder may still
  // hand out frames it held back.
  bool draining = false;
  bool ended = false;
  // Where the next frame or sample is; unknown after a seek until something has been decoded.
  bool positionKnown = true;
  // After a seek by bytes the frame number is estimated from the time the frames carry, or from
  // the fraction when they carry none.
  bool approximate = false;
  // Set by seekPercentage and used by fillPending when the first frame carries no time.
  double estimatedFrame = 0;
  // A key frame is found again by a byte at or before its first packet, and known by its time.
  struct KeyFrame {
    std::int64_t byte, time;
  };
  // Key frames met while the count was exact, by number.
  std::map<std::int64_t, KeyFrame> keyFrames;
  // Key frames sent to the decoder and not yet out of it, by time. A packet without a byte
  // position starts after the last one that had one.
  std::map<std::int64_t, std::int64_t> keyPackets;
  std::int64_t lastPacketByte = -1;
  // The number and time of the key frame that a seek to a known one should arrive at, and whether
  // it arrived elsewhere.
  std::int64_t arriving = -1;
  std::int64_t arrivingTime = AV_NOPTS_VALUE;
  bool missed = false;
  // Of this stream's packets in its reader, and so of the decoded timestamps.
  AVRational timeBase{1, 90000};

  // Video: the next frame, decoded ahead when something asked about it.
  AVFrame* pending = av_frame_alloc();
  bool hasPending = false;
  // While a frame is pending this is its number; skipFrame moves it on, decoding does not.
  std::int64_t nextFrame = 0;

  // Audio: decoded samples of every channel from windowStart on.
  std::vector<std::vector<std::int16_t>> window;
  // Numbers the first sample in the window, counted from the start of the stream.
  std::int64_t windowStart = 0;
  // Where the next read begins; lastRead is where the previous one began, so that a reread can
  // deliver the same stretch for another channel.
  std::int64_t position = 0;
  std::int64_t lastRead = 0;

  explicit Track(const StreamInfo& info) : info{info} {}
  Track(const Track&) = delete;
  Track& operator=(const Track&) = delete;
  ~Track() {
    av_frame_free(&pending);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
  }

  // The reader is opened without analysis, as the codec parameters are already in info. The packet
  // and frames were allocated by the member initialisers and are checked here.
  bool start(const ByteStream& bytes) {
    reader = openReader(bytes.another(), false);
    const AVCodec* const decoder = avcodec_find_decoder(info.parameters->codec_id);
    if (!reader || !decoder || !packet || !frame || !pending) return false;
    codec = avcodec_alloc_context3(decoder);
    return codec && avcodec_parameters_to_context(codec, info.parameters.get()) >= 0 &&
           avcodec_open2(codec, decoder, nullptr) >= 0;
  }

  bool ours(const AVPacket& read) const {
    const AVStream* const stream = reader->format->streams[read.stream_index];
    return stream->codecpar->codec_type == info.parameters->codec_type && stream->id == info.id;
  }

  // Frames for video, samples for audio, since rate is in the stream's own unit. With a start of
  // 0.5 s and rate 25, a frame at 2.5 s is number 50. Without a time the result is -1; a time
  // before the start can also give a negative number.
  std::int64_t numberOf(const AVFrame& decoded) const {
    const double at = seconds(decoded.best_effort_timestamp, timeBase);
    return std::isnan(at) ? -1 : std::llround((at - info.startSeconds) * info.rate);
  }

  // Every turn reads a packet or ends, so this returns for any input.
  bool decodeNext(double& lastTime, std::int64_t& bytePosition) {
    // The decoder is asked for a frame before it is given a packet, so it has room for each packet
    // sent. A packet may yield no frame, or several.
    while (!ended) {
      const int received = avcodec_receive_frame(codec, frame);
      if (received >= 0) return true;
      if (draining) {
        ended = true;
        break;
      }
      if (av_read_frame(reader->format, packet) < 0) {
        // A null packet tells the decoder that the input is over, and it releases the frames it
        // kept for reordering.
        avcodec_send_packet(codec, nullptr);
        draining = true;
        continue;
      }
      if (ours(*packet)) {
        timeBase = reader->format->streams[packet->stream_index]->time_base;
        codec->pkt_timebase = timeBase;
        // Packets without a presentation time fall back on their decoding time. When both are
        // absent, lastTime keeps its old value.
        const double at = seconds(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts, timeBase);
        if (!std::isnan(at)) lastTime = std::max(0.0, at - info.startSeconds);
        if (packet->pos >= 0) bytePosition = packet->pos;
        const std::int64_t byte = packet->pos >= 0 ? packet->pos : lastPacketByte;
        if (packet->pos >= 0) lastPacketByte = packet->pos;
        // Noted now because the decoded frame does not bring this byte along; fillPending looks it
        // up again by presentation time.
        if (packet->flags & AV_PKT_FLAG_KEY && packet->pts != AV_NOPTS_VALUE && byte >= 0)
          keyPackets[packet->pts] = byte;
        // The result is not used: a packet the decoder rejects is passed over and the loop reads
        // the next.
        avcodec_send_packet(codec, packet);
      }
      av_packet_unref(packet);
    }
    return false;
  }

  // Follows every move of the reader. Flushing drops references from the old place and lets a
  // drained decoder take packets again. Pending frame, key packets and samples also belong to the
  // old place; the window keeps its number of channels. The position is left to the caller.
  void restart() {
    avcodec_flush_buffers(codec);
    draining = ended = hasPending = false;
    av_frame_unref(pending);
    keyPackets.clear();
    lastPacketByte = -1;
    window.assign(window.size(), {});
  }

  // By time when the container allows, else from the first byte.
  void seekTo(double target) {
    // Stream -1 makes av_seek_frame take microseconds on the container's clock, so the stream's
    // start time is added. The backward flag asks for a place at or before the target.
    const auto at = static_cast<std::int64_t>((info.startSeconds + std::max(0.0, target)) * AV_TIME_BASE);
    if (av_seek_frame(reader->format, -1, at, AVSEEK_FLAG_BACKWARD) >= 0) {
      restart();
      positionKnown = false;
    } else {
      rewind();
    }
  }

  // To a key frame met before; false when the container cannot seek there.
  bool seekToKeyFrame(std::int64_t number, KeyFrame key) {
    // On failure nothing has been changed yet, so goToFrame can rewind instead.
    if (av_seek_frame(reader->format, -1, key.byte, AVSEEK_FLAG_BYTE) < 0) return false;
    restart();
    positionKnown = false;
    approximate = false;
    arriving = number;
    arrivingTime = key.time;
    return true;
  }

  // The place where counting is exact without any timestamp, and the fallback of the other seeks.
  // The key frames found so far stay valid and are kept.
  void rewind() {
    reader->rewind();
    restart();
    positionKnown = true;
    approximate = false;
    arriving = -1;
    missed = false;
    nextFrame = windowStart = position = lastRead = 0;
  }
};

struct Movie::Parts {
  std::unique_ptr<ByteStream> bytes;
  std::vector<StreamInfo> audio, video;
  // Declared after the StreamInfo vectors, so tracks are destroyed before the entries they refer
  // to.
  std::vector<std::unique_ptr<Track>> audioTracks, videoTracks;
  Container kind = Container::Elementary;
  double lastTime = 0;
  std::int64_t bytePosition = 0;

  // Makes the track on first use. One that fails to start is not stored, so the next call tries
  // again. The stream number is not checked here and must lie within infos.
  Track* track(std::vector<std::unique_ptr<Track>>& tracks, const std::vector<StreamInfo>& infos,
               std::int32_t stream) {
    if (tracks.empty()) tracks.resize(infos.size());
    std::unique_ptr<Track>& track = tracks[static_cast<std::size_t>(stream)];
    if (!track) {
      auto made = std::make_unique<Track>(infos[static_cast<std::size_t>(stream)]);
      if (!made->start(*bytes)) return nullptr;
      // One sample vector for each channel; a video stream has no channels and so an empty window.
      made->window.resize(static_cast<std::size_t>(made->info.parameters->ch_layout.nb_channels));
      track = std::move(made);
    }
    return track.get();
  }
  Track* audioTrack(std::int32_t stream) { return track(audioTracks, audio, stream); }
  Track* videoTrack(std::int32_t stream) { return track(videoTracks, video, stream); }

  // Counts. A container's durations only estimate how many frames and samples there are, so the
  // first question reads every packet once: a video packet is a picture, an audio packet a frame
  // of the samples its codec puts in one. What is found is kept; a stream that yields no packets
  // keeps its estimate.
  bool counted = false;
  void countPackets() {
    // The flag is set before the work, so a failed attempt is not repeated and the estimates
    // stand.
    if (std::exchange(counted, true)) return;
    const std::unique_ptr<Reader> reader = openReader(bytes->another(), false);
    AVPacket* packet = reader ? av_packet_alloc() : nullptr;
    if (!packet) return;
    std::vector<double> pictures(video.size()), samples(audio.size());
    // Gives infos.size() for a stream that is not played, hence the comparisons in the loop below.
    const auto indexOf = [](const std::vector<StreamInfo>& infos, const AVStream& stream) {
      const auto found = std::ranges::find_if(infos, [&](const StreamInfo& info) {
        return info.id == stream.id && info.parameters->codec_type == stream.codecpar->codec_type;
      });
      return found - infos.begin();
    };
    while (av_read_frame(reader->format, packet) >= 0) {
      const AVStream& stream = *reader->format->streams[packet->stream_index];
      if (const auto i = indexOf(video, stream); i < std::ssize(video)) pictures[std::size_t(i)] += 1;
      if (const auto i = indexOf(audio, stream); i < std::ssize(audio))
        samples[std::size_t(i)] +=
            av_get_audio_frame_duration2(audio[std::size_t(i)].parameters.get(), packet->size);
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    for (std::size_t i = 0; i < video.size(); ++i)
      if (pictures[i] > 0) video[i].count = pictures[i];
    for (std::size_t i = 0; i < audio.size(); ++i)
      if (samples[i] > 0) audio[i].count = samples[i];
  }

  // Video.

  // After a seek, frames up to the first key frame may lack their references and are passed over.
  bool fillPending(Track& t) {
    // Leaves the frame numbered nextFrame in pending, or returns false at the end. Calling it
    // again costs nothing until skipFrame takes the frame.
    if (t.hasPending) return true;
    for (;;) {
      if (!t.decodeNext(lastTime, bytePosition)) return false;
      if (t.positionKnown || t.frame->key_frame) break;
      av_frame_unref(t.frame);
    }
    av_frame_move_ref(t.pending, t.frame);
    t.hasPending = true;
    if (!t.positionKnown) {
      const std::int64_t number = t.numberOf(*t.pending);
      // Compares times because a byte seek may settle on another key frame than the one meant.
      t.missed = t.arriving >= 0 && t.pending->pts != t.arrivingTime;
      // The number comes from the best source at hand: the key frame aimed at, then the frame's
      // own time, then the estimate from the fraction.
      t.nextFrame = t.arriving >= 0 ? t.arriving : number >= 0 ? number : std::llround(t.estimatedFrame);
      t.arriving = -1;
      t.positionKnown = true;
    }
    const std::int64_t time = t.pending->pts;
    if (t.pending->key_frame && time != AV_NOPTS_VALUE) {
      const auto sent = t.keyPackets.find(time);
      // Only an exactly counted frame may enter the map, since goToFrame takes the number stored
      // there as fact.
      if (sent != t.keyPackets.end() && !t.approximate && !t.missed)
        t.keyFrames.try_emplace(t.nextFrame, Track::KeyFrame{sent->second, time});
      // Frames leave the decoder in order of time, so entries up to this one are no longer needed;
      // this keeps the map small.
      t.keyPackets.erase(t.keyPackets.begin(), t.keyPackets.upper_bound(time));
    }
    return true;
  }

  // The frame is decoded even though it is dropped, because later frames may be predicted from it.
  bool skipFrame(Track& t) {
    if (!fillPending(t)) return false;
    av_frame_unref(t.pending);
    t.hasPending = false;
    ++t.nextFrame;
    return true;
  }

  // Frames are counted, not taken from their times, which streams do not always give right: from
  // the position reached, from the last key frame met before the target, or from the start.
  std::int32_t goToFrame(Track& t, std::int64_t frame) {
    // Returns 0 when the frame exists and is pending, otherwise 1.
    if (frame < 0) return 1;
    // After seekPercentage the position must be settled first. If that fails, exact is false and
    // the frame is reached by a seek or from the start.
    if (!t.positionKnown) fillPending(t);
    const bool exact = t.positionKnown && !t.approximate;
    // The entry before upper_bound is the last known key frame at or before the target.
    const auto key = t.keyFrames.upper_bound(frame);
    const bool known = key != t.keyFrames.begin();
    const std::int64_t from = known ? std::prev(key)->first : 0;
    // From frame 100 to 130 with a key frame known at 120, decoding goes on, as 30 frames are
    // within the limit. To 200 with one known at 190, it seeks. With no key frame known, any
    // target ahead is reached by decoding.
    const bool onTheWay = exact && frame >= t.nextFrame &&
                          (t.nextFrame >= from || frame - t.nextFrame <= framesDecodedRatherThanSought);
    if (!onTheWay) {
      if (!(known && t.seekToKeyFrame(from, std::prev(key)->second))) t.rewind();
      fillPending(t);
      // A key frame that is not found where it was is forgotten, and the frames are counted from
      // the start.
      if (t.missed) {
        t.keyFrames.erase(from);
        t.missed = false;
        t.rewind();
        fillPending(t);
      }
    }
    // A target past the last frame ends here with 1, and the track stays at the end.
    while (t.nextFrame < frame)
      if (!skipFrame(t)) return 1;
    return fillPending(t) ? 0 : 1;
  }

  // Audio.

  std::int64_t windowEnd(const Track& t) const {
    return t.windowStart + static_cast<std::int64_t>(t.window.empty() ? 0 : t.window[0].size());
  }

  // Drops what neither the next read nor a reread needs, then decodes one more frame of samples.
  bool decodeSamples(Track& t) {
    // With windowStart 1000, lastRead 3000 and position 4000, 2000 samples are dropped. The clamp
    // covers a position beyond the window, where all of it goes and no more.
    const std::int64_t keep = std::min(t.lastRead, t.position);
    const std::int64_t drop = std::clamp<std::int64_t>(keep - t.windowStart, 0, windowEnd(t) - t.windowStart);
    for (std::vector<std::int16_t>& channel : t.window)
      channel.erase(channel.begin(), channel.begin() + drop);
    t.windowStart += drop;
    if (!t.decodeNext(lastTime, bytePosition)) return false;
    const std::int32_t channels =
        std::min<std::int32_t>(t.frame->ch_layout.nb_channels, static_cast<std::int32_t>(t.window.size()));
    if (!t.positionKnown) {
      // The first frame after a seek numbers the window by its time; without a usable time it
      // counts from 0.
      const std::int64_t first = std::max<std::int64_t>(0, t.numberOf(*t.frame));
      t.windowStart = first;
      t.position = std::max(t.position, first);
      t.lastRead = t.position;
      t.positionKnown = true;
    }
    // Every channel grows by the same amount, with silence where the frame has fewer channels,
    // because windowEnd measures only the first.
    for (std::int32_t channel = 0; channel < static_cast<std::int32_t>(t.window.size()); ++channel)
      for (std::int32_t i = 0; i < t.frame->nb_samples; ++i)
        t.window[channel].push_back(channel < channels ? sampleAt(*t.frame, channel, i) : 0);
    av_frame_unref(t.frame);
    return true;
  }

  // An unknown position forces at least one decode even for an end of 0; currentSample and
  // readAudio use that to settle it.
  bool haveSamplesTo(Track& t, std::int64_t end) {
    while (!t.positionKnown || windowEnd(t) < end)
      if (!decodeSamples(t)) return false;
    return true;
  }

  // Returns 0 only when the whole span was filled. If 500 samples are wanted from 1000 and the
  // stream ends at 1300, 300 are copied, the other 200 are zero and the result is 1.
  std::int32_t copySamples(Track& t, std::int64_t from, std::int32_t channel, std::span<std::int16_t> into) {
    if (channel < 0 || channel >= static_cast<std::int32_t>(t.window.size())) return 1;
    const std::int64_t wanted = static_cast<std::int64_t>(into.size());
    // The result can be ignored, as the clamps below work with whatever the window holds.
    haveSamplesTo(t, from + wanted);
    const std::int64_t begin = std::clamp(from, t.windowStart, windowEnd(t));
    const std::int64_t end = std::clamp(from + wanted, begin, windowEnd(t));
    std::fill(into.begin(), into.end(), 0);
    const std::vector<std::int16_t>& samples = t.window[static_cast<std::size_t>(channel)];
    std::copy(samples.begin() + (begin - t.windowStart), samples.begin() + (end - t.windowStart),
              into.begin() + (begin - from));
    return begin == from && end - begin == wanted ? 0 : 1;
  }

  std::int32_t goToSample(Track& t, std::int64_t sample) {
    // Near enough means still in the window or less than two seconds past its end, which at 44100
    // Hz is 88200 samples. Nothing is decoded then; the next read covers the gap.
    const bool closeBy =
        t.positionKnown && sample >= t.windowStart &&
        static_cast<double>(sample - windowEnd(t)) < secondsDecodedRatherThanSought * t.info.rate;
    if (!closeBy) {
      t.seekTo(static_cast<double>(sample) / t.info.rate);
      // Set before decoding, since decodeSamples trims the window by these two.
      t.position = t.lastRead = sample;
      // When the seek lands behind the target or the stream ends before it, samples are counted
      // from the start instead.
      if (!haveSamplesTo(t, sample) || t.windowStart > sample) {
        t.rewind();
        t.position = t.lastRead = sample;
      }
    }
    // Decoding may have moved both, so they are set again. A sample past the end is not reported
    // here; the read that follows returns 1.
    t.position = t.lastRead = sample;
    return 0;
  }
};

// The log level belongs to the whole process, not to one movie.
void Movie::silenceLibrary() { av_log_set_level(AV_LOG_QUIET); }

// Returns null when the bytes cannot be analysed or hold no playable stream. The analysing reader
// lives until the function returns.
std::unique_ptr<Movie> Movie::open(std::unique_ptr<ByteStream> bytes) {
  auto parts = std::make_unique<Parts>();
  const std::unique_ptr<Reader> analysed = openReader(std::move(bytes), true);
  if (!analysed) return nullptr;
  const AVFormatContext& format = *analysed->format;
  const std::string_view name = format.iformat->name;
  parts->kind = name == "mpeg"     ? Container::Program
                : name == "mpegts" ? Container::Transport
                                   : Container::Elementary;
  const double movieSeconds = format.duration == AV_NOPTS_VALUE ? 0 : format.duration / double{AV_TIME_BASE};
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    AVStream* const stream = format.streams[i];
    if (!playable(*stream->codecpar)) continue;
    std::shared_ptr<AVCodecParameters> parameters{avcodec_parameters_alloc(),
                                                  [](AVCodecParameters* p) { avcodec_parameters_free(&p); }};
    if (!parameters || avcodec_parameters_copy(parameters.get(), stream->codecpar) < 0) return nullptr;
    const double start = seconds(stream->start_time, stream->time_base);
    // Streams without a duration of their own borrow that of the movie, which is 0 when unknown.
    const double length =
        stream->duration != AV_NOPTS_VALUE ? seconds(stream->duration, stream->time_base) : movieSeconds;
    StreamInfo info{parameters, stream->id, std::isnan(start) ? 0 : start, 0, 0};
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
      const AVRational rate = av_guess_frame_rate(analysed->format, stream, nullptr);
      // Counting and seeking need a positive rate, so 25 stands in when none can be guessed.
      info.rate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
      info.count =
          stream->nb_frames > 0 ? static_cast<double>(stream->nb_frames) : std::round(length * info.rate);
      if (info.count <= 0 && parts->kind == Container::Elementary)
        info.count = countPictures(*analysed->bytes);
      parts->video.push_back(info);
    } else {
      info.rate = parameters->sample_rate;
      info.count = std::round(length * info.rate);
      parts->audio.push_back(info);
    }
  }
  if (parts->audio.empty() && parts->video.empty()) return nullptr;
  // Taken while the analysing reader still holds its stream, which goes away with it.
  parts->bytes = analysed->bytes->another();
  if (!parts->bytes) return nullptr;
  return std::unique_ptr<Movie>{new Movie{std::move(parts)}};
}

// Answers whether libavformat can open the bytes as a container; whether a stream in it is
// playable is found out by open.
bool Movie::recognises(std::unique_ptr<ByteStream> bytes) {
  return openReader(std::move(bytes), false) != nullptr;
}

Movie::Movie(std::unique_ptr<Parts> parts) : parts{std::move(parts)} {}
// Defined here because Parts is complete only in this source file, and unique_ptr needs that to
// delete it.
Movie::~Movie() = default;

std::int32_t Movie::audioStreams() const { return static_cast<std::int32_t>(parts->audio.size()); }
std::int32_t Movie::videoStreams() const { return static_cast<std::int32_t>(parts->video.size()); }

// Like the other queries that index the stream lists directly, this expects a stream number below
// the count.
std::int32_t Movie::channels(std::int32_t stream) const {
  return parts->audio[stream].parameters->ch_layout.nb_channels;
}
std::int32_t Movie::sampleRate(std::int32_t stream) const {
  return parts->audio[stream].parameters->sample_rate;
}
// The first call, here or in frames, reads the movie's packets to the end; later ones return the
// stored count.
double Movie::samples(std::int32_t stream) const {
  parts->countPackets();
  return parts->audio[stream].count;
}

double Movie::currentSample(std::int32_t stream) {
  Track* const t = parts->audioTrack(stream);
  if (!t) return 0;
  if (!t->positionKnown) parts->haveSamplesTo(*t, 0);
  return static_cast<double>(t->position);
}

std::int32_t Movie::setSample(std::int32_t stream, std::int64_t sample) {
  Track* const t = parts->audioTrack(stream);
  return t && sample >= 0 ? parts->goToSample(*t, sample) : 1;
}

// Moves the position on for all channels at once. The other channel of the same stretch is fetched
// with rereadAudio, which leaves the position alone.
std::int32_t Movie::readAudio(std::int32_t stream, std::int32_t channel, std::span<std::int16_t> into) {
  Track* const t = parts->audioTrack(stream);
  if (!t || channel < 0 || channel >= static_cast<std::int32_t>(t->window.size())) return 1;
  if (!t->positionKnown) parts->haveSamplesTo(*t, 0);
  const std::int32_t result = parts->copySamples(*t, t->position, channel, into);
  // Must come before position moves, as it marks the start of the stretch just read. The position
  // advances by the full span even if fewer samples were there.
  t->lastRead = t->position;
  t->position += static_cast<std::int64_t>(into.size());
  return result;
}

std::int32_t Movie::rereadAudio(std::int32_t stream, std::int32_t channel, std::span<std::int16_t> into) {
  Track* const t = parts->audioTrack(stream);
  return t ? parts->copySamples(*t, t->lastRead, channel, into) : 1;
}

// Finds out by decoding until one more sample is there; what is decoded stays in the window for
// the next read.
bool Movie::endOfAudio(std::int32_t stream) {
  Track* const t = parts->audioTrack(stream);
  return !t || !parts->haveSamplesTo(*t, t->position + 1);
}

std::int32_t Movie::width(std::int32_t stream) const { return parts->video[stream].parameters->width; }
std::int32_t Movie::height(std::int32_t stream) const { return parts->video[stream].parameters->height; }
double Movie::frames(std::int32_t stream) const {
  parts->countPackets();
  return parts->video[stream].count;
}
float Movie::frameRate(std::int32_t stream) const { return static_cast<float>(parts->video[stream].rate); }

double Movie::currentFrame(std::int32_t stream) {
  Track* const t = parts->videoTrack(stream);
  if (!t) return 0;
  if (!t->positionKnown) parts->fillPending(*t);
  return static_cast<double>(t->nextFrame);
}

std::int32_t Movie::setFrame(std::int32_t stream, std::int64_t frame) {
  Track* const t = parts->videoTrack(stream);
  return t ? parts->goToFrame(*t, frame) : 1;
}

// Reading frame 9 leaves nextFrame at 10, so the frame before the one last read is two back: 8.
std::int32_t Movie::previousFrame(std::int32_t stream) {
  Track* const t = parts->videoTrack(stream);
  if (!t) return 1;
  if (!t->positionKnown) parts->fillPending(*t);
  return parts->goToFrame(*t, std::max<std::int64_t>(0, t->nextFrame - 2));
}

// A negative count goes backwards; goToFrame returns 1 when the target falls below 0.
std::int32_t Movie::dropFrames(std::int32_t stream, std::int32_t count) {
  Track* const t = parts->videoTrack(stream);
  if (!t) return 1;
  if (!t->positionKnown) parts->fillPending(*t);
  return parts->goToFrame(*t, t->nextFrame + count);
}

// The Picture points into the pending frame, so its planes are valid only during the call of
// output. A pixel format other than these three is consumed without calling output, and the result
// is still 0.
std::int32_t Movie::readFrame(std::int32_t stream, const std::function<void(const Picture&)>& output) {
  Track* const t = parts->videoTrack(stream);
  if (!t || !parts->fillPending(*t)) return 1;
  const AVFrame& decoded = *t->pending;
  const auto format = static_cast<AVPixelFormat>(decoded.format);
  const Chroma chroma = format == AV_PIX_FMT_YUV420P   ? Chroma::Half
                        : format == AV_PIX_FMT_YUV422P ? Chroma::HalfWidth
                                                       : Chroma::Full;
  const bool planes =
      format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_YUV444P;
  if (planes)
    output(Picture{{decoded.data[0], decoded.data[1], decoded.data[2]},
                   {decoded.linesize[0], decoded.linesize[1], decoded.linesize[2]},
                   decoded.width,
                   decoded.height,
                   chroma});
  parts->skipFrame(*t);
  return 0;
}

// Decodes ahead to find out; the frame stays pending and is not lost to readFrame.
bool Movie::endOfVideo(std::int32_t stream) {
  Track* const t = parts->videoTrack(stream);
  return !t || !parts->fillPending(*t);
}

// The time of the packet last sent to any track's decoder, which can be ahead of the frame or
// sample last read.
double Movie::time() const { return parts->lastTime; }

// Moves every stream to the same byte, creating tracks where needed. One that fails sets the
// result to 1 but does not keep the rest from moving.
std::int32_t Movie::seekPercentage(double fraction) {
  const auto target = static_cast<std::int64_t>(fraction * static_cast<double>(bytes().totalBytes()));
  std::int32_t result = 0;
  for (std::int32_t stream = 0; stream < audioStreams() + videoStreams(); ++stream) {
    Track* const t =
        stream < audioStreams() ? parts->audioTrack(stream) : parts->videoTrack(stream - audioStreams());
    if (!t || av_seek_frame(t->reader->format, -1, target, AVSEEK_FLAG_BYTE) < 0) {
      result = 1;
      continue;
    }
    t->restart();
    t->positionKnown = false;
    // Numbers are estimates from here on, so fillPending records no key frames and goToFrame does
    // not count from this position.
    t->approximate = true;
    t->arriving = -1;
    // For a fraction of 0.5 and 3000 frames this is 1500.
    t->estimatedFrame = fraction * t->info.count;
  }
  // Lets tellPercentage answer with the new place before anything has been decoded.
  parts->bytePosition = target;
  return result;
}

double Movie::tellPercentage() const {
  const std::int64_t total = bytes().totalBytes();
  return total > 0 ? static_cast<double>(parts->bytePosition) / static_cast<double>(total) : 0;
}

Container Movie::container() const { return parts->kind; }
const ByteStream& Movie::bytes() const { return *parts->bytes; }

void Movie::scanPackets(const std::function<bool(const Packet&)>& visit) const {
  const std::unique_ptr<Reader> reader = openReader(bytes().another(), false, true);
  if (!reader) return;
  AVPacket* packet = av_packet_alloc();
  for (;;) {
    // Taken before the read, so it is the reader's place ahead of the packet and not behind it.
    const std::int64_t byte = avio_tell(reader->format->pb);
    if (!packet || av_read_frame(reader->format, packet) < 0) break;
    const AVStream& stream = *reader->format->streams[packet->stream_index];
    const bool audio = stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    const bool video = stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    // A transport stream uses the stream's id as it is. In a program stream the low bits of the id
    // number the stream: 0x1C1 is audio 1, 0x1E2 is video 2.
    const std::int32_t number = parts->kind == Container::Transport ? stream.id
                                : parts->kind == Container::Program ? stream.id & (audio ? 0x1F : 0x0F)
                                                                    : 0;
    // Prefers the decoding time, unlike the other readers here, and gives it on the container's
    // clock without subtracting a start time.
    const Packet met{byte,
                     seconds(packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts, stream.time_base),
                     audio, video, number};
    // The packet can be released before the visit because met holds plain values.
    av_packet_unref(packet);
    if (!visit(met)) break;
  }
  av_packet_free(&packet);
}

double Movie::lastPacketTime() const {
  const std::unique_ptr<Reader> reader = openReader(bytes().another(), false, true);
  if (!reader) return unknownTime;
  // A movie shorter than the window is read from byte 0.
  av_seek_frame(reader->format, -1, std::max<std::int64_t>(0, bytes().totalBytes() - lastPacketWindow),
                AVSEEK_FLAG_BYTE);
  AVPacket* packet = av_packet_alloc();
  double last = unknownTime;
  while (packet && av_read_frame(reader->format, packet) >= 0) {
    const AVRational timeBase = reader->format->streams[packet->stream_index]->time_base;
    const double at = seconds(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts, timeBase);
    // Keeps the last time in file order, which need not be the largest. It stays NaN when no
    // packet carries one.
    if (!std::isnan(at)) last = at;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return last;
}

}  // namespace jexlet::mpeg
