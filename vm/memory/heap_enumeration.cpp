#include "vm/memory/heap_enumeration.h"

#include <vector>

#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_walk.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/spaces.h"

namespace jexlet {

namespace {

constexpr std::uint32_t lastHiddenClassIndex = bits(ClassIndex::ItsOwnClass);

// Old space, then past space, then eden; the image sees no object of a hidden class.
template <class Visit>
void enumerationOrderDo(Visit visit) {
  const auto visitVisible = [&](Oop object) {
    if (bits(classIndexOf(object)) > lastHiddenClassIndex) visit(object);
  };
  oldSpaceEntitiesDo(visitVisible);
  newSpaceEntitiesDo(visitVisible);
}

// The largest free chunk, taken out of the tree, as a buffer of slots.
class Buffer {
 public:
  Buffer() : chunk{allocateLargestFreeChunk()} {
    if (chunk != noObject) {
      start = startOfObject(chunk);
      bytes = bytesInObject(chunk);
      capacity = (addressAfter(chunk) - bits(chunk) - baseHeaderSize) / wordSize;
    }
  }

  void add(Oop object) {
    if (count < capacity) firstFixedField(chunk)[count] = object;
    ++count;
  }
  bool fits() const {
    if (chunk == noObject || count > capacity) return false;
    const std::uint32_t rest = bytes - arrayBytes();
    return rest == 0 || rest >= minObjectBytes;
  }
  std::uint32_t size() const { return count; }
  Oop slot(std::uint32_t i) const { return firstFixedField(chunk)[i]; }

  // Back into free space as it was; the total never counted it out.
  void giveBack() {
    if (chunk != noObject) freeChunkWithBytesat(bytes, start);
  }

  // The chunk becomes an Array of the objects found; the rest goes back as a chunk.
  Oop intoArray() {
    const std::uint32_t used = arrayBytes();
    if (bytes > used) freeChunkWithBytesat(bytes - used, start + used);
    totalFreeOldSpace -= used;
    ObjectHeader& header = headerOf(chunk);
    if (hasOverflowHeader(chunk)) {
      *pointerAt<std::uint32_t>(start) = count;
      header = headerForSlotsformatclassIndex(numSlotsMask, ObjectFormat::Array, ClassIndex::Array);
    } else {
      header = headerForSlotsformatclassIndex(count, ObjectFormat::Array, ClassIndex::Array);
    }
    for (std::uint32_t i = count; i < bodyBytesForSlots(count) / wordSize; ++i)
      firstFixedField(chunk)[i] = nilObject();
    remember(chunk);
    return chunk;
  }

 private:
  Oop chunk;
  Address start = 0;
  std::uint32_t bytes = 0;
  std::uint32_t capacity = 0;
  std::uint32_t count = 0;

  // The chunk keeps its header form: the overflow one takes two words more.
  std::uint32_t arrayBytes() const {
    return bodyBytesForSlots(count) + (hasOverflowHeader(chunk) ? 2 * baseHeaderSize : baseHeaderSize);
  }
};

}  // namespace

Oop allObjects() {
  Buffer buffer;
  enumerationOrderDo([&](Oop object) { buffer.add(object); });
  if (!buffer.fits()) {
    buffer.giveBack();
    return integerObjectOf(static_cast<std::int32_t>(buffer.size()));
  }
  return buffer.intoArray();
}

Oop allInstancesOf(Oop aClass) {
  const std::uint32_t hash = rawHashBitsOf(aClass);
  if (hash == 0) return allocateSlotsformatclassIndex(0, ObjectFormat::Array, ClassIndex::Array);
  // A class entered twice (after a become, say) has instances under each index.
  std::vector<std::uint32_t> duplicates;
  for (std::uint32_t page = 0; page < numClassTablePages; ++page) {
    const Oop entries = classTablePageAt(page);
    if (entries == nilObject()) continue;
    for (std::uint32_t i = 0; i < classTablePageSize; ++i) {
      const std::uint32_t index = page << classTableMajorIndexShift | i;
      if (index > lastHiddenClassIndex && index != hash && fetchPointerofObject(i, entries) == aClass)
        duplicates.push_back(index);
    }
  }
  Buffer buffer;
  enumerationOrderDo([&](Oop object) {
    const std::uint32_t index = bits(classIndexOf(object));
    if (index == hash) return buffer.add(object);
    for (const std::uint32_t duplicate : duplicates)
      if (index == duplicate) {
        ObjectHeader& header = headerOf(object);
        header.classWord = (header.classWord & ~classIndexMask) | hash;
        return buffer.add(object);
      }
  });
  for (const std::uint32_t duplicate : duplicates) {
    if (duplicate < classTablePageSize) continue;  // page 0 holds what the VM knows by index
    classAtIndexput(duplicate, nilObject());
    if (duplicate < classTableIndex) classTableIndex = duplicate;
  }
  if (!buffer.fits()) {
    buffer.giveBack();
    return integerObjectOf(static_cast<std::int32_t>(buffer.size()));
  }
  // An answer short enough for the plain header is copied into an Array of its own, and the buffer
  // goes back whole.
  if (buffer.size() >= numSlotsMask) return buffer.intoArray();
  const Oop result = allocateSlotsformatclassIndex(buffer.size(), ObjectFormat::Array, ClassIndex::Array);
  if (result == noObject) {
    buffer.giveBack();
    return integerObjectOf(static_cast<std::int32_t>(buffer.size()));
  }
  for (std::uint32_t i = 0; i < buffer.size(); ++i) storePointerofObjectwithValue(i, result, buffer.slot(i));
  buffer.giveBack();
  return result;
}

}  // namespace jexlet
