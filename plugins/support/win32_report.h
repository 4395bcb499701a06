// A failed system call that a module goes on from is reported through the host's output: the text,
// the system's error number and its message. Without such a host nothing is printed. The first
// call looks the printer up among the loaded modules, so only the VM thread calls this.
#pragma once

#include <windows.h>

#include "plugins/support/vm_services.h"

namespace jexlet {

inline void reportLastError(const char* text) {
  using Print = void(const char*);
  const DWORD error = GetLastError();
  static Print* const print = moduleFunction<Print>("printLastError", "");
  SetLastError(error);
  if (print) print(text);
}

}  // namespace jexlet
