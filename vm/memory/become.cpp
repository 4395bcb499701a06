#include "vm/memory/become.h"

#include <algorithm>
#include <cstring>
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

std::uint32_t becomeEffectsFlags;

bool isClassInTable(Oop object) {
  const std::uint32_t hash = rawHashBitsOf(object);
  return hash != 0 && classAtIndex(hash) == object;
}
std::uint32_t classHashOrZero(Oop object) { return isClassInTable(object) ? rawHashBitsOf(object) : 0; }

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
  if (isImmediate(object) || object == noObject || !isPointers(object) || index >= numSlotsOf(object))
    return noObject;
  return followFieldofObject(index, object);
}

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
  if (isOopForwarded(specialObjectsOop)) specialObjectsOop = followForwarded(specialObjectsOop);
  followForwardedObjectFieldstoDepth(specialObjectsOop, 0);
  const Oop external = maybeSplObj(SpecialObject::ExternalObjects);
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
      if (isNonImmediate(target) && rawHashBitsOf(target) == 0)
        setHashBitsOfto(target, page << classTableMajorIndexShift | i);
    }
  }
  classTableFirstPage = classTablePageAt(0);
}

// Phase one of a two-way exchange: every copy it needs, made before anything changes.
struct CopyPlan {
  std::vector<Oop> copies;  // a' and b' for each index that exchanges through copies
};

bool exchangesInPlace(Oop a, Oop b) {
  return numSlotsOf(a) == numSlotsOf(b) && !isClassInTable(a) && !isClassInTable(b);
}

Oop copyOf(Oop object) { return isContext(object) ? cloneContext(object) : clone(object); }

void exchangeInPlace(Oop a, Oop b, bool copyHash) {
  ObjectHeader& ha = headerOf(a);
  ObjectHeader& hb = headerOf(b);
  const ObjectHeader oldA = ha, oldB = hb;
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

std::uint32_t becomeEffectFlagsFor(Oop object) {
  const ObjectFormat format = formatOf(object);
  if (format >= ObjectFormat::CompiledMethod) return BecomeEffect::compiledMethod;
  if (format > ObjectFormat::Ephemeron) return 0;
  return isClassInTable(object) ? BecomeEffect::pointerObject | BecomeEffect::classInTable
                                : BecomeEffect::pointerObject;
}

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
  // Only a class held by the table can have left a forwarder there.
  if ((effects & BecomeEffect::classInTable) != 0) followClassTable();
  if ((effects & BecomeEffect::classInTable) != 0) unlinkSendsToForwardedClasses();
  if (effects != 0) followScheduler();
  if ((effects & BecomeEffect::crossesGenerations) != 0) addAllToYoungReferrers();
  mapObjectReferencesInMachineCode(GCMode::Become);
  kezitPostGCAction(GCMode::Become);
  interpreterPostGCAction(GCMode::Become);
}

PrimitiveFailureCode becomewithtwoWaycopyHash(Oop array1, Oop array2, bool twoWay, bool copyHash) {
  using enum PrimitiveFailureCode;
  runLeakCheckerFor(LeakCheck::become);
  if (!isArray(array1)) return BadReceiver;
  if (!isArray(array2) || numSlotsOf(array1) != numSlotsOf(array2)) return BadArgument;
  const std::uint32_t count = numSlotsOf(array1);
  becomeEffectsFlags = 0;
  const bool checkBoth = twoWay || copyHash;
  for (std::uint32_t i = count; i-- > 0;) {
    if (!checkBoth) followFieldofObject(i, array2);
    for (const Oop array : {array1, array2}) {
      if (array == array2 && !checkBoth) break;
      const Oop element = followFieldofObject(i, array);
      if (isImmediate(element)) return UnsuitableObject;
      if (isPinned(element)) return ObjectPinned;
      becomeEffectsFlags |= becomeEffectFlagsFor(element);
    }
  }
  CopyPlan plan;
  if (twoWay) {
    for (std::uint32_t i = 0; i < count; ++i) {
      const Oop a = fetchPointerofObject(i, array1), b = fetchPointerofObject(i, array2);
      if (a == b || exchangesInPlace(a, b)) continue;
      for (const Oop object : {a, b}) {
        const Oop copy = copyOf(object);
        if (copy == noObject) return NoObjectMemory;  // the copies made so far are garbage
        plan.copies.push_back(copy);
      }
    }
  }
  writeBackActiveStackPage();
  std::size_t nextCopy = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Oop a = followFieldofObject(i, array1);
    const Oop b = followFieldofObject(i, array2);
    if (a == b) continue;
    if (!twoWay) {
      if (isImmediate(a)) continue;
      const bool keepTargetHash = isNonImmediate(b) && isClassInTable(b) && !isClassInTable(a);
      if (copyHash && isNonImmediate(b) && !keepTargetHash) setHashBitsOfto(b, rawHashBitsOf(a));
      if (isNonImmediate(b)) becomeEffectsFlags |= becomeEffectFlagsFor(b);
      forwardChecked(a, b);
      followFieldofObject(i, array1);
      continue;
    }
    const std::uint32_t ca = classHashOrZero(a), cb = classHashOrZero(b);
    if (exchangesInPlace(a, b)) {
      exchangeInPlace(a, b, copyHash);
    } else {
      const Oop copyA = plan.copies[nextCopy++];
      const Oop copyB = plan.copies[nextCopy++];
      const std::uint32_t hashA = rawHashBitsOf(a), hashB = rawHashBitsOf(b);
      setHashBitsOfto(copyA, copyHash ? hashB : hashA);
      setHashBitsOfto(copyB, copyHash ? hashA : hashB);
      forwardChecked(a, copyB);
      forwardChecked(b, copyA);
      if (!copyHash) {
        if (ca != 0 && cb != 0) {
          classAtIndexput(ca, b);
          classAtIndexput(cb, a);
        } else if (ca != 0) {
          setHashBitsOfto(followForwarded(a), ca);
        } else if (cb != 0) {
          setHashBitsOfto(followForwarded(b), cb);
        }
      }
    }
    followFieldofObject(i, array1);
    followFieldofObject(i, array2);
  }
  followForwardersAfterBecome(becomeEffectsFlags);
  becomeEffectsFlags = 0;
  runLeakCheckerFor(LeakCheck::become);
  return None;
}

}  // namespace jexlet
