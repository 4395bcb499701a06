// The system's random bytes come from advapi32's generator, looked up on first use and only then,
// even when the lookup finds nothing. A test may put a lookup of its own in place of the real one
// before that first use.
#pragma once

#include <windows.h>

namespace jexlet::dravlin {

using EntropyGenerator = BOOLEAN(WINAPI*)(PVOID, ULONG);
extern EntropyGenerator (*lookUpEntropyGenerator)();

}  // namespace jexlet::dravlin
