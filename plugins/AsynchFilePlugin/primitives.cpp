// AsynchFilePlugin: files read and written by a worker thread each. The image holds an 8-byte record
// of the run's stamp and a key into the table of open files; keys are never used twice, so a copy of
// a closed record, or one kept in a snapshot, finds nothing.

#include <cstring>

#include "plugins/AsynchFilePlugin/async_file.h"
#include "plugins/support/handle_table.h"
#include "plugins/support/module.h"
#include "plugins/support/win32_text.h"

namespace jexlet {
namespace {

using namespace asyncfile;

struct AsyncFileRecord {
  std::int32_t sessionID;  // 0 after a close
  std::uint32_t key;       // 0 after a close
};
static_assert(sizeof(AsyncFileRecord) == 8);

constexpr std::size_t nameLimit = 255;

HandleTable<AsyncFile, std::shared_ptr<AsyncFile>> openFiles;

using CanOpen = std::int32_t(const char* name, std::int32_t length, std::int32_t writeFlag);
CanOpen* canOpen;
bool lookedUpCanOpen;

bool mayOpen(std::string_view name, bool writable) {
  if (!lookedUpCanOpen)
    canOpen = moduleFunction<CanOpen>("secCanOpenAsyncFileOfSizeWritable", "SecurityPlugin");
  lookedUpCanOpen = true;
  return !canOpen || canOpen(name.data(), static_cast<std::int32_t>(name.size()), writable) != 0;
}

bool signal(std::int32_t semaphoreIndex) { return synchronizedSignalSemaphoreWithIndex(semaphoreIndex); }

// The open file of a record of this run, or null.
AsyncFile* fileOf(const AsyncFileRecord* record) {
  return record && record->sessionID == getThisSessionID() ? openFiles.find(record->key) : nullptr;
}

AsyncFileRecord* recordArgument(const Arguments& args, std::int32_t index) {
  return args[index].record<AsyncFileRecord>();
}

// The buffer at `index`, then its 1-based start and its count of elements.
std::span<std::byte> bufferRange(const Arguments& args, std::int32_t index) {
  const std::int32_t start = args.integer(index + 1);
  const std::int32_t count = args.integer(index + 2);
  return args[index].elementBytes(start, count).bytes;
}

void primitiveAsyncFileOpen() {
  Arguments args{3};
  const std::string_view name = args[0].name();
  const bool writable = args.boolean(1);
  const std::int32_t semaphoreIndex = args.integer(2);
  require(name.size() <= nameLimit);
  if (args.failed() || !require(mayOpen(name, writable))) return;
  std::shared_ptr<AsyncFile> file = open(toUtf16(name), writable, semaphoreIndex, signal);
  if (!require(file != nullptr)) return;
  const Oop record = newInstance(classByteArray(), sizeof(AsyncFileRecord));
  if (args.failed()) {
    close(std::move(file));
    return;
  }
  *firstFixedField<AsyncFileRecord>(record) = {getThisSessionID(), openFiles.add(std::move(file))};
  args.answer(record);
}

void primitiveAsyncFileClose() {
  Arguments args{1};
  AsyncFileRecord* const record = recordArgument(args, 0);
  if (args.failed()) return;
  if (fileOf(record)) {
    const bool closed = close(openFiles.remove(record->key));
    *record = {};
    require(closed);
  }
  args.answerReceiver();
}

void primitiveAsyncFileReadStart() {
  Arguments args{3};
  AsyncFile* const file = fileOf(recordArgument(args, 0));
  const std::int32_t position = args.integer(1);
  const std::int32_t count = args.integer(2);
  require(file && position >= 0 && count >= 0);
  if (args.failed()) return;
  require(startRead(*file, position, count));
  args.answerReceiver();
}

void primitiveAsyncFileReadResult() {
  Arguments args{4};
  AsyncFile* const file = fileOf(recordArgument(args, 0));
  const std::span destination = bufferRange(args, 1);
  require(file != nullptr);
  if (args.failed()) return;
  args.answerInteger(readResult(*file, destination));
}

void primitiveAsyncFileWriteStart() {
  Arguments args{5};
  AsyncFile* const file = fileOf(recordArgument(args, 0));
  const std::int32_t position = args.integer(1);
  const std::span source = bufferRange(args, 2);
  require(file && position >= 0);
  if (args.failed()) return;
  require(startWrite(*file, position, source));
  args.answerReceiver();
}

void primitiveAsyncFileWriteResult() {
  Arguments args{1};
  AsyncFile* const file = fileOf(recordArgument(args, 0));
  if (!require(file != nullptr)) return;
  args.answerInteger(writeResult(*file));
}

std::int32_t initialiseModule() {
  lookedUpCanOpen = false;
  return 1;
}

std::int32_t whenModuleUnloaded(const char* moduleName) {
  if (std::strcmp(moduleName, "SecurityPlugin") == 0) lookedUpCanOpen = false;
  return 1;
}

std::int32_t shutdownModule() { return 1; }

}  // namespace

extern const ExportTable AsynchFilePlugin_exports = builtinModule<"AsynchFilePlugin">({
    exportPrimitive("primitiveAsyncFileOpen", primitiveAsyncFileOpen),
    exportPrimitive("primitiveAsyncFileClose", primitiveAsyncFileClose),
    exportPrimitive("primitiveAsyncFileReadStart", primitiveAsyncFileReadStart),
    exportPrimitive("primitiveAsyncFileReadResult", primitiveAsyncFileReadResult),
    exportPrimitive("primitiveAsyncFileWriteStart", primitiveAsyncFileWriteStart),
    exportPrimitive("primitiveAsyncFileWriteResult", primitiveAsyncFileWriteResult),
    exportFunction("initialiseModule", initialiseModule),
    exportFunction("moduleUnloaded", whenModuleUnloaded),
    exportFunction("shutdownModule", shutdownModule),
});

}  // namespace jexlet
