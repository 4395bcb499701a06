// Mpeg3Plugin: MPEG-1 and MPEG-2 playback from files and from bytes held by the image. The image
// holds a stream as a 4-byte handle whose contents are a serial number, never an address, so a copy
// of a closed handle or one kept in a snapshot finds nothing. The all-zero handle is that of a failed
// open.

#include <cmath>
#include <cstring>
#include <optional>

#include "plugins/Mpeg3Plugin/movie.h"
#include "plugins/Mpeg3Plugin/table_of_contents.h"
#include "plugins/support/handle_table.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace mpeg;

// The most movies registered at one time. The count is compared before anything is opened, so with
// 1024 registered the next open answers the all-zero handle.
constexpr std::size_t registrySize = 1024;
constexpr std::size_t longestPath = 1023;
// The size of the std::uint32_t key that memcpy moves into and out of the handle, so the key's
// type and this number have to change together.
constexpr std::size_t handleBytes = 4;

// Made once, so that serial numbers are not used twice in a run even when the module is restarted.
std::optional<HandleTable<Movie>> movies;

// Makes the table at the first use, whether that is initialiseModule or a primitive, with the
// session id as its seed. Later calls find the same table, since nothing resets the optional.
HandleTable<Movie>& registry() {
  if (!movies) movies.emplace(static_cast<std::uint32_t>(getThisSessionID()));
  return *movies;
}

using CanOpen = std::int32_t(const char* path, std::int32_t length, std::int32_t writable);

// A path the sandbox allows, short enough for the system.
std::string_view pathArgument(const Arguments& args, std::int32_t index) {
  // Too long a path fails before the security function sees it: 1023 bytes pass, 1024 do not. Both
  // callers copy the answered view into a std::string at once and test for failure before they use
  // it.
  const std::string_view path = args[index].name();
  if (args.failed() || !require(path.size() <= longestPath)) return {};
  // Without the security function there is no further condition on the path. With it, an answer of
  // 0 fails the primitive; the last argument, 0, asks for reading without writing.
  CanOpen* const canOpen = moduleFunction<CanOpen>("secCanOpenFileOfSizeWritable", "SecurityPlugin");
  require(!canOpen || canOpen(path.data(), static_cast<std::int32_t>(path.size()), 0) != 0);
  return path;
}

// What a handle argument came to. The bytes are kept beside the movie because closing has to
// overwrite them in the image's own object.
struct Handle {
  Movie* movie;  // null when unregistered
  std::uint8_t* bytes;
};

// Tells two bad cases apart. An object that is not 4 bytes long fails the primitive, while a
// handle that finds no movie leaves the arguments unfailed with a null movie, and each primitive
// decides whether that means 0 or failure. Test args.failed() before using either member.
Handle handleArgument(const Arguments& args, std::int32_t index) {
  const std::span bytes = args.bytes(index).exactly(handleBytes);
  if (args.failed()) return {nullptr, nullptr};
  std::uint32_t key;
  // Copied rather than read through a cast, so the bytes need no alignment for a 32-bit integer.
  std::memcpy(&key, bytes.data(), handleBytes);
  // Key 0 is answered without a lookup. The bytes are still handed back, so closing an all-zero
  // handle succeeds.
  return {key == 0 ? nullptr : registry().find(key), bytes.data()};
}

// NaN, and what does not fit 32 bits, fails; the rest is truncated toward zero.
std::int64_t truncatedFloat(const Arguments& args, std::int32_t index) {
  const double value = args.floatValue(index);
  // Written as a condition to be met, because NaN compares false with everything and so fails
  // here. The upper bound is exclusive: 2147483647.9 passes and becomes 2147483647, and -0.5
  // becomes 0.
  if (!require(value >= -2147483648.0 && value < 2147483648.0)) return 0;
  return static_cast<std::int64_t>(std::trunc(value));
}

// A number out of range answers false and has already failed the primitive, so the caller just
// returns. With two audio streams, 0 and 1 pass, and -1 and 2 fail.
bool audioStream(const Movie& movie, std::int32_t stream) {
  return require(stream >= 0 && stream < movie.audioStreams());
}
bool videoStream(const Movie& movie, std::int32_t stream) {
  return require(stream >= 0 && stream < movie.videoStreams());
}

// The result type of a query picks the overload, and with it the kind of object the image
// receives. Changing the return type of a Movie method used in the export table changes what the
// image sees.
void answer(const Arguments& args, bool value) { args.answerBoolean(value); }
void answer(const Arguments& args, std::int32_t value) { args.answerInteger(value); }
void answer(const Arguments& args, double value) { args.answerFloat(value); }

// A query about one stream of a movie; an unregistered handle answers 0 and asks nothing.
template <bool audio, auto query>
void primitiveStreamQuery() {
  Arguments args{2};
  const Handle handle = handleArgument(args, 0);
  const std::int32_t stream = args.integer(1);
  if (args.failed()) return;
  // Comes before the range check, which needs a movie to ask. A closed handle with stream number
  // -5 therefore answers 0 instead of failing, and it is the integer 0 even where the query gives
  // a Boolean or a float.
  if (!handle.movie) return args.answerInteger(0);
  if (!(audio ? audioStream(*handle.movie, stream) : videoStream(*handle.movie, stream))) return;
  answer(args, query(*handle.movie, stream));
}

// A query about the whole movie; an unregistered handle fails, unless `zeroWhenUnregistered`.
template <auto query, bool zeroWhenUnregistered = false>
void primitiveMovieQuery() {
  Arguments args{1};
  const Handle handle = handleArgument(args, 0);
  if (args.failed()) return;
  // Has to come before the require below, which would already have failed the primitive.
  if (!handle.movie && zeroWhenUnregistered) return args.answerInteger(0);
  if (!require(handle.movie != nullptr)) return;
  answer(args, query(*handle.movie));
}

// Registers what was opened in a new handle; the all-zero handle when nothing was, or the registry
// is full, in which case nothing is opened.
template <class Opener>
void answerOpened(const Arguments& args, Opener open) {
  // The handle is allocated before anything is opened, so a failed allocation cannot leave behind
  // a registered movie whose key the image never received. It starts as four zero bytes, which is
  // already the right answer if nothing gets opened.
  const Oop handle = newByteArray(std::array<std::uint8_t, handleBytes>{});
  if (args.failed()) return;
  if (registry().size() < registrySize)
    if (std::unique_ptr<Movie> movie = open()) {
      // The registry takes over ownership here, and the key is the one link the image has to the
      // movie. From now on the movie lives until primitiveMPEG3Close or shutdownModule removes it.
      const std::uint32_t key = registry().add(std::move(movie));
      std::memcpy(firstFixedField<std::uint8_t>(handle), &key, handleBytes);
    }
  // Reached for a failed open too: the primitive succeeds, and the image recognises the failure by
  // the zero bytes.
  args.answer(handle);
}

// A refused path fails the primitive, whereas a file that cannot be opened or played answers the
// all-zero handle.
void primitiveMPEG3Open() {
  Arguments args{1};
  const std::string path{pathArgument(args, 0)};
  if (args.failed()) return;
  answerOpened(args, [&] { return Movie::open(ByteStream::openFile(path)); });
}

void primitiveMPEG3OpenABuffer() {
  Arguments args{2};
  const std::span bytes = args.bytes(0);
  // The lower bound of 1 rules out an empty stream, so an empty byte object has no valid size and
  // fails. The upper bound is what makes the call of first() below valid.
  const std::int32_t size = args[1].integerIn(1, static_cast<std::int64_t>(bytes.size()));
  if (args.failed()) return;
  const std::span<const std::uint8_t> copied = bytes.first(static_cast<std::size_t>(size));
  answerOpened(args, [&] { return Movie::open(ByteStream::openBytes(copied)); });
}

// Registers nothing, so the image has no handle to close afterwards.
void primitiveMPEG3CheckSig() {
  Arguments args{1};
  const std::string path{pathArgument(args, 0)};
  if (args.failed()) return;
  args.answerBoolean(Movie::recognises(ByteStream::openFile(path)));
}

// Closing twice, or closing an all-zero handle, succeeds and just writes the zeros again. Other
// copies of the handle keep their bytes, but their key has left the registry.
void primitiveMPEG3Close() {
  Arguments args{1};
  const Handle handle = handleArgument(args, 0);
  if (args.failed()) return;
  if (handle.movie) {
    std::uint32_t key;
    // The key is read again from the bytes, since Handle does not carry it. This must come before
    // the memset below, which erases it.
    std::memcpy(&key, handle.bytes, handleBytes);
    registry().remove(key);
  }
  std::memset(handle.bytes, 0, handleBytes);
  args.answerReceiver();
}

void primitiveMPEG3GenerateToc() {
  Arguments args{4};
  const Handle handle = handleArgument(args, 0);
  // An integer here, not a Boolean as in the next argument: each value other than 0 asks for the
  // full search.
  const std::int32_t timecodeSearch = args.integer(1);
  const bool printStreams = args.boolean(2);
  const std::span text = args.bytes(3);
  if (args.failed() || !require(handle.movie != nullptr)) return;
  writeTableOfContents(*handle.movie, timecodeSearch != 0, printStreams, text);
  args.answerReceiver();
}

void primitiveMPEG3SetSample() {
  Arguments args{3};
  const Handle handle = handleArgument(args, 0);
  const std::int64_t sample = truncatedFloat(args, 1);
  // The same argument again, before truncation, for the sign test below. A value of -0.5 truncates
  // to sample 0 and would pass a test on `sample`, but is refused as given.
  const double given = args.floatValue(1);
  const std::int32_t stream = args.integer(2);
  if (args.failed()) return;
  if (!handle.movie) return args.answerInteger(0);
  if (!audioStream(*handle.movie, stream) || !require(given >= 0)) return;
  args.answerInteger(handle.movie->setSample(stream, sample));
}

template <bool again>
void primitiveReadAudio() {
  Arguments args{5};
  const Handle handle = handleArgument(args, 0);
  // Seen as 16-bit samples, so the size that limits the count below is in samples: a buffer of
  // 4096 bytes takes at most 2048.
  const std::span buffer = args[1].data<std::int16_t>();
  const std::int32_t channel = args[2].integerIn(0, 0x3FFFFFFF);
  const std::int32_t samples = args[3].integerIn(0, static_cast<std::int64_t>(buffer.size()));
  const std::int32_t stream = args.integer(4);
  if (args.failed()) return;
  if (!handle.movie) return args.answerInteger(0);
  if (!audioStream(*handle.movie, stream)) return;
  // Cannot run past the buffer, because integerIn has bounded `samples` by its size and a failure
  // has already returned.
  const std::span into = buffer.first(static_cast<std::size_t>(samples));
  args.answerInteger(again ? handle.movie->rereadAudio(stream, channel, into)
                           : handle.movie->readAudio(stream, channel, into));
}

void primitiveMPEG3SetFrame() {
  Arguments args{3};
  const Handle handle = handleArgument(args, 0);
  // Unlike primitiveMPEG3SetSample, no sign test follows: -3.7 reaches setFrame as -3.
  const std::int64_t frame = truncatedFloat(args, 1);
  const std::int32_t stream = args.integer(2);
  if (args.failed()) return;
  if (!handle.movie) return args.answerInteger(0);
  if (!videoStream(*handle.movie, stream)) return;
  args.answerInteger(handle.movie->setFrame(stream, frame));
}

void primitiveMPEG3PreviousFrame() {
  Arguments args{2};
  const Handle handle = handleArgument(args, 0);
  const std::int32_t stream = args[1].integerIn(0, 0x3FFFFFFF);
  // The order of the tests matters, as videoStream dereferences the movie. An unregistered handle
  // fails here, where most of the stream primitives answer 0.
  if (args.failed() || !require(handle.movie != nullptr) || !videoStream(*handle.movie, stream)) return;
  args.answerInteger(handle.movie->previousFrame(stream));
}

void primitiveMPEG3DropFrames() {
  Arguments args{3};
  const Handle handle = handleArgument(args, 0);
  const std::int32_t frames = args.integer(1);
  const std::int32_t stream = args.integer(2);
  if (args.failed()) return;
  if (!handle.movie) return args.answerInteger(0);
  if (!videoStream(*handle.movie, stream)) return;
  args.answerInteger(handle.movie->dropFrames(stream, frames));
}

// The rows go into the buffer from the byte offset on, one every bytesPerRow bytes. Everything the
// request reads and writes is checked before a frame is decoded.
template <bool withOffset>
void primitiveReadFrame() {
  // The index of x. The extra offset argument pushes everything behind it along by one, so there
  // are 11 arguments without it and 12 with it, and bytesPerRow at first + 8 is the last one in
  // both forms.
  constexpr std::int32_t first = withOffset ? 3 : 2;
  Arguments args{first + 9};
  const Handle handle = handleArgument(args, 0);
  // Viewed as bytes, which is the unit writesInside gets for the buffer's size.
  const std::span buffer = args.words<std::uint8_t>(1);
  FrameRequest request{};
  request.byteOffset = withOffset ? args.integer(2) : 0;
  request.x = args.integer(first);
  request.y = args.integer(first + 1);
  request.width = args.integer(first + 2);
  request.height = args.integer(first + 3);
  request.outputWidth = args.integer(first + 4);
  request.outputHeight = args.integer(first + 5);
  request.model = args.integer(first + 6);
  const std::int32_t stream = args.integer(first + 7);
  request.bytesPerRow = args.integer(first + 8);
  if (args.failed()) return;
  if (!handle.movie) return args.answerInteger(0);
  Movie& movie = *handle.movie;
  // The stream number is checked first because width and height need a valid one. A request that
  // fails any of these tests leaves the movie's position alone.
  if (!videoStream(movie, stream) ||
      !require(readsInside(request, movie.width(stream), movie.height(stream))) ||
      !require(writesInside(request, static_cast<std::int64_t>(buffer.size()))))
    return;
  args.answerInteger(movie.readFrame(stream, [&](const Picture& picture) {
    // The picture that was decoded can differ in size from what the stream reported before, so the
    // source rectangle is checked again. If it no longer fits, the frame has been read but nothing
    // is drawn, and the answer is still that of readFrame.
    if (readsInside(request, picture.width, picture.height)) present(picture, request, buffer);
  }));
}

void primitiveMPEG3SeekPercentage() {
  Arguments args{2};
  const Handle handle = handleArgument(args, 0);
  const double fraction = args.floatValue(1);
  // Stated so that NaN fails. Both ends are allowed: 0 and 1 pass.
  if (args.failed() || !require(fraction >= 0 && fraction <= 1) || !require(handle.movie != nullptr)) return;
  args.answerInteger(handle.movie->seekPercentage(fraction));
}

// The flag and the count are only kept: decoding runs on this thread without special instructions.
template <bool mmx>
void primitiveStoredSetting() {
  Arguments args{2};
  const Handle handle = handleArgument(args, 0);
  // The argument is read for its check alone: a wrong type or range fails the primitive, and the
  // value is dropped.
  if (mmx)
    args.boolean(1);
  else
    args[1].integerIn(0, 0x3FFFFFFF);
  if (args.failed() || !require(handle.movie != nullptr)) return;
  args.answerReceiver();
}

std::int32_t initialiseModule() {
  // Comes first, as Movie asks for this call before any other.
  Movie::silenceLibrary();
  registry();
  return 1;
}

std::int32_t shutdownModule() {
  // Empties the table but keeps it. Resetting the optional would seed a new table from the session
  // id, and serial numbers of this run could come up again in old handles.
  if (movies) movies->clear();
  return 1;
}

// Wraps a Movie method as a constant object that can be a template argument of the query
// primitives. It takes a non-const Movie, so it fits const and non-const methods alike.
template <auto member, class... Parameters>
constexpr auto call = [](Movie& movie, Parameters... parameters) { return (movie.*member)(parameters...); };

using Stream = std::int32_t;
constexpr auto hasAudio = [](Movie& movie) { return movie.audioStreams() > 0; };
constexpr auto hasVideo = [](Movie& movie) { return movie.videoStreams() > 0; };
constexpr auto frameRate = [](Movie& movie, Stream stream) { return double{movie.frameRate(stream)}; };

}  // namespace

// The extern gives the table external linkage, which a const at namespace scope would otherwise
// lack. In each stream query the first template argument chooses the count that the stream number
// is checked against, so it must agree with the kind of method named beside it. For an
// unregistered handle, primitiveMPEG3TotalAStreams answers 0, while primitiveMPEG3TotalVStreams
// fails.
extern const ExportTable Mpeg3Plugin_exports = builtinModule<"Mpeg3Plugin">({
    exportFunction("initialiseModule", initialiseModule),
    exportFunction("shutdownModule", shutdownModule),
    exportPrimitive("primitiveMPEG3Open", primitiveMPEG3Open),
    exportPrimitive("primitiveMPEG3OpenABuffer", primitiveMPEG3OpenABuffer),
    exportPrimitive("primitiveMPEG3Close", primitiveMPEG3Close),
    exportPrimitive("primitiveMPEG3CheckSig", primitiveMPEG3CheckSig),
    exportPrimitive("primitiveMPEG3GenerateToc", primitiveMPEG3GenerateToc),
    exportPrimitive("primitiveMPEG3HasAudio", primitiveMovieQuery<hasAudio>),
    exportPrimitive("primitiveMPEG3HasVideo", primitiveMovieQuery<hasVideo>),
    exportPrimitive("primitiveMPEG3TotalAStreams", primitiveMovieQuery<call<&Movie::audioStreams>, true>),
    exportPrimitive("primitiveMPEG3TotalVStreams", primitiveMovieQuery<call<&Movie::videoStreams>>),
    exportPrimitive("primitiveMPEG3AudioChannels",
                    primitiveStreamQuery<true, call<&Movie::channels, Stream>>),
    exportPrimitive("primitiveMPEG3SampleRate", primitiveStreamQuery<true, call<&Movie::sampleRate, Stream>>),
    exportPrimitive("primitiveMPEG3AudioSamples", primitiveStreamQuery<true, call<&Movie::samples, Stream>>),
    exportPrimitive("primitiveMPEG3GetSample",
                    primitiveStreamQuery<true, call<&Movie::currentSample, Stream>>),
    exportPrimitive("primitiveMPEG3SetSample", primitiveMPEG3SetSample),
    exportPrimitive("primitiveMPEG3ReadAudio", primitiveReadAudio<false>),
    exportPrimitive("primitiveMPEG3ReReadAudio", primitiveReadAudio<true>),
    exportPrimitive("primitiveMPEG3EndOfAudio", primitiveStreamQuery<true, call<&Movie::endOfAudio, Stream>>),
    exportPrimitive("primitiveMPEG3VideoWidth", primitiveStreamQuery<false, call<&Movie::width, Stream>>),
    exportPrimitive("primitiveMPEG3VideoHeight", primitiveStreamQuery<false, call<&Movie::height, Stream>>),
    exportPrimitive("primitiveMPEG3VideoFrames", primitiveStreamQuery<false, call<&Movie::frames, Stream>>),
    exportPrimitive("primitiveMPEG3FrameRate", primitiveStreamQuery<false, frameRate>),
    exportPrimitive("primitiveMPEG3GetFrame",
                    primitiveStreamQuery<false, call<&Movie::currentFrame, Stream>>),
    exportPrimitive("primitiveMPEG3SetFrame", primitiveMPEG3SetFrame),
    exportPrimitive("primitiveMPEG3PreviousFrame", primitiveMPEG3PreviousFrame),
    exportPrimitive("primitiveMPEG3DropFrames", primitiveMPEG3DropFrames),
    exportPrimitive("primitiveMPEG3ReadFrame", primitiveReadFrame<false>),
    exportPrimitive("primitiveMPEG3ReadFrameBufferOffset", primitiveReadFrame<true>),
    exportPrimitive("primitiveMPEG3EndOfVideo",
                    primitiveStreamQuery<false, call<&Movie::endOfVideo, Stream>>),
    exportPrimitive("primitiveMPEG3GetTime", primitiveMovieQuery<call<&Movie::time>>),
    exportPrimitive("primitiveMPEG3SeekPercentage", primitiveMPEG3SeekPercentage),
    exportPrimitive("primitiveMPEG3TellPercentage", primitiveMovieQuery<call<&Movie::tellPercentage>>),
    exportPrimitive("primitiveMPEG3SetMmx", primitiveStoredSetting<true>),
    exportPrimitive("primitiveMPEG3SetCpus", primitiveStoredSetting<false>),
});

}  // namespace jexlet
