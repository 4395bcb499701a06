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

// The slots a segment encodes, judged by the format alone, since the class index of a copy is an
// offset or an out-pointer number: every slot of a pointer object (a context's above its stack
// pointer are written as nil) and the header and literals of a method.
std::uint32_t encodedSlotsOf(Oop object) {
  const ObjectFormat format = formatOf(object);
  if (format <= ObjectFormat::Ephemeron) return numSlotsOf(object);
  return format >= ObjectFormat::CompiledMethod ? numPointerSlotsOf(object) : 0;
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

// The roots Array, then the classes, then every other object that only the roots reach.
std::vector<Oop> objectsOnlyTheRootsReach(Oop roots) {
  for (std::uint32_t i = 0; i < numSlotsOf(roots); ++i) followFieldofObject(i, roots);
  // The roots and their Array are marked first, so that marking from the image's roots stops at them.
  setMark(roots, true);
  for (std::uint32_t i = 0; i < numSlotsOf(roots); ++i)
    if (const Oop root = fetchPointerofObject(i, roots); isNonImmediate(root)) setMark(root, true);
  markObjectsOnly();
  std::vector<Oop> objects = collectSegmentObjects(roots);
  clearAllMarks();
  std::stable_partition(objects.begin() + 1, objects.end(), isClassInTable);
  return objects;
}

// Where the copies go: offsets count from the start of slot 2.
struct SegmentLayout {
  std::uint32_t* words;
  std::uint32_t slots;
  Address base;
  std::uint64_t end;
  std::unordered_map<std::uint32_t, std::uint32_t> offsets;  // object -> offset of its copy
  Address at;

  explicit SegmentLayout(Oop segment)
      : words{firstFixedField<std::uint32_t>(segment)},
        slots{numSlotsOf(segment)},
        base{addressOf(&words[versionSlots])},
        end{addressOf(&words[0]) + std::uint64_t{slots} * wordSize},
        at{base} {}

  Oop copyOf(Oop object) { return Oop{base + offsets[bits(object)]}; }
  std::uint32_t wordsUsed() const { return (at - base) / wordSize + versionSlots; }
};

// The copy of an object is written as the image would read it.
void adjustCopy(Oop object, Oop copy) {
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
}

PrimitiveFailureCode copyObjects(const std::vector<Oop>& objects, SegmentLayout& layout) {
  if (layout.slots < versionSlots + 2) return WroteBeyondObject;
  for (const Oop object : objects) {
    const Address start = startOfObject(object);
    const std::uint32_t bytes = addressAfter(object) - start;
    if (layout.at + std::uint64_t{bytes} >= layout.end) return WroteBeyondObject;
    const std::uint32_t offset = layout.at - layout.base + (bits(object) - start);
    if (offset >= offsetLimit) return LimitExceeded;
    std::memcpy(pointerAt<void>(layout.at), pointerAt<void>(start), bytes);
    adjustCopy(object, Oop{layout.base + offset});
    layout.offsets.emplace(bits(object), offset);
    layout.at += bytes;
  }
  // The segment is shortened to its words; that must leave no 8-byte gap behind it.
  constexpr std::uint32_t leastSpareBytes = 12;
  if (bodyBytesForSlots(layout.slots) - bodyBytesForSlots(layout.wordsUsed()) == allocationUnit ||
      layout.end - layout.at < leastSpareBytes)
    return WroteBeyondObject;
  return None;
}

// The out-pointer Array receives each outside object the first time a copy refers to it.
class OutPointers {
 public:
  explicit OutPointers(Oop array) : array{array}, capacity{numSlotsOf(array)} {
    for (std::uint32_t i = 0; i < capacity; ++i)
      storePointerUncheckedofObjectwithValue(i, array, nilObject());
  }
  // Its index, or 0 with full() set when there is no room.
  std::uint32_t indexOf(Oop object) {
    const auto [found, added] = indices.emplace(bits(object), static_cast<std::uint32_t>(indices.size()));
    if (added) {
      if (found->second >= capacity) {
        isFull = true;
        return 0;
      }
      storePointerofObjectwithValue(found->second, array, object);
    }
    return found->second;
  }
  bool full() const { return isFull; }
  void shortenToUse() {
    if (indices.size() < capacity) shortentoIndexableSize(array, static_cast<std::uint32_t>(indices.size()));
  }

 private:
  Oop array;
  std::uint32_t capacity;
  std::unordered_map<std::uint32_t, std::uint32_t> indices;
  bool isFull = false;
};

PrimitiveFailureCode encodeReferences(const std::vector<Oop>& objects, SegmentLayout& layout,
                                      OutPointers& outPointers) {
  for (const Oop object : objects) {
    const Oop copy = layout.copyOf(object);
    ObjectHeader& header = headerOf(copy);
    const Oop aClass = followMaybeForwarded(fetchClassOfNonImm(object));
    const auto inSegment = layout.offsets.find(bits(aClass));
    const std::uint32_t index = inSegment != layout.offsets.end()
                                    ? inSegment->second / allocationUnit
                                    : outClassBase + outPointers.indexOf(aClass);
    header.classWord = (header.classWord & ~classIndexMask) | index;
    Oop* fields = firstFixedField(copy);
    for (std::uint32_t i = firstTracedSlotOf(object), n = encodedSlotsOf(object); i < n; ++i) {
      const Oop value = fields[i];
      if (isImmediate(value)) continue;
      const auto inside = layout.offsets.find(bits(value));
      fields[i] =
          Oop{inside != layout.offsets.end() ? inside->second
                                             : outPointerBase + wordSize * outPointers.indexOf(value)};
    }
    if (outPointers.full()) return BadIndex;
  }
  return None;
}

// What loading sees of a segment: its objects in order, the first of them the roots Array and the
// next classCount the classes.
struct LoadedObjects {
  Address base;
  Address end;
  std::vector<Oop> objects;
  std::size_t classCount = 0;

  bool isObjectAt(Address address) const {
    return std::binary_search(objects.begin(), objects.end(), Oop{address},
                              [](Oop a, Oop b) { return bits(a) < bits(b); });
  }
  bool isClass(std::size_t n) const { return n >= 1 && n <= classCount; }
  bool contains(Oop oop) const { return isNonImmediate(oop) && bits(oop) >= base && bits(oop) < end; }
};

// The objects must fill the segment exactly.
PrimitiveFailureCode findObjects(LoadedObjects& loaded) {
  for (Address p = loaded.base; p < loaded.end;) {
    if (std::uint64_t{p} + 2 * baseHeaderSize > loaded.end) return UnsuitableObject;
    const Oop object = objectStartingAt(p);
    const std::uint64_t after = unwrappedAddressAfter(object);
    const ObjectFormat format = formatOf(object);
    if (after > loaded.end || format == ObjectFormat{6} || format == ObjectFormat::Forwarder ||
        format == ObjectFormat{8} || isMarked(object))
      return UnsuitableObject;
    loaded.objects.push_back(object);
    p = static_cast<Address>(after);
  }
  if (formatOf(loaded.objects[0]) != ObjectFormat::Array) return UnsuitableObject;
  while (1 + loaded.classCount < loaded.objects.size() &&
         (headerOf(loaded.objects[1 + loaded.classCount]).classWord & classBit) != 0)
    ++loaded.classCount;
  return None;
}

PrimitiveFailureCode checkClassReference(const LoadedObjects& loaded, std::uint32_t index, Oop outPointers) {
  if ((index & outClassBase) != 0) {
    if (index - outClassBase >= numSlotsOf(outPointers)) return BadIndex;
    const Oop aClass = followMaybeForwarded(fetchPointerofObject(index - outClassBase, outPointers));
    if (isImmediate(aClass) || rawHashBitsOf(aClass) <= lastHiddenClassIndex || !isClassInTable(aClass))
      return UnsuitableObject;
    return None;
  }
  const std::uint64_t address = loaded.base + std::uint64_t{index} * allocationUnit;
  if (address >= loaded.end) return BadIndex;
  if (!loaded.isObjectAt(static_cast<Address>(address)) ||
      (headerOf(Oop{static_cast<Address>(address)}).classWord & classBit) == 0)
    return UnsuitableObject;
  return None;
}

// A method's literal count and a context's stack pointer must lie inside the object.
bool hasSoundShape(Oop object, std::uint32_t classIndex, Oop outPointers) {
  if (isCompiledMethod(object) && (!isIntegerObject(fetchPointerofObject(0, object)) ||
                                   literalCountOfMethod(object) + 1 > numSlotsOf(object)))
    return false;
  const std::uint32_t outClass = classIndex - outClassBase;
  const bool isContextCopy =
      (classIndex & outClassBase) != 0 &&
      fetchPointerofObject(outClass, outPointers) == knownClassAtIndex(ClassIndex::MethodContext);
  if (!isContextCopy) return true;
  const Oop sp = fetchPointerofObject(ContextSlot::stackPointer, object);
  return !isIntegerObject(sp) ||
         (integerValueOf(sp) >= 0 &&
          static_cast<std::uint32_t>(integerValueOf(sp)) + ContextSlot::firstTemporary <= numSlotsOf(object));
}

// What slot i of an object will hold once the segment is loaded: an object of the segment still
// holds its encoded reference, already checked; any other object is live.
Oop loadedReferent(const LoadedObjects& loaded, Oop outPointers, Oop object, std::uint32_t i) {
  const Oop value = fetchPointerofObject(i, object);
  if (!loaded.contains(object)) return followMaybeForwarded(value);
  if (isImmediate(value)) return value;
  if ((bits(value) & outPointerBase) == 0) return Oop{loaded.base + bits(value)};
  return followMaybeForwarded(fetchPointerofObject((bits(value) - outPointerBase) / wordSize, outPointers));
}

// A class of the segment is entered into the class table, and sends to its instances look methods
// up through it; so it must be what lookup reads: pointer slots with a SmallInteger format, its
// superclass nil or a class, its method dictionary nil or pointers whose methods Array holds a slot
// for every selector slot.
bool isSoundClass(const LoadedObjects& loaded, Oop outPointers, Oop aClass) {
  const auto slot = [&](Oop object, std::uint32_t i) {
    return loadedReferent(loaded, outPointers, object, i);
  };
  if (formatOf(aClass) > ObjectFormat::Ephemeron || numSlotsOf(aClass) <= ClassSlot::format ||
      !isIntegerObject(fetchPointerofObject(ClassSlot::format, aClass)))
    return false;
  const Oop superclass = slot(aClass, ClassSlot::superclass);
  const bool superclassIsClass =
      superclass == nilObject() ||
      (loaded.contains(superclass) ? (headerOf(superclass).classWord & classBit) != 0
                                   : isNonImmediate(superclass) && isClassInTable(superclass));
  if (!superclassIsClass) return false;
  const Oop dictionary = slot(aClass, ClassSlot::methodDictionary);
  if (dictionary == nilObject()) return true;
  if (!isPointers(dictionary) || numSlotsOf(dictionary) < MethodDictionarySlot::firstSelector) return false;
  const Oop methods = slot(dictionary, MethodDictionarySlot::methods);
  return isPointers(methods) &&
         std::uint64_t{numSlotsOf(methods)} + MethodDictionarySlot::firstSelector >= numSlotsOf(dictionary);
}

PrimitiveFailureCode checkReferences(const LoadedObjects& loaded, Oop outPointers) {
  const std::uint32_t outCount = numSlotsOf(outPointers);
  for (std::size_t n = 0; n < loaded.objects.size(); ++n) {
    const Oop object = loaded.objects[n];
    if (loaded.isClass(n) != ((headerOf(object).classWord & classBit) != 0)) return UnsuitableObject;
    if (loaded.isClass(n) && rawHashBitsOf(object) != 0) return UnsuitableObject;
    const std::uint32_t index = bits(classIndexOf(object));
    if (const PrimitiveFailureCode code = checkClassReference(loaded, index, outPointers); code != None)
      return code;
    if (!hasSoundShape(object, index, outPointers)) return UnsuitableObject;
    const Oop* fields = firstFixedField(object);
    for (std::uint32_t i = firstTracedSlotOf(object), count = encodedSlotsOf(object); i < count; ++i) {
      const std::uint32_t value = bits(fields[i]);
      if ((value & tagMask) != 0) continue;
      if ((value & outPointerBase) != 0) {
        if ((value - outPointerBase) / wordSize >= outCount) return BadIndex;
      } else if (std::uint64_t{loaded.base} + value >= loaded.end) {
        return BadIndex;
      } else if (value % allocationUnit != 0 || !loaded.isObjectAt(loaded.base + value)) {
        return UnsuitableObject;
      }
    }
  }
  for (std::size_t n = 1; n <= loaded.classCount; ++n)
    if (!isSoundClass(loaded, outPointers, loaded.objects[n])) return UnsuitableObject;
  return None;
}

// Pinned objects cannot stay in new space: each gets a pinned chunk in old space, taken before
// anything changes. Each pair is an object and the chunk it moves to.
using PinnedCopies = std::vector<std::pair<Oop, Oop>>;

void freePinnedCopies(const PinnedCopies& copies) {
  for (const auto& [object, copy] : copies) freeObject(copy);
}

PrimitiveFailureCode reservePinnedCopies(const LoadedObjects& loaded, PinnedCopies& copies) {
  for (const Oop object : loaded.objects) {
    if (!isPinned(object)) continue;
    const std::uint32_t numSlots = numSlotsOf(object);
    const Oop copy = allocateSlotsForPinningInOldSpacebytesformatclassIndex(
        numSlots, static_cast<std::uint32_t>(bytesForSlots(numSlots)), ObjectFormat::Longs,
        ClassIndex::HiddenWords);
    if (copy == noObject) {
      freePinnedCopies(copies);
      return NoObjectMemory;
    }
    copies.emplace_back(object, copy);
  }
  return None;
}

// A failure takes the classes entered so far out again, with nothing else changed.
PrimitiveFailureCode enterClasses(const LoadedObjects& loaded) {
  for (std::size_t n = 1; n <= loaded.classCount; ++n) {
    const Oop aClass = loaded.objects[n];
    headerOf(aClass).classWord &= ~classBit;
    const PrimitiveFailureCode entered = enterIntoClassTable(aClass);
    if (entered == None) continue;
    for (std::size_t m = 1; m <= loaded.classCount; ++m) {
      const std::uint32_t hash = rawHashBitsOf(loaded.objects[m]);
      if (m < n) {
        classAtIndexput(hash, nilObject());
        if (hash < classTableIndex && hash >= classTablePageSize) classTableIndex = hash;
      }
      setHashBitsOfto(loaded.objects[m], 0);
      headerOf(loaded.objects[m]).classWord |= classBit;
    }
    return entered;
  }
  return None;
}

// Class indices become the classes' hashes, references addresses; in old space an object that now
// refers to a young one is remembered.
void relocate(const LoadedObjects& loaded, Oop outPointers, bool inOldSpace) {
  for (const Oop object : loaded.objects) {
    ObjectHeader& header = headerOf(object);
    const std::uint32_t index = header.classWord & classIndexMask;
    const Oop aClass = (index & outClassBase) != 0
                           ? followMaybeForwarded(fetchPointerofObject(index - outClassBase, outPointers))
                           : Oop{loaded.base + index * allocationUnit};
    header.classWord = (header.classWord & ~classIndexMask) | rawHashBitsOf(aClass);
    Oop* fields = firstFixedField(object);
    bool refersToYoung = false;
    for (std::uint32_t i = firstTracedSlotOf(object), count = encodedSlotsOf(object); i < count; ++i) {
      const std::uint32_t value = bits(fields[i]);
      if ((value & tagMask) != 0) continue;
      fields[i] =
          (value & outPointerBase) != 0
              ? followMaybeForwarded(fetchPointerofObject((value - outPointerBase) / wordSize, outPointers))
              : Oop{loaded.base + value};
      refersToYoung |= isYoung(fields[i]);
    }
    if (inOldSpace && refersToYoung) remember(object);
  }
}

void moveToPinnedCopies(const PinnedCopies& copies) {
  if (copies.empty()) return;
  std::uint32_t effects = 0;
  for (const auto& [object, copy] : copies) {
    copyForPinningInto(object, copy);
    effects |= becomeEffectFlagsFor(object);
    headerOf(object).classWord &= ~pinnedBit;
    forwardto(object, copy);
  }
  followForwardersAfterBecome(effects);
}

void setSlotCount(Oop object, std::uint32_t numSlots) {
  if (hasOverflowHeader(object))
    *pointerAt<std::uint32_t>(bits(object) - baseHeaderSize) = numSlots;
  else
    headerOf(object).sizeWord = (headerOf(object).sizeWord & ~overflowMarker) | numSlots << numSlotsHalfShift;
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
  const std::vector<Oop> objects = objectsOnlyTheRootsReach(roots);
  SegmentLayout layout{segment};
  if (const PrimitiveFailureCode code = copyObjects(objects, layout); code != None) return code;
  OutPointers outs{outPointers};
  if (const PrimitiveFailureCode code = encodeReferences(objects, layout, outs); code != None) return code;
  layout.words[0] = layout.words[1] = imageSegmentVersion();
  shortentoIndexableSize(segment, layout.wordsUsed());
  outs.shortenToUse();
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
  const std::uint32_t* words = firstFixedField<std::uint32_t>(segment);
  if ((words[0] & formatVersionMask) != imageFormatVersion ||
      (words[0] >> byteOrderShift) != (imageSegmentVersion() >> byteOrderShift))
    return refuse(BadArgument);
  if (slots == versionSlots) return refuse(UnsuitableObject);
  runLeakCheckerFor(LeakCheck::imageSegments);
  LoadedObjects loaded{addressOf(&words[versionSlots]), addressOf(&words[slots]), {}};
  if (const PrimitiveFailureCode why = findObjects(loaded); why != None) return refuse(why);
  if (const PrimitiveFailureCode why = checkReferences(loaded, outPointers); why != None) return refuse(why);
  const bool inOldSpace = !isYoungObject(segment);
  PinnedCopies pinnedCopies;
  if (!inOldSpace)
    if (const PrimitiveFailureCode why = reservePinnedCopies(loaded, pinnedCopies); why != None)
      return refuse(why);
  if (const PrimitiveFailureCode why = enterClasses(loaded); why != None) {
    freePinnedCopies(pinnedCopies);
    return refuse(why);
  }
  relocate(loaded, outPointers, inOldSpace);
  // The segment keeps its version words; its body is now the loaded objects.
  setSlotCount(segment, versionSlots);
  moveToPinnedCopies(pinnedCopies);
  runLeakCheckerFor(LeakCheck::imageSegments);
  return followMaybeForwarded(loaded.objects[0]);
}

}  // namespace jexlet
