#include "host/exported_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/window.h"

namespace {

char* copied(const char* text) {
  if (!text) return nullptr;
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

// Each instance keeps a buffer of its own for its latest result.
template <int instance>
char* terminatedCopy(const char* bytes, int length) {
  static char buffer[260];
  const int size = std::clamp(length, 0, 259);
  if (size > 0) std::memcpy(buffer, bytes, size);
  buffer[size] = '\0';
  return buffer;
}

}  // namespace

char* toUnicode(char* text) { return text; }
char* fromUnicode(char* text) { return text; }
char* toUnicodeNew(const char* text) { return copied(text); }
char* fromUnicodeNew(const char* text) { return copied(text); }
char* fromJexlet(const char* bytes, int length) { return terminatedCopy<1>(bytes, length); }
char* fromJexlet2(const char* bytes, int length) { return terminatedCopy<2>(bytes, length); }

char* lstrrchr(char* text, int c) { return text && c != 0 ? std::strrchr(text, c) : nullptr; }

int jxGetFilenameFromString(char* destination, const char* source, int length) {
  const int size = std::max(length, 0);
  if (size > 0) std::memcpy(destination, source, size);
  destination[size] = '\0';
  return 1;
}

HWND ioGetWindowHandle() { return jexlet::stWindow; }
