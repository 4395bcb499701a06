// SecurityPlugin: the sandbox's switches and directories. Other modules find the "sec" entries by
// name; an entry answers non-zero for allowed.

#include <windows.h>

#include "plugins/SecurityPlugin/security.h"
#include "plugins/support/module.h"
#include "plugins/support/win32_text.h"

namespace jexlet {

// Gathers what the running process knows and hands it to initSecurity, which builds the
// directories. The three switches are left alone, so running this again cannot turn back on what
// was turned off.
std::int32_t security::ioInitSecurity() {
  wchar_t executable[MAX_PATH + 1];
  const DWORD size = GetModuleFileNameW(nullptr, executable, std::size(executable));
  // The buffer holds 261 units and a path cut to fit reports 261, so the upper limit drops it; a
  // failed call reports 0 and is dropped too. More than three units are needed because the next
  // line overwrites the last three: C:\App\run.exe gives C:\App\run.ini.
  std::wstring iniFile{executable, size > 3 && size <= MAX_PATH ? size : 0};
  if (!iniFile.empty()) iniFile.replace(iniFile.size() - 3, 3, L"ini");
  const std::int32_t* const lowRights = moduleFunction<const std::int32_t>("fLowRights", "");
  const char* const imagePath = ioImagePath();
  initSecurity({imagePath ? imagePath : "", iniFile, lowRights && *lowRights});
  // This keeps the address of the variable, not its value, so a question box uses the window
  // handle that is current when the box opens.
  mainWindow = moduleFunction<void* const>("stWindow", "");
  return 1;
}

namespace {

using namespace security;

std::int32_t secHasFileAccess() { return allowFileAccess; }
// Answers the new value, 0. From then on canUsePath applies the sandbox test; no entry in this
// module's table turns the switch on again.
std::int32_t secDisableFileAccess() { return allowFileAccess = 0; }
std::int32_t secCanWriteImage() { return allowImageWrite; }
std::int32_t secHasSocketAccess() { return allowSocketAccess; }
std::int32_t secDisableSocketAccess() { return allowSocketAccess = 0; }
// The arguments are ignored here and in the next two entries: one switch allows or refuses sockets
// as a whole.
std::int32_t secCanCreateSocketOfType(std::int32_t, std::int32_t) { return allowSocketAccess; }
std::int32_t secCanConnectToPort(std::int32_t, std::int32_t) { return allowSocketAccess; }
std::int32_t secCanListenOnPort(std::int32_t, std::int32_t) { return allowSocketAccess; }

// A null pointer or a length of zero or less becomes an empty path. With file access off that path
// is refused, since it lies inside no directory; with it on, canUsePath allows it without looking.
std::string_view pathOf(const char* path, std::int32_t length) {
  return path && length > 0 ? std::string_view{path, static_cast<std::size_t>(length)} : std::string_view{};
}

std::int32_t secCanOpenFileOfSizeWritable(const char* path, std::int32_t length, std::int32_t writeFlag) {
  return canUsePath(pathOf(path, length), writeFlag != 0);
}

// The table fixes the flag: deleting, renaming and creating count as writing and are confined to
// the untrusted user directory, while listing may also look inside the resource directory.
template <bool forWriting>
std::int32_t secCanUsePathOfSize(const char* path, std::int32_t length) {
  return canUsePath(pathOf(path, length), forWriting);
}

std::int32_t secAlwaysAllowed(const char*, std::int32_t) { return 1; }

void primitiveCanWriteImage() { Arguments{0}.answerBoolean(allowImageWrite); }

void primitiveDisableImageWrite() {
  Arguments args{0};
  // A call that has already failed must leave the switch as it was.
  if (args.failed()) return;
  allowImageWrite = 0;
  args.answerReceiver();
}

void primitiveGetSecureUserDirectory() { Arguments{0}.answerString(directories.secureUser); }
void primitiveGetUntrustedUserDirectory() { Arguments{0}.answerString(directories.untrustedUser); }

std::int32_t initialiseModule() { return ioInitSecurity(); }

}  // namespace

extern const ExportTable SecurityPlugin_exports = builtinModule<"SecurityPlugin">({
    exportPrimitive("primitiveCanWriteImage", primitiveCanWriteImage),
    exportPrimitive("primitiveDisableImageWrite", primitiveDisableImageWrite),
    exportPrimitive("primitiveGetSecureUserDirectory", primitiveGetSecureUserDirectory),
    exportPrimitive("primitiveGetUntrustedUserDirectory", primitiveGetUntrustedUserDirectory),
    exportFunction("secHasFileAccess", secHasFileAccess),
    exportFunction("secDisableFileAccess", secDisableFileAccess),
    exportFunction("secCanOpenFileOfSizeWritable", secCanOpenFileOfSizeWritable),
    exportFunction("secCanOpenAsyncFileOfSizeWritable", secCanOpenFileOfSizeWritable),
    exportFunction("secCanDeleteFileOfSize", secCanUsePathOfSize<true>),
    exportFunction("secCanRenameFileOfSize", secCanUsePathOfSize<true>),
    exportFunction("secCanCreatePathOfSize", secCanUsePathOfSize<true>),
    exportFunction("secCanDeletePathOfSize", secCanUsePathOfSize<true>),
    exportFunction("secCanListPathOfSize", secCanUsePathOfSize<false>),
    exportFunction("secCanGetFileTypeOfSize", secAlwaysAllowed),
    exportFunction("secCanSetFileTypeOfSize", secAlwaysAllowed),
    exportFunction("secCanWriteImage", secCanWriteImage),
    exportFunction("secCanRenameImage", secCanWriteImage),
    exportFunction("secHasSocketAccess", secHasSocketAccess),
    exportFunction("secDisableSocketAccess", secDisableSocketAccess),
    exportFunction("secCanCreateSocketOfType", secCanCreateSocketOfType),
    exportFunction("secCanConnectToPort", secCanConnectToPort),
    exportFunction("secCanListenOnPort", secCanListenOnPort),
    exportFunction("initialiseModule", initialiseModule),
});

}  // namespace jexlet
