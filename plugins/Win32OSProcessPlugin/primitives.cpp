// Win32OSProcessPlugin: child processes, pipes, the standard handles, the environment, and waits and
// one-byte reads on workers. Handles travel as 4-byte ByteArrays, pipe ends and standard streams as
// records in the file module's layout, which that module does not take as its own.

#include <windows.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "plugins/Win32OSProcessPlugin/pointer_block.h"
#include "plugins/Win32OSProcessPlugin/process_layer.h"
#include "plugins/support/module.h"
#include "plugins/support/win32_handle.h"

namespace jexlet {
namespace {

using namespace osprocess;
using enum PrimitiveFailureCode;

// The file module's record.
struct FileRecord {
  std::int32_t sessionID;
  std::uint32_t handle;
  std::uint32_t reserved[2];
  std::uint8_t writable;
  std::uint8_t flags[7];
};
static_assert(sizeof(FileRecord) == 24);

constexpr DWORD stillActive = 259;
constexpr std::size_t waitLimit = 64;

bool oneShotTaken;

bool signal(std::int32_t index) { return signalSemaphoreWithIndex(index); }

bool isOpenFile(std::uint32_t handle) {
  using HandleOf = std::uint32_t(std::uint32_t);
  HandleOf* const fileModuleHandle = moduleFunction<HandleOf>("isOpenFileHandle", "FilePlugin");
  return fileModuleHandle && fileModuleHandle(handle) != 0;
}

Oop handleObject(HANDLE handle) {
  const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
  return newRecord(value);
}

// A handle object's handle: null for one the module may not act on. Zero fails.
HANDLE handleArgument(Operand operand) {
  const std::uint32_t* const value = operand.record<std::uint32_t>();
  if (!require(value && *value != 0)) return nullptr;
  return accepted(*value, isOpenFile);
}

HANDLE recordHandle(Operand operand) {
  const FileRecord* const record = operand.record<FileRecord>();
  return record ? accepted(record->handle, isOpenFile) : nullptr;
}

// Session 0 for anything but a 4-byte byte object, which is no failure.
std::int32_t sessionIdentifier(Operand operand) {
  if (!operand.isBytes() || operand.bytes().size() != sizeof(std::int32_t)) return 0;
  return *operand.record<std::int32_t>();
}

Oop newFileRecord(std::int32_t session, HANDLE handle, bool writable) {
  FileRecord record{};
  record.sessionID = session;
  record.handle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
  record.writable = writable;
  return newRecord(record);
}

void primitiveVersionString() { Arguments{0}.answerString("4.3.3 Kez"); }
void primitiveModuleName() { Arguments{0}.answerString("Win32OSProcessPlugin 11 November 2014 (i)"); }
void primitiveSizeOfPointer() { Arguments{0}.answerInteger(sizeof(void*)); }
void primitiveSizeOfInt() { Arguments{0}.answerInteger(sizeof(int)); }
void primitiveGetPid() { Arguments{0}.answerUnsigned(GetCurrentProcessId()); }
void primitiveGetPidHandle() { Arguments{0}.answer(handleObject(giveOut(GetCurrentProcess()))); }
void primitiveGetMainThreadID() { Arguments{0}.answerUnsigned(GetCurrentThreadId()); }
void primitiveGetMainThreadHandle() { Arguments{0}.answer(handleObject(giveOut(GetCurrentThread()))); }

void primitiveGetSession() {
  Arguments args{0};
  const std::int32_t session = getThisSessionID();
  if (!require(session != 0)) return;
  args.answer(newRecord(session));
}

void primitiveOneShot() {
  Arguments args{0};
  if (args.failed()) return;
  args.answerBoolean(!std::exchange(oneShotTaken, true));
}

void primitiveGetEnvironmentStrings() {
  Arguments args{0};
  if (args.failed()) return;
  const Owned<char*, FreeEnvironmentStringsA> block{GetEnvironmentStringsA()};
  std::vector<Oop> entries;
  for (const char* entry = block.get(); entry && *entry; entry += std::strlen(entry) + 1)
    entries.push_back(newString(entry));
  args.answer(newArray(entries));
}

void primitiveGetCurrentWorkingDirectory() {
  Arguments args{0};
  const DWORD size = GetCurrentDirectoryA(0, nullptr);
  std::string directory(size, '\0');
  const DWORD length = size ? GetCurrentDirectoryA(size, directory.data()) : 0;
  if (!require(length > 0 && length < size)) return;
  directory.resize(length);
  args.answerString(directory);
}

void primitiveAllocConsole() { Arguments{0}.answerBoolean(AllocConsole()); }
void primitiveFreeConsole() { Arguments{0}.answerBoolean(FreeConsole()); }

void answerPipe(const Arguments& args, std::int32_t session) {
  HANDLE reader, writer;
  if (!require(CreatePipe(&reader, &writer, nullptr, 0))) return;
  const Oop pipe = newArray(
      {newFileRecord(session, giveOut(reader), false), newFileRecord(session, giveOut(writer), true)});
  if (args.failed()) {
    closeGivenOut(reader);
    closeGivenOut(writer);
  }
  args.answer(pipe);
}

void primitiveMakePipe() {
  Arguments args{0};
  if (!args.failed()) answerPipe(args, getThisSessionID());
}

void primitiveMakePipeWithSessionIdentifier() {
  Arguments args{1};
  if (!args.failed()) answerPipe(args, sessionIdentifier(args[0]));
}

template <DWORD stream, bool writable>
void primitiveGetStdHandle() {
  Arguments args{1};
  const std::int32_t session = sessionIdentifier(args[0]);
  if (args.failed()) return;
  const HANDLE handle = GetStdHandle(stream);
  args.answer(
      newArray({newFileRecord(session, handle, writable), booleanObjectOf(handle != INVALID_HANDLE_VALUE)}));
}

template <DWORD stream>
void primitiveSetStdHandle() {
  Arguments args{1};
  const FileRecord* const record = args[0].record<FileRecord>();
  require(record && record->sessionID == getThisSessionID() && record->sessionID != 0);
  if (args.failed()) return;
  args.answerBoolean(SetStdHandle(stream, accepted(record->handle, isOpenFile)));
}

void answerStarted(const Arguments& args, const std::optional<Started>& started) {
  if (!require(started.has_value())) return;
  args.answer(
      newArray({handleObject(started->process), handleObject(started->thread),
                positive32BitIntegerFor(started->processId), positive32BitIntegerFor(started->threadId)}));
}

void primitiveCommand() {
  Arguments args{1};
  const std::string_view line = args[0].name();
  if (args.failed()) return;
  answerStarted(args, command(std::string{line}, std::nullopt));
}

void primitiveCommandWithInputOutputError() {
  Arguments args{4};
  const std::string_view line = args[0].name();
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  std::array<HANDLE, 3> handles{};
  for (int i = 0; i < 3; ++i) {
    const Operand stream = args[i + 1];
    require(stream.isNil() || stream.record<FileRecord>());
    handles[i] = stream.isNil() ? GetStdHandle(streams[i]) : recordHandle(stream);
  }
  if (args.failed()) return;
  answerStarted(args, command(std::string{line}, handles));
}

void primitiveGetExitStatusForHandle() {
  Arguments args{1};
  const HANDLE process = handleArgument(args[0]);
  if (args.failed()) return;
  DWORD code;
  if (!require(GetExitCodeProcess(process, &code) && code != stillActive)) return;
  args.answerUnsigned(code);
}

void primitiveCanAccessChildProcess() {
  Arguments args{1};
  const HANDLE process = handleArgument(args[0]);
  if (args.failed()) return;
  DWORD code;
  args.answerBoolean(GetExitCodeProcess(process, &code) && code == stillActive);
}

void primitiveCloseHandle() {
  Arguments args{1};
  const HANDLE handle = handleArgument(args[0]);
  if (args.failed()) return;
  args.answerBoolean(closeGivenOut(handle));
}

void primitiveTerminateThread() {
  Arguments args{1};
  const HANDLE thread = handleArgument(args[0]);
  if (args.failed()) return;
  args.answerBoolean(endWorker(thread) || TerminateThread(thread, 0));
}

void primitiveSetWaitForAnyProcessExitThenSignalSemaphoreWithIndex() {
  Arguments args{2};
  const Slots elements = args[0].array();
  const std::int32_t semaphoreIndex = args.integer(1);
  require(elements.size() <= waitLimit);
  std::vector<HANDLE> handles;
  for (std::uint32_t i = 0; i < elements.size() && !args.failed(); ++i) {
    const std::uint32_t* const value = elements[i].record<std::uint32_t>();
    handles.push_back(value ? accepted(*value, isOpenFile) : nullptr);
  }
  if (args.failed()) return;
  const HANDLE thread = startWaiting(handles, semaphoreIndex, signal);
  if (!thread) return args.answerNil();
  args.answer(newArray({handleObject(thread), positive32BitIntegerFor(GetThreadId(thread))}));
}

std::int32_t slotArgument(const Arguments& args, std::int32_t index) {
  return args[index].integerIn(0, slotCount - 1);
}

void primitiveNextFromSignaling() {
  Arguments args{2};
  const FileRecord* const record = args[0].record<FileRecord>();
  const std::int32_t slot = slotArgument(args, 1);
  require(record && record->handle != 0);
  if (args.failed()) return;
  const HANDLE thread = startReading(slot, accepted(record->handle, isOpenFile), signal);
  args.answer(thread ? handleObject(thread) : nilObject());
}

Oop lastRead(const SlotValues& values) {
  if (values.status == 0) return integerObjectOf(-1);
  return values.count == 0 ? nilObject() : integerObjectOf(values.byte);
}

void primitiveLastReadFor() {
  Arguments args{1};
  const std::int32_t slot = slotArgument(args, 0);
  if (args.failed()) return;
  args.answer(lastRead(slotValues(slot)));
}

void primitiveLastReadForStoreIn() {
  Arguments args{2};
  const std::int32_t slot = slotArgument(args, 0);
  const Slots results = args[1].array(3);
  if (args.failed()) return;
  const SlotValues values = slotValues(slot);
  results.store(0, positive32BitIntegerFor(values.status));
  results.store(1, integerObjectOf(values.byte));
  results.store(2, positive32BitIntegerFor(values.count));
  args.answer(lastRead(values));
}

void primitiveBufferValuesAt() {
  Arguments args{1};
  const std::int32_t slot = slotArgument(args, 0);
  if (args.failed()) return;
  const SlotValues values = slotValues(slot);
  args.answer(newArray({integerObjectOf(values.byte), positive32BitIntegerFor(values.count),
                        positive32BitIntegerFor(values.status)}));
}

void primitiveFixPointersInArrayOfStrings() {
  Arguments args{3, BadArgument};
  const std::span block = args[0].bytes();
  const Slots offsetSlots = args[1].array();
  std::vector<std::int32_t> offsets;
  for (std::uint32_t i = 0; i < offsetSlots.size(); ++i) offsets.push_back(offsetSlots[i].integer());
  args.integer(2);
  if (args.failed()) return;
  require(fixPointers(block, offsets), BadArgument);
  args.answer(args[0].oop());
}

std::int32_t initialiseModule() { return 1; }
std::int32_t shutdownModule() { return 1; }
std::int32_t whenModuleUnloaded(const char*) { return 1; }

}  // namespace

extern const ExportTable Win32OSProcessPlugin_exports = builtinModule<"Win32OSProcessPlugin">({
    exportPrimitive("primitiveVersionString", primitiveVersionString),
    exportPrimitive("primitiveModuleName", primitiveModuleName),
    exportPrimitive("primitiveSizeOfPointer", primitiveSizeOfPointer),
    exportPrimitive("primitiveSizeOfInt", primitiveSizeOfInt),
    exportPrimitive("primitiveGetPid", primitiveGetPid),
    exportPrimitive("primitiveGetPidHandle", primitiveGetPidHandle),
    exportPrimitive("primitiveGetMainThreadID", primitiveGetMainThreadID),
    exportPrimitive("primitiveGetMainThreadHandle", primitiveGetMainThreadHandle),
    exportPrimitive("primitiveGetSession", primitiveGetSession),
    exportPrimitive("primitiveOneShot", primitiveOneShot),
    exportPrimitive("primitiveGetEnvironmentStrings", primitiveGetEnvironmentStrings),
    exportPrimitive("primitiveGetCurrentWorkingDirectory", primitiveGetCurrentWorkingDirectory),
    exportPrimitive("primitiveAllocConsole", primitiveAllocConsole),
    exportPrimitive("primitiveFreeConsole", primitiveFreeConsole),
    exportPrimitive("primitiveMakePipe", primitiveMakePipe),
    exportPrimitive("primitiveCreatePipe", primitiveMakePipe),
    exportPrimitive("primitiveMakePipeWithSessionIdentifier", primitiveMakePipeWithSessionIdentifier),
    exportPrimitive("primitiveCreatePipeWithSessionIdentifier", primitiveMakePipeWithSessionIdentifier),
    exportPrimitive("primitiveGetStdInput", primitiveGetStdHandle<STD_INPUT_HANDLE, false>),
    exportPrimitive("primitiveGetStdOutput", primitiveGetStdHandle<STD_OUTPUT_HANDLE, true>),
    exportPrimitive("primitiveGetStdError", primitiveGetStdHandle<STD_ERROR_HANDLE, true>),
    exportPrimitive("primitiveSetStdIn", primitiveSetStdHandle<STD_INPUT_HANDLE>),
    exportPrimitive("primitiveSetStdOut", primitiveSetStdHandle<STD_OUTPUT_HANDLE>),
    exportPrimitive("primitiveSetStdErr", primitiveSetStdHandle<STD_ERROR_HANDLE>),
    exportPrimitive("primitiveCommand", primitiveCommand),
    exportPrimitive("primitiveCommandWithInputOutputError", primitiveCommandWithInputOutputError),
    exportPrimitive("primitiveGetExitStatusForHandle", primitiveGetExitStatusForHandle),
    exportPrimitive("primitiveCanAccessChildProcess", primitiveCanAccessChildProcess),
    exportPrimitive("primitiveCloseHandle", primitiveCloseHandle),
    exportPrimitive("primitiveTerminateThread", primitiveTerminateThread),
    exportPrimitive("primitiveSetWaitForAnyProcessExitThenSignalSemaphoreWithIndex",
                    primitiveSetWaitForAnyProcessExitThenSignalSemaphoreWithIndex, 1),
    exportPrimitive("primitiveNextFromSignaling", primitiveNextFromSignaling),
    exportPrimitive("primitiveLastReadFor", primitiveLastReadFor),
    exportPrimitive("primitiveLastReadForStoreIn", primitiveLastReadForStoreIn),
    exportPrimitive("primitiveBufferValuesAt", primitiveBufferValuesAt),
    exportPrimitive("primitiveFixPointersInArrayOfStrings", primitiveFixPointersInArrayOfStrings, 1),
    exportFunction("initialiseModule", initialiseModule),
    exportFunction("shutdownModule", shutdownModule),
    exportFunction("moduleUnloaded", whenModuleUnloaded),
});

}  // namespace jexlet
