#include "plugins/DropPlugin/win32_drop_target.h"

#include <ole2.h>
#include <shellapi.h>

#include <array>
#include <cstring>
#include <vector>

#include "plugins/support/module.h"
#include "plugins/support/win32_text.h"

namespace jexlet::drop {
namespace {

enum DragType : std::int32_t { DragEnterType = 1, DragMoveType = 2, DragLeaveType = 3, DragDropType = 4 };

std::vector<std::string> dropFiles;
bool isInitialized = false;

// The host's event recorder and main window, found by name in the VM's own table. A position from
// the drag loop is on the screen; the event has it in the main window's client coordinates.
void recordDrag(std::int32_t type, POINTL at, std::int32_t files, bool onScreen = true) {
  using Recorder = std::int32_t(HWND, std::int32_t, std::int32_t, std::int32_t, std::int32_t);
  static Recorder* record = moduleFunction<Recorder>("recordDragDropEvent", "");
  static HWND* mainWindow = static_cast<HWND*>(ioLoadFunctionFrom("stWindow", ""));
  if (!record || !mainWindow) return;
  POINT client{at.x, at.y};
  if (onScreen) ScreenToClient(*mainWindow, &client);
  record(*mainWindow, type, client.x, client.y, files);
}

FORMATETC formatFor(CLIPFORMAT format, DWORD medium) {
  return {format, nullptr, DVASPECT_CONTENT, -1, medium};
}

const std::array<FORMATETC, 4> formats = {
    formatFor(CF_HDROP, TYMED_HGLOBAL),
    formatFor(CF_DIB, TYMED_HGLOBAL),
    formatFor(CF_BITMAP, TYMED_GDI),
    formatFor(CF_ENHMETAFILE, TYMED_ENHMF),
};

void takeFileNames(HDROP files) {
  const UINT count = DragQueryFileW(files, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    std::wstring name(DragQueryFileW(files, i, nullptr, 0) + 1, L'\0');
    const UINT length = DragQueryFileW(files, i, name.data(), static_cast<UINT>(name.size()));
    name.resize(length);
    dropFiles.push_back(toUtf8(name));
  }
}

bool takePicture(HGLOBAL block) {
  const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(block));
  if (!bytes) return false;
  const std::wstring name = temporaryPictureName();
  const bool written = WriteDIB(name, {bytes, GlobalSize(block)});
  GlobalUnlock(block);
  if (written) dropFiles.push_back(toUtf8(name));
  return written;
}

class DropTarget final : public IDropTarget {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return references > 0 ? --references : 0; }

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
    for (FORMATETC format : formats) {
      if (data->QueryGetData(&format) == S_OK) {
        *effect = DROPEFFECT_COPY;
        recordDrag(DragEnterType, at, 0);
        return S_OK;
      }
    }
    *effect = DROPEFFECT_NONE;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL at, DWORD* effect) override {
    *effect = DROPEFFECT_COPY;
    recordDrag(DragMoveType, at, 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    recordDrag(DragLeaveType, {0, 0}, 0, false);
    return S_OK;
  }
  // The source learns "copy" when something was taken and "none" otherwise, so that it never
  // deletes its original.
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
    freeDropFiles();
    *effect = DROPEFFECT_NONE;
    for (FORMATETC format : formats) {
      STGMEDIUM medium{};
      if (data->GetData(&format, &medium) != S_OK) continue;
      if (format.cfFormat == CF_HDROP)
        takeFileNames(static_cast<HDROP>(medium.hGlobal));
      else if (format.cfFormat == CF_DIB)
        takePicture(medium.hGlobal);
      ReleaseStgMedium(&medium);
      if (!dropFiles.empty()) *effect = DROPEFFECT_COPY;
      recordDrag(DragDropType, at, numDropFiles());
      return S_OK;
    }
    return S_OK;
  }

 private:
  ULONG references = 0;
};

DropTarget target;

}  // namespace

IDropTarget* dropTarget() { return &target; }

HRESULT SetupDragAndDrop(HWND mainWindow) {
  isInitialized = true;
  return mainWindow ? RegisterDragDrop(mainWindow, &target) : E_INVALIDARG;
}

HRESULT ShutdownDragAndDrop() {
  if (!isInitialized) return 0;
  isInitialized = false;
  HWND* mainWindow = static_cast<HWND*>(ioLoadFunctionFrom("stWindow", ""));
  return mainWindow && *mainWindow ? RevokeDragDrop(*mainWindow) : 0;
}

void dropLaunchFile(const std::string& name) {
  freeDropFiles();
  dropFiles.push_back(name);
  recordDrag(DragDropType, {0, 0}, 1, false);
}

const char* dropRequestFileName(std::int32_t index) {
  return index >= 1 && index <= numDropFiles() ? dropFiles[index - 1].c_str() : nullptr;
}

std::int32_t numDropFiles() { return static_cast<std::int32_t>(dropFiles.size()); }

void freeDropFiles() { dropFiles.clear(); }

std::wstring temporaryPictureName() {
  wchar_t directory[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
  return std::wstring(directory, length) + L"$$jexlet$$.bmp";
}

bool WriteDIB(const std::wstring& name, std::span<const std::uint8_t> bitmap) {
  if (bitmap.size() < sizeof(BITMAPCOREHEADER)) return false;
  DWORD headerSize;
  std::memcpy(&headerSize, bitmap.data(), sizeof headerSize);
  std::uint32_t colours = 0, entryBytes = 4, masks = 0;
  if (headerSize == sizeof(BITMAPCOREHEADER)) {
    BITMAPCOREHEADER core;
    std::memcpy(&core, bitmap.data(), sizeof core);
    entryBytes = 3;
    if (core.bcBitCount <= 8) colours = 1u << core.bcBitCount;
  } else if (headerSize >= sizeof(BITMAPINFOHEADER) && bitmap.size() >= sizeof(BITMAPINFOHEADER)) {
    BITMAPINFOHEADER info;
    std::memcpy(&info, bitmap.data(), sizeof info);
    if (info.biBitCount <= 8) colours = info.biClrUsed ? info.biClrUsed : 1u << info.biBitCount;
    // A 40-byte header with bit fields is followed by three masks.
    if (headerSize == sizeof(BITMAPINFOHEADER) && info.biCompression == BI_BITFIELDS) masks = 12;
  } else {
    return false;
  }
  const std::uint64_t pixelOffset =
      14 + std::uint64_t{headerSize} + masks + std::uint64_t{colours} * entryBytes;
  if (pixelOffset - 14 > bitmap.size()) return false;
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfSize = static_cast<DWORD>(bitmap.size() + 14);
  file.bfOffBits = static_cast<DWORD>(pixelOffset);
  HANDLE output = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool whole = WriteFile(output, &file, 14, &written, nullptr) && written == 14;
  whole = whole && WriteFile(output, bitmap.data(), static_cast<DWORD>(bitmap.size()), &written, nullptr) &&
          written == bitmap.size();
  return CloseHandle(output) && whole;
}

}  // namespace jexlet::drop
