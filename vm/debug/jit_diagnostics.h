// Looking into the code zone, for a person at a debugger, the crash report and the image: where an
// address lies, what the zone holds, and whether every object reference in machine code is valid.
// The printers write through jxPrintf; they are plain named functions callable from a debugger.
#pragma once

#include <cstdint>

#include "vm/export.h"
#include "vm/jit/code_zone.h"

namespace jexlet {

// Which part of the zone the address lies in, or nullptr outside it.
const char* whereIsMaybeCodeThing(Address address);

// Pairs of name or object and address: "KezCode", every run-time routine, every live entry, then
// "KCFree" and "KCEnd". noObject when an allocation fails.
Oop kezCodeConstituents();

JX_EXPORT void printTrampolineTable();
// One line for an entry (or block header): where it lies, what it is, and its selector.
JX_EXPORT void printKezMethod(Address entry);
JX_EXPORT void printKezMethodFor(Address address);
JX_EXPORT void printKezMethods();
JX_EXPORT void printKezMethodsOfType(std::uint32_t kind);
JX_EXPORT void printKezMethodsWithMethod(std::uint32_t method);
JX_EXPORT void printKezMethodsWithPrimitive(std::uint32_t primitiveIndex);
JX_EXPORT void printKezMethodsWithSelector(std::uint32_t selector);
JX_EXPORT void printKezYoungReferrers();
JX_EXPORT void printOpenPICList();

// The compiled method whose compilation warns; answers its argument.
JX_EXPORT Oop setBreakMethod(Oop aMethod);
// Non-zero while the primitive trace log is written (trace flag 8).
JX_EXPORT std::uint32_t recordPrimTraceFunc();
JX_EXPORT void checkAssertsEnabledInKezit();

// The heap map of the leak checker must be current for these. A word is a valid object reference
// when the map marks it as an object's start; an immediate is a valid oop but no object reference.
JX_EXPORT bool checkValidObjectReference(std::uint32_t word);
JX_EXPORT bool checkValidOopReference(std::uint32_t word);
// Whether the 32-bit literal that ends at the address is 0, cannot be an object, or is a valid one.
JX_EXPORT bool checkMaybeObjRefAt(Address address);
// Checks one annotation of an entry's map: an object literal must be valid, and a send site's tag
// a class of the table (when linked to a method or closed PIC) or a valid selector. Prints what is
// wrong and answers true for a leak.
bool checkIfValidOopRefpckezMethod(std::uint32_t annotationType, Address pc, KezMethod* km);

// 0 when the entry's header looks right, else a code that says what is wrong with it.
std::uint32_t kezMethodDoesntLookKosher(const KezMethod* km);
// Every object reference in machine code is a valid object (by the leak checker's heap map, which
// must be current), every young referrer is listed once; prints each problem and answers false.
bool checkIntegrityOfObjectReferencesInCode(bool afterFullGC);
// Marks every method entry in the heap map, so that methods' header slots pointing at machine code
// count as valid references.
void addKezMethodsToHeapMap();

}  // namespace jexlet
