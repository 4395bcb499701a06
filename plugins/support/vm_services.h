// What modules ask of the VM besides their operands. They reach each other by name alone, through
// moduleFunction, because any of them may have been replaced by a DLL.
#pragma once

#include "vm/host.h"
#include "vm/interpreter/callbacks.h"
#include "vm/interpreter/processes.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/spaces.h"
#include "vm/primitives/conversions.h"
#include "vm/primitives/external_semaphores.h"
#include "vm/primitives/foreign_data.h"
#include "vm/primitives/module_loader.h"
#include "vm/primitives/stack_access.h"
#include "vm/primitives/system_services.h"

namespace jexlet {

// Loads the module on first use; "" is the VM and its host. Null when there is no such function.
template <class Function>
Function* moduleFunction(const char* functionName, const char* moduleName) {
  return reinterpret_cast<Function*>(ioLoadFunctionFrom(functionName, moduleName));
}

// Tells the VM that a rectangle of a Form changed; it is shown when the Form is the display.
void showDisplayBitsLeftTopRightBottom(Oop form, std::int32_t left, std::int32_t top, std::int32_t right,
                                       std::int32_t bottom);

}  // namespace jexlet
