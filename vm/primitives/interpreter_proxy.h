// The table of VM functions that module DLLs are given; include/jexlet describes it to them.
#pragma once

#include "jexlet/interpreter_proxy.h"

namespace jexlet {

// Built on the first call; the same table for every module and the whole run.
JexletInterpreterProxy* jxGetInterpreterProxy();

}  // namespace jexlet
