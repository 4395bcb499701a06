// FilePlugin: files, directories and the standard streams, as 24-byte records that the image holds.
// Every name, path and record is checked here and by the sandbox before the system sees it.

#include "plugins/FilePlugin/directory_layer.h"
#include "plugins/FilePlugin/file_layer.h"
#include "plugins/support/security_hook.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;
using namespace files;

using Check = std::int32_t(const char* path, std::int32_t length);
SecurityHook<std::int32_t()> hasFileAccess{"secHasFileAccess"};
SecurityHook<std::int32_t()> disableFileAccess{"secDisableFileAccess"};
SecurityHook<std::int32_t(const char*, std::int32_t, std::int32_t)> canOpenFile{
    "secCanOpenFileOfSizeWritable"};
SecurityHook<Check> canDeleteFile{"secCanDeleteFileOfSize"};
SecurityHook<Check> canRenameFile{"secCanRenameFileOfSize"};
SecurityHook<Check> canListPath{"secCanListPathOfSize"};
SecurityHook<Check> canCreatePath{"secCanCreatePathOfSize"};
SecurityHook<Check> canDeletePath{"secCanDeletePathOfSize"};
SecurityHook<Check> canGetFileType{"secCanGetFileTypeOfSize"};
SecurityHook<Check> canSetFileType{"secCanSetFileTypeOfSize"};

template <class Hook>
bool allows(Hook& hook, std::string_view path) {
  return hook.allows(path.data(), static_cast<std::int32_t>(path.size()));
}

void forEachHook(auto action) {
  action(hasFileAccess), action(disableFileAccess), action(canOpenFile), action(canDeleteFile);
  action(canRenameFile), action(canListPath), action(canCreatePath), action(canDeletePath);
  action(canGetFileType), action(canSetFileType);
}

// A file argument: a byte object of exactly the record's size.
JXFile* fileArgument(const Arguments& args, std::int32_t index) {
  return args[index].failingWith(Generic).record<JXFile>();
}

void primitiveFileOpen() {
  Arguments args{2};
  const std::string_view name = args[0].name();
  const bool writable = args.boolean(1);
  if (args.failed()) return;
  require(canOpenFile.allows(name.data(), static_cast<std::int32_t>(name.size()), writable));
  JXFile record{};
  if (args.failed() || !require(open(record, name, writable))) return;
  const Oop file = newRecord(record);
  if (args.failed()) close(record);
  args.answer(file);
}

void primitiveFileClose() {
  Arguments args{1};
  JXFile* const file = fileArgument(args, 0);
  if (args.failed()) return;
  require(close(*file));
  args.answerReceiver();
}

// The buffer of a read or a write: a type that is wrong fails with BadArgument, a range with BadIndex.
Operand::ElementBytes transferRange(const Arguments& args) {
  const std::int64_t start = args[2].failingWith(BadArgument).unsigned32();
  const std::int64_t count = args[3].failingWith(BadArgument).unsigned32();
  return args[1].failingWith(BadArgument).elementBytes(start, count, BadIndex);
}

void primitiveFileRead() {
  Arguments args{4};
  JXFile* const file = fileArgument(args, 0);
  const auto [buffer, elementSize] = transferRange(args);
  if (args.failed()) return;
  const std::optional<std::uint32_t> count = read(*file, buffer);
  if (!require(count.has_value())) return;
  args.answerInteger(*count / elementSize);
}

void primitiveFileWrite() {
  Arguments args{4};
  JXFile* const file = fileArgument(args, 0);
  const auto [bytes, elementSize] = transferRange(args);
  if (args.failed()) return;
  require(write(*file, bytes));
  args.answerInteger(bytes.size() / elementSize);
}

template <auto query>
void primitiveFileQuery() {
  Arguments args{1};
  JXFile* const file = fileArgument(args, 0);
  if (args.failed()) return;
  const auto answer = query(*file);
  if (!require(answer.has_value())) return;
  if constexpr (std::is_same_v<decltype(*answer), const bool&>) {
    args.answerBoolean(*answer);
  } else {
    args.answerUnsigned(*answer);
  }
}

template <auto change>
void primitiveFileChange() {
  Arguments args{2};
  JXFile* const file = fileArgument(args, 0);
  const std::uint64_t value = args[1].unsigned64();
  if (args.failed()) return;
  require(change(*file, value));
  args.answerReceiver();
}

void primitiveFileFlush() {
  Arguments args{1};
  JXFile* const file = fileArgument(args, 0);
  if (args.failed()) return;
  require(flush(*file));
  args.answerReceiver();
}

void primitiveFileDelete() {
  Arguments args{1};
  const std::string_view name = args[0].name();
  if (args.failed()) return;
  require(allows(canDeleteFile, name) && remove(name));
  args.answerReceiver();
}

void primitiveFileRename() {
  Arguments args{2};
  const std::string_view oldName = args[0].name();
  const std::string_view newName = args[1].name();
  if (args.failed()) return;
  require(allows(canRenameFile, oldName) && allows(canRenameFile, newName) && rename(oldName, newName));
  args.answerReceiver();
}

void primitiveFileStdioHandles() {
  Arguments args{0};
  if (!require(hasFileAccess.allows(), Unsupported)) return;
  JXFile records[3];
  if (!require(stdioHandlesInto(records) == 7, Unsupported)) return;
  args.answer(newArray({newRecord(records[0]), newRecord(records[1]), newRecord(records[2])}));
}

void primitiveHasFileAccess() { Arguments{0}.answerBoolean(hasFileAccess.allows()); }

void primitiveDisableFileAccess() {
  Arguments args{0};
  if (args.failed()) return;
  if (auto* const disable = disableFileAccess.entry()) disable();
  args.answerReceiver();
}

Oop newEntry(const DirectoryEntry& entry) {
  return newArray({newString(entry.name), positive32BitIntegerFor(entry.creationTime),
                   positive32BitIntegerFor(entry.modificationTime), booleanObjectOf(entry.isDirectory),
                   positive64BitIntegerFor(entry.size), integerObjectOf(entry.permissions),
                   booleanObjectOf(entry.isSymlink)});
}

void answerLookup(const Arguments& args, Lookup result, const DirectoryEntry& entry) {
  if (!require(result != Lookup::BadDirectory)) return;
  args.answer(result == Lookup::Found ? newEntry(entry) : nilObject());
}

void primitiveDirectoryLookup() {
  Arguments args{2};
  const std::string_view path = args[0].name();
  const std::int32_t index = args.integer(1);
  if (args.failed()) return;
  if (!allows(canListPath, path)) return args.answerNil();
  DirectoryEntry entry;
  answerLookup(args, lookup(path, index, entry), entry);
}

void primitiveDirectoryEntry() {
  Arguments args{2};
  const std::string_view directory = args[0].name();
  const std::string_view name = args[1].text();
  if (args.failed()) return;
  if (!allows(canListPath, directory) ||
      !allows(canListPath, std::string{directory} + '\\' + std::string{name}))
    return args.answerNil();
  DirectoryEntry entry;
  answerLookup(args, entryLookup(directory, name, entry), entry);
}

template <auto& hook, auto action>
void primitiveDirectoryChange() {
  Arguments args{1};
  const std::string_view path = args[0].name();
  if (args.failed()) return;
  require(allows(hook, path) && action(path));
  args.answerReceiver();
}

void primitiveDirectoryDelimitor() { Arguments{0}.answer(characterObjectOf('\\')); }

void primitiveDirectoryGetMacTypeAndCreator() {
  Arguments args{3};
  const std::string_view name = args[0].text();
  args[1].bytes().exactly(4);
  args[2].bytes().exactly(4);
  if (args.failed()) return;
  allows(canGetFileType, name);
  primitiveFail();  // there are no type and creator codes here
}

void primitiveDirectorySetMacTypeAndCreator() {
  Arguments args{3};
  const std::string_view name = args[0].text();
  args[1].bytes().exactly(4);
  args[2].bytes().exactly(4);
  if (args.failed()) return;
  require(allows(canSetFileType, name));
  args.answerReceiver();
}

Oop fileOpenNamesizewritesecure(const char* name, std::int32_t length, std::int32_t writeFlag,
                                std::int32_t secureFlag) {
  const Oop file = newInstance(classByteArray(), sizeof(JXFile));
  if (failed()) return file;
  if (!require(length >= 0) || (secureFlag && !require(canOpenFile.allows(name, length, writeFlag))))
    return file;
  require(open(*firstFixedField<JXFile>(file), {name, static_cast<std::size_t>(length)}, writeFlag));
  return file;
}

std::int32_t getThisSession() { return thisSession(); }

std::int32_t isOpenFileHandle(std::uint32_t handle) { return isOpenHandle(handle); }

std::int32_t setMacFileTypeAndCreator(const char*, const char*, const char*) { return 1; }

std::int32_t initialiseModule() {
  forEachHook([](auto& hook) { hook.entry(); });
  init(getThisSessionID());
  return 1;
}

std::int32_t whenModuleUnloaded(const char* moduleName) {
  if (isSecurityModule(moduleName)) forEachHook([](auto& hook) { hook.forget(); });
  return 1;
}

std::int32_t shutdownModule() { return 1; }

}  // namespace

extern const ExportTable FilePlugin_exports = builtinModule<"FilePlugin">({
    exportPrimitive("primitiveFileOpen", primitiveFileOpen),
    exportPrimitive("primitiveFileClose", primitiveFileClose),
    exportPrimitive("primitiveFileRead", primitiveFileRead),
    exportPrimitive("primitiveFileWrite", primitiveFileWrite),
    exportPrimitive("primitiveFileAtEnd", primitiveFileQuery<atEnd>),
    exportPrimitive("primitiveFileGetPosition", primitiveFileQuery<position>),
    exportPrimitive("primitiveFileSetPosition", primitiveFileChange<setPosition>),
    exportPrimitive("primitiveFileSize", primitiveFileQuery<size>),
    exportPrimitive("primitiveFileTruncate", primitiveFileChange<truncate>),
    exportPrimitive("primitiveFileFlush", primitiveFileFlush),
    exportPrimitive("primitiveFileDelete", primitiveFileDelete),
    exportPrimitive("primitiveFileRename", primitiveFileRename),
    exportPrimitive("primitiveFileStdioHandles", primitiveFileStdioHandles),
    exportPrimitive("primitiveHasFileAccess", primitiveHasFileAccess),
    exportPrimitive("primitiveDisableFileAccess", primitiveDisableFileAccess),
    exportPrimitive("primitiveDirectoryLookup", primitiveDirectoryLookup),
    exportPrimitive("primitiveDirectoryEntry", primitiveDirectoryEntry),
    exportPrimitive("primitiveDirectoryCreate", primitiveDirectoryChange<canCreatePath, createDirectory>),
    exportPrimitive("primitiveDirectoryDelete", primitiveDirectoryChange<canDeletePath, deleteDirectory>),
    exportPrimitive("primitiveDirectoryDelimitor", primitiveDirectoryDelimitor),
    exportPrimitive("primitiveDirectoryGetMacTypeAndCreator", primitiveDirectoryGetMacTypeAndCreator),
    exportPrimitive("primitiveDirectorySetMacTypeAndCreator", primitiveDirectorySetMacTypeAndCreator),
    exportFunction("fileOpenNamesizewritesecure", fileOpenNamesizewritesecure),
    exportFunction("getThisSession", getThisSession),
    exportFunction("initialiseModule", initialiseModule),
    exportFunction("isOpenFileHandle", isOpenFileHandle),
    exportFunction("moduleUnloaded", whenModuleUnloaded),
    exportFunction("setMacFileTypeAndCreator", setMacFileTypeAndCreator),
    exportFunction("shutdownModule", shutdownModule),
    exportData("caseSensitiveFileMode", &caseSensitiveFileMode),
});

}  // namespace jexlet
