// vm/host.h on Linux: output, fatal stops, clocks, the image file, names and libraries.

#include "tests/support/posix_host.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "vm/host.h"
#include "vm/primitives/export_table.h"

namespace jexlet {
namespace {

// 69 years with 17 leap days make 25202 days, and 25202 * 86400 = 2177452800.
constexpr std::uint64_t secondsFrom1901To1970 = 2177452800;
// 2^29 - 1: a millisecond clock under this mask returns to 0 after about 6.2 days.
constexpr std::uint32_t clockMask = 0x1FFFFFFF;
constexpr std::uint32_t maxNameBytes = 260;

// Taken while static objects are initialized, so the VM thread is whichever thread loads the
// program, normally the one that runs main.
const pthread_t vmThread = pthread_self();
std::string imageName;
std::string imagePath;
std::string logDirectory;
std::vector<std::string> imageArguments;

std::uint64_t microsecondsSinceUnixEpoch() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return std::uint64_t(now.tv_sec) * 1000000 + std::uint64_t(now.tv_nsec) / 1000;
}

// Unlike the real-time clock, this one does not jump when the system's date is set, so the
// millisecond clocks below never step backwards because of that.
std::uint64_t monotonicMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::uint64_t(now.tv_sec) * 1000000 + std::uint64_t(now.tv_nsec) / 1000;
}

const std::uint64_t startMicroseconds = monotonicMicroseconds();

std::int32_t timezoneOffsetSeconds() {
  const std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  return static_cast<std::int32_t>(local.tm_gmtoff);
}
// Cached, so a change of zone or daylight saving shows in local times only after
// ioUpdateVMTimezone.
std::atomic<std::int32_t> localOffset{timezoneOffsetSeconds()};

// The handle is the stream's address held in 32 bits, as jxImageFileOpen makes it, which needs a
// process whose pointers fit in 32 bits.
std::FILE* fileOf(jxImageFile file) {
  return reinterpret_cast<std::FILE*>(static_cast<std::uintptr_t>(file));
}

// Keeps the final slash so that a file name can be appended directly: "/a/b.image" gives "/a/",
// and "b.image" gives "./".
std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string{"./"} : path.substr(0, slash + 1);
}

std::string executableDirectory() {
  char buffer[4096];
  // readlink writes no terminating zero, so the length it returns must go into the string.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return length <= 0 ? std::string{"./"} : directoryOf(std::string(buffer, length));
}

}  // namespace

void setImageArguments(std::vector<std::string> arguments) { imageArguments = std::move(arguments); }

int jxPrintf(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const int count = std::vprintf(format, arguments);
  va_end(arguments);
  return count;
}

// _Exit runs no destructors or exit handlers and need not flush stdio, hence the explicit flushes.
// Flushing stdout first puts the program's earlier output ahead of the report.
void error(const char* reason) {
  std::fflush(stdout);
  std::fprintf(stderr, "Error in %s thread\nReason: %s\n\n", amInVMThread() ? "the VM" : "some other",
               reason);
  std::fflush(stderr);
  std::_Exit(fatalErrorExitCode);
}

// The test host runs headless.
void ioWaitForOneCharacter() {}

void ioExitWithErrorCode(std::int32_t code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// With both low bits set (3 or 7) this ends with the fatal exit code; other values, such as 1,
// raise SIGABRT. Either way the calling thread is the one that stops.
void crashInThisOrAnotherThread(std::int32_t flags) {
  if ((flags & 3) == 3) error("crashInThisOrAnotherThread");
  std::abort();
}

bool amInVMThread() { return pthread_equal(pthread_self(), vmThread) != 0; }

std::uint32_t osKezStackPageHeadroom() { return 1024; }

// The stack grows down and pthread_attr_getstack gives its lowest address, so the distance from a
// local variable to that base is what is left, despite the name `used`. Answers 0 when the
// attributes cannot be read.
std::uint32_t ioNativeStackBytesLeft() {
  pthread_attr_t attributes;
  void* base = nullptr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  pthread_attr_getstack(&attributes, &base, &size);
  pthread_attr_destroy(&attributes);
  const char here = 0;
  const auto used = reinterpret_cast<std::uintptr_t>(&here) - reinterpret_cast<std::uintptr_t>(base);
  return static_cast<std::uint32_t>(used);
}

// Clocks.

std::uint32_t ioMSecs() {
  // Counts from program start and wraps after 2^32 ms, about 49.7 days.
  return static_cast<std::uint32_t>((monotonicMicroseconds() - startMicroseconds) / 1000);
}
std::uint32_t ioOldMSecs() { return ioMSecs() & clockMask; }
std::uint32_t ioMicroMSecs() { return ioMSecs() & clockMask; }
std::uint64_t ioUTCMicrosecondsNow() {
  return microsecondsSinceUnixEpoch() + secondsFrom1901To1970 * 1000000;
}
// A negative offset converts to a large unsigned number, but the sum modulo 2^64 is still right:
// -18000 s takes 18000000000 off.
std::uint64_t ioLocalMicrosecondsNow() {
  return ioUTCMicrosecondsNow() + static_cast<std::int64_t>(localOffset.load()) * 1000000;
}
std::uint64_t ioUTCMicroseconds() { return ioUTCMicrosecondsNow(); }
std::uint64_t ioLocalMicroseconds() { return ioLocalMicrosecondsNow(); }
std::uint32_t ioSecondsNow() { return static_cast<std::uint32_t>(ioLocalMicrosecondsNow() / 1000000); }
std::int32_t ioLocalSecondsOffset() { return localOffset; }
// Processor ticks, not a unit of time, and available on x86 only.
std::uint64_t ioHighResClock() { return __builtin_ia32_rdtsc(); }
void ioUpdateVMTimezone() { localOffset = timezoneOffsetSeconds(); }

ClockLog ioGetClockLogSizeUsecsIdxMsecsIdx(bool) { return {0, nullptr, 0, nullptr, 0}; }

// The image file.

namespace {
int imageFileWriteCalls = 0;
int failingImageFileWriteCall = 0;
// The last stream opened for writing, which lets close count only that one among the calls that
// can be made to fail.
std::FILE* fileBeingWritten = nullptr;
// Counts only while a failure is armed, and matches one call exactly. Armed with 3, the open is 1,
// the first write 2, and the second write fails; later calls work again.
bool failsNow() {
  return failingImageFileWriteCall != 0 && ++imageFileWriteCalls == failingImageFileWriteCall;
}
}  // namespace

void failImageFileWriteCall(int call) {
  imageFileWriteCalls = 0;
  failingImageFileWriteCall = call;
}

// Appending is refused. A forced failure comes before fopen, since "w+b" would already have
// emptied an existing file.
jxImageFile jxImageFileOpen(const char* name, const char* mode) {
  if (std::strchr(mode, 'a')) return jxImageFile::None;
  if (std::strchr(mode, 'w') && failsNow()) return jxImageFile::None;
  std::FILE* file = std::fopen(name, std::strchr(mode, 'w') ? "w+b" : "rb");
  if (std::strchr(mode, 'w')) fileBeingWritten = file;
  return jxImageFile{static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(file))};
}

std::uint32_t jxImageFileRead(void* buffer, std::uint32_t itemSize, std::uint32_t count, jxImageFile file) {
  return std::fread(buffer, itemSize, count, fileOf(file));
}

std::uint32_t jxImageFileWrite(const void* buffer, std::uint32_t itemSize, std::uint32_t count,
                               jxImageFile file) {
  // A forced failure reports a short count, such as 4 of 8 items, and writes nothing to the
  // stream.
  if (failsNow()) return count / 2;
  return std::fwrite(buffer, itemSize, count, fileOf(file));
}

void jxImageFileSeek(jxImageFile file, std::uint64_t position) {
  fseeko(fileOf(file), static_cast<off_t>(position), SEEK_SET);
}

std::uint64_t jxImageFilePosition(jxImageFile file) {
  return static_cast<std::uint64_t>(ftello(fileOf(file)));
}

bool jxImageFileFlush(jxImageFile file) {
  if (failsNow()) return false;
  // fflush must come first: fsync only reaches what stdio has already handed to the kernel.
  return std::fflush(fileOf(file)) == 0 && fsync(fileno(fileOf(file))) == 0;
}

bool jxImageFileClose(jxImageFile file) {
  std::FILE* stream = fileOf(file);
  // The file is cut at the current position, so a caller that has gone back to rewrite a header
  // must seek to the end again before closing.
  const bool truncated = std::fflush(stream) == 0 && ftruncate(fileno(stream), ftello(stream)) == 0;
  // Compared before fclose, after which the pointer is no longer valid, and cleared so that a
  // later stream at the same address is not mistaken for it.
  const bool written = stream == fileBeingWritten;
  if (written) fileBeingWritten = nullptr;
  // fclose stands first in the condition so that the stream is released even when truncation
  // failed; a forced failure likewise comes after the real close.
  const bool closed = std::fclose(stream) == 0 && truncated;
  return !(written && failsNow()) && closed;
}

bool jxImageFileReplace(const char* name, const char* target) {
  // A forced failure skips the rename, leaving both files as they were.
  return !failsNow() && std::rename(name, target) == 0;
}

void jxImageFileDelete(const char* name) { std::remove(name); }

// Names and attributes.

const char* ioImageName() { return imageName.c_str(); }
const char* ioImagePath() { return imagePath.c_str(); }

const char* ioVMPath() {
  // Built at the first call and kept, so the returned pointer stays valid.
  static const std::string path = executableDirectory();
  return path.c_str();
}

bool imageNamePutLength(const char* bytes, std::uint32_t length) {
  if (length > maxNameBytes) return false;
  const std::string name(bytes, length);
  // A bare name lands in the present image's directory. Starting from nothing, "a.image" stays as
  // it is and sets the path to "./"; a following "b.image" becomes "./b.image".
  imageName = name.find('/') == std::string::npos ? imagePath + name : name;
  imagePath = directoryOf(imageName);
  return true;
}

// 0 the VM, 1 the image, 2 and up the image's arguments.
const char* GetAttributeString(std::int32_t id) {
  if (id == 0) return ioVMPath();
  if (id == 1) return ioImageName();
  // Testing id >= 2 first keeps the subtraction from going negative and wrapping in the cast. Id 2
  // is argument 0.
  if (id >= 2 && static_cast<std::size_t>(id - 2) < imageArguments.size())
    return imageArguments[id - 2].c_str();
  return nullptr;
}

bool ioSetLogDirectoryOfSize(const char* bytes, std::uint32_t length) {
  // Stricter than the image name's limit: 260 bytes are refused here and accepted there.
  if (length >= maxNameBytes) return false;
  logDirectory.assign(bytes, length);
  return true;
}

const char* ioGetLogDirectory() { return logDirectory.c_str(); }

// Libraries.

LibraryHandle ioLoadModule(const std::string& name) {
  // For "m" this tries "m", "m.so" and "libm.so". RTLD_NOW makes a library with unresolved symbols
  // fail here, not at its first call.
  for (const std::string& candidate : {name, name + ".so", "lib" + name + ".so"}) {
    if (LibraryHandle library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
  }
  return nullptr;
}

void* ioFindExternalFunctionIn(const std::string& name, LibraryHandle library) {
  return dlsym(library, name.c_str());
}

void ioFreeModule(LibraryHandle library) { dlclose(library); }

// The product's switch of the event pump, which the image and modules find by name.
std::int32_t inIOProcessEvents = 0;

// What the host offers external modules by name.
extern const ExportTable os_exports = {
    "",
    {exportFunction("GetAttributeString", GetAttributeString),
     {"printf", reinterpret_cast<void*>(jxPrintf), ExportEntry::Kind::Function},
     exportData("inIOProcessEvents", &inIOProcessEvents)}};

}  // namespace jexlet
