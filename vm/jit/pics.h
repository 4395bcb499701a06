// A polymorphic inline cache is a small code-zone entry that a send site calls once it has seen
// more than one receiver class. A closed PIC holds up to six cases of class tag and target and grows
// in place; its case 0 compares against the tag of the site that calls it. An open PIC, one per
// selector, probes the interpreter's method cache as the interpreter would. Both start with the
// prologue of a method, so the checked entry and the abort call's return address lie at the same
// offsets in PICs and methods.
//
// Closed PIC, from the entry's start:
//
//   32                 xor ecx, ecx                      not-understood entry
//   34                 call cePICAbort<n>Args            returns to missOffset
//   kmEntryOffset      tag into eax; cmp ecx, eax; jne case 1
//   ...                mov ebx, operand; jmp target      case 0, ends at firstCPICCaseOffset
//   case i             cmp eax, tag; mov ebx, operand; je target        cPICCaseSize bytes
//   end                mov ecx, pic; jmp cePICMiss<n>Args               cPICEndSize bytes
//
// A case's operand is 0 for a method with machine code, the method itself for one without (its
// target is the abort call), or the not-understood method (its target the not-understood entry).
#pragma once

#include <cstdint>

#include "vm/jit/code_zone.h"

namespace jexlet {

inline constexpr std::uint32_t numPICCases = 6;
// Measured at load from prototypes.
inline std::uint32_t closedPICSize;
inline std::uint32_t openPICSize;
inline std::uint32_t firstCPICCaseOffset;
inline std::uint32_t cPICCaseSize;
inline std::uint32_t cPICEndSize;

void generateClosedPICPrototype();
void generateOpenPICPrototype();

// Builders answer the PIC or a CompileResult error.
CompileResult kezPICSelectornumArgsCase0MethodCase1MethodtagisMNUCase(Oop selector, std::uint32_t numArgs,
                                                                      KezMethod* case0, Oop case1Method,
                                                                      std::uint32_t case1Tag, bool isMNUCase);
void kezExtendPICCaseNMethodtagisMNUCase(KezMethod* pic, Oop caseMethod, std::uint32_t tag, bool isMNUCase);
// A one-case PIC whose case is not understood; 0 when the selector or method is young or the zone is
// full (which asks for a compaction).
Address kezMNUPICSelectormethodOperandnumArgs(Oop selector, Oop mnuMethod, std::uint32_t numArgs);
CompileResult kezOpenPICSelectornumArgs(Oop selector, std::uint32_t numArgs);
KezMethod* openPICWithSelector(Oop selector);

// Where a closed PIC's case jumps; the address after the jump's displacement for case index i.
Address closedPICCaseJumpEnd(const KezMethod* pic, std::uint32_t caseIndex);
Address closedPICCaseTarget(const KezMethod* pic, std::uint32_t caseIndex);
Oop closedPICCaseOperand(const KezMethod* pic, std::uint32_t caseIndex);
// The tag a case after case 0 compares with.
std::uint32_t closedPICCaseTag(const KezMethod* pic, std::uint32_t caseIndex);

// The miss handlers, run on the native stack from the routines of the run time.
extern "C" void ceSICMiss(Oop receiver);
extern "C" void ceCPICMissreceiver(Address pic, Oop receiver);
// Relinks the site on top of the Smalltalk stack to the selector's open PIC and enters it; answers
// only when it cannot.
void patchToOpenPICFornumArgsreceiver(Oop selector, std::uint32_t numArgs, Oop receiver);

}  // namespace jexlet
