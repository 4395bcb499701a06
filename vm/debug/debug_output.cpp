#include "vm/debug/debug_output.h"

#include <cstdio>

#include "vm/host.h"

namespace jexlet {

void print(const char* text) { jxPrintf("%s", text); }
void printChar(char c) { jxPrintf("%c", c); }
void printNum(std::int32_t n) { jxPrintf("%ld", static_cast<long>(n)); }

void printHex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
  jxPrintf("%10s", text);
}

void warning(const char* message) {
  if (erroronwarn) error(message);
  if (warnpid != 0) {
    jxPrintf("\n%s pid %ld\n", message, static_cast<long>(warnpid));
  } else {
    jxPrintf("\n%s\n", message);
  }
}

void warningat(const char* message, std::int32_t n) {
  char text[256];
  std::snprintf(text, sizeof text, "%s %d", message, n);
  warning(text);
}

}  // namespace jexlet
