// The system's MIDI devices as numbered ports: output ports first (port 0 the mapper, then the
// devices, at most 16), then input ports (at most 16). Output is sent at once or, when delayed, by a
// scheduler thread of the port; input is gathered by the system's callback and announced by a notify
// thread through the port's semaphore. The port table is never read after a port's record is freed.
#pragma once

#include <windows.h>

#include <mmsystem.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace jexlet::midi {

// The system's calls, which a test may replace.
struct System {
  UINT(WINAPI* outDevices)();
  MMRESULT(WINAPI* outCapabilities)(UINT_PTR, MIDIOUTCAPSA*, UINT);
  MMRESULT(WINAPI* outOpen)(HMIDIOUT*, UINT, DWORD_PTR, DWORD_PTR, DWORD);
  MMRESULT(WINAPI* outClose)(HMIDIOUT);
  MMRESULT(WINAPI* outReset)(HMIDIOUT);
  MMRESULT(WINAPI* outShortMessage)(HMIDIOUT, DWORD);
  MMRESULT(WINAPI* outPrepareHeader)(HMIDIOUT, MIDIHDR*, UINT);
  MMRESULT(WINAPI* outUnprepareHeader)(HMIDIOUT, MIDIHDR*, UINT);
  MMRESULT(WINAPI* outLongMessage)(HMIDIOUT, MIDIHDR*, UINT);
  UINT(WINAPI* inDevices)();
  MMRESULT(WINAPI* inCapabilities)(UINT_PTR, MIDIINCAPSA*, UINT);
  MMRESULT(WINAPI* inOpen)(HMIDIIN*, UINT, DWORD_PTR, DWORD_PTR, DWORD);
  MMRESULT(WINAPI* inStart)(HMIDIIN);
  MMRESULT(WINAPI* inStop)(HMIDIIN);
  MMRESULT(WINAPI* inReset)(HMIDIIN);
  MMRESULT(WINAPI* inClose)(HMIDIIN);
  DWORD(WINAPI* time)();
};
extern System system;

using Signal = bool (*)(std::int32_t semaphoreIndex);

inline constexpr std::int32_t portLimit = 32;

// Counts the devices and starts the notify thread; false when it cannot.
bool init(Signal signal);
void shutdown();

std::int32_t portCount();
// 2 for an output port, 1 for an input port, 0 for no port.
std::int32_t directionality(std::int32_t port);
std::optional<std::string> portName(std::int32_t port);

// An open port stays as it is.
bool open(std::int32_t port, std::int32_t semaphoreIndex);
// False only for a number outside the table.
bool close(std::int32_t port);
// The bytes taken, or nothing for a port that is not an open output port or a failed
// system-exclusive message. A delay of 0 or less sends at once.
std::optional<std::uint32_t> write(std::int32_t port, std::span<const std::uint8_t> bytes,
                                   std::int32_t delay);
// Nothing for a port that is not open.
std::optional<std::uint32_t> read(std::int32_t port, std::span<std::uint8_t> buffer);

std::uint32_t clock();
std::optional<std::int32_t> parameter(std::int32_t which);
bool setParameter(std::int32_t which, std::int32_t value);

}  // namespace jexlet::midi
