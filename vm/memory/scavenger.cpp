/*
 * Copies the reachable young objects out of eden and past space, into future space or old space,
 * and leaves a forwarder at each old address. Roots are remapped first; then the unscanned tail of
 * the remembered set and the unscanned part of future space serve as work queues, and scanning
 * either may lengthen both. When both run dry, ephemerons with reached keys are scanned, and the
 * rest fire only if there were none. Weak slots are settled once copying has ended, and the two
 * survivor spaces then change roles.
 */
#include "vm/memory/scavenger.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "vm/debug/heap_checkers.h"
#include "vm/host.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/collector_hooks.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/free_space.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/obj_stack.h"
#include "vm/memory/pointer_slots.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/segments.h"
#include "vm/memory/special_objects.h"

namespace jexlet {

namespace {

// Young weak objects and ephemerons copied in this scavenge; remembered ephemerons whose keys had not
// been reached. The vectors keep their room from one scavenge to the next.
std::vector<Oop> weakList;
std::vector<Oop> youngEphemerons;
std::vector<Oop> rememberedEphemerons;
// Members below this index have been scanned in the current scavenge; forgetRemembered lowers it
// when it removes one of them.
std::uint32_t previousRememberedSetSize;

bool inFutureSpace(Oop object) {
  return bits(object) >= futureSpace.start && bits(object) < futureSurvivorStart;
}

Oop keyOfEphemeron(Oop ephemeron) { return fetchPointerofObject(0, ephemeron); }

// Some objects are already forwarded by now and the scavenge cannot back out, so old space is
// grown before giving up.
Address tenureChunk(std::uint32_t bytes) {
  Address start = allocateOldSpaceChunkOfBytes(bytes);
  if (start == 0 && growOldSpaceForCollector(bytes)) start = allocateOldSpaceChunkOfBytes(bytes);
  if (start == 0) error("out of memory");
  return start;
}

// The object must be young, not yet forwarded and outside future space. The copy starts at the
// overflow header if there is one, and the new oop keeps its distance from that start: 8 bytes
// with such a header, 0 without.
Oop copyAndForward(Oop object) {
  const Address start = startOfObject(object);
  const std::uint32_t bytes = addressAfter(object) - start;
  bool tenure = false;
  switch (tenureCriterion) {
    // Survivors are laid out in the order they were copied, so a lower address in past space means
    // an older object. A threshold of 0 tenures nothing.
    case TenuringCriterion::ByAge: tenure = bits(object) < tenureThreshold; break;
    case TenuringCriterion::ByClass: tenure = bits(classIndexOf(object)) == tenuringClassIndex; break;
    // Cleared before the copy is made, so the copy is unmarked as well.
    case TenuringCriterion::Unmarking: headerOf(object).sizeWord &= ~markedBit; break;
    default: break;
  }
  Oop copy;
  // When future space has no room left, the object is tenured whatever the criterion says. The sum
  // is taken in 64 bits so that it cannot wrap near the top of memory.
  if (!tenure && std::uint64_t{futureSurvivorStart} + bytes <= futureSpace.limit) {
    std::memcpy(pointerAt<void>(futureSurvivorStart), pointerAt<void>(start), bytes);
    copy = Oop{futureSurvivorStart + (bits(object) - start)};
    futureSurvivorStart += bytes;
  } else {
    const Address to = tenureChunk(bytes);
    std::memcpy(pointerAt<void>(to), pointerAt<void>(start), bytes);
    copy = Oop{to + (bits(object) - start)};
    const ObjectFormat format = formatOf(copy);
    // Remembering puts the tenured copy on the tail that scavengeRememberedSetTail scans, and that
    // is how its referents get copied. The same scan drops it again if none of them stays young.
    if (format <= ObjectFormat::Ephemeron || format >= ObjectFormat::CompiledMethod) remember(copy);
    // While marking, processWeakSurvivor takes an unmarked old referent for dead, so a newly
    // tenured object must carry the mark.
    if (tenureCriterion == TenuringCriterion::Marking) headerOf(copy).sizeWord |= markedBit;
    ++statTenures;
  }
  forwardto(object, copy);
  // Tenured weak objects and ephemerons are not listed here, because the passes over the
  // remembered set find them.
  if (isYoungObject(copy)) {
    if (formatOf(copy) == ObjectFormat::Weak) weakList.push_back(copy);
    if (formatOf(copy) == ObjectFormat::Ephemeron && !isScavengeSurvivor(keyOfEphemeron(copy)))
      youngEphemerons.push_back(copy);
  }
  return copy;
}

// Follows, copies and writes back one slot; answers whether it now holds a young object.
bool scavengeSlot(Oop& slot) {
  Oop value = slot;
  if (isImmediate(value)) return false;
  if (isOopForwarded(value)) {
    value = followForwarded(value);
    if (isImmediate(value)) {
      slot = value;
      return false;
    }
  }
  bool young = false;
  if (isReallyYoungObject(value)) {
    if (!inFutureSpace(value)) value = copyAndForward(value);
    // Asked again after the copy, which may have gone to old space.
    young = isYoungObject(value);
  }
  slot = value;
  return young;
}

std::uint32_t strongSlotsOfWeakling(Oop weakling) {
  // The class may itself have moved in this scavenge, so its forwarder is followed before its
  // instance size is read.
  const Oop aClass = followMaybeForwarded(fetchClassOfNonImm(weakling));
  return isImmediate(aClass) || aClass == nilObject() ? 0 : instanceSizeOf(aClass);
}

// The answer tells whether the object must stay remembered. An ephemeron whose key has not been
// reached is left unscanned, unless the caller treats the key as strong.
bool scavengeReferentsOf(Oop object, bool ephemeronKeyStrong = false) {
  const ObjectFormat format = formatOf(object);
  Oop* slots = firstFixedField(object);
  std::uint32_t first = 0, count = 0;
  bool young = false;
  if (format == ObjectFormat::Weak) {
    count = strongSlotsOfWeakling(object);
    // A weak object counts as referring to young ones until processWeaklings has looked at its
    // weak slots.
    young = true;
  } else if (format == ObjectFormat::Ephemeron && !ephemeronKeyStrong && !isScavengeSurvivor(slots[0])) {
    return false;
  } else {
    count = numPointerSlotsOf(object);
    first = firstTracedSlotOf(object);
    if (count == 0) return false;
  }
  if (count > numSlotsOf(object)) count = numSlotsOf(object);
  // The operator does not short-circuit, so each slot is updated even after a young referent is
  // found.
  for (std::uint32_t i = first; i < count; ++i) young |= scavengeSlot(slots[i]);
  return young;
}

struct RemapVisitor final : RootVisitor {
  void visitRoot(Oop& root) override { root = remapObj(root); }
};

void scavengeEphemeronQueue() {
  if (ephemeronQueue == nilObject() || ephemeronQueue == noObject) return;
  // Queued ephemerons have fired already, so their keys are kept alive like their other slots.
  forEachObjStackEntry(ephemeronQueue, [](Oop& entry) {
    entry = remapObj(entry);
    if (isImmediate(entry)) return;
    if (scavengeReferentsOf(entry, true) && !isYoungObject(entry)) remember(entry);
  });
}

void scavengeRoots() {
  RemapVisitor remap;
  visitInterpreterVariables(remap);
  visitStackPages(remap);
  specialObjectsOop = remapObj(specialObjectsOop);
  for (std::uint32_t i = 1; i <= extraRootCount; ++i) {
    Oop& variable = *extraRoots[i];
    if (isExtraRootObject(variable)) variable = remapObj(variable);
  }
  for (std::uint32_t i = 1; i <= remapBufferCount; ++i) remapBuffer[i] = remapObj(remapBuffer[i]);
  scavengeEphemeronQueue();
  mapObjectReferencesInMachineCode(GCMode::Scavenge);
}

// Scans the members remembered since the last pass, dropping those that no longer refer to young
// objects. Members are appended while this runs, so the size is read again each time.
bool scavengeRememberedSetTail() {
  if (previousRememberedSetSize == rememberedSetSize) return false;
  // Kept members slide down over dropped ones: if B of A B C goes, C takes its place and the size
  // becomes 2. Writing at kept is harmless, as it never passes i.
  std::uint32_t kept = previousRememberedSetSize;
  for (std::uint32_t i = previousRememberedSetSize; i < rememberedSetSize; ++i) {
    const Oop member = rememberedSet[i];
    if (formatOf(member) == ObjectFormat::Ephemeron && !isScavengeSurvivor(keyOfEphemeron(member))) {
      rememberedEphemerons.push_back(member);
      rememberedSet[kept++] = member;
    } else if (scavengeReferentsOf(member)) {
      rememberedSet[kept++] = member;
    } else {
      // The bit is cleared directly, since the compaction already removes the entry.
      headerOf(member).classWord &= ~rememberedBit;
    }
  }
  rememberedSetSize = kept;
  previousRememberedSetSize = kept;
  return true;
}

// The objects from scan up to futureSurvivorStart are copied but not yet scanned. Scanning one may
// copy others behind it, so the limit is read again at each step, and scan keeps its place for the
// next call.
bool scavengeFutureSpaceFrom(Address& scan) {
  if (scan == futureSurvivorStart) return false;
  while (scan < futureSurvivorStart) {
    const Oop object = objectStartingAt(scan);
    scavengeReferentsOf(object);
    scan = addressAfter(object);
  }
  return true;
}

// Passing the scanned count lets it come down with the removal; otherwise an unscanned member
// could move below it and be missed.
void keepOrForget(Oop rememberedMember, bool refersToYoung) {
  if (!refersToYoung && isRemembered(rememberedMember))
    forgetRemembered(rememberedMember, &previousRememberedSetSize);
}

// Scans the ephemerons whose keys have been reached since; answers whether there were any.
bool scanReachedEphemerons() {
  bool progress = false;
  for (std::size_t i = 0; i < rememberedEphemerons.size();) {
    const Oop ephemeron = rememberedEphemerons[i];
    if (isScavengeSurvivor(keyOfEphemeron(ephemeron))) {
      // The last element fills the hole and i stays, so that element is examined next.
      rememberedEphemerons[i] = rememberedEphemerons.back();
      rememberedEphemerons.pop_back();
      keepOrForget(ephemeron, scavengeReferentsOf(ephemeron));
      progress = true;
    } else {
      ++i;
    }
  }
  for (std::size_t i = 0; i < youngEphemerons.size();) {
    const Oop ephemeron = youngEphemerons[i];
    if (isScavengeSurvivor(keyOfEphemeron(ephemeron))) {
      youngEphemerons[i] = youngEphemerons.back();
      youngEphemerons.pop_back();
      scavengeReferentsOf(ephemeron);
      progress = true;
    } else {
      ++i;
    }
  }
  return progress;
}

void queueEphemeron(Oop ephemeron) {
  pushonObjStack(ephemeron, ensureRoomOnObjStackAt(HiddenRootSlot::ephemeronQueue));
}

// Scanning a fired ephemeron may copy other ephemerons, which wait for a later round.
bool fireEphemerons() {
  // Call this only when no scanning is left to do: the ephemerons still listed then have keys that
  // nothing else has reached. Each is queued and then scanned with a strong key, so the key
  // survives this scavenge.
  if (rememberedEphemerons.empty() && youngEphemerons.empty()) return false;
  std::vector<Oop> remembered, young;
  // Scanning can append to youngEphemerons, which would invalidate the iterators of a loop running
  // over it, so the loops run over local vectors.
  remembered.swap(rememberedEphemerons);
  young.swap(youngEphemerons);
  for (const Oop ephemeron : remembered) {
    queueEphemeron(ephemeron);
    keepOrForget(ephemeron, scavengeReferentsOf(ephemeron, true));
  }
  for (const Oop ephemeron : young) {
    queueEphemeron(ephemeron);
    scavengeReferentsOf(ephemeron, true);
  }
  forceInterruptCheck();
  return true;
}

// Clears weak slots whose referents died; answers whether the object still refers to a young one.
bool processWeakSurvivor(Oop weakling) {
  Oop* slots = firstFixedField(weakling);
  const std::uint32_t strong = strongSlotsOfWeakling(weakling);
  const std::uint32_t count = numSlotsOf(weakling);
  bool young = false;
  for (std::uint32_t i = 0; i < strong && i < count; ++i) young |= isReallyYoung(slots[i]);
  bool cleared = false;
  for (std::uint32_t i = strong; i < count; ++i) {
    Oop value = slots[i];
    if (isImmediate(value)) continue;
    if (isOopForwarded(value)) value = slots[i] = followForwarded(value);
    if (isImmediate(value)) continue;
    // A young referent survived only if it is in future space. An old one is cleared only under
    // the Marking criterion, when it is unmarked.
    if (isReallyYoungObject(value)) {
      if (inFutureSpace(value)) {
        young = true;
        continue;
      }
    } else if (tenureCriterion != TenuringCriterion::Marking || isMarked(value) || !isOldObject(value)) {
      continue;
    }
    slots[i] = nilObject();
    cleared = true;
  }
  // One signal is counted per weak object, however many of its slots were cleared.
  if (cleared) {
    forceInterruptCheck();
    ++pendingFinalizationSignals;
  }
  return young;
}

// Runs after the last copy, when a young object outside future space is certain to be dead. The
// scan is over, so members are removed without adjusting the scanned count.
void processWeaklings() {
  for (std::uint32_t i = 0; i < rememberedSetSize;) {
    const Oop member = rememberedSet[i];
    if (formatOf(member) == ObjectFormat::Weak && !processWeakSurvivor(member)) {
      headerOf(member).classWord &= ~rememberedBit;
      rememberedSet[i] = rememberedSet[--rememberedSetSize];
    } else {
      ++i;
    }
  }
  for (const Oop weakling : weakList)
    if (processWeakSurvivor(weakling) && !isYoungObject(weakling)) remember(weakling);
  weakList.clear();
}

Address nextTenureThreshold() {
  const std::uint64_t size = futureSpace.limit - futureSpace.start;
  const std::uint64_t used = futureSurvivorStart - futureSpace.start;
  // Tenuring by age starts when survivors fill more than nine tenths: of 1000 bytes, 900 used
  // gives 0 and 901 gives a threshold.
  if (size == 0 || used * 10 <= size * 9) return 0;
  // Signed 64-bit arithmetic lets the result fall outside the space before it is clamped. A
  // proportion of 1 gives the start, 0 gives the limit, and 2 falls below the start and is raised
  // to it.
  const std::int64_t keep = (1 - std::int64_t{tenuringProportion}) * static_cast<std::int64_t>(size);
  const std::int64_t threshold = static_cast<std::int64_t>(futureSpace.start) + keep;
  if (threshold < static_cast<std::int64_t>(futureSpace.start)) return futureSpace.start;
  return threshold > static_cast<std::int64_t>(futureSpace.limit) ? futureSpace.limit
                                                                  : static_cast<Address>(threshold);
}

}  // namespace

// Only looks and never copies, so an ephemeron's key can be tested without being kept alive by the
// test.
bool isScavengeSurvivor(Oop oop) {
  if (isImmediate(oop) || !isReallyYoungObject(oop)) return true;
  if (isOopForwarded(oop)) {
    oop = followForwarded(oop);
    if (isImmediate(oop) || !isReallyYoungObject(oop)) return true;
  }
  return inFutureSpace(oop);
}

bool shouldRemapObj(Oop object) { return isOopForwarded(object) || isReallyYoungObject(object); }

// Outside a scavenge this only follows forwarders. During one it also copies a young object on
// first sight, but leaves its slots to the later scans.
Oop remapObj(Oop object) {
  if (isImmediate(object)) return object;
  if (isOopForwarded(object)) {
    object = followForwarded(object);
    if (isImmediate(object)) return object;
  }
  if (scavengeInProgress && isReallyYoungObject(object) && !inFutureSpace(object))
    return copyAndForward(object);
  return object;
}

float scavengerTenuringThreshold() {
  // Covers the threshold of 0, for which the unsigned subtraction below would wrap.
  if (tenureThreshold < pastSpace.start) return 0;
  return static_cast<float>(tenureThreshold - pastSpace.start) /
         static_cast<float>(pastSpace.limit - pastSpace.start);
}

// The survivor spaces swap roles at each scavenge, so the lower of the two marks the start of new
// space.
std::uint32_t newSpaceCapacity() { return eden.limit - std::min(pastSpace.start, futureSpace.start); }

void doScavenge(TenuringCriterion criterion) {
  scavengeInProgress = true;
  tenureCriterion = criterion;
  weakList.clear();
  youngEphemerons.clear();
  rememberedEphemerons.clear();
  previousRememberedSetSize = 0;
  writeBackActiveStackPage();
  // Taken before the roots copy anything, or their copies would never be scanned.
  Address scan = futureSurvivorStart;
  scavengeRoots();
  for (;;) {
    // Both scans run in each round, and the loop ends only when neither found work.
    bool progress = true;
    while (progress) progress = scavengeRememberedSetTail() | scavengeFutureSpaceFrom(scan);
    if (scanReachedEphemerons()) continue;
    if (fireEphemerons()) continue;
    break;
  }
  processWeaklings();
  // Computed before the swap, while futureSpace still describes the space just filled; the next
  // scavenge compares addresses in it as past space.
  const Address threshold = nextTenureThreshold();
  pastSpaceStart = futureSurvivorStart;
  const SpaceBounds filled = futureSpace;
  futureSpace = pastSpace;
  pastSpace = filled;
  futureSurvivorStart = futureSpace.start;
  freeStart = eden.start;
  tenureThreshold = threshold;
  fillEdenWithAllocFiller();
  scavengeInProgress = false;
}

void scavengingGCTenuringIf(TenuringCriterion criterion) {
  const std::uint32_t room = eden.limit - freeStart;
  const std::uint32_t reserve = interpreterAllocationReserveBytes();
  // Eden's reserve for contexts was eaten into: the threshold was passed by far.
  if (room <= reserve) jxPrintf("\t%u %u %u\n", room, reserve, reserve - room);
  runLeakCheckerFor(LeakCheck::newSpaceGC);
  preGCAction(GCMode::Scavenge);
  flushMethodCacheEntriesInNewSpace();
  // Cleared before the scavenge, so that remember can ask for another collection if the set
  // reaches its red zone meanwhile.
  needGCFlag = false;
  const std::uint64_t start = gcStartUsecs = ioUTCMicrosecondsNow();
  doScavenge(criterion);
  ++statScavenges;
  statGCEndUsecs = ioUTCMicrosecondsNow();
  statScavengeGCUsecs += statGCEndUsecs - start;
  statRootTableCount = rememberedSetSize;
  postGCAction(GCMode::Scavenge);
  runLeakCheckerFor(LeakCheck::newSpaceGC);
}

void tenuringIncrementalGC() {
  const Address saved = tenureThreshold;
  // With the threshold at the end of new space, the age test tenures every survivor. The scavenge
  // sets a threshold of its own, so the saved one is put back afterwards.
  tenureThreshold = newSpaceLimit;
  scavengingGCTenuringIf(TenuringCriterion::ByAge);
  tenureThreshold = saved;
}

}  // namespace jexlet
