/*
 * Gives an object a fixed address, either by setting its pinned bit where it lies in old space or
 * by filling a pinned old copy and turning the original into a forwarder to it. The copying path
 * forwards last, so a failed allocation leaves the original untouched. Both paths see to it that
 * the segment receiving a pinned object has containsPinned set, since later placement decisions
 * read that flag.
 */
#include "vm/memory/pinning.h"

#include <cstring>

#include "vm/memory/allocation.h"
#include "vm/memory/become.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/free_space.h"
#include "vm/memory/pointer_slots.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/segments.h"
#include "vm/memory/special_objects.h"

namespace jexlet {

namespace {

bool inPinnedSegment(Oop chunk) {
  const SegmentInfo* segment = segmentContainingObj(startOfObject(chunk));
  return segment != nullptr && segment->containsPinned != 0;
}

bool anySegmentHoldsPinned() {
  for (std::uint32_t i = 0; i < numSegments; ++i)
    if (segments[i].containsPinned != 0) return true;
  return false;
}

}  // namespace

// The first search accepts only chunks in segments that already hold pinned objects. If it fails,
// any chunk will do and its segment joins them. The body is left for the caller to fill.
Oop allocateSlotsForPinningInOldSpacebytesformatclassIndex(std::uint32_t numSlots, std::uint32_t bytes,
                                                           ObjectFormat format, ClassIndex index) {
  Address start = allocateOldSpaceChunkOfBytesSuchThat(bytes, inPinnedSegment);
  if (start == 0) {
    start = allocateOldSpaceChunkOfBytes(bytes);
    if (start == 0) return noObject;
    segmentContainingObj(start)->containsPinned = 1;
  }
  const Oop object = writeHeaderAt(start, numSlots, format, index);
  headerOf(object).classWord |= pinnedBit;
  return object;
}

Oop allocatePinnedSlots(std::uint32_t numSlots) {
  const std::uint64_t bytes = bytesForSlots(numSlots);
  if (bytes >= tooManyObjectBytes) return noObject;
  const Oop object = allocateSlotsForPinningInOldSpacebytesformatclassIndex(
      numSlots, static_cast<std::uint32_t>(bytes), ObjectFormat::Longs, ClassIndex::HiddenWords);
  // The padding is cleared too: 3 slots take 4 words, so 16 bytes are zeroed.
  if (object != noObject)
    std::memset(firstFixedField(object), 0, addressAfter(object) - bits(object) - baseHeaderSize);
  return object;
}

Oop cloneInOldSpaceForPinning(Oop object) {
  const std::uint32_t numSlots = numSlotsOf(object);
  const Oop copy = allocateSlotsForPinningInOldSpacebytesformatclassIndex(
      numSlots, static_cast<std::uint32_t>(bytesForSlots(numSlots)), formatOf(object), classIndexOf(object));
  if (copy != noObject) copyForPinningInto(object, copy);
  return copy;
}

void copyForPinningInto(Oop object, Oop copy) {
  ObjectHeader& header = headerOf(copy);
  // The mask leaves out the remembered bit: the copy is not in the remembered set yet, and with
  // the bit set remember would return without adding it.
  const std::uint32_t classAndFormat = classIndexMask | formatMask << formatShift;
  // The copy takes over the identity: its hash (a class's index) and its immutability.
  header.classWord = (headerOf(object).classWord & (classAndFormat | immutableBit)) | pinnedBit;
  setHashBitsOfto(copy, rawHashBitsOf(object));
  const std::uint32_t bodyWords = (addressAfter(object) - bits(object) - baseHeaderSize) / wordSize;
  Oop* from = firstFixedField(object);
  Oop* to = firstFixedField(copy);
  if (formatOf(object) <= ObjectFormat::Ephemeron) {
    const std::uint32_t pointers = numPointerSlotsOf(object);
    bool refersToYoung = false;
    for (std::uint32_t i = 0; i < pointers; ++i) {
      to[i] = followMaybeForwarded(from[i]);
      refersToYoung |= isYoung(to[i]);
    }
    // Slots above a context's stack pointer may hold garbage, so they and the padding become nil.
    for (std::uint32_t i = pointers; i < bodyWords; ++i) to[i] = nilObject();
    if (refersToYoung) remember(copy);
    return;
  }
  std::memcpy(to, from, bodyWords * wordSize);
  if (isCompiledMethod(object)) {
    // Slot 0 may point to the original's machine code; the copy gets the real header word instead.
    if (!isIntegerObject(from[0])) to[0] = headerWordOfMethod(object);
    if (isYoungObject(object) || isRemembered(object)) remember(copy);
  }
}

Oop pinObject(Oop object) {
  if (isPinned(object)) {
    if (SegmentInfo* segment = segmentContainingObj(bits(object))) segment->containsPinned = 1;
    return object;
  }
  if (!isYoungObject(object)) {
    SegmentInfo* segment = segmentContainingObj(bits(object));
    // An old object in a segment without pinned objects is pinned in place only if no other
    // segment has any; otherwise it is copied.
    if (segment->containsPinned != 0 || !anySegmentHoldsPinned()) {
      segment->containsPinned = 1;
      headerOf(object).classWord |= pinnedBit;
      return object;
    }
  }
  const Oop copy = cloneInOldSpaceForPinning(object);
  if (copy == noObject) return noObject;
  // The effects are taken before forwardto replaces the object's header.
  const std::uint32_t effects = becomeEffectFlagsFor(object);
  forwardto(object, copy);
  followForwardersAfterBecome(effects);
  return copy;
}

}  // namespace jexlet
