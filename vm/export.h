// JX_EXPORT on a declaration puts a function or variable into the executable's export table under
// its plain name, for external modules and tools. Such a name is called as C: cdecl, and every
// argument and result a whole word.
#pragma once

#ifdef _WIN32
#define JX_EXPORT extern "C" __attribute__((dllexport))
#else
#define JX_EXPORT extern "C"
#endif
