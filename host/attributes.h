// The numbered texts the image asks the VM for: its command line, the platform and the build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vm/export.h"

// The command line for external modules: every word, the VM's words and the image's words, each
// array ended by a null.
JX_EXPORT int clargc;
JX_EXPORT char** clargv;
JX_EXPORT char* initialCmdLine;
JX_EXPORT char** vmOptions;
JX_EXPORT int numOptionsVM;
JX_EXPORT char** imageOptions;
JX_EXPORT int numOptionsImage;

namespace jexlet {

inline std::string win32VersionName;  // "major.minor", set at start-up
inline std::string hwInfoString, osInfoString, gdInfoString;

// Set by start-up from the command line; numbers 1 and up, and -1 and down, read them.
void setCommandLineAttributes(std::vector<std::string> vmOptions, std::vector<std::string> imageOptions);
const char* GetVMOption(std::int32_t index);
const char* GetImageOption(std::int32_t index);

const char* buildText();
const char* vmVersionText();  // the VM's name, version and build date; the compiler on a second line
const char* interpreterBuildText();
const char* kezBuildText();
const char* sourceVersionString();

}  // namespace jexlet
