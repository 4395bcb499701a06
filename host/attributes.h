// The numbered texts the image asks the VM for: its command line, the platform and the build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jexlet {

inline std::string win32VersionName;  // "major.minor", set at start-up
inline std::string hwInfoString, osInfoString, gdInfoString;

// Set by start-up from the command line; numbers 1 and up, and -1 and down, read them.
void setCommandLineAttributes(std::vector<std::string> vmOptions, std::vector<std::string> imageOptions);
const char* GetVMOption(std::int32_t index);
const char* GetImageOption(std::int32_t index);

const char* buildText();
const char* interpreterBuildText();
const char* kezBuildText();
const char* sourceVersionString();

}  // namespace jexlet
