/*
 * Marks what the roots reach, depth first, with markStack holding the objects still to be scanned.
 * An object's bit is set before it is pushed, so cycles end. Weak objects, and ephemerons whose
 * keys are unmarked, are set aside in two vectors, and markToFixedPoint returns to them, as to
 * stack pages and machine code, until a round marks nothing new. Only after that does markObjects
 * drop what was not reached.
 */
#include <vector>

#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/collector_hooks.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/free_space.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/obj_stack.h"
#include "vm/memory/pointer_slots.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/scavenger.h"

namespace jexlet {

namespace {

constexpr std::uint32_t largeObjectFields = 64;

// Weaklings met, and ephemerons deferred because their keys were not marked yet. They live in native
// memory, which the allocator cannot hand out while marking runs.
std::vector<Oop> weaklings;
std::vector<Oop> unscannedEphemerons;
std::uint64_t markedCount;

void setMarked(Oop object) {
  headerOf(object).sizeWord |= markedBit;
  ++markedCount;
}

// Follows a forwarder in a slot of holder and writes the end back, remembering holder when the end
// is young.
Oop followedField(Oop& slot, Oop holder) {
  Oop value = slot;
  if (isNonImmediate(value) && isOopForwarded(value)) {
    value = slot = followForwarded(value);
    if (isYoung(value) && !isYoungObject(holder) && holder != noObject) remember(holder);
  }
  return value;
}

// Climbs from class to class until it meets a marked one or an index no higher than ItsOwnClass.
// Each newly marked class is pushed so that its own fields get scanned later.
void markAndTraceClassOf(Oop object) {
  for (;;) {
    const std::uint32_t index = bits(classIndexOf(object));
    if (index <= bits(ClassIndex::ItsOwnClass)) return;
    const Oop aClass = classAtIndex(index);
    if (aClass == noObject || isImmediate(aClass)) return;
    const std::uint32_t hash = rawHashBitsOf(aClass);
    // A nonzero hash is the index the class belongs under. Objects using another index are
    // switched to it, because expungeClassTable clears entries whose index differs from the hash.
    // This precedes the isMarked test, or only the first instance met would be corrected.
    if (hash != 0 && hash != index && !isOopForwarded(aClass)) {
      ObjectHeader& header = headerOf(object);
      header.classWord = (header.classWord & ~classIndexMask) | hash;
    }
    if (isMarked(aClass)) return;
    setMarked(aClass);
    pushonObjStack(aClass, markStack);
    object = aClass;
  }
}

// Answers false when the key, in slot 0, is immediate or marked; the ephemeron can then be scanned
// like an ordinary object.
bool activeAndDeferredScan(Oop ephemeron) {
  const Oop key = followedField(firstFixedField(ephemeron)[0], ephemeron);
  if (isImmediate(key) || isMarked(key)) return false;
  unscannedEphemerons.push_back(ephemeron);
  return true;
}

// After marking: whether the object's fields must be scanned.
bool needsScan(Oop object) {
  const ObjectFormat format = formatOf(object);
  if (format >= ObjectFormat::DoubleLongs && format < ObjectFormat::CompiledMethod) {
    markAndTraceClassOf(object);
    return false;
  }
  if (format == ObjectFormat::Weak) {
    // Fields below the class's instance size are still strong; traceWeaklingsStrongFields marks
    // them later.
    weaklings.push_back(object);
    return false;
  }
  if (format == ObjectFormat::Ephemeron) return !activeAndDeferredScan(object);
  return true;
}

std::uint32_t numStrongSlotsOf(Oop object) {
  if (isContext(object)) setTraceFlagOnContextsFramesPageIfNeeded(object);
  return numPointerSlotsOf(object);
}

// Examines fields [first, end) of object from the top down; pushes what must be scanned.
void markFields(Oop object, std::uint32_t first, std::uint32_t end) {
  Oop* slots = firstFixedField(object);
  for (std::uint32_t i = end; i-- > first;) {
    const Oop value = followedField(slots[i], object);
    if (isImmediate(value) || isMarked(value)) continue;
    setMarked(value);
    if (needsScan(value)) pushonObjStack(value, markStack);
  }
}

// Scans object from field `remaining` down; a large object is scanned 64 fields at a time, with itself
// and a resume entry left on the stack.
void scanFrom(Oop object, std::uint32_t remaining) {
  const std::uint32_t first = firstTracedSlotOf(object);
  if (remaining <= first) return;
  // With 200 fields and first = 0, the steps cover fields 136-199, 72-135, 8-71 and 0-7. What one
  // step pushes is drained before the next begins, so a large Array never has all its elements on
  // the stack at once.
  if (remaining - first > largeObjectFields) {
    const std::uint32_t low = remaining - largeObjectFields;
    pushonObjStack(object, markStack);
    // Pushed last so that it pops first: to drainMarkStack an integer means that the object to
    // resume lies just below. Objects awaiting a scan are never immediate, so the two cannot be
    // confused.
    pushonObjStack(integerObjectOf(static_cast<std::int32_t>(low)), markStack);
    markFields(object, low, remaining);
    return;
  }
  markFields(object, first, remaining);
}

void scanObject(Oop object) {
  markAndTraceClassOf(object);
  scanFrom(object, numStrongSlotsOf(object));
}

void drainMarkStack() {
  for (Oop entry = popObjStack(markStack); entry != noObject; entry = popObjStack(markStack)) {
    if (isIntegerObject(entry)) {
      const Oop object = popObjStack(markStack);
      scanFrom(object, static_cast<std::uint32_t>(integerValueOf(entry)));
    } else {
      scanObject(entry);
    }
  }
}

// Scans all slots without asking needsScan, so an ephemeron is not deferred again, whatever its
// key. The caller must already have marked object, since its bit is not set here.
void markAndTraceStrongly(Oop object) {
  markAndTraceClassOf(object);
  scanFrom(object, numSlotsOf(object));
  drainMarkStack();
}

struct MarkVisitor final : RootVisitor {
  void visitRoot(Oop& root) override {
    if (isImmediate(root) || root == noObject) return;
    if (isOopForwarded(root)) root = followForwarded(root);
    markAndTrace(root);
  }
};

void markHiddenRoots() {
  forEachObjStackPage(markStack, [](Oop page) { headerOf(page).sizeWord |= markedBit; });
  if (ephemeronQueue != nilObject() && ephemeronQueue != noObject) {
    forEachObjStackPage(ephemeronQueue, [](Oop page) { headerOf(page).sizeWord |= markedBit; });
    // Queued ephemerons have fired: all their slots are strong, the key included.
    forEachObjStackEntry(ephemeronQueue, [](Oop& entry) {
      if (isNonImmediate(entry) && isOopForwarded(entry)) entry = followForwarded(entry);
      if (isImmediate(entry)) return;
      // An entry that is already marked is still traced, as an earlier visit may have deferred it.
      // Tracing marks its key, so scanInactiveEphemerons later releases it and it is not queued
      // twice.
      if (!isMarked(entry)) setMarked(entry);
      markAndTraceStrongly(entry);
    });
  }
  if (weaklingStack != nilObject() && weaklingStack != noObject)
    forEachObjStackPage(weaklingStack, [](Oop page) { headerOf(page).sizeWord |= markedBit; });
  headerOf(rememberedSetObj).sizeWord |= markedBit;
  headerOf(freeListsObj).sizeWord |= markedBit;
  headerOf(hiddenRootsObj).sizeWord |= markedBit;
  // Classes on the first page are always kept. The other pages get only their own bit, so a class
  // there survives only if something else reaches it, and expungeClassTable can clear the rest.
  markAndTrace(classTableFirstPage);
  for (std::uint32_t page = 1; page < numClassTablePages; ++page) {
    const Oop entries = classTablePageAt(page);
    if (entries != nilObject()) headerOf(entries).sizeWord |= markedBit;
  }
}

void markRoots(MarkVisitor& marker) {
  // First, since it also clears every page's trace state, which marking a context raises.
  markAndTraceActiveStackPages(marker);
  markHiddenRoots();
  for (std::uint32_t i = 1; i <= extraRootCount; ++i) {
    Oop& variable = *extraRoots[i];
    if (isExtraRootObject(variable)) marker.visitRoot(variable);
  }
  visitInterpreterVariables(marker);
  marker.visitRoot(specialObjectsOop);
  for (std::uint32_t i = 1; i <= remapBufferCount; ++i) marker.visitRoot(remapBuffer[i]);
}

void traceWeaklingsStrongFields(std::size_t& handled) {
  // Draining can append weaklings, so the size is read again each time and the entry is copied
  // out. The caller keeps handled, so later rounds resume at the first new weakling.
  while (handled < weaklings.size()) {
    const Oop weakling = weaklings[handled++];
    markAndTraceClassOf(weakling);
    const Oop aClass = followMaybeForwarded(fetchClassOfNonImm(weakling));
    const std::uint32_t strong = aClass == nilObject() ? 0 : instanceSizeOf(aClass);
    // With 10 slots and an instance size of 2, fields 0 and 1 are marked here, and 2 to 9 are left
    // to nilUnmarkedWeaklingSlots.
    markFields(weakling, 0, strong < numSlotsOf(weakling) ? strong : numSlotsOf(weakling));
    drainMarkStack();
  }
}

// Scans the deferred ephemerons whose keys got marked; answers whether there were any.
bool scanInactiveEphemerons() {
  bool found = false;
  for (std::size_t i = 0; i < unscannedEphemerons.size();) {
    const Oop ephemeron = unscannedEphemerons[i];
    const Oop key = followedField(firstFixedField(ephemeron)[0], ephemeron);
    if (isImmediate(key) || isMarked(key)) {
      // The last entry fills the gap, so i stays put to examine it next. Removal comes before
      // tracing, which may append to this same vector.
      unscannedEphemerons[i] = unscannedEphemerons.back();
      unscannedEphemerons.pop_back();
      markAndTraceStrongly(ephemeron);
      found = true;
    } else {
      ++i;
    }
  }
  return found;
}

// No deferred ephemeron can become inactive: queue them all, once each, and keep what they hold.
void fireEphemerons(bool queue) {
  std::vector<Oop> firing;
  // Emptying the shared vector first lets the tracing below defer further ephemerons for the next
  // round.
  firing.swap(unscannedEphemerons);
  if (queue) {
    for (const Oop ephemeron : firing)
      pushonObjStack(ephemeron, ensureRoomOnObjStackAt(HiddenRootSlot::ephemeronQueue));
    forceInterruptCheck();
  }
  for (const Oop ephemeron : firing) markAndTraceStrongly(ephemeron);
}

void markToFixedPoint(MarkVisitor& marker, bool fire) {
  std::size_t weaklingsHandled = 0;
  for (;;) {
    const std::uint64_t before = markedCount;
    while (markAndTraceUntracedReachableStackPages(marker)) {
    }
    markAndTraceMachineCodeOfMarkedMethods();
    drainMarkStack();
    traceWeaklingsStrongFields(weaklingsHandled);
    // Any new mark may have led to another stack page, method, weakling or key, so these steps
    // repeat before ephemerons are judged. Firing is the last resort, and the loop then runs again
    // for whatever the fired ones hold.
    if (markedCount != before) continue;
    if (unscannedEphemerons.empty()) return;
    if (scanInactiveEphemerons()) continue;
    fireEphemerons(fire);
  }
}

void expungeClassTable() {
  for (std::uint32_t page = 1; page < numClassTablePages; ++page) {
    const Oop entries = classTablePageAt(page);
    if (entries == nilObject()) continue;
    for (std::uint32_t i = 0; i < classTablePageSize; ++i) {
      const std::uint32_t index = page << classTableMajorIndexShift | i;
      const Oop entry = fetchPointerofObject(i, entries);
      // An entry stays only if its class is marked and this is the index that the class's hash
      // names. Unmarked classes and entries under a second index give way to nil.
      if (entry != nilObject() && isNonImmediate(entry) && isMarked(entry) && rawHashBitsOf(entry) == index)
        continue;
      if (entry != nilObject()) storePointerUncheckedofObjectwithValue(i, entries, nilObject());
      if (index < classTableIndex && index >= classTablePageSize) classTableIndex = index;
    }
  }
}

}  // namespace

void markAndTrace(Oop oop) {
  if (isImmediate(oop) || oop == noObject || isMarked(oop)) return;
  setMarked(oop);
  if (needsScan(oop)) scanObject(oop);
  drainMarkStack();
}

void nilUnmarkedWeaklingSlots() {
  for (const Oop weakling : weaklings) {
    const Oop aClass = followMaybeForwarded(fetchClassOfNonImm(weakling));
    const std::uint32_t strong = aClass == nilObject() ? 0 : instanceSizeOf(aClass);
    Oop* slots = firstFixedField(weakling);
    bool cleared = false;
    for (std::uint32_t i = strong, n = numSlotsOf(weakling); i < n; ++i) {
      const Oop value = followedField(slots[i], weakling);
      if (isImmediate(value) || isMarked(value)) continue;
      slots[i] = nilObject();
      cleared = true;
    }
    // One signal per weakling, however many of its fields were cleared.
    if (cleared) {
      forceInterruptCheck();
      ++pendingFinalizationSignals;
    }
  }
  weaklings.clear();
}

void markObjects() {
  weaklings.clear();
  unscannedEphemerons.clear();
  ensureRoomOnObjStackAt(HiddenRootSlot::markStack);
  marking = true;
  writeBackActiveStackPage();
  MarkVisitor marker;
  markRoots(marker);
  markToFixedPoint(marker, true);
  // From here on the steps act on what was left unmarked, so they must wait for the fixed point.
  // The weaklings come after the class table because their classes were marked during tracing.
  freeUntracedStackPages();
  freeUnmarkedMachineCode();
  expungeClassTable();
  nilUnmarkedWeaklingSlots();
}

// Sets mark bits as markObjects does, but queues no ephemerons, frees no stack pages or machine
// code, and leaves weak fields and class table entries in place. The bits are still set on return,
// although marking is false again.
void markObjectsOnly() {
  weaklings.clear();
  unscannedEphemerons.clear();
  ensureRoomOnObjStackAt(HiddenRootSlot::markStack);
  marking = true;
  writeBackActiveStackPage();
  MarkVisitor marker;
  markRoots(marker);
  markToFixedPoint(marker, false);
  marking = false;
  weaklings.clear();
}

}  // namespace jexlet
