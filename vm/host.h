// Everything the portable core asks of the machine it runs on. host/ defines it for Windows and
// tests/support for the sanitizer build. Texts are UTF-8. Unless a comment says otherwise, only the
// VM thread calls these.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vm/memory/oop.h"

namespace jexlet {

// Output, fatal errors and exit. Any thread may print or stop.

// Writes to standard output, and to the log file and the console pane when there are any.
[[gnu::format(gnu_printf, 1, 2)]] int jxPrintf(const char* format, ...);

// Writes the crash report and ends the process.
[[noreturn]] void error(const char* reason);

// Shuts every module down and ends the process.
[[noreturn]] void ioExitWithErrorCode(std::int32_t code);
// Waits for one character from standard input, when someone may type it (not in a headless run).
void ioWaitForOneCharacter();

void crashInThisOrAnotherThread(std::int32_t flags);
bool amInVMThread();

// The address space. A failed request answers 0.

// The block that holds the code zone, new space and the first segment of old space.
Address jxAllocateMemory(std::uint32_t minimumSize, std::uint32_t desiredSize);
Address jxAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(std::uint32_t size, Address lowest,
                                                            std::uint32_t& allocatedSize);
void jxDeallocateMemorySegmentAtOfSize(Address start, std::uint32_t size);
bool jxMakeMemoryExecutableFromTo(Address first, Address last);
void jxMakeMemoryNotExecutableFromTo(Address first, Address last);

// What the system may push on a stack page that machine code is running on.
std::uint32_t osKezStackPageHeadroom();
// How much of the calling thread's native stack is left.
std::uint32_t ioNativeStackBytesLeft();

// Clocks. Microseconds count from 1 January 1901. Those without "Now" are as of the last heartbeat,
// and any thread may read them.

std::uint32_t ioMSecs();
std::uint32_t ioOldMSecs();
std::uint32_t ioMicroMSecs();
std::uint64_t ioUTCMicroseconds();
std::uint64_t ioLocalMicroseconds();
std::uint64_t ioUTCMicrosecondsNow();
std::uint64_t ioLocalMicrosecondsNow();
std::uint32_t ioSecondsNow();
std::int32_t ioLocalSecondsOffset();
std::uint64_t ioHighResClock();
void ioUpdateVMTimezone();

// The heartbeat: a thread that updates the clocks and calls forceInterruptCheckFromHeartbeat.

void ioInitHeartbeat();
std::int32_t ioHeartbeatMilliseconds();
void ioSetHeartbeatMilliseconds(std::int32_t period);
std::uint32_t ioHeartbeatFrequency(bool reset);

struct ClockLog {
  std::uint32_t size;
  const std::uint64_t* microseconds;
  std::uint32_t microsecondsIndex;
  const std::uint32_t* milliseconds;
  std::uint32_t millisecondsIndex;
};
ClockLog ioGetClockLogSizeUsecsIdxMsecsIdx(bool run);

// The image file.

enum class jxImageFile : std::uint32_t { None };

// A mode with "w" creates or empties the file; any other reads an existing one.
jxImageFile jxImageFileOpen(const char* name, const char* mode);
// These two answer the number of whole items.
std::uint32_t jxImageFileRead(void* buffer, std::uint32_t itemSize, std::uint32_t count, jxImageFile file);
std::uint32_t jxImageFileWrite(const void* buffer, std::uint32_t itemSize, std::uint32_t count,
                               jxImageFile file);
void jxImageFileSeek(jxImageFile file, std::uint64_t position);
std::uint64_t jxImageFilePosition(jxImageFile file);
// True only when everything written is on the disk.
bool jxImageFileFlush(jxImageFile file);
bool jxImageFileClose(jxImageFile file);
// Moves `name` over `target` in one step: whatever happens, `target` is the old file or the new one.
bool jxImageFileReplace(const char* name, const char* target);
void jxImageFileDelete(const char* name);

// Names and attributes.

const char* ioImageName();
const char* ioImagePath();  // ends in a separator
const char* ioVMPath();
// False, with nothing changed, when the name does not fit.
bool imageNamePutLength(const char* bytes, std::uint32_t length);
// Null when there is no such attribute.
const char* GetAttributeString(std::int32_t id);
bool ioSetLogDirectoryOfSize(const char* bytes, std::uint32_t length);
const char* ioGetLogDirectory();

// Libraries.

using LibraryHandle = void*;
LibraryHandle ioLoadModule(const std::string& name);
void* ioFindExternalFunctionIn(const std::string& name, LibraryHandle library);
void ioFreeModule(LibraryHandle library);

// Input.

// Word 0 is the type, word 1 the time stamp and word 7 the window.
using EventRecord = std::array<std::int32_t, 8>;

void ioProcessEvents();
void ioRelinquishProcessorForMicroseconds(std::int32_t microseconds);
// From any thread: signalSemaphoreWithIndex, then wakes an idle VM thread.
bool synchronizedSignalSemaphoreWithIndex(std::int32_t index);
void ioSetInputSemaphore(std::int32_t index);
// Leaves the record alone when there is no event.
void ioGetNextEvent(EventRecord& record);
// -1 when there is none.
std::int32_t ioGetKeystroke();
std::int32_t ioPeekKeystroke();
std::int32_t ioGetButtonState();
// x in the high half, y in the low.
std::int32_t ioMousePoint();
void ioBeep();
// False when the host cannot do it.
bool ioDisablePowerManager(std::int32_t disable);

// Display and window. A negative depth means little-endian pixel order. The host may reorder the
// pixels in place while it shows them.

bool ioShowDisplay(void* bits, std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t left,
                   std::int32_t right, std::int32_t top, std::int32_t bottom);
void ioForceDisplayUpdate();
// Width in the high half, height in the low.
std::uint32_t ioScreenSize();
std::int32_t ioScreenDepth();
bool ioHasDisplayDepth(std::int32_t depth);
bool ioSetDisplayMode(std::int32_t width, std::int32_t height, std::int32_t depth, bool fullScreen);
void ioSetFullScreen(bool fullScreen);
void ioSetWindowWidthHeight(std::int32_t width, std::int32_t height);
std::int32_t ioGetWindowWidth();
std::int32_t ioGetWindowHeight();
bool ioIsWindowObscured();
void ioSetWindowLabelOfSize(const char* bytes, std::uint32_t length);
const char* ioGetWindowLabel();

// Sixteen words each, the pixels in their high halves.
void ioSetCursor(const std::uint32_t* bits, std::int32_t offsetX, std::int32_t offsetY);
void ioSetCursorWithMask(const std::uint32_t* bits, const std::uint32_t* mask, std::int32_t offsetX,
                         std::int32_t offsetY);
bool ioSetCursorARGB(const std::uint32_t* bits, std::int32_t width, std::int32_t height, std::int32_t offsetX,
                     std::int32_t offsetY);
bool ioFormPrint(void* bits, std::int32_t width, std::int32_t height, std::int32_t depth,
                 double horizontalScale, double verticalScale, bool landscape);

// The clipboard's text, with CR for line ends.

std::uint32_t clipboardSize();
void clipboardReadIntoAt(std::uint32_t count, char* buffer, std::uint32_t start);
void clipboardWriteFromAt(std::uint32_t count, const char* bytes, std::uint32_t start);

// The sampling profiler.

// Answers the number of samples taken.
std::uint32_t ioControlNewProfile(bool on, std::uint32_t capacity);
void ioNewProfileStatus(bool& running, std::uint32_t& capacity);
// Oldest first; the buffer has room for the capacity. Answers their number.
std::uint32_t ioNewProfileSamplesInto(std::uint32_t* buffer);
void ioClearProfile();

}  // namespace jexlet
