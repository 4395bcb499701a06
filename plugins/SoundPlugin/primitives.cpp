// SoundPlugin: 16-bit sound played from and recorded into SoundBuffers, two samples to a word.

#include <algorithm>

#include "plugins/SoundPlugin/sound.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

bool signal(std::int32_t index) { return synchronizedSignalSemaphoreWithIndex(index); }

void startPlaying(const Arguments& args, std::int32_t semaphoreIndex) {
  const std::int32_t frames = args[0].integerIn(0, INT32_MAX);
  const std::int32_t rate = args[1].integerIn(1, INT32_MAX);
  const bool stereo = args.boolean(2);
  if (args.failed()) return;
  void* const* const window = moduleFunction<void* const>("stWindow", "");
  require(sound::startPlaying(frames, rate, stereo, semaphoreIndex, window ? *window : nullptr));
  args.answerReceiver();
}

void primitiveSoundStart() { startPlaying(Arguments{3}, 0); }

void primitiveSoundStartWithSemaphore() {
  Arguments args{4};
  const std::int32_t semaphoreIndex = args.integer(3);
  if (!args.failed()) startPlaying(args, semaphoreIndex);
}

void primitiveSoundStop() {
  Arguments args{0};
  if (args.failed()) return;
  sound::stopPlaying();
  args.answerReceiver();
}

void primitiveSoundAvailableSpace() { Arguments{0}.answerInteger(sound::availableSpace()); }

// The frames from the 1-based `startIndex`: a frame is a word in stereo, and the range is checked in
// words either way.
void primitiveSoundPlaySamples() {
  Arguments args{3};
  const std::int32_t frameCount = args.integer(0);
  const View<std::uint32_t> words = args.words(1);
  const std::int32_t startIndex = args.integer(2);
  words.range(startIndex, std::max(frameCount, 0));
  if (args.failed()) return;
  args.answerInteger(sound::playSamples(std::as_bytes(std::span{words}), startIndex - 1, frameCount));
}

void primitiveSoundInsertSamples() {
  Arguments args{3};
  const std::int32_t frameCount = args.integer(0);
  args.words(1).atLeast(frameCount);
  args.integer(2);
  if (args.failed()) return;
  args.answerInteger(0);
}

void primitiveSoundPlaySilence() { primitiveFail(); }

void primitiveSoundGetVolume() {
  const auto [left, right] = sound::volume();
  Arguments{0}.answer(newArray({floatObjectOf(left), floatObjectOf(right)}));
}

void primitiveSoundSetLeftVolume() {
  Arguments args{2};
  const double left = args.floatValue(0);
  const double right = args.floatValue(1);
  if (args.failed()) return;
  sound::setVolume(left, right);
  args.answerReceiver();
}

void primitiveSoundStartRecording() {
  Arguments args{3};
  const std::int32_t rate = args.integer(0);
  const bool stereo = args.boolean(1);
  const std::int32_t semaphoreIndex = args.integer(2);
  if (args.failed()) return;
  sound::startRecording(static_cast<std::uint32_t>(std::max(rate, 0)), stereo, semaphoreIndex);
  args.answerReceiver();
}

void primitiveSoundStopRecording() {
  Arguments args{0};
  if (args.failed()) return;
  sound::stopRecording();
  args.answerReceiver();
}

void primitiveSoundRecordSamples() {
  Arguments args{2};
  const View<std::uint32_t> words = args.words(0);
  const std::int32_t startSlice = args.integer(1);
  const std::span samples = std::as_writable_bytes(std::span{words});
  require(startSlice >= 1 && static_cast<std::uint64_t>(startSlice) <= samples.size() / 2);
  if (args.failed()) return;
  args.answerInteger(sound::recordSamples(samples.subspan((startSlice - 1) * 2)));
}

void primitiveSoundGetRecordingSampleRate() { Arguments{0}.answerFloat(sound::recordingRate()); }

void primitiveSoundSetRecordLevel() {
  Arguments args{1};
  args.integer(0);
  args.answerReceiver();
}

std::int32_t initialiseModule() {
  sound::init(signal);
  return 1;
}

std::int32_t shutdownModule() {
  sound::shutdown();
  return 1;
}

}  // namespace

extern const ExportTable SoundPlugin_exports = builtinModule<"SoundPlugin">({
    exportPrimitive("primitiveSoundStart", primitiveSoundStart),
    exportPrimitive("primitiveSoundStartWithSemaphore", primitiveSoundStartWithSemaphore),
    exportPrimitive("primitiveSoundStop", primitiveSoundStop),
    exportPrimitive("primitiveSoundAvailableSpace", primitiveSoundAvailableSpace),
    exportPrimitive("primitiveSoundPlaySamples", primitiveSoundPlaySamples),
    exportPrimitive("primitiveSoundInsertSamples", primitiveSoundInsertSamples),
    exportPrimitive("primitiveSoundPlaySilence", primitiveSoundPlaySilence),
    exportPrimitive("primitiveSoundGetVolume", primitiveSoundGetVolume),
    exportPrimitive("primitiveSoundSetLeftVolume", primitiveSoundSetLeftVolume),
    exportPrimitive("primitiveSoundStartRecording", primitiveSoundStartRecording),
    exportPrimitive("primitiveSoundStopRecording", primitiveSoundStopRecording),
    exportPrimitive("primitiveSoundRecordSamples", primitiveSoundRecordSamples),
    exportPrimitive("primitiveSoundGetRecordingSampleRate", primitiveSoundGetRecordingSampleRate),
    exportPrimitive("primitiveSoundSetRecordLevel", primitiveSoundSetRecordLevel),
    exportFunction("initialiseModule", initialiseModule),
    exportFunction("shutdownModule", shutdownModule),
});

}  // namespace jexlet
