// An image segment is a word array holding a self-contained copy of the objects that only a given
// Array of roots reaches, with references inside written as byte offsets from the start of slot 2
// and references to the rest of the image as indices into a separate out-pointer Array:
//
//   slots 0, 1   the version word twice: 6521 in bits 0-15, the writer's byte order in bits 24-31
//   slots 2...   the objects in memory layout: the roots Array, then the classes, then the others
//
//   class index  offset/8 of a class in the segment, or 0x200000 + k for out-pointer k
//   bit 29       set on classes, whose hash is 0
//   pointer      immediate as is; offset of an object in the segment; or 0x80000000 + 4k
//
// Every object starts below 16 MB. These encodings are a file format. Loading checks every word
// before it changes any, then turns the segment's body into objects in place.
#pragma once

#include "vm/memory/failure_code.h"
#include "vm/memory/object.h"

namespace jexlet {

inline constexpr std::uint32_t imageFormatVersion = 6521;
std::uint32_t imageSegmentVersion();

// None, or: Generic (an argument of the wrong kind), NoObjectMemory, LimitExceeded (an object beyond
// 16 MB), WroteBeyondObject (the segment is too small), BadIndex (too few out-pointer slots).
// Segment and out-pointer Array are shortened to what they hold.
PrimitiveFailureCode storeImageSegment(Oop roots, Oop segment, Oop outPointers);

// The loaded roots Array, or noObject with the code: Generic (wrong kind of argument), BadArgument
// (version or byte order), BadIndex (an offset or out-pointer index out of range), UnsuitableObject
// (a malformed object or class reference), NoObjectMemory or LimitExceeded (the class table).
Oop loadImageSegment(Oop segment, Oop outPointers, PrimitiveFailureCode& code);

}  // namespace jexlet
