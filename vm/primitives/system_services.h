// Services of the VM that modules call by name or through the proxy: the session number, C strings
// from Strings, and the BitBlt functions that live in a module of their own.
#pragma once

#include "vm/memory/oop.h"

namespace jexlet {

// Chosen from the clock on first use in a run, and never 0, so a handle stamped with it is refused
// after a restart.
inline std::int32_t globalSessionID = 0;
std::int32_t getThisSessionID();

// Nil and the empty String answer null. A String answers a NUL-terminated copy that the caller
// frees with free(). Anything else fails with BadArgument.
char* cStringOrNullFor(Oop oop);

// An image path of length bytes as a host path in buffer, NUL-terminated; paths need no conversion
// on this host, so the bytes are copied as they are. Aliases are never resolved. Answers 0.
std::int32_t ioFilenamefromStringofLengthresolveAliases(char* buffer, const char* name, std::int32_t length,
                                                        std::int32_t resolveAliases);

// Looked up in BitBltPlugin on every call. Without it they fail and answer 0.
std::int32_t loadBitBltFrom(Oop bitBlt);
std::int32_t copyBits();
std::int32_t copyBitsFromtoat(std::int32_t startX, std::int32_t stopX, std::int32_t y);

}  // namespace jexlet
