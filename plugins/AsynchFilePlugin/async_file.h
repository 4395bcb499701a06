// A file that the image reads and writes without waiting: each open file has a worker thread that does
// one positioned read or write at a time and signals a semaphore when it is done. The VM thread starts
// an operation only while none is busy, and reads the results only once the worker has stored them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace jexlet::asyncfile {

// How the worker tells the image; callable from any thread.
using Signal = bool (*)(std::int32_t semaphoreIndex);

inline constexpr std::int32_t busyResult = -1;
inline constexpr std::int32_t errorResult = -2;

class AsyncFile;

// Null when the file cannot be opened or its worker cannot be started; then nothing is left open.
// Opening for writing creates a missing file and keeps an existing one's bytes.
std::shared_ptr<AsyncFile> open(std::wstring_view name, bool writable, std::int32_t semaphoreIndex,
                                Signal signal);

// Refused while an operation is busy, when the data buffer cannot grow, and a write to a file opened
// for reading.
bool startRead(AsyncFile& file, std::uint32_t position, std::uint32_t count);
bool startWrite(AsyncFile& file, std::uint32_t position, std::span<const std::byte> bytes);

// Whatever the last operation, read or write, left: busyResult, errorResult or a byte count. A read
// result copies at most the destination's size.
std::int32_t readResult(AsyncFile& file, std::span<std::byte> destination);
std::int32_t writeResult(const AsyncFile& file);

// Lets a busy operation finish for up to `patience` ms, then closes the file; false when the system
// could not close it. A worker that does not finish in time has its I/O cancelled and releases the
// file itself when it ends.
bool close(std::shared_ptr<AsyncFile> file, std::uint32_t patience = 5000);

}  // namespace jexlet::asyncfile
