// What the bytecode loop and the send sequence need of the primitives layer. The primitives library
// defines all of it; the interpreter includes nothing else of that layer, so the two stay apart.
#pragma once

#include "vm/interpreter/primitive_state.h"

namespace jexlet {

// The numbered table has entries 0 to 576. Entries 256 to 519 hold their own index instead of a
// function (the quick primitives); empty entries hold null.
inline constexpr std::uint32_t lastTablePrimitiveIndex = 575;
PrimitiveFunction primitiveTableEntry(std::uint32_t index);
// -1 when a failure of that primitive is never retried.
std::int32_t accessorDepthForPrimitiveIndex(std::uint32_t index);
// The depth to follow forwarders to before retrying function, run as the primitive of method: a
// method's bound named primitive takes the depth recorded in its literal, every other function
// the depth of its numbered primitive.
std::int32_t accessorDepthForPrimitiveMethod(Oop method, PrimitiveFunction function);
// The function compiled code calls for a method's primitive, or null when none can be called: a
// bound named primitive's own function, and for an unbound one the generic binding primitive, whose
// call the compiler records so that binding can later patch it.
PrimitiveFunction functionPointerForCompiledMethodprimitiveIndex(Oop method, std::uint32_t index);

// Called directly by the special-selector bytecodes and recognised in cache entries.
void primitiveAt();
void primitiveAtPut();
void primitiveStringAt();
void primitiveStringAtPut();
void primitiveClosureValue();

// Floored remainder and quotient of two SmallIntegers; set code 1 and answer 1 when the operands
// are not SmallIntegers, the divisor is 0 or the quotient does not fit.
std::int32_t doPrimitiveModby(Oop dividend, Oop divisor);
std::int32_t doPrimitiveDivby(Oop dividend, Oop divisor);

// Native words as positive integers, large ones boxed, and back: the value of a SmallInteger or a
// four-byte LargePositiveInteger, else code 1.
Oop positive32BitIntegerFor(std::uint32_t value);
std::uint32_t positive32BitValueOf(Oop oop);

// Forgets the function bound to a method that calls a named primitive.
void flushExternalPrimitiveOf(Oop method);

// Signals the image's collection semaphore, if it named one; for the end of every collection.
void signalGCSemaphore();

// The semaphores that other threads asked to signal, drained at the event check.
bool doSignalExternalSemaphores();  // true when a process switch happened
std::int32_t ioGetMaxExtSemTableSize();

// A function that a module exports by name, or null.
void* ioLoadFunctionFrom(const char* functionName, const char* moduleName);

}  // namespace jexlet
