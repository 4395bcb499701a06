/*
 * Keeps the free chunks of old space findable by size, hands them out and takes them back. A chunk
 * below numFreeListsTreeSize bytes sits on a singly linked list of its exact size. A larger one
 * belongs to a binary tree rooted at entry 0 of the same array, with one node per size and further
 * chunks of that size hanging from the node's slot 0. Allocation tries the exact list, then larger
 * lists, then the tree, and files again what it splits off. Filing a chunk sets its freeListsMask
 * bit but leaves totalFreeOldSpace alone, so that count is adjusted around the filing.
 */
#include "vm/memory/free_space.h"

#include <utility>

#include "vm/memory/remembered_set.h"
#include "vm/memory/segments.h"
#include "vm/memory/spaces.h"

namespace jexlet {

namespace {

using namespace free_tree;

inline constexpr std::uint32_t numLists = 32;

// A set bit is only a hint: popList and detachFreeObject can empty a list and leave its bit set,
// and allocation clears the bit when it finds nothing there.
bool maskHas(std::uint32_t i) { return (freeListsMask & (1u << i)) != 0; }
// While 2^i is not above the mask some list from i up may hold chunks.
bool maskReaches(std::uint32_t i) { return i < numLists && (1u << i) <= freeListsMask; }

// Lists and tree link chunks by oop, which for a chunk with an overflow header lies one header
// past its first byte. Addresses to hand out or split at are therefore converted here.
Address startOfChunk(Oop chunk) { return startOfObject(chunk); }

// Files the tail beyond the first bytes. The chunk must be unlinked already, and its own header
// keeps the old size. The tail was counted as free before and still is, so callers subtract only
// what they hand out.
void splitChunk(Oop chunk, std::uint32_t chunkBytes, std::uint32_t bytes) {
  if (chunkBytes > bytes) freeChunkWithBytesat(chunkBytes - bytes, startOfChunk(chunk) + bytes);
}

Address popList(std::uint32_t i) {
  const Address head = freeLists()[i];
  if (head != 0) freeLists()[i] = nextFreeChunk(Oop{head});
  return head;
}

// A parent of 0 marks the root, whose incoming link is freeLists()[0]. The replacement may be 0,
// which simply cuts the node off.
void setParentLink(Address node, Address replacement) {
  const Address parentNode = slotsOf(node)[parent];
  if (parentNode == 0)
    freeLists()[0] = replacement;
  else if (slotsOf(parentNode)[smaller] == node)
    slotsOf(parentNode)[smaller] = replacement;
  else
    slotsOf(parentNode)[larger] = replacement;
  if (replacement != 0) slotsOf(replacement)[parent] = parentNode;
}

// Comparing only the subtree's root is enough, because all its sizes fall into the same gap
// between the sizes already in the tree. Its sole use is to rehang the larger side of a removed
// node.
void addFreeSubTree(Address subtree) {
  const std::uint32_t bytes = bytesInObject(Oop{subtree});
  Address node = freeLists()[0];
  if (node == 0) {
    freeLists()[0] = subtree;
    slotsOf(subtree)[parent] = 0;
    return;
  }
  for (;;) {
    const std::uint32_t side = bytes < bytesInObject(Oop{node}) ? smaller : larger;
    if (slotsOf(node)[side] == 0) {
      slotsOf(node)[side] = subtree;
      slotsOf(subtree)[parent] = node;
      return;
    }
    node = slotsOf(node)[side];
  }
}

// The node must have no same-size chunks on slot 0, or they would be lost with it. With children
// of 304 and 600 bytes under a node of 400, the 304 subtree takes the node's place and the 600
// subtree is hung at the larger end below it.
void unlinkSolitaryFreeTreeNode(Address node) {
  const Address smallerTree = slotsOf(node)[smaller];
  const Address largerTree = slotsOf(node)[larger];
  if (smallerTree != 0) {
    setParentLink(node, smallerTree);
    if (largerTree != 0) addFreeSubTree(largerTree);
  } else {
    setParentLink(node, largerTree);
  }
}

// Puts chunk, of the node's size, in the node's place.
void inFreeTreeReplacewith(Address node, Address chunk) {
  // Slot 0 is left alone on both sides: the chunk was the head of the node's same-size list, so it
  // already links to the rest.
  Address* from = slotsOf(node);
  Address* to = slotsOf(chunk);
  setParentLink(node, chunk);
  to[smaller] = from[smaller];
  to[larger] = from[larger];
  if (to[smaller] != 0) slotsOf(to[smaller])[parent] = chunk;
  if (to[larger] != 0) slotsOf(to[larger])[parent] = chunk;
  from[parent] = from[smaller] = from[larger] = 0;
}

}  // namespace

// Writes only the header, wiping class index, mark and other flags, and files nothing. The answer
// is the oop, not always start: a plain 64-byte chunk records 14 slots and is named by its start,
// while one above largestPlainChunkBytes gets a second header, and its oop points at that.
Oop initFreeChunkWithBytesat(std::uint32_t bytes, Address start) {
  ObjectHeader* header = pointerAt<ObjectHeader>(start);
  if (bytes > largestPlainChunkBytes) {
    header[0] = {(bytes - 16) / wordSize, overflowMarker};
    header[1] = {0, overflowMarker};
    return Oop{start + baseHeaderSize};
  }
  header[0] = {0, ((bytes - baseHeaderSize) / wordSize) << numSlotsHalfShift};
  return Oop{start};
}

Oop freeChunkWithBytesat(std::uint32_t bytes, Address start) {
  const Oop chunk = initFreeChunkWithBytesat(bytes, start);
  addToFreeListbytes(chunk, bytes);
  return chunk;
}

// The bytes must equal the size in the chunk's header, since later tree searches read the size
// from there. The header is not changed, so a heap walk can file chunks as it passes them.
void addToFreeListbytes(Oop chunk, std::uint32_t bytes) {
  Address* slots = firstFixedField<Address>(chunk);
  if (bytes < numFreeListsTreeSize) {
    const std::uint32_t i = bytes / allocationUnit;
    slots[0] = freeLists()[i];
    freeLists()[i] = bits(chunk);
    freeListsMask |= 1u << i;
    return;
  }
  // The memory may still hold an old object's fields, so every link is cleared before the chunk
  // becomes a node. One that joins a same-size list keeps a parent of 0.
  slots[0] = slots[parent] = slots[smaller] = slots[larger] = 0;
  Address node = freeLists()[0];
  if (node == 0) {
    freeLists()[0] = bits(chunk);
    freeListsMask |= 1;
    return;
  }
  for (;;) {
    const std::uint32_t nodeBytes = bytesInObject(Oop{node});
    if (nodeBytes == bytes) {
      slots[0] = slotsOf(node)[0];
      slotsOf(node)[0] = bits(chunk);
      return;
    }
    const std::uint32_t side = bytes < nodeBytes ? smaller : larger;
    if (slotsOf(node)[side] == 0) {
      slotsOf(node)[side] = bits(chunk);
      slots[parent] = node;
      return;
    }
    node = slotsOf(node)[side];
  }
}

// Answers the first byte of the space, or 0 when nothing fits. The header there is still that of
// the free chunk, possibly with its larger size, so the caller has to write a new one.
Address allocateOldSpaceChunkOfBytes(std::uint32_t bytes) {
  const std::uint32_t i = bytes / allocationUnit;
  if (maskReaches(i)) {
    if (maskHas(i)) {
      if (const Address chunk = popList(i)) {
        totalFreeOldSpace -= bytes;
        return startOfChunk(Oop{chunk});
      }
      freeListsMask &= ~(1u << i);
    }
    auto tryList = [&](std::uint32_t j) -> Address {
      if (!maskHas(j)) return 0;
      const Address chunk = popList(j);
      if (chunk == 0) {
        freeListsMask &= ~(1u << j);
        return 0;
      }
      splitChunk(Oop{chunk}, j * allocationUnit, bytes);
      return startOfChunk(Oop{chunk});
    };
    // Multiples by doubling come first, then each larger size. For 24 bytes, i is 3: lists 6, 12
    // and 24 are tried, then 5, 6, 7 and so on. List 4 is skipped because the 8 bytes left over
    // could not form a chunk.
    for (std::uint32_t j = 2 * i; maskReaches(j); j *= 2)
      if (const Address start = tryList(j)) {
        totalFreeOldSpace -= bytes;
        return start;
      }
    for (std::uint32_t j = i + 2; maskReaches(j); ++j)
      if (const Address start = tryList(j)) {
        totalFreeOldSpace -= bytes;
        return start;
      }
  }
  Address best = 0;
  Address beyondUnsplittable = 0;
  for (Address node = freeLists()[0]; node != 0;) {
    const std::uint32_t nodeBytes = bytesInObject(Oop{node});
    if (nodeBytes == bytes) {
      // A chunk from the node's list is preferred, as taking it leaves the tree's shape alone.
      if (const Address chunk = slotsOf(node)[0]) {
        slotsOf(node)[0] = nextFreeChunk(Oop{chunk});
        totalFreeOldSpace -= bytes;
        return startOfChunk(Oop{chunk});
      }
      best = node;
      break;
    }
    if (nodeBytes > bytes) {
      // A node just 8 bytes larger cannot be split, but an exact fit may lie below it; failing
      // that, the smallest node above it will do.
      if (nodeBytes > bytes + allocationUnit)
        best = node;
      else
        beyondUnsplittable = slotsOf(node)[larger];
      node = slotsOf(node)[smaller];
    } else {
      node = slotsOf(node)[larger];
    }
  }
  // Reached without a splittable node on the path: the leftmost node beyond the unsplittable one
  // is the smallest there, and at least 16 bytes larger than the request.
  if (best == 0)
    for (Address node = beyondUnsplittable; node != 0; node = slotsOf(node)[smaller]) best = node;
  if (best == 0) return 0;
  const std::uint32_t bestBytes = bytesInObject(Oop{best});
  Address chunk = slotsOf(best)[0];
  if (chunk != 0)
    slotsOf(best)[0] = nextFreeChunk(Oop{chunk});
  else
    unlinkSolitaryFreeTreeNode(chunk = best);
  splitChunk(Oop{chunk}, bestBytes, bytes);
  totalFreeOldSpace -= bytes;
  return startOfChunk(Oop{chunk});
}

namespace {

// Takes chunk out of the tree, where it is a node or hangs from the node of its size.
void unlinkTreeChunk(Address node, Address chunk) {
  if (chunk != node) {
    for (Address* link = &slotsOf(node)[0]; *link != 0; link = &slotsOf(*link)[0])
      if (*link == chunk) {
        *link = nextFreeChunk(Oop{chunk});
        return;
      }
    return;
  }
  // The next chunk of the same size inherits the node's place, so the tree needs no reshaping.
  if (const Address next = slotsOf(node)[0]) {
    inFreeTreeReplacewith(node, next);
    slotsOf(node)[0] = 0;
  } else {
    unlinkSolitaryFreeTreeNode(node);
  }
}

// Unlinks the first chunk of list i that the caller accepts.
Address takeAcceptableFromList(std::uint32_t i, ChunkFilter acceptable) {
  for (Address* link = &freeLists()[i]; *link != 0; link = &slotsOf(*link)[0])
    if (acceptable(Oop{*link})) {
      const Address chunk = *link;
      *link = nextFreeChunk(Oop{chunk});
      return chunk;
    }
  if (freeLists()[i] == 0) freeListsMask &= ~(1u << i);
  return 0;
}

// The first accepted chunk among the node's same-size list, then the node itself.
Address acceptableAtNode(Address node, ChunkFilter acceptable) {
  for (Address chunk = slotsOf(node)[0]; chunk != 0; chunk = nextFreeChunk(Oop{chunk}))
    if (acceptable(Oop{chunk})) return chunk;
  return acceptable(Oop{node}) ? node : 0;
}

// The first accepted chunk of a subtree in size order, and its node; every node there is large
// enough to be split. No recursion: the walk goes by the parent links and stops past the subtree's
// largest size.
std::pair<Address, Address> acceptableInSubtree(Address root, ChunkFilter acceptable) {
  if (root == 0) return {0, 0};
  Address largest = root;
  while (slotsOf(largest)[larger] != 0) largest = slotsOf(largest)[larger];
  const std::uint32_t largestBytes = bytesInObject(Oop{largest});
  for (Address node = leftmost(root); node != 0 && bytesInObject(Oop{node}) <= largestBytes;
       node = successor(node))
    if (const Address chunk = acceptableAtNode(node, acceptable)) return {node, chunk};
  return {0, 0};
}

// An accepted chunk of the exact size wins at once. A larger one is only remembered, as an exact
// fit may still lie below it. Unlike the public allocators, this answers the chunk's oop and
// leaves totalFreeOldSpace to the caller.
Address takeAcceptableFromTree(std::uint32_t bytes, ChunkFilter acceptable) {
  Address fallbackNode = 0, fallback = 0;
  Address beyondUnsplittable = 0;
  for (Address node = freeLists()[0]; node != 0;) {
    const std::uint32_t nodeBytes = bytesInObject(Oop{node});
    if (nodeBytes == bytes) {
      if (const Address chunk = acceptableAtNode(node, acceptable)) {
        unlinkTreeChunk(node, chunk);
        return chunk;
      }
      // Nothing of the exact size was accepted, so only larger nodes can still serve.
      node = slotsOf(node)[larger];
    } else if (nodeBytes > bytes) {
      // A node just 8 bytes larger cannot be split, but an exact fit may lie below it.
      if (nodeBytes == bytes + allocationUnit)
        beyondUnsplittable = slotsOf(node)[larger];
      else if (fallback == 0 && (fallback = acceptableAtNode(node, acceptable)) != 0)
        fallbackNode = node;
      node = slotsOf(node)[smaller];
    } else {
      node = slotsOf(node)[larger];
    }
  }
  // Every node above the unsplittable one is smaller than any fallback found before it.
  if (beyondUnsplittable != 0)
    if (const auto [node, chunk] = acceptableInSubtree(beyondUnsplittable, acceptable); chunk != 0) {
      fallbackNode = node;
      fallback = chunk;
    }
  if (fallback == 0) return 0;
  const std::uint32_t fallbackBytes = bytesInObject(Oop{fallback});
  unlinkTreeChunk(fallbackNode, fallback);
  splitChunk(Oop{fallback}, fallbackBytes, bytes);
  return fallback;
}

}  // namespace

// The filter sees the whole free chunk before any split, while the space handed out is its front
// part.
Address allocateOldSpaceChunkOfBytesSuchThat(std::uint32_t bytes, ChunkFilter acceptable) {
  const std::uint32_t i = bytes / allocationUnit;
  Address chunk = 0;
  if (maskReaches(i)) {
    if (maskHas(i)) chunk = takeAcceptableFromList(i, acceptable);
    auto trySplitting = [&](std::uint32_t j) {
      if (chunk != 0 || !maskHas(j)) return;
      if ((chunk = takeAcceptableFromList(j, acceptable)) != 0)
        splitChunk(Oop{chunk}, j * allocationUnit, bytes);
    };
    for (std::uint32_t j = 2 * i; maskReaches(j); j += i) trySplitting(j);
    for (std::uint32_t j = i + 2; maskReaches(j); ++j) trySplitting(j);
  }
  if (chunk == 0) chunk = takeAcceptableFromTree(bytes, acceptable);
  if (chunk == 0) return 0;
  totalFreeOldSpace -= bytes;
  return startOfChunk(Oop{chunk});
}

// Looks only in the tree, so it answers noObject when all free chunks are small. The chunk found
// stays filed.
Oop findLargestFreeChunk() {
  Address node = freeLists()[0];
  if (node == 0) return noObject;
  while (slotsOf(node)[larger] != 0) node = slotsOf(node)[larger];
  return Oop{node};
}

// Hands out the chunk whole and does not lower totalFreeOldSpace.
Oop allocateLargestFreeChunk() {
  const Oop node = findLargestFreeChunk();
  if (node == noObject) return noObject;
  if (const Address chunk = slotsOf(bits(node))[0]) {
    slotsOf(bits(node))[0] = nextFreeChunk(Oop{chunk});
    return Oop{chunk};
  }
  unlinkSolitaryFreeTreeNode(bits(node));
  return node;
}

// The chunk must be filed, because its size is subtracted before the search for it.
void detachFreeObject(Oop chunk) {
  const std::uint32_t bytes = bytesInObject(chunk);
  totalFreeOldSpace -= bytes;
  if (bytes < numFreeListsTreeSize) {
    const std::uint32_t i = bytes / allocationUnit;
    for (Address* link = &freeLists()[i]; *link != 0; link = &slotsOf(*link)[0])
      if (*link == bits(chunk)) {
        *link = nextFreeChunk(chunk);
        return;
      }
    return;
  }
  // The search goes by size because a chunk on a same-size list has a parent link of 0, just like
  // the root.
  Address node = freeLists()[0];
  while (node != 0 && bytesInObject(Oop{node}) != bytes)
    node = slotsOf(node)[bytes < bytesInObject(Oop{node}) ? smaller : larger];
  if (node == 0) return;
  if (node == bits(chunk)) {
    if (const Address next = slotsOf(node)[0]) {
      inFreeTreeReplacewith(node, next);
      slotsOf(node)[0] = 0;
    } else {
      unlinkSolitaryFreeTreeNode(node);
    }
    return;
  }
  for (Address* link = &slotsOf(node)[0]; *link != 0; link = &slotsOf(*link)[0])
    if (*link == bits(chunk)) {
      *link = nextFreeChunk(chunk);
      return;
    }
}

// Merges with a free chunk directly behind, but not with one in front. The object leaves the
// remembered set first, because the new header wipes its remembered bit.
void freeObject(Oop object) {
  if (isRemembered(object)) forgetRemembered(object);
  const Address start = startOfObject(object);
  std::uint32_t bytes = bytesInObject(object);
  if (start + bytes < endOfMemory) {
    const Oop next = objectStartingAt(start + bytes);
    if (isFreeObject(next)) {
      const std::uint32_t nextBytes = bytesInObject(next);
      // Without this, a list or the tree would still point into the middle of the merged chunk.
      // Detaching also subtracts the neighbour's size: freeing 32 bytes before a free 64 subtracts
      // 64, then adds 96.
      detachFreeObject(next);
      bytes += nextBytes;
    }
  }
  totalFreeOldSpace += bytes;
  freeChunkWithBytesat(bytes, start);
}

// Refiles from the heap itself, ignoring the old links. Neighbouring free chunks are not merged.
void rebuildFreeLists() {
  for (std::uint32_t i = 0; i < numFreeLists; ++i) freeLists()[i] = 0;
  freeListsMask = 0;
  totalFreeOldSpace = 0;
  for (Oop object = objectStartingAt(oldSpaceStart); bits(object) < endOfMemory;
       object = objectAfterlimit(object, endOfMemory))
    if (isFreeObject(object)) {
      const std::uint32_t bytes = bytesInObject(object);
      totalFreeOldSpace += bytes;
      addToFreeListbytes(object, bytes);
    }
}

// Trusts the links as they stand and derives only the mask and the total from them.
void recountFreeLists() {
  freeListsMask = freeLists()[0] != 0 ? 1 : 0;
  for (std::uint32_t i = 1; i < numFreeLists; ++i)
    if (freeLists()[i] != 0) freeListsMask |= 1u << i;
  totalFreeOldSpace = 0;
  forEachFiledChunk([](Oop chunk) { totalFreeOldSpace += bytesInObject(chunk); });
}

}  // namespace jexlet
