// The Linux stand-in for the Windows host, for the sanitizer build. It has no window: the display,
// input, clipboard and profiler answer that they cannot. What a test program must tell it before
// the image starts is set here.
#pragma once

#include <string>
#include <vector>

namespace jexlet {

// The words after the image name, as the image reads them through its attributes.
void setImageArguments(std::vector<std::string> arguments);

// The exit code of the last ioExitWithErrorCode or error is also the process's.
inline constexpr int fatalErrorExitCode = 70;

}  // namespace jexlet
