// The platform half of the file module: names, the system's file calls, and the registry of the
// handles it opened. A function that takes a record first checks it with `valid` and refuses it when
// that fails. Failures are answered, never reported as success or as the end of a file; the primitives
// turn them into failure codes. Only the VM thread calls these.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plugins/FilePlugin/file_record.h"

namespace jexlet::files {

// Sets the stamp of this run and starts a new, empty registry: records opened before are refused.
void init(std::int32_t session);
std::int32_t thisSession();

// Names are UTF-8. A name that the system would not see whole (a zero byte, more than 260 UTF-16
// units) is refused. Opening for writing creates a missing file, keeps an existing one's bytes and
// leaves the position at 0.
bool open(JXFile& file, std::string_view name, bool writable);
// Fills the records of standard input, output and error; answers one bit for each filled record.
std::uint32_t stdioHandlesInto(std::span<JXFile, 3> files);

// A record of this run whose handle the layer opened and has not closed. A stale one is refused
// silently, one with a handle the layer does not know with a warning on standard output.
bool valid(const JXFile* file);
bool close(JXFile& file);

// The bytes read; 0 at the end of a file, of a broken pipe or of a device.
std::optional<std::uint32_t> read(const JXFile& file, std::span<std::byte> buffer);
// Fails unless every byte was written.
bool write(const JXFile& file, std::span<const std::byte> bytes);

// What is not a disk file has position and size 0. A pipe or device is at its end once a read found
// nothing more (or a pipe is empty and broken), a console never.
std::optional<bool> atEnd(const JXFile& file);
std::optional<std::uint64_t> position(const JXFile& file);
std::optional<std::uint64_t> size(const JXFile& file);
bool setPosition(const JXFile& file, std::uint64_t position);
// Ends the file at `size` and leaves the position there.
bool truncate(const JXFile& file, std::uint64_t size);
bool flush(const JXFile& file);

bool remove(std::string_view name);
// Refuses an existing target.
bool rename(std::string_view oldName, std::string_view newName);

// Whether the layer opened the handle and has not closed it, for the modules that hand files on.
bool isOpenHandle(std::uint32_t handle);

// The name as the system takes it, or nothing when it is refused, also by the case test.
std::optional<std::wstring> systemName(std::string_view name);

}  // namespace jexlet::files
