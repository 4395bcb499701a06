// Small helpers that external modules find by name in the executable: texts are UTF-8 throughout,
// so the conversions to and from Unicode answer their text (or a copy that the caller frees with
// free); fromJexlet and fromJexlet2 make a terminated copy of an image's string in a buffer of their
// own, which each call of the same function overwrites. Also the main window's handle and the copy
// of a file name from an image's string (names need no resolution of aliases here).
#pragma once

#include <windows.h>

#include "vm/export.h"

JX_EXPORT char* toUnicode(char* text);
JX_EXPORT char* fromUnicode(char* text);
JX_EXPORT char* toUnicodeNew(const char* text);
JX_EXPORT char* fromUnicodeNew(const char* text);
JX_EXPORT char* fromJexlet(const char* bytes, int length);   // at most 259 bytes
JX_EXPORT char* fromJexlet2(const char* bytes, int length);  // the same, in a second buffer
// The last occurrence of the character c in text, or null; the terminator is no occurrence.
JX_EXPORT char* lstrrchr(char* text, int c);
// Copies length bytes of source and a terminator into destination; answers 1.
JX_EXPORT int jxGetFilenameFromString(char* destination, const char* source, int length);
JX_EXPORT HWND ioGetWindowHandle();
