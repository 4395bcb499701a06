// What crash reports and debuggers ask of the interpreter: where it is, and its frames and contexts
// printed. None of these changes the running system.
#pragma once

#include "vm/interpreter/interpreter.h"

namespace jexlet {

// The byte at instructionPointer when the current frame is an interpreted one on a page, else -1.
std::int32_t getCurrentBytecode();
// Writes the registers of the faulting Smalltalk frame back, when the fault was in machine code.
void ifValidWriteBackStackPointersSaveTo(void* fp, void* sp, char** savedFP, char** savedSP);

void printFrame(Address fp);
void printContext(Oop context);
void printCallStackOf(Oop contextOrProcess);
void printAllStacks();
void shortPrintOop(Oop oop);

}  // namespace jexlet
