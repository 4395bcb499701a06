#include "host/display.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/core_services.h"
#include "host/output.h"
#include "host/preferences.h"
#include "host/splash.h"
#include "host/window.h"
#include "vm/host.h"

namespace jexlet {
namespace {

struct PaletteHeader {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};
struct MaskHeader {
  BITMAPINFOHEADER header;
  DWORD masks[3];
};

PaletteHeader bmi1, bmi4, bmi8;
MaskHeader bmi16, bmi32;
RGBQUAD paletteColours[256];

void buildPalette() {
  const auto grey = [](int level) { return RGBQUAD{BYTE(level), BYTE(level), BYTE(level), 0}; };
  paletteColours[0] = grey(255);
  paletteColours[1] = grey(0);
  paletteColours[2] = grey(255);
  paletteColours[3] = grey(128);
  paletteColours[4] = {0, 0, 255, 0};
  paletteColours[5] = {0, 255, 0, 0};
  paletteColours[6] = {255, 0, 0, 0};
  paletteColours[7] = {255, 255, 0, 0};
  paletteColours[8] = {0, 255, 255, 0};
  paletteColours[9] = {255, 0, 255, 0};
  constexpr int greys[] = {32,  64,  96,  159, 191, 223, 8,   16,  24,  40,  48,  56,  72,  80,  88,
                           104, 112, 120, 135, 143, 151, 167, 175, 183, 199, 207, 215, 231, 239, 247};
  for (int i = 0; i < 30; ++i) paletteColours[10 + i] = grey(greys[i]);
  for (int r = 0; r < 6; ++r)
    for (int b = 0; b < 6; ++b)
      for (int g = 0; g < 6; ++g)
        paletteColours[40 + 36 * r + 6 * b + g] = {BYTE(51 * b), BYTE(51 * g), BYTE(51 * r), 0};

  std::vector<BYTE> storage(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY));
  auto* logical = reinterpret_cast<LOGPALETTE*>(storage.data());
  logical->palVersion = 0x300;
  logical->palNumEntries = 256;
  for (int i = 0; i < 256; ++i)
    logical->palPalEntry[i] = {paletteColours[i].rgbRed, paletteColours[i].rgbGreen,
                               paletteColours[i].rgbBlue, 0};
  palette = CreatePalette(logical);
}

void initHeader(BITMAPINFOHEADER& header, WORD bits, DWORD compression, DWORD colours) {
  header = {};
  header.biSize = sizeof header;
  header.biPlanes = 1;
  header.biBitCount = bits;
  header.biCompression = compression;
  header.biClrUsed = colours;
}

void initPaletteHeader(PaletteHeader& info, WORD bits) {
  const DWORD colours = 1u << bits;
  initHeader(info.header, bits, BI_RGB, colours);
  std::copy_n(paletteColours, colours, info.colours);
}

void initMaskHeader(MaskHeader& info, WORD bits, DWORD red, DWORD green, DWORD blue) {
  initHeader(info.header, bits, BI_BITFIELDS, 0);
  info.masks[0] = red;
  info.masks[1] = green;
  info.masks[2] = blue;
}

void reorderWord(std::uint32_t& word, std::int32_t depth) {
  word = depth == 16 ? (word << 16) | (word >> 16) : __builtin_bswap32(word);
}

// Sets the header for a transfer of a Form of that extent; height negative for top-down rows.
BITMAPINFO* headerFor(std::int32_t depth, std::int32_t width, std::int32_t height) {
  BITMAPINFO* info = BmiForDepth(depth < 0 ? -depth : depth);
  if (!info) return nullptr;
  info->bmiHeader.biWidth = width;
  info->bmiHeader.biHeight = height;
  info->bmiHeader.biSizeImage = 0;
  return info;
}

}  // namespace

void SetupPixmaps() {
  buildPalette();
  initPaletteHeader(bmi1, 1);
  initPaletteHeader(bmi4, 4);
  initPaletteHeader(bmi8, 8);
  initMaskHeader(bmi16, 16, 0x7C00, 0x3E0, 0x1F);
  initMaskHeader(bmi32, 32, 0xFF0000, 0xFF00, 0xFF);
}

BITMAPINFO* BmiForDepth(std::int32_t depth) {
  switch (depth) {
    case 1: return reinterpret_cast<BITMAPINFO*>(&bmi1);
    case 4: return reinterpret_cast<BITMAPINFO*>(&bmi4);
    case 8: return reinterpret_cast<BITMAPINFO*>(&bmi8);
    case 16: return reinterpret_cast<BITMAPINFO*>(&bmi16);
    case 32: return reinterpret_cast<BITMAPINFO*>(&bmi32);
    default: return nullptr;
  }
}

WordRange wordRangeOf(std::int32_t depth, std::int32_t width, std::int32_t left, std::int32_t right) {
  return {depth * left / 32, (depth * right + 31) / 32, (depth * width + 31) / 32};
}

void reorderImageWords(std::uint32_t* bits, std::int32_t depth, std::int32_t width, std::int32_t left,
                       std::int32_t right, std::int32_t top, std::int32_t bottom) {
  const WordRange range = wordRangeOf(depth, width, left, right);
  for (std::int32_t row = top; row < bottom; ++row) {
    std::uint32_t* words = bits + static_cast<std::ptrdiff_t>(row) * range.wordsPerRow;
    for (std::int32_t word = range.firstWord; word < range.endWord; ++word) reorderWord(words[word], depth);
  }
}

namespace {

// Copies the whole Form through a clip region of the window's rectangle, or row by row when the
// one copy fails.
bool drawForm(HWND window, HRGN clip, void* bits, std::int32_t width, std::int32_t height, std::int32_t depth,
              const RECT& area) {
  BITMAPINFO* info = headerFor(depth, width, -height);
  if (!info) abortMessage("Aborting!!!!\nColor depth %d not supported", depth);
  auto* words = static_cast<std::uint32_t*>(bits);
  const bool reorder = depth > 0 && depth < 32;
  HDC dc = GetDC(window);
  if (!dc) {
    printLastError("ioShowDisplayBits: GetDC() failed");
    return false;
  }
  if (reorder) reorderImageWords(words, depth, width, area.left, area.right, area.top, area.bottom);
  HPALETTE previous = palette ? SelectPalette(dc, palette, FALSE) : nullptr;
  if (palette) RealizePalette(dc);
  SelectClipRgn(dc, clip);
  const int absoluteDepth = depth < 0 ? -depth : depth;
  if (!SetDIBitsToDevice(dc, 0, 0, width, height, 0, 0, 0, height, bits, info, DIB_RGB_COLORS)) {
    const WordRange range = wordRangeOf(absoluteDepth, width, area.left, area.right);
    const int x = range.firstWord * 32 / absoluteDepth;
    const int rowWidth = (range.endWord - range.firstWord) * 32 / absoluteDepth;
    info->bmiHeader.biWidth = rowWidth;
    info->bmiHeader.biHeight = 1;
    bool drawn = false;
    for (std::int32_t row = area.top; row < area.bottom; ++row) {
      drawn = SetDIBitsToDevice(dc, x, row, rowWidth, 1, 0, 0, 0, 1,
                                words + row * range.wordsPerRow + range.firstWord, info, DIB_RGB_COLORS) != 0;
    }
    if (!drawn) {
      printLastError("SetDIBitsToDevice failed");
      jxPrintf("width=%d,height=%d,bits=%X,dc=%X\n", width, height,
               static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(bits)),
               static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(dc)));
    }
  }
  SelectClipRgn(dc, nullptr);
  if (previous) SelectPalette(dc, previous, FALSE);
  ReleaseDC(window, dc);
  if (reorder) reorderImageWords(words, depth, width, area.left, area.right, area.top, area.bottom);
  return true;
}

// The rectangle cut to the Form; empty when nothing of it is inside.
RECT clipped(const RECT& area, std::int32_t width, std::int32_t height) {
  return {std::clamp<LONG>(area.left, 0, width), std::clamp<LONG>(area.top, 0, height),
          std::clamp<LONG>(area.right, 0, width), std::clamp<LONG>(area.bottom, 0, height)};
}

}  // namespace

bool ioShowDisplay(void* bits, std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t left,
                   std::int32_t right, std::int32_t top, std::int32_t bottom) {
  if (!stWindow) return false;
  if (top > bottom || right < left) return true;
  if (updateRightNow) {
    updateRightNow = false;
  } else {
    updateRect = {left, top, right, bottom};
    if (fDeferredUpdate && !deferDisplayUpdates) {
      InvalidateRect(stWindow, &updateRect, FALSE);
      return true;
    }
    SetRectRgn(updateRgn, left, top, right, bottom);
  }
  const RECT area = clipped(updateRect, width, height);
  if (area.left >= area.right || area.top >= area.bottom) return true;
  return drawForm(stWindow, updateRgn, bits, width, height, depth, area);
}

bool showFormOnWindow(HWND window, void* bits, std::int32_t width, std::int32_t height, std::int32_t depth,
                      std::int32_t left, std::int32_t right, std::int32_t top, std::int32_t bottom) {
  if (!IsWindow(window)) return false;
  if (top > bottom || left > right) return true;
  const RECT area = clipped({left, top, right, bottom}, width, height);
  if (area.left >= area.right || area.top >= area.bottom) return true;
  if (!BmiForDepth(depth < 0 ? -depth : depth)) return false;
  HRGN clip = CreateRectRgnIndirect(&area);
  const bool shown = drawForm(window, clip, bits, width, height, depth, area);
  DeleteObject(clip);
  return shown;
}

void ioForceDisplayUpdate() {
  if (stWindow && !IsWindowVisible(stWindow)) {
    HideSplashScreen();
    ShowWindow(stWindow, SW_SHOW);
    if (shouldBeFullScreen != wasFullScreen) {
      const bool wanted = shouldBeFullScreen;
      ioSetFullScreen(wanted);
    }
    UpdateWindow(stWindow);
  }
  if (stWindow && fDeferredUpdate && !deferDisplayUpdates) UpdateWindow(stWindow);
}

std::int32_t ioScreenDepth() {
  HDC dc = stWindow ? GetDC(stWindow) : nullptr;
  if (!dc) return 0;
  const int depth = GetDeviceCaps(dc, BITSPIXEL);
  ReleaseDC(stWindow, dc);
  return depth;
}

bool ioHasDisplayDepth(std::int32_t depth) {
  switch (depth) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 32:
    case -8:
    case -16:
    case -32: return true;
    default: return false;
  }
}

bool ioSetDisplayMode(std::int32_t width, std::int32_t height, std::int32_t, bool) {
  if (!stWindow || !IsWindowVisible(stWindow)) return false;
  if (fBrowserMode) {
    width = GetSystemMetrics(SM_CXSCREEN);
    height = GetSystemMetrics(SM_CYSCREEN);
  }
  RECT outer, client;
  GetWindowRect(stWindow, &outer);
  GetClientRect(stWindow, &client);
  ioSetWindowWidthHeight(width + (outer.right - outer.left) - client.right,
                         height + (outer.bottom - outer.top) - client.bottom);
  SetFocus(stWindow);
  return true;
}

namespace {

// In a browser the window is the browser's child; for full screen it leaves the browser as a
// top-level window and comes back after. It keeps its handle on the way, since modules hold it
// (stWindow), as do its drop target and console pane. A window's style changes after it has lost
// its parent, and before it gets one.
void returnToBrowser() {
  SetWindowLongPtrW(stWindow, GWL_STYLE, WS_CHILD | WS_CLIPCHILDREN);
  SetParent(stWindow, browserWindow);
  RECT client{};
  GetClientRect(browserWindow, &client);
  SetWindowPos(stWindow, nullptr, 0, 0, client.right, client.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

void ioSetFullScreen(bool fullScreen) {
  if (!stWindow) return;
  if (!IsWindowVisible(stWindow)) {
    shouldBeFullScreen = fullScreen;
    return;
  }
  if (fullScreen == wasFullScreen) return;
  if (fullScreen) {
    if (fBrowserMode) SetParent(stWindow, nullptr);
    SetWindowLongPtrW(stWindow, GWL_STYLE, WS_POPUP | WS_CLIPCHILDREN);
    SetWindowLongPtrW(stWindow, GWL_EXSTYLE, WS_EX_APPWINDOW);
    ShowWindow(stWindow, SW_SHOWMAXIMIZED);
    if (fBrowserMode) BringWindowToTop(stWindow);
  } else {
    ShowWindow(stWindow, SW_RESTORE);
    ShowWindow(stWindow, SW_HIDE);
    if (fBrowserMode) {
      returnToBrowser();
    } else {
      SetWindowLongPtrW(stWindow, GWL_STYLE, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN);
      SetWindowLongPtrW(stWindow, GWL_EXSTYLE, WS_EX_APPWINDOW);
    }
    SetWindowPos(stWindow, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    ShowWindow(stWindow, SW_SHOWNORMAL);
  }
  setFullScreenFlag(fullScreen);
  SetForegroundWindow(stWindow);
  shouldBeFullScreen = wasFullScreen = fullScreen;
}

void cursorPlanes(const std::uint32_t* bits, const std::uint32_t* mask, std::uint8_t* andPlane,
                  std::uint8_t* xorPlane, int rowBytes, int rows) {
  std::fill_n(andPlane, rowBytes * rows, 0xFF);
  std::fill_n(xorPlane, rowBytes * rows, 0);
  for (int row = 0; row < 16 && row < rows; ++row) {
    const std::uint32_t pixels = bits[row] >> 16;
    const std::uint32_t maskBits = mask ? mask[row] >> 16 : pixels;
    const std::uint32_t andBits = ~maskBits & 0xFFFF;
    const std::uint32_t xorBits = mask ? (maskBits ^ pixels) & 0xFFFF : 0;
    andPlane[row * rowBytes] = static_cast<std::uint8_t>(andBits >> 8);
    andPlane[row * rowBytes + 1] = static_cast<std::uint8_t>(andBits);
    xorPlane[row * rowBytes] = static_cast<std::uint8_t>(xorBits >> 8);
    xorPlane[row * rowBytes + 1] = static_cast<std::uint8_t>(xorBits);
  }
}

namespace {

void replaceCursor(HCURSOR cursor) {
  HCURSOR old = currentCursor;
  currentCursor = cursor;
  SetCursor(nullptr);
  SetCursor(cursor);
  if (old) DestroyCursor(old);
}

}  // namespace

void ioSetCursorWithMask(const std::uint32_t* bits, const std::uint32_t* mask, std::int32_t offsetX,
                         std::int32_t offsetY) {
  if (!stWindow) return;
  const int width = GetSystemMetrics(SM_CXCURSOR), height = GetSystemMetrics(SM_CYCURSOR);
  const int rowBytes = width / 8;
  std::vector<std::uint8_t> andPlane(rowBytes * height), xorPlane(rowBytes * height);
  cursorPlanes(bits, mask, andPlane.data(), xorPlane.data(), rowBytes, height);
  HCURSOR cursor =
      CreateCursor(hInstance, -offsetX, -offsetY, width, height, andPlane.data(), xorPlane.data());
  if (!cursor) {
    printLastError("CreateCursor failed");
    return;
  }
  replaceCursor(cursor);
}

void ioSetCursor(const std::uint32_t* bits, std::int32_t offsetX, std::int32_t offsetY) {
  ioSetCursorWithMask(bits, nullptr, offsetX, offsetY);
}

bool ioSetCursorARGB(const std::uint32_t* bits, std::int32_t width, std::int32_t height, std::int32_t offsetX,
                     std::int32_t offsetY) {
  if (!stWindow || width <= 0 || height <= 0) return false;
  HDC dc = GetDC(stWindow);
  if (!dc) return false;
  void* maskBits = nullptr;
  void* colourBits = nullptr;
  BITMAPINFO* maskInfo = headerFor(1, width, -height);
  HBITMAP mask = CreateDIBSection(dc, maskInfo, DIB_RGB_COLORS, &maskBits, nullptr, 0);
  BITMAPINFO* colourInfo = headerFor(32, width, -height);
  HBITMAP colour = CreateDIBSection(dc, colourInfo, DIB_RGB_COLORS, &colourBits, nullptr, 0);
  HCURSOR cursor = nullptr;
  if (mask && colour) {
    std::fill_n(static_cast<std::uint8_t*>(maskBits), ((width + 31) / 32) * 4 * height, 0);
    std::copy_n(bits, static_cast<std::size_t>(width) * height, static_cast<std::uint32_t*>(colourBits));
    ICONINFO icon{FALSE, static_cast<DWORD>(-offsetX), static_cast<DWORD>(-offsetY), mask, colour};
    cursor = CreateIconIndirect(&icon);
  }
  if (mask) DeleteObject(mask);
  if (colour) DeleteObject(colour);
  ReleaseDC(stWindow, dc);
  if (!cursor) return false;
  replaceCursor(cursor);
  return true;
}

namespace {

PRINTDLGW printerSetup{};

}  // namespace

void SetupPrinter() {
  printerSetup.lStructSize = sizeof printerSetup;
  printerSetup.hwndOwner = stWindow;
  printerSetup.nFromPage = printerSetup.nToPage = 1;
  printerSetup.Flags = PD_RETURNDEFAULT;
  if (!PrintDlgW(&printerSetup)) printerSetup.hDevNames = nullptr;
}

void SetTheDefaultPrinter() {
  if (printerSetup.lStructSize == 0) SetupPrinter();
  printerSetup.Flags = PD_PRINTSETUP;
  printerSetup.hwndOwner = stWindow;
  PrintDlgW(&printerSetup);
}

bool ioFormPrint(void* bits, std::int32_t width, std::int32_t height, std::int32_t depth,
                 double horizontalScale, double verticalScale, bool landscape) {
  if (!(horizontalScale > 0) || !(verticalScale > 0) || !std::isfinite(horizontalScale) ||
      !std::isfinite(verticalScale))
    return false;
  if (printerSetup.lStructSize == 0) SetupPrinter();
  PRINTDLGW& setup = printerSetup;
  if (!setup.hDevNames) {
    jxPrintf("No printer configured\n");
    return false;
  }
  auto* names = static_cast<DEVNAMES*>(GlobalLock(setup.hDevNames));
  auto* mode = setup.hDevMode ? static_cast<DEVMODEW*>(GlobalLock(setup.hDevMode)) : nullptr;
  if (mode) mode->dmOrientation = landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  const auto* text = reinterpret_cast<const wchar_t*>(names);
  HDC dc = CreateDCW(text + names->wDriverOffset, text + names->wDeviceOffset, nullptr, mode);
  if (mode) GlobalUnlock(setup.hDevMode);
  GlobalUnlock(setup.hDevNames);
  if (!dc) {
    jxPrintf("Unable to open printer.\n");
    return false;
  }
  BITMAPINFO* info = headerFor(depth, width, height);
  if (!info) {
    jxPrintf("Color depth %d not supported\n", depth);
    DeleteDC(dc);
    return false;
  }
  DOCINFOW document{sizeof document, L"Vesk32KezVM Print Job", nullptr, nullptr, 0};
  bool printed = false;
  if (StartDocW(dc, &document) > 0) {
    if (StartPage(dc) > 0) {
      SetMapMode(dc, MM_HIENGLISH);
      const int printedWidth = static_cast<int>(1000.0 * width / horizontalScale);
      const int printedHeight = static_cast<int>(1000.0 * height / verticalScale);
      const bool reorder = depth > 0 && depth < 32;
      auto* words = static_cast<std::uint32_t*>(bits);
      if (reorder) reorderImageWords(words, depth, width, 0, width, 0, height);
      printed = StretchDIBits(dc, 0, -printedHeight, printedWidth, printedHeight, 0, 0, width, height, bits,
                              info, DIB_RGB_COLORS, SRCCOPY) > 0;
      if (!printed) printLastError("StretchDIBits failed");
      if (reorder) reorderImageWords(words, depth, width, 0, width, 0, height);
      printed = EndPage(dc) > 0 && printed;
    }
    printed = EndDoc(dc) > 0 && printed;
  }
  DeleteDC(dc);
  return printed;
}

}  // namespace jexlet
