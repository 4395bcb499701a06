/*
 * Carries out a become in three stages: check the elements, plan a two-way exchange with its
 * copies, then apply the pairs in array order and follow the forwarders left behind. What can fail
 * is done in the first two stages, so a failure leaves identities and contents as they were. Pairs
 * of equal slot counts swap headers and bodies where they lie; other pairs, and those with a class
 * held by the class table, become forwarders to each other's copies. The stages collect in
 * becomeEffectsFlags what they touched, and that decides which caches and roots the final
 * following handles.
 */
#include "vm/memory/become.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vm/debug/heap_checkers.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/collector_hooks.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/pointer_slots.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/special_objects.h"

namespace jexlet {

namespace {

// Gathered by checkElements, becomeOneWay and forwardChecked. A failed check can leave bits
// behind, so each become clears it before checking.
std::uint32_t becomeEffectsFlags;

// An ordinary object's hash may equal some class's index, so the hash alone proves nothing; the
// table entry must be this very object.
bool isClassInTable(Oop object) {
  const std::uint32_t hash = rawHashBitsOf(object);
  return hash != 0 && classAtIndex(hash) == object;
}
std::uint32_t classHashOrZero(Oop object) { return isClassInTable(object) ? rawHashBitsOf(object) : 0; }

// An old forwarder to a young target is an old-to-young reference like any other, so it must be in
// the remembered set for a scavenge to find it.
void forwardChecked(Oop object, Oop target) {
  forwardto(object, target);
  if (!isYoungObject(object) && isYoung(target)) remember(object);
  if (isYoungObject(object) != isYoungObject(target)) becomeEffectsFlags |= BecomeEffect::crossesGenerations;
}

struct FollowVisitor final : RootVisitor {
  void visitRoot(Oop& root) override {
    if (isNonImmediate(root) && isOopForwarded(root)) root = followForwarded(root);
  }
};

// The followed slot, or noObject when the object has no such pointer slot.
Oop followSlotOf(std::uint32_t index, Oop object) {
  // followScheduler feeds one call's answer into the next, so a noObject or an immediate must be
  // turned away here before its header is read.
  if (isImmediate(object) || object == noObject || !isPointers(object) || index >= numSlotsOf(object))
    return noObject;
  return followFieldofObject(index, object);
}

// Each slot is followed before the object in it is read, from the association to the scheduler,
// its lists and their links, so the walk does not take a forwarder's body for a process or a list.
void followScheduler() {
  const Oop scheduler =
      followSlotOf(AssociationSlot::value, maybeSplObj(SpecialObject::SchedulerAssociation));
  const Oop lists = followSlotOf(SchedulerSlot::processLists, scheduler);
  followSlotOf(SchedulerSlot::activeProcess, scheduler);
  if (lists == noObject || isImmediate(lists) || !isPointers(lists)) return;
  for (std::uint32_t i = 0; i < numSlotsOf(lists); ++i) {
    const Oop list = followSlotOf(i, lists);
    followSlotOf(LinkedListSlot::lastLink, list);
    // The count keeps a broken, circular list from hanging the VM.
    Oop link = followSlotOf(LinkedListSlot::firstLink, list);
    for (std::uint32_t steps = 0; link != noObject && link != nilObject() && steps < (1u << 24); ++steps)
      link = followSlotOf(ProcessSlot::nextLink, link);
  }
}

void followSpecialObjects() {
  // The array itself comes first, because the next line reads its slots.
  if (isOopForwarded(specialObjectsOop)) specialObjectsOop = followForwarded(specialObjectsOop);
  followForwardedObjectFieldstoDepth(specialObjectsOop, 0);
  const Oop external = maybeSplObj(SpecialObject::ExternalObjects);
  // Depth 0 above replaced the reference to this array but did not look inside it, so its own
  // slots need a pass.
  if (external != noObject && isArray(external)) followForwardedObjectFieldstoDepth(external, 0);
}

void followClassTable() {
  for (std::uint32_t page = 0; page < numClassTablePages; ++page) {
    const Oop entries = classTablePageAt(page);
    if (entries == nilObject()) continue;
    for (std::uint32_t i = 0; i < classTablePageSize; ++i) {
      const Oop entry = fetchPointerofObject(i, entries);
      if (isImmediate(entry) || !isOopForwarded(entry)) continue;
      const Oop target = followFieldofObject(i, entries);
      // Instances know their class by this index, so a replacement without a hash takes the index
      // as its hash. Entry 5 of page 2 gives 2 * 1024 + 5 = 2053. A hash already there is kept.
      if (isNonImmediate(target) && rawHashBitsOf(target) == 0)
        setHashBitsOfto(target, page << classTableMajorIndexShift | i);
    }
  }
  classTableFirstPage = classTablePageAt(0);
}

// Equal slot counts let the bodies swap byte for byte. A class in the table is excluded because
// its hash is its index, and swapping would part the two.
bool exchangesInPlace(Oop a, Oop b) {
  return numSlotsOf(a) == numSlotsOf(b) && !isClassInTable(a) && !isClassInTable(b);
}

Oop copyOf(Oop object) { return isContext(object) ? cloneContext(object) : clone(object); }

// Both objects keep their addresses, so references to them need no following. Requires equal slot
// counts and a different from b.
void exchangeInPlace(Oop a, Oop b, bool copyHash) {
  ObjectHeader& ha = headerOf(a);
  ObjectHeader& hb = headerOf(b);
  const ObjectHeader oldA = ha, oldB = hb;
  // The remembered bit describes the address listed in the remembered set, not the contents, so it
  // stays put. The slot count stays too, and the hash unless copyHash is set; the format and class
  // index move with the body.
  const std::uint32_t keepClass = rememberedBit;
  const std::uint32_t keepSize =
      (numSlotsMask << numSlotsHalfShift) | (copyHash ? 0 : identityHashHalfWordMask);
  ha = {(oldB.classWord & ~keepClass) | (oldA.classWord & keepClass),
        (oldB.sizeWord & ~keepSize) | (oldA.sizeWord & keepSize)};
  hb = {(oldA.classWord & ~keepClass) | (oldB.classWord & keepClass),
        (oldA.sizeWord & ~keepSize) | (oldB.sizeWord & keepSize)};
  const std::uint32_t bodyBytes = addressAfter(a) - bits(a) - baseHeaderSize;
  std::uint8_t* pa = firstFixedField<std::uint8_t>(a);
  std::uint8_t* pb = firstFixedField<std::uint8_t>(b);
  std::swap_ranges(pa, pa + bodyBytes, pb);
  // The bodies brought their pointers along, so an old object may now refer to young ones without
  // being remembered. Formats from DoubleLongs up to CompiledMethod hold raw data and need no
  // scan.
  for (const Oop object : {a, b}) {
    const ObjectFormat format = formatOf(object);
    if (isYoungObject(object) ||
        (format >= ObjectFormat::DoubleLongs && format < ObjectFormat::CompiledMethod))
      continue;
    bool young = false;
    forEachPointerSlot(object, [&](Oop& slot) { young |= isYoung(slot); });
    if (young) remember(object);
  }
  followMachineCodeExchangedInPlace(a, b);
}

}  // namespace

// An Array gives 1, a class held by the table 1 | 8 = 9, a compiled method 2, and raw data such as
// bytes 0.
std::uint32_t becomeEffectFlagsFor(Oop object) {
  const ObjectFormat format = formatOf(object);
  if (format >= ObjectFormat::CompiledMethod) return BecomeEffect::compiledMethod;
  if (format > ObjectFormat::Ephemeron) return 0;
  return isClassInTable(object) ? BecomeEffect::pointerObject | BecomeEffect::classInTable
                                : BecomeEffect::pointerObject;
}

// The end of the chain is written back into the slot, so the next read of it finds no forwarder.
Oop followFieldofObject(std::uint32_t index, Oop object) {
  const Oop value = fetchPointerofObject(index, object);
  return isNonImmediate(value) && isOopForwarded(value)
             ? fixFollowedFieldofObjectwithInitialValue(index, object, value)
             : value;
}

Oop fixFollowedFieldofObjectwithInitialValue(std::uint32_t index, Oop object, Oop forwarder) {
  const Oop target = followForwarded(forwarder);
  storePointerofObjectwithValue(index, object, target);
  return target;
}

// Depth 0 covers the object's own slots, depth 1 also the slots of the objects they refer to. The
// falling depth ends the recursion even in a cyclic structure.
bool followForwardedObjectFieldstoDepth(Oop object, std::int32_t depth) {
  bool found = false;
  Oop* slots = firstFixedField(object);
  for (std::uint32_t i = firstTracedSlotOf(object), n = numPointerSlotsOf(object); i < n; ++i) {
    Oop value = slots[i];
    if (isImmediate(value)) continue;
    if (isOopForwarded(value)) {
      value = fixFollowedFieldofObjectwithInitialValue(i, object, value);
      found = true;
    }
    // Tested again because a one-way become can forward an object to an immediate, which has no
    // header to ask for a format.
    if (depth > 0 && isNonImmediate(value) && (isPointers(value) || isCompiledMethod(value)))
      found |= followForwardedObjectFieldstoDepth(value, depth - 1);
  }
  return found;
}

bool checkForAndFollowForwardedPrimitiveState(std::int32_t accessorDepth) {
  if (accessorDepth < 0) return false;
  bool found = false;
  Oop* const stack = primitiveStackTop();
  const std::int32_t numArgs = primitiveArgumentCount();
  // The bound is inclusive so that the receiver is covered: two arguments make three slots.
  for (std::int32_t i = 0; i <= numArgs; ++i) {
    Oop& slot = stack[i];
    if (isImmediate(slot)) continue;
    if (isOopForwarded(slot)) {
      slot = followForwarded(slot);
      found = true;
    } else if (isPointers(slot) || isCompiledMethod(slot)) {
      found |= followForwardedObjectFieldstoDepth(slot, accessorDepth);
    }
  }
  return found;
}

void followForwardersAfterBecome(std::uint32_t effects) {
  // The active page's state must be written back before visitStackPages reads the pages.
  writeBackActiveStackPage();
  followSpecialObjects();
  FollowVisitor follow;
  visitInterpreterVariables(follow);
  visitStackPages(follow);
  for (std::uint32_t i = 1; i <= remapBufferCount; ++i) follow.visitRoot(remapBuffer[i]);
  for (std::uint32_t i = 1; i <= extraRootCount; ++i)
    if (isExtraRootObject(*extraRoots[i])) follow.visitRoot(*extraRoots[i]);
  if ((effects & (BecomeEffect::compiledMethod | BecomeEffect::classInTable)) != 0) flushMethodCache();
  flushAtCache();
  if ((effects & BecomeEffect::compiledMethod) != 0) followForwardedMethods();
  // Only a class held by the table can have left a forwarder there. Machine code knows a class by
  // its index alone, so the sends linked to a forwarded one are found while the table still shows it.
  if ((effects & BecomeEffect::classInTable) != 0) {
    unlinkSendsToForwardedClasses();
    followClassTable();
  }
  // With no effect recorded, the objects held only raw data and stayed within their generation, so
  // no process, list or scheduler can have been forwarded.
  if (effects != 0) followScheduler();
  // Comes before the references in machine code are mapped, since a mapped reference may now lead
  // to a young object.
  if ((effects & BecomeEffect::crossesGenerations) != 0) addAllToYoungReferrers();
  mapObjectReferencesInMachineCode(GCMode::Become);
  kezitPostGCAction(GCMode::Become);
  interpreterPostGCAction(GCMode::Become);
}

namespace {

// Every element must be an object and not pinned; forwarders are replaced by their ends. One-way
// without copyHash only checks array1, after following array2's forwarders.
PrimitiveFailureCode checkElements(Oop array1, Oop array2, bool checkBoth) {
  for (std::uint32_t i = numSlotsOf(array1); i-- > 0;) {
    if (!checkBoth) followFieldofObject(i, array2);
    for (const Oop array : {array1, array2}) {
      if (array == array2 && !checkBoth) break;
      const Oop element = followFieldofObject(i, array);
      if (isImmediate(element)) return PrimitiveFailureCode::UnsuitableObject;
      if (isPinned(element)) return PrimitiveFailureCode::ObjectPinned;
      // Recorded now, while the element still has its own format; a forwarder would no longer show
      // it.
      becomeEffectsFlags |= becomeEffectFlagsFor(element);
    }
  }
  return PrimitiveFailureCode::None;
}

// What a two-way exchange does at each index, decided and its copies made before anything changes.
// The exchanges run in order, each on what the earlier ones left: an object listed again is met as
// it is then, its contents exchanged in place or its identity passed to a copy. Only contents move,
// and an object's slot count never changes, so the plan follows the identities and records, for
// each, whose contents it holds; a copy is made of those contents as they are now.
struct ExchangePlan {
  enum class Step { Skip, InPlace, ThroughCopies };
  std::vector<Step> steps;
  // Shorter than steps when some pairs are skipped or swapped in place, so the applying loop
  // counts through it separately.
  std::vector<std::pair<Oop, Oop>> copies;  // a' and b' for each step through copies, in order
};

// Keyed by address, which is sound because the copies are allocated without a collection and so
// nothing moves while planning.
class ExchangeSimulation {
 public:
  Oop follow(Oop object) const {
    for (auto found = forwards.find(bits(object)); found != forwards.end();
         found = forwards.find(bits(object)))
      object = Oop{found->second};
    return object;
  }
  Oop contentsOf(Oop object) const {
    const auto found = contents.find(bits(object));
    return found == contents.end() ? object : Oop{found->second};
  }
  // For objects of one size and the pairs (a, b) then (a, c), the first leaves a with b's contents
  // and b with a's; the second leaves a with c's and c with b's.
  void exchangeInPlace(Oop a, Oop b) {
    const Oop contentsOfA = contentsOf(a);
    contents[bits(a)] = bits(contentsOf(b));
    contents[bits(b)] = bits(contentsOfA);
  }
  void forward(Oop object, Oop target) { forwards[bits(object)] = bits(target); }

 private:
  std::unordered_map<std::uint32_t, std::uint32_t> forwards, contents;
};

PrimitiveFailureCode planExchanges(Oop array1, Oop array2, ExchangePlan& plan) {
  using Step = ExchangePlan::Step;
  ExchangeSimulation simulation;
  for (std::uint32_t i = 0; i < numSlotsOf(array1); ++i) {
    const Oop a = simulation.follow(fetchPointerofObject(i, array1));
    const Oop b = simulation.follow(fetchPointerofObject(i, array2));
    // Also catches a pair that earlier exchanges have led to one object.
    if (a == b) {
      plan.steps.push_back(Step::Skip);
    } else if (exchangesInPlace(a, b)) {
      plan.steps.push_back(Step::InPlace);
      simulation.exchangeInPlace(a, b);
    } else {
      // If a was swapped in place with b earlier in the plan, a will hold b's contents when its
      // turn comes. They still lie in b now, so b is what gets copied.
      const Oop copyA = copyOf(simulation.contentsOf(a));
      const Oop copyB = copyA == noObject ? noObject : copyOf(simulation.contentsOf(b));
      if (copyB == noObject) return PrimitiveFailureCode::NoObjectMemory;  // the copies made are garbage
      plan.steps.push_back(Step::ThroughCopies);
      plan.copies.emplace_back(copyA, copyB);
      simulation.forward(a, copyB);
      simulation.forward(b, copyA);
    }
  }
  return PrimitiveFailureCode::None;
}

void becomeOneWay(Oop a, Oop b, bool copyHash) {
  // A class's hash is its index, so b keeps its own if it is in the table and a is not.
  const bool keepTargetHash = isNonImmediate(b) && isClassInTable(b) && !isClassInTable(a);
  if (copyHash && isNonImmediate(b) && !keepTargetHash) setHashBitsOfto(b, rawHashBitsOf(a));
  // checkElements may have passed over array2, so b's effects are added here.
  if (isNonImmediate(b)) becomeEffectsFlags |= becomeEffectFlagsFor(b);
  forwardChecked(a, b);
}

// The copying exchange treats the hash the opposite way from the exchange in place.
void exchangeThroughCopies(Oop a, Oop b, Oop copyA, Oop copyB, bool copyHash) {
  const std::uint32_t ca = classHashOrZero(a), cb = classHashOrZero(b);
  // Both hashes are read before a and b turn into forwarders. With hashes 7 and 9, references to a
  // reach copyB, which carries 7 under copyHash and 9 otherwise.
  const std::uint32_t hashA = rawHashBitsOf(a), hashB = rawHashBitsOf(b);
  setHashBitsOfto(copyA, copyHash ? hashB : hashA);
  setHashBitsOfto(copyB, copyHash ? hashA : hashB);
  forwardChecked(a, copyB);
  forwardChecked(b, copyA);
  // Under copyHash the entry of a leads to copyB, which already carries a's hash, so index and
  // hash agree.
  if (copyHash) return;
  // The class table stays consistent.
  if (ca != 0 && cb != 0) {
    // Entry ca now holds b, which forwards to copyA with hash ca, so instances of a's class keep
    // their behaviour.
    classAtIndexput(ca, b);
    classAtIndexput(cb, a);
  } else if (ca != 0) {
    // The entry still holds a and so leads to copyB, which must carry that index as its hash.
    setHashBitsOfto(followForwarded(a), ca);
  } else if (cb != 0) {
    setHashBitsOfto(followForwarded(b), cb);
  }
}

}  // namespace

PrimitiveFailureCode becomewithtwoWaycopyHash(Oop array1, Oop array2, bool twoWay, bool copyHash) {
  using enum PrimitiveFailureCode;
  using Step = ExchangePlan::Step;
  runLeakCheckerFor(LeakCheck::become);
  if (!isArray(array1)) return BadReceiver;
  if (!isArray(array2) || numSlotsOf(array1) != numSlotsOf(array2)) return BadArgument;
  becomeEffectsFlags = 0;
  if (const PrimitiveFailureCode code = checkElements(array1, array2, twoWay || copyHash); code != None)
    return code;
  ExchangePlan plan;
  if (twoWay)
    if (const PrimitiveFailureCode code = planExchanges(array1, array2, plan); code != None) return code;
  writeBackActiveStackPage();
  std::size_t nextCopy = 0;
  // Runs upwards as planExchanges did; the steps and copies fit only in that order.
  for (std::uint32_t i = 0; i < numSlotsOf(array1); ++i) {
    const Oop a = followFieldofObject(i, array1);
    const Oop b = followFieldofObject(i, array2);
    if (!twoWay) {
      // With a listed twice and first forwarded to an immediate, the second turn finds the
      // immediate, which cannot be redirected.
      if (a != b && isNonImmediate(a)) becomeOneWay(a, b, copyHash);
    } else if (plan.steps[i] == Step::InPlace) {
      exchangeInPlace(a, b, copyHash);
    } else if (plan.steps[i] == Step::ThroughCopies) {
      const auto [copyA, copyB] = plan.copies[nextCopy++];
      exchangeThroughCopies(a, b, copyA, copyB, copyHash);
    }
    // The step may have turned both elements into forwarders, so the arrays are brought up to date
    // at once.
    followFieldofObject(i, array1);
    followFieldofObject(i, array2);
  }
  followForwardersAfterBecome(becomeEffectsFlags);
  becomeEffectsFlags = 0;
  runLeakCheckerFor(LeakCheck::become);
  return None;
}

}  // namespace jexlet
