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

// The bytes between a 40-byte header and the pixels: the colour table, or the masks of bit fields.
std::uint32_t colourTableSize(const BITMAPINFOHEADER& header) {
  if (header.biBitCount <= 8) return 4 * (header.biClrUsed ? header.biClrUsed : 1u << header.biBitCount);
  return header.biCompression == BI_BITFIELDS ? 12 : 0;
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

// A picture held as a GDI bitmap: converted to a device-independent one of its own depth first.
bool takeBitmap(HBITMAP bitmap) {
  HGLOBAL block = DibFromBitmap(bitmap, BI_RGB, 0, nullptr);
  if (!block) return false;
  const bool taken = takePicture(block);
  GlobalFree(block);
  return taken;
}

// An enhanced metafile is played into a 24-bit bitmap as large as its bounds.
bool takeMetafile(HENHMETAFILE metafile) {
  ENHMETAHEADER header{};
  if (!GetEnhMetaFileHeader(metafile, sizeof header, &header)) return false;
  const LONG width = header.rclBounds.right - header.rclBounds.left;
  const LONG height = header.rclBounds.bottom - header.rclBounds.top;
  if (width <= 0 || height <= 0) return false;
  static HWND* mainWindow = static_cast<HWND*>(ioLoadFunctionFrom("stWindow", ""));
  HWND window = mainWindow ? *mainWindow : nullptr;
  HDC screen = GetDC(window);
  BITMAPINFO format{};
  format.bmiHeader = {sizeof format.bmiHeader, width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* pixels = nullptr;
  HBITMAP section = CreateDIBSection(screen, &format, DIB_RGB_COLORS, &pixels, nullptr, 0);
  HDC memory = CreateCompatibleDC(screen);
  bool taken = false;
  if (section && memory) {
    HGDIOBJ previous = SelectObject(memory, section);
    const RECT all{0, 0, width, height};
    PlayEnhMetaFile(memory, metafile, &all);
    SelectObject(memory, previous);
  }
  if (memory) DeleteDC(memory);
  ReleaseDC(window, screen);
  if (section) {
    taken = takeBitmap(section);
    DeleteObject(section);
  }
  return taken;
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
      else if (format.cfFormat == CF_BITMAP)
        takeBitmap(medium.hBitmap);
      else
        takeMetafile(medium.hEnhMetaFile);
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

HGLOBAL DibFromBitmap(HBITMAP bitmap, DWORD compression, WORD bitCount, HPALETTE palette) {
  if (!bitmap) return nullptr;
  if (!palette) palette = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
  BITMAP description{};
  if (!GetObjectW(bitmap, sizeof description, &description)) return nullptr;
  if (bitCount == 0) bitCount = static_cast<WORD>(description.bmPlanes * description.bmBitsPixel);
  if (bitCount == 16) bitCount = 24;
  BITMAPINFOHEADER header{
      sizeof header, description.bmWidth, description.bmHeight, 1, bitCount, compression, 0, 0, 0, 0, 0};
  const std::size_t colours = colourTableSize(header);
  HDC screen = GetDC(nullptr);
  HPALETTE previous = SelectPalette(screen, palette, FALSE);
  RealizePalette(screen);
  HGLOBAL block = GlobalAlloc(GHND, sizeof header + colours);
  if (block) {
    std::memcpy(GlobalLock(block), &header, sizeof header);
    auto* info = static_cast<BITMAPINFO*>(GlobalLock(block));
    GetDIBits(screen, bitmap, 0, static_cast<UINT>(header.biHeight), nullptr, info, DIB_RGB_COLORS);
    header = info->bmiHeader;
    GlobalUnlock(block);
    GlobalUnlock(block);
    if (header.biSizeImage == 0) {
      header.biSizeImage =
          static_cast<DWORD>(header.biHeight) * 4 * ((header.biBitCount * header.biWidth + 31) / 32);
      if (compression != BI_RGB) header.biSizeImage = header.biSizeImage * 3 / 2;
    }
    HGLOBAL grown = GlobalReAlloc(block, sizeof header + colours + header.biSizeImage, GMEM_MOVEABLE);
    if (!grown) {
      GlobalFree(block);
      block = nullptr;
    } else {
      block = grown;
      info = static_cast<BITMAPINFO*>(GlobalLock(block));
      info->bmiHeader = header;
      const int lines =
          GetDIBits(screen, bitmap, 0, static_cast<UINT>(header.biHeight),
                    reinterpret_cast<std::uint8_t*>(info) + sizeof header + colours, info, DIB_RGB_COLORS);
      GlobalUnlock(block);
      if (lines == 0) {
        GlobalFree(block);
        block = nullptr;
      }
    }
  }
  SelectPalette(screen, previous, FALSE);
  ReleaseDC(nullptr, screen);
  return block;
}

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
  std::uint64_t tableBytes = 0;  // colours, or the masks of bit fields
  if (headerSize == sizeof(BITMAPCOREHEADER)) {
    BITMAPCOREHEADER core;
    std::memcpy(&core, bitmap.data(), sizeof core);
    if (core.bcBitCount <= 8) tableBytes = 3u << core.bcBitCount;
  } else if (headerSize >= sizeof(BITMAPINFOHEADER) && bitmap.size() >= sizeof(BITMAPINFOHEADER)) {
    BITMAPINFOHEADER info;
    std::memcpy(&info, bitmap.data(), sizeof info);
    // Only a 40-byte header with bit fields is followed by three masks; longer ones hold them.
    if (headerSize == sizeof(BITMAPINFOHEADER) || info.biBitCount <= 8) tableBytes = colourTableSize(info);
  } else {
    return false;
  }
  const std::uint64_t pixelOffset = 14 + std::uint64_t{headerSize} + tableBytes;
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
