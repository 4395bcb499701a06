// The code zone lies below heapBase and will hold machine-code methods. Until the compiler exists it
// holds no code: the compiler refuses every method and the zone holds only the run-time markers
// below. The markers are the return addresses that frames keep when their caller is not a bytecode
// of the same page; they are distinct addresses below heapBase, so a frame's saved instruction
// pointer tells at once whether it returns into bytecodes, into a page's base, or nowhere.
#pragma once

#include "vm/memory/oop.h"

namespace jexlet {

// The header of every code-zone entry; its layout is shared with generated code.
struct KezMethod {
  Oop methodObject;  // the compiled method, or the selector of a PIC
  Oop methodHeader;  // the compiled method's header, kept while slot 0 points here
  std::uint8_t numArgs;
  std::uint8_t kindAndFlags;
  std::uint16_t blockSize;
  std::uint16_t stackCheckOffset;  // 0 for a frameless method
  std::uint16_t blockEntryOffset;
  std::uint32_t usageAndSize;
  std::uint32_t reserved[3];
};
static_assert(sizeof(KezMethod) == 32);
static_assert(__builtin_offsetof(KezMethod, numArgs) == 8);

inline Address kezCodeZoneStart;
inline Address kezCodeZoneLimit;

// Return addresses with a meaning of their own (see above).
inline Address ceReturnToInterpreterTrampoline;
inline Address ceBaseFrameReturnTrampoline;
inline Address ceCannotResumeTrampoline;

// Lays out the zone; the markers take its first words.
void initializeCodeZoneFromupTo(Address start, Address limit);

inline bool isKezCodeAddress(Address address) {
  return address >= kezCodeZoneStart && address < kezCodeZoneLimit;
}

// Methods with more literals stay interpreted.
inline std::uint32_t maxLiteralCountForCompile = 60;
inline std::uint32_t minBackwardJumpCountForCompile = 40;

// Compiles a method; answers false when it refuses, which it always does while there is no
// compiler.
bool kezselector(Oop aMethod, Oop selector);
// Removes every machine-code method, so the heap refers to none.
void voidKezCompiledCode();

}  // namespace jexlet
