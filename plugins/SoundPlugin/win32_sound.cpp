#include <windows.h>

#include <dsound.h>
#include <mmsystem.h>

#include <atomic>
#include <cstring>

#include "plugins/SoundPlugin/sound.h"
#include "plugins/SoundPlugin/sound_arithmetic.h"
#include "plugins/support/win32_handle.h"
#include "plugins/support/win32_report.h"

namespace jexlet::sound {
namespace {

Signal signalImage;

// The fastest rate the system's mixers take. Beyond it Wine's sound server aborts the whole
// process, inside the capture open or later in the playback mixer, where Windows would refuse the
// format; so no faster format reaches a device.
constexpr std::uint32_t fastestRate = 384000;

// A thread that wakes at each notification position, finds the half that the device has left and
// tells the image. `position` reads the device's position in the buffer.
struct Notifier {
  UniqueHandle event;
  UniqueHandle thread;
  std::atomic<bool> stop = false;
  std::atomic<std::uint32_t> freeIndex = 0;
  std::atomic<bool> available = false;
  std::atomic<std::uint32_t> turns = 0;
  std::uint32_t half = 0;
  std::int32_t semaphore = 0;
  bool (*position)(std::uint32_t& bytes) = nullptr;

  static DWORD WINAPI run(void* argument) {
    Notifier& notifier = *static_cast<Notifier*>(argument);
    for (;;) {
      WaitForSingleObject(notifier.event.get(), INFINITE);
      if (notifier.stop) return 0;
      std::uint32_t at = 0;
      if (!notifier.position(at)) continue;
      notifier.freeIndex = freeHalf(at, notifier.half);
      ++notifier.turns;
      notifier.available = true;
      if (notifier.semaphore > 0) signalImage(notifier.semaphore);
    }
  }

  bool start(std::uint32_t halfSize, std::int32_t semaphoreIndex, bool (*positionOf)(std::uint32_t&),
             const char* creationFailure) {
    half = halfSize;
    semaphore = semaphoreIndex;
    position = positionOf;
    stop = false;
    // The device starts on half 0, so the image's first half is the other one.
    freeIndex = 1;
    available = false;
    event = UniqueHandle{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    if (!event) return false;
    thread = UniqueHandle{CreateThread(nullptr, 0, run, this, 0, nullptr)};
    if (!thread) {
      reportLastError(creationFailure);
      return false;
    }
    if (!SetThreadPriority(thread.get(), THREAD_PRIORITY_HIGHEST))
      reportLastError("SetThreadPriority() failed");
    return true;
  }

  void end() {
    if (thread) {
      stop = true;
      SetEvent(event.get());
      WaitForSingleObject(thread.get(), INFINITE);
      thread.reset();
    }
    event.reset();
    available = false;
    stop = false;
  }
};

WAVEFORMATEX formatFor(std::uint32_t rate, bool stereo) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = stereo ? 2 : 1;
  format.nSamplesPerSec = rate;
  format.nBlockAlign = frameBytes(stereo);
  format.nAvgBytesPerSec = rate * format.nBlockAlign;
  format.wBitsPerSample = 16;
  return format;
}

template <class Buffer>
bool setNotifications(Buffer* buffer, HANDLE event, std::uint32_t half) {
  IDirectSoundNotify* notify = nullptr;
  if (FAILED(buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)))) return false;
  const ComPointer<IDirectSoundNotify> owner{notify};
  DSBPOSITIONNOTIFY positions[] = {{half - 1, event}, {2 * half - 1, event}};
  return SUCCEEDED(notify->SetNotificationPositions(2, positions));
}

struct Playback {
  ComPointer<IDirectSound> device;
  ComPointer<IDirectSoundBuffer> primary;
  ComPointer<IDirectSoundBuffer> buffer;
  WAVEFORMATEX format{};
  std::uint32_t half = 0;
  Notifier notifier;
} playback;

struct Recording {
  ComPointer<IDirectSoundCapture> device;
  ComPointer<IDirectSoundCaptureBuffer> buffer;
  WAVEFORMATEX format{};
  std::uint32_t half = 0;
  std::uint32_t position = 0;  // bytes of the full half already handed over
  std::uint32_t turnSeen = 0;  // the notification that position belongs to
  Notifier notifier;
} recording;

bool playPosition(std::uint32_t& bytes) {
  DWORD play = 0, write = 0;
  if (!playback.buffer || FAILED(playback.buffer->GetCurrentPosition(&play, &write))) return false;
  bytes = play;
  return true;
}

bool capturePosition(std::uint32_t& bytes) {
  DWORD capture = 0, read = 0;
  if (!recording.buffer || FAILED(recording.buffer->GetCurrentPosition(&capture, &read))) return false;
  bytes = capture;
  return true;
}

template <class Interface>
ComPointer<Interface> created(REFCLSID kind, REFIID kindOfInterface) {
  Interface* object = nullptr;
  if (FAILED(CoCreateInstance(kind, nullptr, CLSCTX_INPROC_SERVER, kindOfInterface,
                              reinterpret_cast<void**>(&object))))
    return nullptr;
  return ComPointer<Interface>{object};
}

bool openPlayback(std::uint32_t half, const WAVEFORMATEX& format, std::int32_t semaphoreIndex, void* window) {
  playback.device = created<IDirectSound>(CLSID_DirectSound, IID_IDirectSound);
  if (!playback.device || FAILED(playback.device->Initialize(nullptr))) return false;
  playback.device->SetCooperativeLevel(window ? static_cast<HWND>(window) : GetDesktopWindow(),
                                       DSSCL_PRIORITY);
  DSBUFFERDESC description{};
  description.dwSize = sizeof description;
  description.dwFlags = DSBCAPS_PRIMARYBUFFER;
  IDirectSoundBuffer* primary = nullptr;
  if (FAILED(playback.device->CreateSoundBuffer(&description, &primary, nullptr))) return false;
  playback.primary.reset(primary);
  primary->SetFormat(&format);

  WAVEFORMATEX bufferFormat = format;
  description.dwFlags =
      DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_LOCSOFTWARE;
  description.dwBufferBytes = 2 * half;
  description.lpwfxFormat = &bufferFormat;
  IDirectSoundBuffer* buffer = nullptr;
  if (FAILED(playback.device->CreateSoundBuffer(&description, &buffer, nullptr))) return false;
  playback.buffer.reset(buffer);
  playback.format = format;
  playback.half = half;
  return playback.notifier.start(half, semaphoreIndex, playPosition, "sndStart: CreateThread failed") &&
         setNotifications(buffer, playback.notifier.event.get(), half) &&
         SUCCEEDED(buffer->Play(0, 0, DSBPLAY_LOOPING));
}

}  // namespace

void init(Signal signal) {
  signalImage = signal;
  CoInitialize(nullptr);
}

void shutdown() {
  stopPlaying();
  stopRecording();
}

bool startPlaying(std::uint32_t frames, std::uint32_t rate, bool stereo, std::int32_t semaphoreIndex,
                  void* window) {
  const std::uint32_t half = halfBytes(frames, stereo);
  const WAVEFORMATEX format = formatFor(rate, stereo);
  if (playback.buffer && half == playback.half && format.nSamplesPerSec == playback.format.nSamplesPerSec &&
      format.nChannels == playback.format.nChannels) {
    playback.notifier.semaphore = semaphoreIndex;
    return true;
  }
  stopPlaying();
  if (half == 0 || rate > fastestRate || !openPlayback(half, format, semaphoreIndex, window)) {
    stopPlaying();
    return false;
  }
  return true;
}

void stopPlaying() {
  if (playback.buffer) playback.buffer->Stop();
  playback.notifier.end();
  playback.buffer.reset();
  playback.primary.reset();
  playback.device.reset();
  playback.half = 0;
}

std::uint32_t availableSpace() { return playback.buffer && playback.notifier.available ? playback.half : 0; }

std::uint32_t playSamples(std::span<const std::byte> samples, std::uint32_t firstFrame,
                          std::int64_t frameCount) {
  if (!playback.buffer || frameCount <= 0) return 0;
  const std::uint64_t bytes = static_cast<std::uint64_t>(frameCount) * playback.format.nBlockAlign;
  const std::uint64_t offset = std::uint64_t{firstFrame} * playback.format.nBlockAlign;
  if (bytes < playback.half || offset + playback.half > samples.size()) return 0;
  const std::span frames = samples.subspan(offset);
  void* first = nullptr;
  void* second = nullptr;
  DWORD firstSize = 0, secondSize = 0;
  if (FAILED(playback.buffer->Lock(playback.half * playback.notifier.freeIndex, playback.half, &first,
                                   &firstSize, &second, &secondSize, 0)))
    return 0;
  std::memcpy(first, frames.data(), firstSize);
  playback.buffer->Unlock(first, firstSize, second, 0);
  playback.notifier.available = false;
  return firstSize / playback.format.nBlockAlign;
}

void startRecording(std::uint32_t rate, bool stereo, std::int32_t semaphoreIndex) {
  stopRecording();
  if (rate == 0 || rate > fastestRate) return;
  recording.device = created<IDirectSoundCapture>(CLSID_DirectSoundCapture, IID_IDirectSoundCapture);
  if (!recording.device || FAILED(recording.device->Initialize(nullptr))) return stopRecording();
  const std::uint32_t half = stereo ? 4096 : 2048;
  WAVEFORMATEX format = formatFor(rate, stereo);
  DSCBUFFERDESC description{};
  description.dwSize = sizeof description;
  description.dwFlags = DSCBCAPS_WAVEMAPPED;
  description.dwBufferBytes = 2 * half;
  description.lpwfxFormat = &format;
  IDirectSoundCaptureBuffer* buffer = nullptr;
  if (FAILED(recording.device->CreateCaptureBuffer(&description, &buffer, nullptr))) return stopRecording();
  recording.buffer.reset(buffer);
  recording.format = format;
  recording.half = half;
  if (!recording.notifier.start(half, semaphoreIndex, capturePosition, "snd_StartRec: CreateThread failed") ||
      !setNotifications(buffer, recording.notifier.event.get(), half) ||
      FAILED(buffer->Start(DSCBSTART_LOOPING)))
    stopRecording();
}

void stopRecording() {
  if (recording.buffer) recording.buffer->Stop();
  recording.notifier.end();
  recording.buffer.reset();
  recording.device.reset();
  recording.position = 0;
  recording.half = 0;
}

double recordingRate() { return recording.buffer ? recording.format.nSamplesPerSec : 0.0; }

std::uint32_t recordSamples(std::span<std::byte> destination) {
  if (!recording.buffer || !recording.notifier.available) return 0;
  const std::uint32_t turn = recording.notifier.turns;
  if (turn != recording.turnSeen) recording.position = 0;
  recording.turnSeen = turn;
  const bool stereo = recording.format.nChannels == 2;
  const std::uint32_t bytes = recordedBytes(recording.half, recording.position, destination.size(), stereo);
  void* first = nullptr;
  void* second = nullptr;
  DWORD firstSize = 0, secondSize = 0;
  if (bytes == 0 ||
      FAILED(recording.buffer->Lock(recording.half * recording.notifier.freeIndex + recording.position, bytes,
                                    &first, &firstSize, &second, &secondSize, 0)))
    return 0;
  std::memcpy(destination.data(), first, firstSize);
  recording.buffer->Unlock(first, firstSize, second, 0);
  recording.position = (recording.position + firstSize) % recording.half;
  if (recording.position == 0) recording.notifier.available = false;
  return firstSize / recording.format.nBlockAlign;
}

std::pair<double, double> volume() {
  DWORD word = 0xFFFFFFFF;
  waveOutGetVolume(nullptr, &word);
  return volumesOf(word);
}

void setVolume(double left, double right) { waveOutSetVolume(nullptr, volumeWord(left, right)); }

}  // namespace jexlet::sound
