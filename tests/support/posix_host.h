// The Linux stand-in for the Windows host, for the sanitizer build. It has no window: the display,
// input, clipboard and profiler answer that they cannot. What a test program must tell it before
// the image starts is set here.
#pragma once

#include <string>
#include <vector>

namespace jexlet {

// The words after the image name, as the image reads them through its attributes.
void setImageArguments(std::vector<std::string> arguments);

// Makes the call numbered `call` (from 1) among those that write image files fail: opening for
// writing, each write, the flush, the close and the replace, in the order made. 0 fails none.
void failImageFileWriteCall(int call);

// The exit code of the last ioExitWithErrorCode or error is also the process's.
inline constexpr int fatalErrorExitCode = 70;

}  // namespace jexlet
