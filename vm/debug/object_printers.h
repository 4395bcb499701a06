// Objects printed for a person: one-line descriptions and full dumps. Every pointer is checked
// before it is followed, and a word that is no object prints where it lies instead.
#pragma once

#include <cstdint>

#include "vm/export.h"
#include "vm/memory/oop.h"

namespace jexlet {

// A class's name; a metaclass as its instance's name and " class", at most depth levels deep.
void printNameOfClasscount(Oop aClass, std::int32_t depth);
// The length of the name printed for aClass, its instance's for a metaclass; 0 when it has none.
std::uint32_t lengthOfNameOfClass(Oop aClass);
// Up to 128 characters of a byte object; a carriage return ends it with "<CR>".
void printStringOf(Oop oop);
// One line's description without the new line.
void printOopShort(Oop oop);
// The value of a boxed Float, else 0.
double dbgFloatValueOf(Oop oop);

// An activation as "Receiver(DefiningClass)>selector", "[] in " first for a block. A not-understood
// activation adds the selector of the Message in its first temporary.
void printActivationNameForreceiverisBlockfirstTemporary(Oop aMethod, Oop receiver, bool isBlock,
                                                         Oop firstTemporary);
// A send as "StartClass(DefiningClass)>selector", the defining class found by looking the selector up.
void printActivationNameForSelectorstartClass(Oop selector, Oop startClass);

// Inverts words first to last of the Display's bits and shows its top line: feedback that a debugging
// walk ran. It leaves the failure code as it found it.
void reverseDisplayFromto(std::uint32_t first, std::uint32_t last);

// Heap searches: byte objects equal to, or beginning with, the text; compiled methods whose
// penultimate literal (or the method properties there) names the selector, by their class binding.
void findString(const char* text);
void findStringBeginningWith(const char* text);
void printLikelyImplementorsOfSelector(Oop selector);
// One line per selector: the selector, " => ", the method, then both addresses.
void printMethodDictionary(Oop dictionary);
void printMethodDictionaryOf(Oop aClass);

}  // namespace jexlet

JX_EXPORT void printOop(std::uint32_t oop);
// Every valid method-cache entry, or those whose selector, class tag, method or function is thing.
JX_EXPORT void printMethodCacheFor(std::uint32_t thing);
JX_EXPORT void printMethodCache();
JX_EXPORT void longPrintOop(std::uint32_t oop);
