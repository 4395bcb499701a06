// The clipboard holds Unicode text; the image sees UTF-8 with CR for line ends.

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host/window.h"
#include "plugins/support/win32_text.h"
#include "vm/host.h"

namespace jexlet {
namespace {

// CR LF and a lone LF both become CR.
std::string clipboardText() {
  std::string text;
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(stWindow)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
      const std::string utf8 = toUtf8(wide);
      GlobalUnlock(data);
      for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
        text += utf8[i] == '\n' ? '\r' : utf8[i];
      }
    }
  }
  CloseClipboard();
  return text;
}

}  // namespace

std::uint32_t clipboardSize() { return static_cast<std::uint32_t>(clipboardText().size()); }

void clipboardReadIntoAt(std::uint32_t count, char* buffer, std::uint32_t start) {
  const std::string text = clipboardText();
  std::memcpy(buffer + start, text.data(), std::min<std::size_t>(count, text.size()));
}

void clipboardWriteFromAt(std::uint32_t count, const char* bytes, std::uint32_t start) {
  std::string text;
  for (std::uint32_t i = 0; i < count; ++i) {
    const char c = bytes[start + i];
    if (c == '\r')
      text += "\r\n";
    else
      text += c;
  }
  const std::wstring wide = toUtf16(text);
  const std::size_t size = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size);
  if (!block) return;
  std::memcpy(GlobalLock(block), wide.c_str(), size);
  GlobalUnlock(block);
  if (!OpenClipboard(stWindow)) {
    GlobalFree(block);
    return;
  }
  EmptyClipboard();
  if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
  CloseClipboard();
}

}  // namespace jexlet
