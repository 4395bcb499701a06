/*
 * Finds the method for a send: it probes the method cache, on a miss searches the method
 * dictionaries up the superclass chain, and turns a failed search into a send of a fallback
 * selector. The work passes through shared registers: messageSelector, argumentCount and the stack
 * go in, newMethod and primitiveFunctionPointer come out. A fallback replaces the arguments on the
 * stack with one message object and changes messageSelector and argumentCount, so callers must
 * read these again after a full lookup. The searches at the end serve the printers; they follow
 * forwarders without storing the result and answer nil for malformed objects.
 */
#include <cstring>

#include "vm/host.h"
#include "vm/interpreter/forwarded_sends.h"
#include "vm/interpreter/frames.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/method_cache.h"
#include "vm/interpreter/object_memory_calls.h"
#include "vm/interpreter/primitive_calls.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/remembered_set.h"

namespace jexlet {

std::uint32_t classTagOf(Oop oop) { return methodCacheClassTagOf(oop); }

bool lookupInMethodCacheSelclassTag(Oop selector, std::uint32_t classTag) {
  return probeMethodCache(selector, classTag);
}

// Files newMethod under messageSelector and the tag of aClass, and sets primitiveFunctionPointer
// in every case. An object that is not a compiled method gets primitiveInvokeObjectAsMethod and is
// not cached.
void addNewMethodToCache(Oop aClass) {
  if (isImmediate(newMethod) || !isCompiledMethod(newMethod)) {
    primitiveFunctionPointer = primitiveInvokeObjectAsMethod;
    return;
  }
  const std::uint32_t index = primitiveIndexOf(newMethod);
  primitiveFunctionPointer = index <= lastTablePrimitiveIndex ? primitiveTableEntry(index) : nullptr;
  // A class that cannot enter the table runs its method uncached.
  const std::int32_t tag = classTagForClass(aClass);
  if (tag < 0) return;
  const std::uint32_t hash = static_cast<std::uint32_t>(tag) ^ bits(messageSelector);
  std::uint32_t probes[3];
  // One hash gives three places, by shifts of 0, 1 and 2 bits. A cache probe finds the entry only
  // if it looks in these same places.
  for (std::uint32_t shift = 0; shift < 3; ++shift) probes[shift] = (hash >> shift) & methodCacheMask;
  std::uint32_t chosen = probes[0];
  bool found = false;
  for (std::uint32_t probe : probes) {
    if (methodCache[probe + MethodCacheWord::selector] == 0) {
      chosen = probe;
      found = true;
      break;
    }
  }
  // With all three places taken, the first is overwritten and the other two are emptied, which
  // leaves room for later entries.
  if (!found) {
    methodCache[probes[1] + MethodCacheWord::selector] = 0;
    methodCache[probes[2] + MethodCacheWord::selector] = 0;
  }
  methodCache[chosen + MethodCacheWord::selector] = bits(messageSelector);
  methodCache[chosen + MethodCacheWord::classTag] = static_cast<std::uint32_t>(tag);
  methodCache[chosen + MethodCacheWord::method] = bits(newMethod);
  methodCache[chosen + MethodCacheWord::primitive] =
      reinterpret_cast<std::uint32_t>(primitiveFunctionPointer);
  lastMethodCacheProbeWrite = chosen;
}

void flushAtCache() { std::memset(atCache, 0, sizeof atCache); }

void flushMethodCache() {
  std::memset(methodCache, 0, sizeof methodCache);
  flushAtCache();
}

// The same method can be cached for several classes and selectors, so the whole table is searched.
// Clearing the selector word is enough, as 0 there marks an entry as free.
void flushMethodCacheForMethod(Oop oldMethod) {
  for (std::uint32_t e = 0; e < methodCacheEntries * 4; e += 4) {
    if (methodCache[e + MethodCacheWord::method] == bits(oldMethod))
      methodCache[e + MethodCacheWord::selector] = 0;
  }
  flushAtCache();
}

void flushMethodCacheForSelector(Oop selector) {
  for (std::uint32_t e = 0; e < methodCacheEntries * 4; e += 4) {
    if (methodCache[e + MethodCacheWord::selector] == bits(selector))
      methodCache[e + MethodCacheWord::selector] = 0;
  }
  flushAtCache();
}

// Replaces the arguments on the stack with one message object that holds them; the receiver below
// stays in place. The arguments array is held only in a local during the second allocation, so
// that allocation must not move objects.
void createActualMessageTo(Oop aClass) {
  const std::uint32_t n = static_cast<std::uint32_t>(argumentCount);
  const Oop arguments = allocateSmallNewSpaceSlotsformatclassIndex(n, ObjectFormat::Array, ClassIndex::Array);
  for (std::uint32_t i = 0; i < n; ++i) {
    // The last argument is on top of the stack. With three arguments, element 0 comes from
    // stackPointer[2] and element 2 from stackPointer[0].
    storePointerUncheckedofObjectwithValue(i, arguments, stackPointer[n - 1 - i]);
  }
  const Oop message = allocateSmallNewSpaceSlotsformatclassIndex(3, ObjectFormat::Fixed, ClassIndex::Message);
  storePointerUncheckedofObjectwithValue(MessageSlot::selector, message, messageSelector);
  storePointerUncheckedofObjectwithValue(MessageSlot::arguments, message, arguments);
  storePointerUncheckedofObjectwithValue(MessageSlot::lookupClass, message, aClass);
  stackPointer += n;
  *--stackPointer = message;
  argumentCount = 1;
}

namespace {

std::uint32_t selectorHash(Oop selector) {
  if (isIntegerObject(selector)) return static_cast<std::uint32_t>(integerValueOf(selector));
  if (isCharacterObject(selector)) return characterValueOf(selector);
  std::uint32_t hash = rawHashBitsOf(selector);
  // A hash of 0 means that none was given yet. The new one is stored in the object, so later
  // searches start at the same slot.
  if (hash == 0) {
    hash = newObjectHash();
    setHashBitsOfto(selector, hash);
  }
  return hash;
}

// The methods-array index of the selector, or -1.
std::int32_t findSelectorIn(Oop dictionary, Oop selector) {
  const std::uint32_t numSlots = numSlotsOf(dictionary);
  if (numSlots <= MethodDictionarySlot::firstSelector) return -1;
  // Used as a bit mask below, so the number of selector slots must be a power of two: 32 slots
  // give 31. Dictionaries with a mask within the limit, such as 8 slots with mask 7, are scanned
  // without hashing.
  const std::uint32_t mask = numSlots - MethodDictionarySlot::firstSelector - 1;
  auto keyAt = [&](std::uint32_t slot) { return fetchPointerFollowingofObject(slot, dictionary); };
  if (mask <= methodDictLinearSearchLimit) {
    for (std::uint32_t slot = MethodDictionarySlot::firstSelector; slot < numSlots; ++slot) {
      if (keyAt(slot) == selector)
        return static_cast<std::int32_t>(slot - MethodDictionarySlot::firstSelector);
    }
    return -1;
  }
  std::uint32_t slot = (selectorHash(selector) & mask) + MethodDictionarySlot::firstSelector;
  bool wrapped = false;
  for (;;) {
    const Oop key = keyAt(slot);
    // A nil key ends the search, since an insertion would have used that slot. A full dictionary
    // has none, so reaching the end a second time also counts as not found.
    if (key == nilObject()) return -1;
    if (key == selector) return static_cast<std::int32_t>(slot - MethodDictionarySlot::firstSelector);
    if (++slot == numSlots) {
      if (wrapped) return -1;
      wrapped = true;
      slot = MethodDictionarySlot::firstSelector;
    }
  }
}

// Answers the class where found, noObject when the chain has none; sets stoppedAt to a class with a
// nil dictionary.
Oop searchChain(Oop aClass, Oop& dictionaryless) {
  dictionaryless = noObject;
  for (Oop current = aClass; current != nilObject();
       current = fetchPointerFollowingofObject(ClassSlot::superclass, current)) {
    const Oop dictionary = fetchPointerFollowingofObject(ClassSlot::methodDictionary, current);
    if (dictionary == nilObject()) {
      dictionaryless = current;
      return noObject;
    }
    const std::int32_t index = findSelectorIn(dictionary, messageSelector);
    if (index >= 0) {
      // The methods array runs parallel to the selector slots, so the selector's index picks its
      // method.
      const Oop methods = fetchPointerFollowingofObject(MethodDictionarySlot::methods, dictionary);
      newMethod = fetchPointerFollowingofObject(static_cast<std::uint32_t>(index), methods);
      return current;
    }
  }
  return noObject;
}

}  // namespace

// Answers the class where the method was found, with the method in newMethod. Each failed search
// wraps the current message and starts again with a fallback selector.
Oop lookupMethodInClass(Oop aClass) {
  for (Oop startClass = aClass;;) {
    Oop dictionaryless;
    const Oop found = searchChain(startClass, dictionaryless);
    if (found != noObject) return found;
    if (dictionaryless != noObject) {
      createActualMessageTo(aClass);
      messageSelector = splObj(SpecialObject::SelectorCannotInterpret);
      // The class with the nil dictionary cannot be searched, so the fallback starts at its
      // superclass. aClass moves there too, and a later doesNotUnderstand search begins at that
      // class.
      startClass = fetchPointerFollowingofObject(ClassSlot::superclass, dictionaryless);
      aClass = startClass;
      continue;
    }
    // This selector is itself the last resort. If it is not found either, another round would
    // repeat the same failing search for ever.
    if (messageSelector == splObj(SpecialObject::SelectorDoesNotUnderstand)) {
      error("Recursive not understood error encountered");
    }
    createActualMessageTo(aClass);
    messageSelector = splObj(SpecialObject::SelectorDoesNotUnderstand);
    startClass = aClass;
  }
}

// Leaves the stack and messageSelector alone on failure and reports a code instead: 34 for a class
// with a nil dictionary, 20 for a selector not found. lkupClass then names the class from which a
// fallback search would start. The caller must have set messageSelector.
std::int32_t lookupMethodNoMNUEtcInClass(Oop aClass) {
  Oop dictionaryless;
  const Oop found = searchChain(aClass, dictionaryless);
  if (found != noObject) {
    addNewMethodToCache(aClass);
    return 0;
  }
  if (dictionaryless != noObject) {
    lkupClass = fetchPointerFollowingofObject(ClassSlot::superclass, dictionaryless);
    return 34;
  }
  lkupClass = aClass;
  return 20;
}

// Answers the method, or the failure code as a SmallInteger, which the caller has to tell apart.
// messageSelector is overwritten only when the cache misses.
Oop lookupreceiver(Oop selector, Oop receiver) {
  const std::uint32_t tag = classTagOf(receiver);
  if (lookupInMethodCacheSelclassTag(selector, tag)) return newMethod;
  messageSelector = selector;
  const std::int32_t code = lookupMethodNoMNUEtcInClass(fetchClassOf(receiver));
  return code == 0 ? newMethod : integerObjectOf(code);
}

// The receiver lies at stackPointer[argumentCount], as in a send.
void findNewMethodInClassTag(std::uint32_t classTag) {
  if (lookupInMethodCacheSelclassTag(messageSelector, classTag)) return;
  bool retry = false;
  // A forwarded selector or receiver can be the reason for the miss. Once it is replaced by its
  // target, the cache is worth a second probe before the full search.
  if (isOopForwarded(messageSelector)) {
    messageSelector = handleForwardedSelectorFaultFor(messageSelector);
    retry = true;
  }
  if (classTag == bits(ClassIndex::Forwarder)) {
    classTag = handleForwardedSendFaultForTag();
    retry = true;
  }
  if (retry && lookupInMethodCacheSelclassTag(messageSelector, classTag)) return;
  lkupClass = classForClassTag(classTag);
  lookupMethodInClass(lkupClass);
  // After a failed search messageSelector is the fallback's, and the entry is filed under that.
  // The selector that was not understood gets no entry and is searched again at its next send.
  addNewMethodToCache(lkupClass);
}

// Sends the run:with:in: special selector to the object found in place of a method. For a receiver
// r with arguments a and b, the stack r, a, b becomes object, selector, array of a and b, r, with
// r on top.
void primitiveInvokeObjectAsMethod() {
  const std::uint32_t n = static_cast<std::uint32_t>(argumentCount);
  // Read first, because the lookup below puts the method it finds into newMethod.
  const Oop runReceiver = newMethod;
  const Oop arguments = allocateSmallNewSpaceSlotsformatclassIndex(n, ObjectFormat::Array, ClassIndex::Array);
  for (std::uint32_t i = 0; i < n; ++i)
    storePointerUncheckedofObjectwithValue(i, arguments, stackPointer[n - 1 - i]);
  stackPointer += n;
  const Oop receiver = *stackPointer;
  *stackPointer = runReceiver;
  *--stackPointer = messageSelector;
  *--stackPointer = arguments;
  *--stackPointer = receiver;
  messageSelector = splObj(SpecialObject::SelectorRunWithIn);
  argumentCount = 3;
  findNewMethodInClassTag(classTagOf(runReceiver));
  executeNewMethod();
  // The send has been carried out, so no failure code left over from running it may reach the
  // caller.
  primFailCode = PrimitiveFailureCode::None;
}

Oop methodClassOf(Oop aMethod) {
  // Slot 0 of a method is its header, so the literal count is also the index of the last literal,
  // the association whose value is the class.
  const std::uint32_t last = literalCountOf(aMethod);
  const Oop association = fetchPointerFollowingofObject(last, aMethod);
  if (isImmediate(association) || numSlotsOf(association) < 2) return nilObject();
  return fetchPointerFollowingofObject(AssociationSlot::value, association);
}

// Checks the header, the literal index and the association's shape before using each, so it also
// copes with a damaged method. A last index of 0 would name the header itself.
Oop safeMethodClassOf(Oop aMethod) {
  const Oop header = methodHeaderOf(aMethod);
  if (!isIntegerObject(header)) return nilObject();
  const std::uint32_t last = literalCountOfMethodHeader(header);
  if (last == 0 || last >= numSlotsOf(aMethod)) return nilObject();
  const Oop association = followMaybeForwarded(fetchPointerofObject(last, aMethod));
  if (isImmediate(association) || formatOf(association) > ObjectFormat::Ephemeron ||
      numSlotsOf(association) < 2) {
    return nilObject();
  }
  return followMaybeForwarded(fetchPointerofObject(AssociationSlot::value, association));
}

Oop specialSelector(std::uint32_t index) {
  // The array holds pairs of a selector and its argument count: index 3 uses slots 6 and 7.
  return fetchPointerofObject(index * 2, splObj(SpecialObject::SpecialSelectors));
}
std::int32_t specialSelectorNumArgs(std::uint32_t index) {
  return quickFetchIntegerofObject(index * 2 + 1, splObj(SpecialObject::SpecialSelectors));
}

Oop findClassContainingMethodstartingAt(Oop aMethod, Oop aClass) {
  for (Oop current = aClass; !isImmediate(current) && current != nilObject();
       current = followMaybeForwarded(fetchPointerofObject(ClassSlot::superclass, current))) {
    if (numSlotsOf(current) <= ClassSlot::format) return nilObject();
    const Oop dictionary = followMaybeForwarded(fetchPointerofObject(ClassSlot::methodDictionary, current));
    // A class without a usable dictionary is skipped, and the search goes on with its superclass.
    if (isImmediate(dictionary) || dictionary == nilObject() || numSlotsOf(dictionary) < 2) continue;
    const Oop methods = followMaybeForwarded(fetchPointerofObject(MethodDictionarySlot::methods, dictionary));
    if (isImmediate(methods) || !isPointers(methods)) continue;
    for (std::uint32_t i = 0, n = numSlotsOf(methods); i < n; ++i) {
      // Compares identity with the unfollowed slot, and looks through the methods array because
      // the selector is not known here.
      if (fetchPointerofObject(i, methods) == aMethod) return current;
    }
  }
  return nilObject();
}

Oop findClassOfMethodforReceiver(Oop aMethod, Oop receiver) {
  Oop found = nilObject();
  if (isImmediate(receiver) || !isOopForwarded(receiver)) {
    found = findClassContainingMethodstartingAt(aMethod, fetchClassOf(receiver));
  }
  // The receiver's classes may not contain the method, so the class that the method itself names
  // is tried next.
  if (found == nilObject() && isOopCompiledMethod(aMethod)) {
    found = findClassContainingMethodstartingAt(aMethod, safeMethodClassOf(aMethod));
  }
  return found;
}

Oop findSelectorOfMethod(Oop aMethod) {
  aMethod = followMaybeForwarded(aMethod);
  if (!isOopCompiledMethod(aMethod)) return nilObject();
  const Oop aClass = safeMethodClassOf(aMethod);
  if (isImmediate(aClass) || aClass == nilObject() || numSlotsOf(aClass) <= ClassSlot::format)
    return nilObject();
  const Oop dictionary = followMaybeForwarded(fetchPointerofObject(ClassSlot::methodDictionary, aClass));
  if (isImmediate(dictionary) || dictionary == nilObject()) return nilObject();
  const Oop methods = followMaybeForwarded(fetchPointerofObject(MethodDictionarySlot::methods, dictionary));
  if (isImmediate(methods)) return nilObject();
  // The selector for methods slot i is in dictionary slot i + 2. The second bound keeps that index
  // inside the dictionary when the two arrays do not match in size.
  for (std::uint32_t i = 0, n = numSlotsOf(methods); i < n && i + 2 < numSlotsOf(dictionary); ++i) {
    if (fetchPointerofObject(i, methods) == aMethod) return fetchPointerofObject(i + 2, dictionary);
  }
  return nilObject();
}

}  // namespace jexlet
