// Running inside a browser's plug-in: the plug-in starts the VM with --browserWindow, and the two
// talk through registered messages and two anonymous pipes. The VM writes URL requests to the
// browser's pipe and reads each response from its own when the browser says one is there.
#pragma once

#include <windows.h>

#include <cstdint>

namespace jexlet {

inline constexpr std::int32_t maxBrowserRequests = 128;

void pluginInit();
// A thread message; the browser's messages count only in browser mode.
void pluginHandleEvent(const MSG& message);
void pluginExit();
// Whether a URL, after leading blanks, is a file URL.
bool isFileURL(const char* bytes, std::int32_t length);

// The primitives, for the host's own table.
void primitivePluginBrowserReady();
void primitivePluginRequestURL();
void primitivePluginRequestURLStream();
void primitivePluginPostURL();
void primitivePluginRequestState();
void primitivePluginRequestFileHandle();
void primitivePluginDestroyRequest();

}  // namespace jexlet
