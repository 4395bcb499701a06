// The texts that name this build. The source version is the commit the build was made from, which
// the build writes into source_version.h.

#include "host/attributes.h"
#include "source_version.h"

namespace jexlet {

const char* buildText() { return "Win32 built on " __DATE__ " " __TIME__ " Compiler: " __VERSION__; }
const char* vmVersionText() {
  return "Vesk32KezVM 4.0.0 (release) built on " __DATE__ " " __TIME__ "\nCompiler: " __VERSION__;
}
const char* interpreterBuildText() { return "KezVM interpreter compiled " __DATE__; }
const char* kezBuildText() { return "Kezit IA32 compiled " __DATE__; }
const char* sourceVersionString() { return JEXLET_SOURCE_VERSION; }

}  // namespace jexlet
