#include "vm/memory/image_segments.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vm/debug/heap_checkers.h"
#include "vm/memory/allocation.h"
#include "vm/memory/become.h"
#include "vm/memory/class_table.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/free_space.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/heap_walk.h"
#include "vm/memory/pinning.h"
#include "vm/memory/pointer_slots.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/spaces.h"

namespace jexlet {

namespace {

using enum PrimitiveFailureCode;

constexpr std::uint32_t outClassBase = 0x200000;
constexpr std::uint32_t outPointerBase = 0x80000000;
constexpr std::uint32_t classBit = 1u << 29;
constexpr std::uint32_t offsetLimit = 16u << 20;
constexpr std::uint32_t lastHiddenClassIndex = bits(ClassIndex::ItsOwnClass);
constexpr std::uint32_t versionSlots = 2;
// The version word: the format number in the low half, the writer's byte order in the top byte.
constexpr std::uint32_t formatVersionMask = 0xFFFF;
constexpr std::uint32_t byteOrderMask = 0xFF000000;
constexpr std::uint32_t byteOrderShift = 16;

bool isClassInTable(Oop object) {
  const std::uint32_t hash = rawHashBitsOf(object);
  return hash != 0 && classAtIndex(hash) == object;
}

void setMark(Oop object, bool value) {
  ObjectHeader& header = headerOf(object);
  header.sizeWord = value ? header.sizeWord | markedBit : header.sizeWord & ~markedBit;
}

// Bridges stay marked.
void clearAllMarks() {
  newSpaceEntitiesDo([](Oop object) { setMark(object, false); });
  oldSpaceEntitiesDo([](Oop object) {
    if (classIndexOf(object) != ClassIndex::SegmentBridge) setMark(object, false);
  });
}

// A context's slots above its stack pointer may never have been written: they are copied as nil, and
// every slot of a context is encoded.
std::uint32_t encodedSlotsOf(Oop object) {
  return isContext(object) ? numSlotsOf(object) : numPointerSlotsOf(object);
}

// The objects only the roots reach: the roots Array first, the roots, and what they reach unmarked.
std::vector<Oop> collectSegmentObjects(Oop roots) {
  std::vector<Oop> objects{roots};
  std::unordered_set<std::uint32_t> collected{bits(roots)};
  std::vector<Oop> pending;
  auto add = [&](Oop object) {
    if (isImmediate(object) || isMarked(object) || bits(classIndexOf(object)) <= lastHiddenClassIndex) return;
    if (!collected.insert(bits(object)).second) return;
    objects.push_back(object);
    pending.push_back(object);
  };
  for (std::uint32_t i = 0; i < numSlotsOf(roots); ++i) {
    const Oop root = fetchPointerofObject(i, roots);
    if (isNonImmediate(root)) setMark(root, false), add(root), setMark(root, true);
  }
  while (!pending.empty()) {
    const Oop object = pending.back();
    pending.pop_back();
    if (bits(classIndexOf(object)) > lastHiddenClassIndex)
      add(followMaybeForwarded(fetchClassOfNonImm(object)));
    if (const std::uint32_t live = liveFrameSlotCountOfContext(object); live != 0) {
      for (std::uint32_t i = 0; i < live; ++i) add(followMaybeForwarded(liveFrameSlotOfContext(object, i)));
      continue;
    }
    Oop* slots = firstFixedField(object);
    for (std::uint32_t i = firstTracedSlotOf(object), n = numPointerSlotsOf(object); i < n; ++i) {
      if (isNonImmediate(slots[i]) && isOopForwarded(slots[i]))
        fixFollowedFieldofObjectwithInitialValue(i, object, slots[i]);
      add(slots[i]);
    }
  }
  return objects;
}

}  // namespace

std::uint32_t imageSegmentVersion() {
  const Oop selector = splObj(SpecialObject::SelectorDoesNotUnderstand);
  const std::uint32_t firstWord = isNonImmediate(selector) ? firstFixedField<std::uint32_t>(selector)[0] : 0;
  return imageFormatVersion | (firstWord & byteOrderMask);
}

PrimitiveFailureCode storeImageSegment(Oop roots, Oop segment, Oop outPointers) {
  if (!isArray(roots) || !isArray(outPointers) || isImmediate(segment) ||
      formatOf(segment) != ObjectFormat::Longs)
    return Generic;
  runLeakCheckerFor(LeakCheck::imageSegments);
  for (std::uint32_t i = 0; i < numSlotsOf(roots); ++i) followFieldofObject(i, roots);
  // The roots and their Array are marked first, so that marking from the image's roots stops at them.
  setMark(roots, true);
  for (std::uint32_t i = 0; i < numSlotsOf(roots); ++i)
    if (const Oop root = fetchPointerofObject(i, roots); isNonImmediate(root)) setMark(root, true);
  markObjectsOnly();
  std::vector<Oop> objects = collectSegmentObjects(roots);
  clearAllMarks();
  std::stable_partition(objects.begin() + 1, objects.end(), isClassInTable);

  // Copy.
  std::uint32_t* words = firstFixedField<std::uint32_t>(segment);
  const std::uint32_t slots = numSlotsOf(segment);
  if (slots < versionSlots + 2) return WroteBeyondObject;
  const Address base = addressOf(&words[versionSlots]);
  const std::uint64_t end = addressOf(&words[0]) + std::uint64_t{slots} * wordSize;
  std::unordered_map<std::uint32_t, std::uint32_t> offsets;
  Address at = base;
  for (const Oop object : objects) {
    const Address start = startOfObject(object);
    const std::uint32_t bytes = addressAfter(object) - start;
    if (at + std::uint64_t{bytes} >= end) return WroteBeyondObject;
    const std::uint32_t offset = at - base + (bits(object) - start);
    if (offset >= offsetLimit) return LimitExceeded;
    std::memcpy(pointerAt<void>(at), pointerAt<void>(start), bytes);
    const Oop copy{base + offset};
    ObjectHeader& header = headerOf(copy);
    header.classWord &= ~(rememberedBit | classBit);
    header.sizeWord &= ~markedBit;
    if (isClassInTable(object)) {
      header.classWord |= classBit;
      header.sizeWord &= ~identityHashHalfWordMask;
    }
    if (isContext(object)) {
      // A context married to a live frame is written as the frame shows it.
      const std::uint32_t live = liveFrameSlotCountOfContext(object);
      for (std::uint32_t i = 0; i < live; ++i)
        storePointerUncheckedofObjectwithValue(i, copy,
                                               followMaybeForwarded(liveFrameSlotOfContext(object, i)));
      for (std::uint32_t i = live != 0 ? live : contextStackPointerSlots(object); i < numSlotsOf(copy); ++i)
        storePointerUncheckedofObjectwithValue(i, copy, nilObject());
      if (numSlotsOf(copy) > ContextSlot::pc)
        storePointerUncheckedofObjectwithValue(ContextSlot::pc, copy, bytecodePCOfContext(object));
    }
    if (isCompiledMethod(object)) storePointerUncheckedofObjectwithValue(0, copy, headerWordOfMethod(object));
    offsets.emplace(bits(object), offset);
    at += bytes;
  }
  const std::uint32_t used = (at - base) / wordSize + versionSlots;
  // The segment is shortened to its words; that must leave no 8-byte gap behind it.
  if (bodyBytesForSlots(slots) - bodyBytesForSlots(used) == allocationUnit || end - at < 12)
    return WroteBeyondObject;

  // Encode, filling the out-pointers as they are met.
  const std::uint32_t outCapacity = numSlotsOf(outPointers);
  for (std::uint32_t i = 0; i < outCapacity; ++i)
    storePointerUncheckedofObjectwithValue(i, outPointers, nilObject());
  std::unordered_map<std::uint32_t, std::uint32_t> outIndex;
  bool full = false;
  auto outPointerFor = [&](Oop object) -> std::uint32_t {
    const auto [found, added] = outIndex.emplace(bits(object), static_cast<std::uint32_t>(outIndex.size()));
    if (added) {
      if (found->second >= outCapacity) {
        full = true;
        return 0;
      }
      storePointerofObjectwithValue(found->second, outPointers, object);
    }
    return found->second;
  };
  for (const Oop object : objects) {
    const Oop copy{base + offsets[bits(object)]};
    ObjectHeader& header = headerOf(copy);
    const Oop aClass = followMaybeForwarded(fetchClassOfNonImm(object));
    const auto inSegment = offsets.find(bits(aClass));
    const std::uint32_t index = inSegment != offsets.end() ? inSegment->second / allocationUnit
                                                           : outClassBase + outPointerFor(aClass);
    header.classWord = (header.classWord & ~classIndexMask) | index;
    Oop* fields = firstFixedField(copy);
    for (std::uint32_t i = firstTracedSlotOf(object), n = encodedSlotsOf(object); i < n; ++i) {
      const Oop value = fields[i];
      if (isImmediate(value)) continue;
      const auto inside = offsets.find(bits(value));
      fields[i] = Oop{inside != offsets.end() ? inside->second : outPointerBase + 4 * outPointerFor(value)};
    }
    if (full) return BadIndex;
  }
  words[0] = words[1] = imageSegmentVersion();
  shortentoIndexableSize(segment, used);
  if (outIndex.size() < outCapacity)
    shortentoIndexableSize(outPointers, static_cast<std::uint32_t>(outIndex.size()));
  runLeakCheckerFor(LeakCheck::imageSegments);
  return None;
}

Oop loadImageSegment(Oop segment, Oop outPointers, PrimitiveFailureCode& code) {
  code = None;
  auto refuse = [&](PrimitiveFailureCode why) {
    code = why;
    return noObject;
  };
  if (!isArray(outPointers) || isImmediate(segment) || formatOf(segment) != ObjectFormat::Longs)
    return refuse(Generic);
  const std::uint32_t slots = numSlotsOf(segment);
  if (slots < versionSlots) return refuse(BadArgument);
  std::uint32_t* words = firstFixedField<std::uint32_t>(segment);
  if ((words[0] & formatVersionMask) != imageFormatVersion ||
      (words[0] >> byteOrderShift) != (imageSegmentVersion() >> byteOrderShift))
    return refuse(BadArgument);
  if (slots == versionSlots) return refuse(UnsuitableObject);
  runLeakCheckerFor(LeakCheck::imageSegments);
  const Address base = addressOf(&words[versionSlots]);
  const Address end = base + (slots - versionSlots) * wordSize;
  const std::uint32_t outCount = numSlotsOf(outPointers);

  // Find the objects; they must fill the segment exactly.
  std::vector<Oop> objects;
  for (Address p = base; p < end;) {
    if (std::uint64_t{p} + 2 * baseHeaderSize > end) return refuse(UnsuitableObject);
    const Oop object = objectStartingAt(p);
    const std::uint64_t after =
        std::uint64_t{bits(object)} + baseHeaderSize + bodyBytesForSlots(numSlotsOf(object));
    const std::uint32_t format = bits(formatOf(object));
    if (after > end || format == 6 || format == 7 || format == 8 || isMarked(object))
      return refuse(UnsuitableObject);
    objects.push_back(object);
    p = static_cast<Address>(after);
  }
  const auto isObjectAt = [&](Address address) {
    return std::binary_search(objects.begin(), objects.end(), Oop{address},
                              [](Oop a, Oop b) { return bits(a) < bits(b); });
  };
  if (formatOf(objects[0]) != ObjectFormat::Array) return refuse(UnsuitableObject);
  std::size_t classCount = 0;
  while (1 + classCount < objects.size() && (headerOf(objects[1 + classCount]).classWord & classBit) != 0)
    ++classCount;

  // Check every reference before changing anything.
  for (std::size_t n = 0; n < objects.size(); ++n) {
    const Oop object = objects[n];
    const bool isClass = n >= 1 && n <= classCount;
    if (!isClass && (headerOf(object).classWord & classBit) != 0) return refuse(UnsuitableObject);
    if (isClass && rawHashBitsOf(object) != 0) return refuse(UnsuitableObject);
    const std::uint32_t index = bits(classIndexOf(object));
    if ((index & outClassBase) != 0) {
      if (index - outClassBase >= outCount) return refuse(BadIndex);
      const Oop aClass = followMaybeForwarded(fetchPointerofObject(index - outClassBase, outPointers));
      if (isImmediate(aClass) || rawHashBitsOf(aClass) <= lastHiddenClassIndex || !isClassInTable(aClass))
        return refuse(UnsuitableObject);
    } else {
      const std::uint64_t offset = std::uint64_t{index} * allocationUnit;
      if (base + offset >= end) return refuse(BadIndex);
      const Oop aClass{static_cast<Address>(base + offset)};
      if (!isObjectAt(bits(aClass)) || (headerOf(aClass).classWord & classBit) == 0)
        return refuse(UnsuitableObject);
    }
    if (isCompiledMethod(object) && (!isIntegerObject(fetchPointerofObject(0, object)) ||
                                     literalCountOfMethod(object) + 1 > numSlotsOf(object)))
      return refuse(UnsuitableObject);
    const std::uint32_t outClass = index - outClassBase;
    const bool isContextCopy =
        (index & outClassBase) != 0 && outClass < outCount &&
        fetchPointerofObject(outClass, outPointers) == knownClassAtIndex(ClassIndex::MethodContext);
    if (isContextCopy) {
      const Oop sp = fetchPointerofObject(ContextSlot::stackPointer, object);
      if (isIntegerObject(sp) &&
          (integerValueOf(sp) < 0 ||
           static_cast<std::uint32_t>(integerValueOf(sp)) + ContextSlot::firstTemporary > numSlotsOf(object)))
        return refuse(UnsuitableObject);
    }
    const Oop* fields = firstFixedField(object);
    for (std::uint32_t i = firstTracedSlotOf(object), count = encodedSlotsOf(object); i < count; ++i) {
      const std::uint32_t value = bits(fields[i]);
      if ((value & tagMask) != 0) continue;
      if ((value & outPointerBase) != 0) {
        if ((value - outPointerBase) / 4 >= outCount) return refuse(BadIndex);
      } else if (std::uint64_t{base} + value >= end) {
        return refuse(BadIndex);
      } else if (value % allocationUnit != 0 || !isObjectAt(base + value)) {
        return refuse(UnsuitableObject);
      }
    }
  }

  // Pinned objects cannot stay in new space. Their pinned copies are made before anything changes.
  const bool old = !isYoungObject(segment);
  std::vector<std::pair<Oop, Oop>> pinnedCopies;
  auto freePinnedCopies = [&] {
    for (const auto& [object, copy] : pinnedCopies) freeObject(copy);
  };
  for (const Oop object : objects) {
    if (old || !isPinned(object)) continue;
    const std::uint32_t numSlots = numSlotsOf(object);
    const Oop copy = allocateSlotsForPinningInOldSpacebytesformatclassIndex(
        numSlots, static_cast<std::uint32_t>(bytesForSlots(numSlots)), ObjectFormat::Longs,
        ClassIndex::HiddenWords);
    if (copy == noObject) {
      freePinnedCopies();
      return refuse(NoObjectMemory);
    }
    pinnedCopies.emplace_back(object, copy);
  }

  // Enter the classes; a failure takes the ones entered back out.
  for (std::size_t n = 1; n <= classCount; ++n) {
    const Oop aClass = objects[n];
    headerOf(aClass).classWord &= ~classBit;
    const PrimitiveFailureCode entered = enterIntoClassTable(aClass);
    if (entered != None) {
      freePinnedCopies();
      for (std::size_t m = 1; m <= classCount; ++m) {
        const std::uint32_t hash = rawHashBitsOf(objects[m]);
        if (m < n) {
          classAtIndexput(hash, nilObject());
          if (hash < classTableIndex && hash >= classTablePageSize) classTableIndex = hash;
        }
        setHashBitsOfto(objects[m], 0);
        headerOf(objects[m]).classWord |= classBit;
      }
      return refuse(entered);
    }
  }

  // Relocate.
  for (const Oop object : objects) {
    ObjectHeader& header = headerOf(object);
    const std::uint32_t index = header.classWord & classIndexMask;
    const Oop aClass = (index & outClassBase) != 0
                           ? followMaybeForwarded(fetchPointerofObject(index - outClassBase, outPointers))
                           : Oop{base + index * allocationUnit};
    header.classWord = (header.classWord & ~classIndexMask) | rawHashBitsOf(aClass);
    Oop* fields = firstFixedField(object);
    bool refersToYoung = false;
    for (std::uint32_t i = firstTracedSlotOf(object), count = encodedSlotsOf(object); i < count; ++i) {
      const std::uint32_t value = bits(fields[i]);
      if ((value & tagMask) != 0) continue;
      fields[i] = (value & outPointerBase) != 0
                      ? followMaybeForwarded(fetchPointerofObject((value - outPointerBase) / 4, outPointers))
                      : Oop{base + value};
      refersToYoung |= isYoung(fields[i]);
    }
    if (old && refersToYoung) remember(object);
  }
  // The segment keeps its version words; its body is now the loaded objects.
  if (hasOverflowHeader(segment))
    *pointerAt<std::uint32_t>(bits(segment) - baseHeaderSize) = versionSlots;
  else
    headerOf(segment).sizeWord = (headerOf(segment).sizeWord & ~overflowMarker) | versionSlots
                                                                                      << numSlotsHalfShift;
  std::uint32_t effects = 0;
  for (const auto& [object, copy] : pinnedCopies) {
    copyForPinningInto(object, copy);
    effects |= becomeEffectFlagsFor(object);
    headerOf(object).classWord &= ~pinnedBit;
    forwardto(object, copy);
  }
  if (!pinnedCopies.empty()) followForwardersAfterBecome(effects);
  runLeakCheckerFor(LeakCheck::imageSegments);
  return followMaybeForwarded(objects[0]);
}

}  // namespace jexlet
