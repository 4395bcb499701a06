// An entry of the sandbox, found by name in "SecurityPlugin" on first use and forgotten when that
// module is unloaded. An entry that cannot be found allows.
#pragma once

#include <cstring>

#include "plugins/support/module.h"

namespace jexlet {

template <class Function>
class SecurityHook {
 public:
  constexpr explicit SecurityHook(const char* name) : name{name} {}

  template <class... Arguments>
  bool allows(Arguments... arguments) {
    Function* const function = entry();
    return !function || function(arguments...) != 0;
  }
  Function* entry() {
    if (!lookedUp) function = moduleFunction<Function>(name, "SecurityPlugin");
    lookedUp = true;
    return function;
  }
  void forget() {
    lookedUp = false;
    function = nullptr;
  }

 private:
  const char* name;
  Function* function = nullptr;
  bool lookedUp = false;
};

inline bool isSecurityModule(const char* moduleName) {
  return std::strcmp(moduleName, "SecurityPlugin") == 0;
}

}  // namespace jexlet
