// vm/host.h on Linux, the parts that need a window: there is none, so events never come, the
// display is never shown and the profiler never samples.

#include <poll.h>

#include <algorithm>
#include <iterator>

#include <string>

#include "vm/host.h"
#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/primitive_state.h"

namespace jexlet {
namespace {

// Holds the label so that the pointer handed out by ioGetWindowLabel stays valid until the next
// label is set.
std::string windowLabel;
std::int32_t inputSemaphoreIndex = 0;
std::string clipboard;

}  // namespace

void ioProcessEvents() {}

// Like the product's idle wait, it ends early when the image's next timer is due.
void ioRelinquishProcessorForMicroseconds(std::int32_t microseconds) {
  if (microseconds <= 0) return;
  std::uint64_t wait = static_cast<std::uint64_t>(microseconds);
  // A wakeup time of 0 means that no timer is set.
  if (const std::uint64_t wakeup = nextWakeupUsecs.load(); wakeup != 0) {
    const std::uint64_t now = ioUTCMicrosecondsNow();
    // The comparison has to come first: the times are unsigned, so an overdue wakeup would
    // otherwise wrap into a huge wait.
    wait = now >= wakeup ? 0 : std::min(wait, wakeup - now);
  }
  // With no descriptors, poll is a plain sleep in milliseconds. Rounding up turns 1 microsecond
  // into 1 ms and 1500 into 2 ms; rounding down would make short waits return at once and keep the
  // caller spinning.
  if (wait > 0) poll(nullptr, 0, static_cast<int>((wait + 999) / 1000));
}

void ioSetInputSemaphore(std::int32_t index) { inputSemaphoreIndex = index; }
// The caller's record is left exactly as it was passed in.
void ioGetNextEvent(EventRecord&) {}
std::int32_t ioGetKeystroke() { return -1; }
std::int32_t ioPeekKeystroke() { return -1; }
std::int32_t ioGetButtonState() { return 0; }
std::int32_t ioMousePoint() { return 0; }
void ioBeep() {}

bool ioDisablePowerManager(std::int32_t) {
  // Fails the calling primitive outright, unlike the display calls below, which only return false.
  primitiveFail();
  return false;
}

bool ioShowDisplay(void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                   std::int32_t) {
  return false;
}
void ioForceDisplayUpdate() {}
// Packs 640 into the upper 16 bits and 480 into the lower, giving 0x028001E0.
std::uint32_t ioScreenSize() { return 640u << 16 | 480u; }
std::int32_t ioScreenDepth() { return 0; }

bool ioHasDisplayDepth(std::int32_t depth) {
  // Answers from a fixed list although nothing is ever shown; 2, for instance, is refused, and so
  // is -4.
  constexpr std::int32_t depths[] = {1, 4, 8, 16, 32, -8, -16, -32};
  return std::ranges::find(depths, depth) != std::end(depths);
}

bool ioSetDisplayMode(std::int32_t, std::int32_t, std::int32_t, bool) { return false; }
void ioSetFullScreen(bool) {}
void ioSetWindowWidthHeight(std::int32_t, std::int32_t) {}
std::int32_t ioGetWindowWidth() { return -1; }
std::int32_t ioGetWindowHeight() { return -1; }
bool ioIsWindowObscured() { return true; }

void ioSetWindowLabelOfSize(const char* bytes, std::uint32_t length) {
  // Keeps at most 259 bytes, so a label of 260 loses its last one. The length is given, so the
  // bytes need no terminating zero.
  windowLabel.assign(bytes, length < 260 ? length : 259);
}
const char* ioGetWindowLabel() { return windowLabel.c_str(); }

void ioSetCursor(const std::uint32_t*, std::int32_t, std::int32_t) {}
void ioSetCursorWithMask(const std::uint32_t*, const std::uint32_t*, std::int32_t, std::int32_t) {}
bool ioSetCursorARGB(const std::uint32_t*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
  return false;
}
bool ioFormPrint(void*, std::int32_t, std::int32_t, std::int32_t, double, double, bool) { return false; }

// The clipboard is the process's own.

std::uint32_t clipboardSize() { return clipboard.size(); }

void clipboardReadIntoAt(std::uint32_t count, char* buffer, std::uint32_t start) {
  // Copies no more than the clipboard holds and adds no terminating zero: with 3 bytes stored, a
  // count of 10 writes 3. The start is an offset into the buffer, not into the clipboard.
  clipboard.copy(buffer + start, count);
}

void clipboardWriteFromAt(std::uint32_t count, const char* bytes, std::uint32_t start) {
  // Replaces the whole content; here the start is an offset into the source bytes.
  clipboard.assign(bytes + start, count);
}

std::uint32_t ioControlNewProfile(bool, std::uint32_t) { return 0; }

void ioNewProfileStatus(bool& running, std::uint32_t& capacity) {
  // Both results are set, so the caller never reads them uninitialized.
  running = false;
  capacity = 0;
}

std::uint32_t ioNewProfileSamplesInto(std::uint32_t*) { return 0; }
void ioClearProfile() {}

}  // namespace jexlet
