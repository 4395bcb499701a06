// Sound played and recorded through the system's sound devices. A notification thread for each
// direction signals the image each time a half changes hands; each thread has its own stop request
// and is waited for when it is stopped.
#pragma once

#include <cstdint>
#include <span>

namespace jexlet::sound {

using Signal = bool (*)(std::int32_t semaphoreIndex);

void init(Signal signal);
void shutdown();

// A start with the format of the running playback only takes the new semaphore. False, with
// everything released, when playback cannot start.
bool startPlaying(std::uint32_t frames, std::uint32_t rate, bool stereo, std::int32_t semaphoreIndex,
                  void* window);
void stopPlaying();
// The bytes of the free half, or 0.
std::uint32_t availableSpace();
// Writes one half's worth of `frameCount` frames from frame `first`, if there are that many; answers
// the frames taken.
std::uint32_t playSamples(std::span<const std::byte> samples, std::uint32_t first, std::int64_t frameCount);

// Starts silently: a recording that cannot start (at rate 0, say) just does not run, and its rate
// reads 0.
void startRecording(std::uint32_t rate, bool stereo, std::int32_t semaphoreIndex);
void stopRecording();
double recordingRate();
// Copies whole frames of the full half; answers the frames copied.
std::uint32_t recordSamples(std::span<std::byte> destination);

std::pair<double, double> volume();
void setVolume(double left, double right);

}  // namespace jexlet::sound
