// Old space keeps its free chunks in 31 exact-size lists and one tree ordered by size. The links
// live inside the chunks, so they are saved with the image and their layout cannot change:
//
//   slot 0  the next chunk of the same size, 0 at the end      slot 3  tree: smaller sizes
//   slot 2  tree: the parent node, 0 at the root                slot 4  tree: equal or larger sizes
//
// List i holds chunks of 8i bytes; chunks of 256 bytes or more are tree nodes or hang from the node
// of their size. A chunk is an object of class index 0; above 1024 bytes it has the overflow form.
#pragma once

#include "vm/memory/object.h"
#include "vm/memory/well_known.h"

namespace jexlet {

inline Oop freeListsObj;  // 32 slots, format 10: word 0 the tree's root, word i list i
inline std::uint32_t freeListsMask;
inline std::uint64_t totalFreeOldSpace;

inline constexpr std::uint32_t numFreeListsTreeSize = 256;
// Larger chunks have the overflow form.
inline constexpr std::uint32_t largestPlainChunkBytes = 1024;

inline Address* freeLists() { return firstFixedField<Address>(freeListsObj); }
inline bool isFreeObject(Oop object) { return classIndexOf(object) == ClassIndex::FreeChunk; }
inline Address nextFreeChunk(Oop chunk) { return firstFixedField<Address>(chunk)[0]; }

// Writes a chunk header and answers the chunk; links nothing.
Oop initFreeChunkWithBytesat(std::uint32_t bytes, Address start);
// The same, and files the chunk; totalFreeOldSpace is the caller's.
Oop freeChunkWithBytesat(std::uint32_t bytes, Address start);
void addToFreeListbytes(Oop chunk, std::uint32_t bytes);

// The start of a chunk of exactly bytes (a multiple of 8, at least 16), or 0.
Address allocateOldSpaceChunkOfBytes(std::uint32_t bytes);
// The same from the chunks the filter accepts: the first accepted one of the exact list, then of the
// lists of multiples and of larger sizes, split; then the best fitting one in the tree. A chunk is
// unlinked wherever it stands in its list. 0 when none is accepted.
using ChunkFilter = bool (*)(Oop chunk);
Address allocateOldSpaceChunkOfBytesSuchThat(std::uint32_t bytes, ChunkFilter acceptable);
// The rightmost tree node, or noObject; allocateLargestFreeChunk also unlinks it.
Oop findLargestFreeChunk();
Oop allocateLargestFreeChunk();
// Unlinks a filed chunk and subtracts its bytes from totalFreeOldSpace.
void detachFreeObject(Oop chunk);
// Turns an old object into free space, merged with a free chunk that follows it.
void freeObject(Oop object);

// Empties every list, then files each free chunk of old space; recomputes the mask and the total.
void rebuildFreeLists();
// Recomputes the mask and the total from the lists as they are (after an image is read).
void recountFreeLists();

// Each filed chunk once, lists first, then the tree in order.
template <class Visit>
void forEachFiledChunk(Visit visit);

}  // namespace jexlet

#include "vm/memory/free_space_walk.h"
