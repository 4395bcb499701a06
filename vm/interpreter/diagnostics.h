// What crash reports and debuggers ask of the interpreter: where it is, and its stack pages, frames,
// contexts and processes printed. None of these changes the running system; the debug library
// defines the printers.
#pragma once

#include "vm/interpreter/stack_pages.h"

namespace jexlet {

// The byte at instructionPointer when the current frame is an interpreted one on a page, else -1.
std::int32_t getCurrentBytecode();
// Saves the interpreter's frame and stack pointers, then takes the given ones where they lie in
// the stack pages, so that a fault inside machine code prints the frames it was in.
void ifValidWriteBackStackPointersSaveTo(void* fp, void* sp, char** savedFP, char** savedSP);

void printStackPage(StackPage* page);
// In index order, or in ring order from the most recently used page.
void printStackPages();
void printStackPagesInUse();
void printStackPageList();
void printStackPageListInUse();

// One line: the frame, its kind (M machine code, I interpreted), the activation and the receiver.
void shortPrintFrame(Address fp);
void shortPrintFrameAndCallers(Address fp);
void shortPrintFrameAndNCallers(Address fp, std::uint32_t n);
// From the page's base frame to fp; answers the page's caller context.
Oop shortReversePrintFrameAndCallers(Address fp);
void printFrameFlagsForFP(Address fp);
// Every word of the frame, labelled, from the top down to sp.
void printFrameWithSP(Address fp, Address sp);
void printFrameOopat(const char* label, Address address);
void printFrameOopindexat(const char* label, std::uint32_t index, Address address);
void printFrameThingatextra(const char* label, Address address, const char* extra);
void printFrame(Address fp);
// The frames of a page from its base to its head (or to fp).
void printFrameAndCallersSPshort(Address fp, Address sp, bool brief);
void printFramesInPage(StackPage* page);
void shortPrintFramesInPage(StackPage* page);
void printFramesOnStackPageListInUse();
void shortPrintFramesOnStackPageListInUse();
void printExternalHeadFrame();

void shortPrintContext(Oop context);
void printContext(Oop context);
// The single contexts from context on; answers the first married one or the end of the chain.
Oop printContextCallStackOf(Oop context);
// Frames and contexts in turn, from a frame, or from a context or a process's suspended context.
void printCallStackFP(Address fp);
void printStackCallStackOf(Address fp);
void printCallStackOf(Oop contextOrProcess);
void printCallStack();
void printProcessStack(Oop process);
void printProcsOnList(Oop list);
void printAllStacks();

void shortPrintOop(Oop oop);

}  // namespace jexlet
