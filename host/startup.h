// Start-up and exit: the pieces of the executable's entry that the rest of the host shares.
#pragma once

#include <cstdint>

namespace jexlet {

inline bool fWindows95 = false;
inline std::int32_t fLowRights = 0;  // exported: the sandbox reads it as a word
inline bool reportStackHeadroom = false;
inline bool inCleanExit = false;
inline std::uint64_t imageSize = 0;

// The floating-point set-up of start-up, for _control87: every exception masked (the denormal one
// too), round to nearest, 53-bit precision.
inline constexpr unsigned startupControlWord = 0x9001F;
inline constexpr unsigned startupControlMask = 0xF031F;

// The text of printUsage: 0 short, 1 long, 2 could not open the image.
const char* usageText(int kind);
[[noreturn]] void printUsage(int kind);

// The exit handler: shuts the host services down however the process ends.
void Cleanup();

// The subsystem field of an executable's optional header, or a negative step that failed.
std::int32_t SubsystemType(const wchar_t* executable);

// The process entry, after the command line has become UTF-8 words.
int jxMain(int argc, char** argv);

}  // namespace jexlet
