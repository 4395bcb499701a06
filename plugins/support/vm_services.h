// What modules ask of the VM besides their operands. They reach each other by name alone, through
// moduleFunction, because any of them may have been replaced by a DLL.
#pragma once

#include "vm/host.h"
#include "vm/memory/class_table.h"
#include "vm/memory/remembered_set.h"
#include "vm/primitives/conversions.h"

namespace jexlet {

// Loads the module on first use; "" is the VM and its host. Null when there is no such function.
void* ioLoadFunctionFrom(const char* functionName, const char* moduleName);

template <class Function>
Function* moduleFunction(const char* functionName, const char* moduleName) {
  return reinterpret_cast<Function*>(ioLoadFunctionFrom(functionName, moduleName));
}

// From any thread. synchronizedSignalSemaphoreWithIndex also wakes an idle VM.
bool signalSemaphoreWithIndex(std::int32_t index);

// Differs from run to run and is never 0: a handle stamped with it is refused after a snapshot.
std::int32_t getThisSessionID();

bool isKindOf(Oop oop, const char* className);
bool isKindOfClass(Oop oop, Oop aClass);

// Tells the VM that a rectangle of a Form changed; it is shown when the Form is the display.
void showDisplayBitsLeftTopRightBottom(Oop form, std::int32_t left, std::int32_t top, std::int32_t right,
                                       std::int32_t bottom);

}  // namespace jexlet
