// The texts that name this build.

#include "host/attributes.h"

#define JX_STRINGIFY2(x) #x
#define JX_STRINGIFY(x) JX_STRINGIFY2(x)

namespace jexlet {

const char* buildText() { return "Win32 built on " __DATE__ " " __TIME__ " Compiler: " __VERSION__; }
const char* interpreterBuildText() { return "KezVM interpreter compiled " __DATE__; }
const char* kezBuildText() { return "Kezit IA32 compiled " __DATE__; }
const char* sourceVersionString() {
#ifdef JEXLET_SOURCE_VERSION
  return JX_STRINGIFY(JEXLET_SOURCE_VERSION);
#else
  return "unknown";
#endif
}

}  // namespace jexlet
