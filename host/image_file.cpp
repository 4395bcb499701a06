#include "host/image_file.h"
#include "host/command_line.h"

#include <commdlg.h>

#include <algorithm>
#include <cstring>

#include "host/output.h"
#include "plugins/FilePlugin/directory_layer.h"
#include "plugins/support/win32_text.h"
#include "vm/interpreter/primitive_state.h"

namespace jexlet {
namespace {

HANDLE handleOf(jxImageFile file) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(file) - 1); }

jxImageFile fileOf(HANDLE handle) {
  return jxImageFile{static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle) + 1)};
}

bool readWordAt(HANDLE file, std::uint64_t position, std::uint32_t& word) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(position);
  DWORD read = 0;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
         ReadFile(file, &word, sizeof word, &read, nullptr) && read == sizeof word;
}

std::uint64_t positionOf(HANDLE file) {
  LARGE_INTEGER here{}, zero{};
  SetFilePointerEx(file, zero, &here, FILE_CURRENT);
  return static_cast<std::uint64_t>(here.QuadPart);
}

void seekTo(HANDLE file, std::uint64_t position) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(position);
  SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
}

}  // namespace

bool isImageHeaderWord(std::uint32_t word) {
  return readableFormat(word) || readableFormat(__builtin_bswap32(word));
}

std::uint64_t imageLengthFromHandle(HANDLE file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return 0;
  const auto length = static_cast<std::uint64_t>(size.QuadPart);
  std::uint32_t word = 0;
  if (!readWordAt(file, 0, word)) return 0;
  if (isImageHeaderWord(word)) return length;
  if (!readWordAt(file, imagePrefixBytes, word) || !isImageHeaderWord(word)) return 0;
  return length - imagePrefixBytes;
}

std::uint64_t JexletImageLength(const std::string& name) {
  const auto wide = toSystemName(name);
  if (!wide) return 0;
  HANDLE file = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  const std::uint64_t length = imageLengthFromHandle(file);
  CloseHandle(file);
  return length;
}

bool isImageFile(const std::string& name) { return JexletImageLength(name) != 0; }

jxImageFile jxImageFileOpen(const char* name, const char* mode) {
  if (!mode || std::strchr(mode, 'a')) return jxImageFile::None;
  const auto wide = toSystemName(name);
  if (!wide) {
    primitiveFail();
    return jxImageFile::None;
  }
  if (files::hasCaseSensitiveDuplicate(*wide)) return jxImageFile::None;
  const bool writing = std::strchr(mode, 'w') != nullptr;
  HANDLE file = writing ? CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                        : CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? jxImageFile::None : fileOf(file);
}

bool jxImageFileClose(jxImageFile file) {
  HANDLE handle = handleOf(file);
  // A file opened for reading cannot be cut; SetEndOfFile then fails and changes nothing.
  SetEndOfFile(handle);
  return CloseHandle(handle) != 0;
}

std::uint64_t jxImageFilePosition(jxImageFile file) { return positionOf(handleOf(file)); }

void jxImageFileSeek(jxImageFile file, std::uint64_t position) { seekTo(handleOf(file), position); }

std::uint32_t jxImageFileRead(void* buffer, std::uint32_t itemSize, std::uint32_t count, jxImageFile file) {
  if (itemSize == 0) return 0;
  HANDLE handle = handleOf(file);
  const std::uint64_t wanted = std::uint64_t{itemSize} * count;
  const std::uint64_t start = positionOf(handle);
  for (;;) {
    std::uint64_t done = 0;
    while (done < wanted) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::uint64_t>(wanted - done, 1u << 30));
      DWORD read = 0;
      if (!ReadFile(handle, static_cast<char*>(buffer) + done, chunk, &read, nullptr) || read == 0) break;
      done += read;
    }
    if (done == wanted) return count;
    const std::string text = formatText("Image file read problem (%lu out of %lu bytes read)",
                                        static_cast<unsigned long>(done), static_cast<unsigned long>(wanted));
    const int answer = jxMessageBox(MB_ABORTRETRYIGNORE | MB_ICONWARNING, "Jexlet Warning", text, IDABORT);
    if (answer != IDRETRY && answer != IDIGNORE) return static_cast<std::uint32_t>(done / itemSize);
    seekTo(handle, start);
  }
}

std::uint32_t jxImageFileWrite(const void* buffer, std::uint32_t itemSize, std::uint32_t count,
                               jxImageFile file) {
  if (itemSize == 0) return 0;
  HANDLE handle = handleOf(file);
  const std::uint64_t wanted = std::uint64_t{itemSize} * count;
  std::uint64_t done = 0;
  while (done < wanted) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::uint64_t>(wanted - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, static_cast<const char*>(buffer) + done, chunk, &written, nullptr) || written == 0)
      break;
    done += written;
  }
  return static_cast<std::uint32_t>(done / itemSize);
}

bool jxImageFileFlush(jxImageFile file) { return FlushFileBuffers(handleOf(file)) != 0; }

bool jxImageFileReplace(const char* name, const char* target) {
  const auto from = toSystemName(name);
  const auto to = toSystemName(target);
  return from && to &&
         MoveFileExW(from->c_str(), to->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

void jxImageFileDelete(const char* name) {
  if (const auto wide = toSystemName(name)) DeleteFileW(wide->c_str());
}

std::string directoryOf(const std::string& path) {
  const auto backslash = path.rfind('\\');
  return backslash == std::string::npos ? std::string{} : path.substr(0, backslash + 1);
}

bool findImageFile() {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(L"*.image", &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  std::string name = toUtf8(found.cFileName);
  const bool another = FindNextFileW(search, &found);
  FindClose(search);
  if (another || !fitsImageName(name)) return false;
  imageName = name;
  return true;
}

namespace {

// The dialog reports a cancel and a dialog that could not be made alike when there is no display, so
// its hook notes that it was shown.
UINT_PTR CALLBACK noteDialogShown(HWND, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG)
    *reinterpret_cast<bool*>(reinterpret_cast<OPENFILENAMEW*>(lParam)->lCustData) = true;
  return 0;
}

}  // namespace

ImageChoice openImageFile() {
  if (fHeadlessImage) return ImageChoice::NoDialog;
  wchar_t chosen[MAX_PATH] = L"";
  bool shown = false;
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.lpstrFilter = L"Image Files (*.image)\0*.image\0All Files (*.*)\0*.*\0";
  dialog.lpstrFile = chosen;
  dialog.nMaxFile = MAX_PATH;
  dialog.lpstrTitle = L"Vesk32KezVM: Please select an image file...";
  dialog.lpstrDefExt = L"image";
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_ENABLEHOOK;
  dialog.lpfnHook = noteDialogShown;
  dialog.lCustData = reinterpret_cast<LPARAM>(&shown);
  if (!GetOpenFileNameW(&dialog))
    return shown && CommDlgExtendedError() == 0 ? ImageChoice::Cancelled : ImageChoice::NoDialog;
  const std::string name = toUtf8(chosen);
  if (!fitsImageName(name)) return ImageChoice::Cancelled;
  imageName = name;
  return ImageChoice::Chosen;
}

bool SetupFilesAndPath() {
  const auto wide = toSystemName(imageName);
  if (!wide) return false;
  wchar_t full[MAX_PATH];
  const DWORD length = GetFullPathNameW(wide->c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) return false;
  const std::string name = toUtf8(full);
  if (!fitsImageName(name)) return false;
  imageName = name;
  imagePath = directoryOf(imageName);
  vmPath = directoryOf(vmName);
  if (vmPath.empty()) vmPath = ".\\";
  return true;
}

const char* ioImageName() { return imageName.c_str(); }
const char* ioImagePath() { return imagePath.c_str(); }
const char* ioVMPath() { return vmPath.c_str(); }

}  // namespace jexlet
