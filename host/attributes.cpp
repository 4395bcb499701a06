#include "host/attributes.h"

#include <cstring>

#include "host/command_line.h"
#include "host/image_file.h"
#include "host/window.h"
#include "vm/host.h"

namespace jexlet {
namespace {

std::vector<std::string> vmOptionWords;
std::vector<std::string> imageOptionWords;

#define JX_STRINGIFY2(x) #x
#define JX_STRINGIFY(x) JX_STRINGIFY2(x)

}  // namespace

void setCommandLineAttributes(std::vector<std::string> vmOptions, std::vector<std::string> imageOptions) {
  vmOptionWords = std::move(vmOptions);
  imageOptionWords = std::move(imageOptions);
}

const char* GetVMOption(std::int32_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < vmOptionWords.size() ? vmOptionWords[index].c_str()
                                                                              : nullptr;
}

const char* GetImageOption(std::int32_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < imageOptionWords.size()
             ? imageOptionWords[index].c_str()
             : nullptr;
}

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

const char* GetAttributeString(std::int32_t id) {
  if (id == 0) return vmName.c_str();
  if (id >= 1 && id <= 1000) return GetImageOption(id - 1);
  if (id < 0) return GetVMOption(-id);
  switch (id) {
    case 1001:
    case 1005: return "Win32";
    case 1002: return win32VersionName.c_str();
    case 1003: return "IX86";
    case 1004: return "Kez[Vesk]";
    case 1006: return buildText();
    case 1007: return interpreterBuildText();
    case 1008: return kezBuildText();
    case 1009: return sourceVersionString();
    case 10001: return hwInfoString.c_str();
    case 10002: return osInfoString.c_str();
    case 10003: return gdInfoString.c_str();
    default: return nullptr;
  }
}

bool imageNamePutLength(const char* bytes, std::uint32_t length) {
  if (length >= maxImageNameBytes) return false;
  const std::string name(bytes, length);
  std::string newName;
  if (name.find('\\') != std::string::npos || imageName.find('\\') == std::string::npos)
    newName = name;
  else
    newName = directoryOf(imageName) + name;
  if (newName.size() >= maxImageNameBytes) return false;
  imageName = newName;
  SetWindowTitle();
  return true;
}

}  // namespace jexlet
