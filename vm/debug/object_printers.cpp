/*
 * Prints objects, classes, activations and method dictionaries as text for someone at a debugger,
 * and searches the heap for strings and methods. Since it may be pointed at a damaged heap, words
 * pass plausibility tests such as isObject before their headers are read, and the superclass and
 * metaclass walks are bounded. printOop and longPrintOop show one object over several lines and
 * lean on printOopShort for values on one line, which in turn names classes through
 * printNameOfClasscount. Class names can be printed only after the image loader has set
 * classNameIndex.
 */
#include "vm/debug/object_printers.h"

#include <algorithm>
#include <string_view>

#include "vm/debug/heap_checkers.h"
#include "vm/host.h"
#include "vm/interpreter/image_reader.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/primitive_state.h"
#include "vm/memory/class_table.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_walk.h"
#include "vm/memory/pointer_slots.h"
#include "vm/memory/special_objects.h"
#include "vm/primitives/display.h"

namespace jexlet {

namespace {

// The gate for most readers below: an immediate has no header, and a word that is no plausible
// heap address must not be followed.
bool isObject(Oop oop) { return isNonImmediate(oop) && addressCouldBeObj(bits(oop)); }

bool isByteString(Oop oop) { return isObject(oop) && isBytes(oop) && !isCompiledMethod(oop); }

std::string_view bytesOf(Oop oop) {
  return isByteString(oop) ? std::string_view{firstFixedField<const char>(oop), numBytesOf(oop)}
                           : std::string_view{};
}

// An object whose class does not look like a heap object answers noObject, which callers can test
// before they read the class.
Oop classOfObject(Oop object) {
  const Oop aClass = fetchClassOfNonImm(object);
  return isObject(aClass) ? aClass : noObject;
}

// The shapes the loader found: a metaclass has metaclassNumSlots slots and holds its sole instance,
// whose class it is, in slot thisClassIndex; a class holds its name in slot classNameIndex. An image
// whose classes are all instances of one class may give its classes a metaclass's slot count.
bool isMetaclass(Oop aClass) {
  // The second test keeps the fetch below inside the object, should thisClassIndex lie beyond the
  // slot count.
  if (numSlotsOf(aClass) != metaclassNumSlots || numSlotsOf(aClass) <= thisClassIndex) return false;
  const Oop instance = fetchPointerofObject(thisClassIndex, aClass);
  return isObject(instance) && classOfObject(instance) == aClass;
}

// The class whose name names aClass: itself, or a metaclass's instance, up to depth levels; noObject
// for anything that is no plausible class or is nested deeper.
Oop namedClassOf(Oop aClass, std::int32_t depth, std::int32_t& metaLevels) {
  // Each metaclass costs one level of depth. From the metaclass of Foo with depth 5, the first
  // round steps to Foo and sets metaLevels to 1, and the second answers Foo; with depth 1 the loop
  // ends after the first step and the answer is noObject.
  metaLevels = 0;
  for (; depth > 0; --depth) {
    if (!isObject(aClass) || !isPointers(aClass)) return noObject;
    if (!isMetaclass(aClass)) return numSlotsOf(aClass) > classNameIndex ? aClass : noObject;
    aClass = fetchPointerofObject(thisClassIndex, aClass);
    ++metaLevels;
  }
  return noObject;
}

// The view points straight at the name's bytes in the heap, so it must be used before anything can
// move that object. A class without a readable name gives an empty view.
std::string_view nameOf(Oop aClass) {
  if (!isObject(aClass) || !isPointers(aClass) || isMetaclass(aClass) || numSlotsOf(aClass) <= classNameIndex)
    return {};
  return bytesOf(fetchPointerofObject(classNameIndex, aClass));
}

// Objects start on 8-byte boundaries, so an address such as 0x1004 is reported as misaligned
// without asking which space it is in.
void printWhere(Oop oop) {
  if ((bits(oop) & 7) != 0)
    jxPrintf(" is misaligned");
  else
    jxPrintf("%s", whereIs(bits(oop)));
}

void printClassOf(Oop object) {
  jxPrintf("a(n) ");
  printNameOfClasscount(classOfObject(object), 5);
}

// The first class from aClass up whose method dictionary has the selector, or noObject. The count
// keeps a damaged, circular superclass chain from hanging the printer.
Oop classDefiningSelector(Oop aClass, Oop selector) {
  constexpr std::uint32_t longestChain = 1000;
  Oop current = aClass;
  for (std::uint32_t depth = 0; depth < longestChain && addressCouldBeClassObj(bits(current)); ++depth) {
    // Both the dictionary and the superclass may have been replaced by forwarders, which have to
    // be followed before they are read. A dictionary that does not look right is passed over and
    // the walk goes on to the superclass.
    const Oop dictionary = followMaybeForwarded(fetchPointerofObject(ClassSlot::methodDictionary, current));
    if (isObject(dictionary) && isPointers(dictionary))
      for (std::uint32_t i = MethodDictionarySlot::firstSelector; i < numSlotsOf(dictionary); ++i)
        if (fetchPointerofObject(i, dictionary) == selector) return current;
    current = followMaybeForwarded(fetchPointerofObject(ClassSlot::superclass, current));
  }
  return noObject;
}

// The defining class is added in parentheses only when it differs from the receiver's class and
// looks like a class, as in Array(Collection).
void printClassNameWithDefiningClass(Oop aClass, Oop definingClass) {
  printNameOfClasscount(aClass, 5);
  if (definingClass == aClass || !addressCouldBeClassObj(bits(definingClass))) return;
  jxPrintf("(");
  printNameOfClasscount(definingClass, 5);
  jxPrintf(")");
}

// Whether object is an instance of ancestor or of one of its subclasses. The count keeps a damaged,
// circular superclass chain from hanging the printer.
bool inheritsFrom(Oop object, Oop ancestor) {
  constexpr std::uint32_t longestChain = 1000;
  Oop aClass = classOfObject(object);
  for (std::uint32_t depth = 0; depth < longestChain && addressCouldBeClassObj(bits(aClass)); ++depth) {
    if (aClass == ancestor) return true;
    aClass = followMaybeForwarded(fetchPointerofObject(ClassSlot::superclass, aClass));
  }
  return false;
}

// An instance of the foreign-data class or of one of its subclasses.
bool isUlvex(Oop object) { return inheritsFrom(object, maybeSplObj(SpecialObject::ClassUlvex)); }

// Its first body word is the size: above 0 the data follow inline, below 0 the second word points at
// that many bytes outside the heap, and 0 an address of unknown extent.
void printUlvexData(Oop ulvex) {
  // Reads two body words, so the object must have at least 8 bytes; printOop makes sure of that
  // first. A size of 12 shows the address just after the size word as direct, while -16 shows the
  // address held in the second word as pointer.
  const std::int32_t* body = firstFixedField<std::int32_t>(ulvex);
  const std::int32_t size = body[0];
  const Address data = size > 0 ? addressOf(&body[1]) : static_cast<Address>(body[1]);
  jxPrintf(" datasize %d %s @ 0x%x\n", size, size > 0 ? "direct" : size < 0 ? "pointer" : "indirect", data);
}

void printBytesOf(Oop object, std::uint32_t from, std::uint32_t limit) {
  const std::uint8_t* bytes = firstFixedField<const std::uint8_t>(object);
  // The limit is a count of bytes and not an end, and it is cut off at the object's end: from 12
  // with limit 101 in a 20-byte object shows bytes 12 to 19.
  const std::uint32_t end = std::min(numBytesOf(object), from + limit);
  for (std::uint32_t i = from; i < end; ++i) {
    // A new line starts after each eight bytes counted from the first one shown. The 8 added to
    // the address steps over the object's header.
    if ((i - from) % 8 == 0) jxPrintf("%s0x%08x: ", i == from ? "" : "\n", bits(object) + 8 + i);
    jxPrintf(" %02x/%-3d", bytes[i], bytes[i]);
  }
  jxPrintf("\n");
}

// The association class is that of special object 3, the scheduler's association.
bool isAssociation(Oop object) {
  const Oop scheduler = maybeSplObj(SpecialObject::SchedulerAssociation);
  return isObject(scheduler) && inheritsFrom(object, classOfObject(scheduler));
}

// " key -> value" for an association whose key is a byte object.
void printAssociationOf(Oop object) {
  // The slot count is tested before the key and value are fetched, so a short object prints
  // nothing here.
  if (!isPointers(object) || numSlotsOf(object) <= AssociationSlot::value || !isAssociation(object)) return;
  const std::string_view key = bytesOf(fetchPointerofObject(AssociationSlot::key, object));
  if (key.empty()) return;
  jxPrintf(" %.*s -> 0x%x", static_cast<int>(key.size()), key.data(),
           bits(fetchPointerofObject(AssociationSlot::value, object)));
}

void printSlotsInHex(Oop object, std::uint32_t count, std::uint32_t limit) {
  // Five words go on a line, so slots 5 and 10 each start a new one.
  for (std::uint32_t i = 0; i < std::min(count, limit); ++i)
    jxPrintf("%s0x%08x", i % 5 == 0 ? (i == 0 ? "" : "\n") : " ", bits(fetchPointerofObject(i, object)));
  if (count > 64) jxPrintf(" ...");
  jxPrintf("\n");
}

}  // namespace

void printNameOfClasscount(Oop aClass, std::int32_t depth) {
  // While classNameIndex is 0 the slot that holds class names is not known, so no name can be
  // looked up.
  if (classNameIndex == 0) {
    jxPrintf("??nil cnidx??");
    return;
  }
  std::int32_t metaLevels;
  const Oop named = aClass == noObject ? noObject : namedClassOf(aClass, depth, metaLevels);
  if (named == noObject) {
    jxPrintf("bad class");
    return;
  }
  const std::string_view name = nameOf(named);
  jxPrintf("%.*s", static_cast<int>(name.size()), name.data());
  // One suffix is written for each metaclass passed on the way to the name, so the metaclass of
  // Foo prints as Foo class.
  for (std::int32_t i = 0; i < metaLevels; ++i) jxPrintf(" class");
}

// Counts the bytes of the name alone, without the suffixes that printNameOfClasscount adds: the
// metaclass of Foo gives 3. A class that cannot be named gives 0.
std::uint32_t lengthOfNameOfClass(Oop aClass) {
  std::int32_t metaLevels;
  const Oop named = classNameIndex == 0 ? noObject : namedClassOf(aClass, 5, metaLevels);
  return named == noObject ? 0 : static_cast<std::uint32_t>(nameOf(named).size());
}

void printStringOf(Oop oop) {
  if (!isObject(oop) || !isBytes(oop) || isCompiledMethod(oop)) return;
  const std::uint32_t length = numBytesOf(oop);
  const char* text = firstFixedField<const char>(oop);
  // At most 128 characters are shown; a string of 200 prints its first 128 and then three dots.
  const std::uint32_t shown = std::min<std::uint32_t>(length, 128);
  for (std::uint32_t i = 0; i < shown; ++i) {
    // Output stops at the first carriage return, with dots only if text follows: five characters
    // with the return in third place print two characters, <CR> and the dots.
    if (text[i] == '\r') {
      jxPrintf("<CR>%s", i + 1 < length ? "..." : "");
      return;
    }
    jxPrintf("%c", text[i]);
  }
  if (length > shown) jxPrintf("...");
}

void printOopShort(Oop oop) {
  // The order of these tests matters. Immediates go first because they have no header, then words
  // that are no plausible object, then free chunks and forwarders, whose class must not be read.
  // Only after the class itself looks sound are the cases reached that depend on it.
  if (isIntegerObject(oop)) {
    jxPrintf("%d (0x%x)", integerValueOf(oop), static_cast<std::uint32_t>(integerValueOf(oop)));
  } else if (isCharacterObject(oop)) {
    jxPrintf("$%c (0x%x)", static_cast<char>(characterValueOf(oop)), characterValueOf(oop));
  } else if (!isObject(oop)) {
    jxPrintf("0x%x", bits(oop));
    printWhere(oop);
  } else if (isFreeObject(oop)) {
    jxPrintf(" is a free chunk");
  } else if (isOopForwarded(oop)) {
    jxPrintf(" is a forwarder to 0x%x", bits(followForwarded(oop)));
  } else if (!addressCouldBeClassObj(bits(classOfObject(oop)))) {
    jxPrintf("a ??");
  } else if (oop == nilObject() || oop == trueObject() || oop == falseObject()) {
    jxPrintf(oop == nilObject() ? "nil" : oop == trueObject() ? "true" : "false");
  } else if (isFloatObject(oop)) {
    jxPrintf("%g", unboxFloat(oop));
  } else if (addressCouldBeClassObj(bits(oop))) {
    printNameOfClasscount(oop, 5);
  } else if (const std::string_view name = nameOf(classOfObject(oop)); name == "ByteString") {
    jxPrintf("'");
    printStringOf(oop);
    jxPrintf("'");
  } else if (name == "ByteSymbol") {
    // The name declared in the condition of the ByteString branch is still in scope here, so the
    // class is not looked up again.
    jxPrintf("#");
    printStringOf(oop);
  } else {
    printClassOf(oop);
    printAssociationOf(oop);
  }
}

// A double fills two 32-bit slots, hence the size test. Anything that is not a float gives 0,
// which cannot be told apart from a real 0.0.
double dbgFloatValueOf(Oop oop) {
  return isObject(oop) && classOfObject(oop) == classFloat() && numSlotsOf(oop) >= 2 ? unboxFloat(oop) : 0;
}

// Writes a line such as [] in Array(Collection)>do: where the leading part appears for blocks
// only. Method and receiver are each tested on their own, so a bad one is named as invalid and the
// other is still printed.
void printActivationNameForreceiverisBlockfirstTemporary(Oop aMethod, Oop receiver, bool isBlock,
                                                         Oop firstTemporary) {
  if (isBlock) jxPrintf("[] in ");
  const bool plausibleMethod = isObject(aMethod) && isCompiledMethod(aMethod);
  if (!addressCouldBeOop(bits(receiver))) {
    jxPrintf("INVALID RECEIVER");
  } else {
    const Oop receiverClass = fetchClassOf(receiver);
    printClassNameWithDefiningClass(
        receiverClass, plausibleMethod ? findClassOfMethodforReceiver(aMethod, receiver) : noObject);
  }
  jxPrintf(">");
  const Oop selector = plausibleMethod ? findSelectorOfMethod(aMethod) : noObject;
  if (selector == nilObject()) {
    jxPrintf("(nil)");
    return;
  }
  if (!isObject(selector)) {
    jxPrintf("INVALID SELECTOR");
    return;
  }
  printStringOf(selector);
  // For a message that was not understood, the first temporary is the message object, and its
  // selector is printed too, as in Foo>doesNotUnderstand: bar.
  if (selector == splObj(SpecialObject::SelectorDoesNotUnderstand) && isObject(firstTemporary) &&
      classOfObject(firstTemporary) == maybeSplObj(SpecialObject::ClassMessage)) {
    jxPrintf(" ");
    printStringOf(fetchPointerofObject(MessageSlot::selector, firstTemporary));
  }
}

// Serves a send for which there is no method yet: the defining class is found by looking the
// selector up from startClass. When none is found, startClass is printed alone.
void printActivationNameForSelectorstartClass(Oop selector, Oop startClass) {
  if (addressCouldBeClassObj(bits(startClass)))
    printClassNameWithDefiningClass(startClass, classDefiningSelector(startClass, selector));
  else
    jxPrintf("INVALID CLASS");
  jxPrintf(">");
  if (isObject(selector))
    printStringOf(selector);
  else
    jxPrintf("INVALID SELECTOR");
}

void reverseDisplayFromto(std::uint32_t first, std::uint32_t last) {
  const Oop display = maybeSplObj(SpecialObject::Display);
  if (!isObject(display) || !isPointers(display) || numSlotsOf(display) < FormSlot::count) return;
  const Oop width = fetchPointerofObject(FormSlot::width, display);
  const Oop displayBits = fetchPointerofObject(FormSlot::bits, display);
  // The width must be an integer to be decoded below, and the bits must be a heap object without
  // pointers, since its words are about to be inverted in place.
  if (!isIntegerObject(width) || !isObject(displayBits) || isPointers(displayBits)) return;
  std::uint32_t* words = firstFixedField<std::uint32_t>(displayBits);
  const std::uint32_t numWords = numSlotsOf(displayBits);
  // Both ends are included, and the range is cut off at the end of the bitmap. Inverting the same
  // range a second time restores it.
  for (std::uint32_t i = first; i <= last && i < numWords; ++i) words[i] = ~words[i];
  // The failure code is shared with the primitives, so it is cleared for the display call and then
  // put back; a primitive running at the time finds its own code unchanged.
  const PrimitiveFailureCode saved = primFailCode;
  primFailCode = PrimitiveFailureCode::None;
  displayBitsOfLeftTopRightBottom(display, 0, 0, integerValueOf(width), 1);
  ioForceDisplayUpdate();
  primFailCode = saved;
}

namespace {

// Byte objects, not methods, whose bytes satisfy the test, over past space, eden and old space.
template <class Test>
void byteObjectsDo(Test test) {
  allObjectsDo([&](Oop object) {
    if (!isBytes(object) || isCompiledMethod(object)) return;
    const std::string_view bytes{firstFixedField<const char>(object), numBytesOf(object)};
    if (test(bytes)) {
      jxPrintf("0x%x ", bits(object));
      printOopShort(object);
      jxPrintf("\n");
    }
  });
}

}  // namespace

void findString(const char* text) {
  const std::string_view wanted{text};
  byteObjectsDo([&](std::string_view bytes) { return bytes == wanted; });
}

void findStringBeginningWith(const char* text) {
  const std::string_view wanted{text};
  allObjectsDo([&](Oop object) {
    if (!isBytes(object) || isCompiledMethod(object)) return;
    const std::string_view bytes{firstFixedField<const char>(object), numBytesOf(object)};
    if (!bytes.starts_with(wanted)) return;
    jxPrintf("0x%x %u ", bits(object), numBytesOf(object));
    printOopShort(object);
    jxPrintf("\n");
  });
}

void printLikelyImplementorsOfSelector(Oop selector) {
  allObjectsDo([&](Oop object) {
    if (!isCompiledMethod(object)) return;
    const std::uint32_t literals = literalCountOfMethod(object);
    if (literals < 2) return;
    // Slot 0 holds the method's header, so the literals fill slots 1 to literals: with 5 of them
    // the penultimate is in slot 4 and the last in slot 5.
    const Oop penultimate = fetchPointerofObject(literals - 1, object);
    // The penultimate literal is either the selector itself or an object that holds this method in
    // slot 0 and the selector in slot 1.
    const bool named =
        penultimate == selector ||
        (isObject(penultimate) && isPointers(penultimate) && numSlotsOf(penultimate) >= 2 &&
         fetchPointerofObject(0, penultimate) == object && fetchPointerofObject(1, penultimate) == selector);
    if (!named) return;
    jxPrintf("0x%x ", bits(object));
    printOopShort(fetchPointerofObject(literals, object));
    jxPrintf("\n");
  });
}

void printMethodDictionary(Oop dictionary) {
  if (!isObject(dictionary) || !isPointers(dictionary) ||
      numSlotsOf(dictionary) <= MethodDictionarySlot::methods)
    return;
  const Oop methods = fetchPointerofObject(MethodDictionarySlot::methods, dictionary);
  if (!isObject(methods) || !isPointers(methods)) return;
  // Selectors lie in the dictionary itself from firstSelector on, and the methods in a separate
  // array from 0, so the key in slot firstSelector + 3 goes with slot 3 of the array. Both sizes
  // bound the loop, in case the two do not match.
  for (std::uint32_t i = MethodDictionarySlot::firstSelector;
       i < numSlotsOf(dictionary) && i - MethodDictionarySlot::firstSelector < numSlotsOf(methods); ++i) {
    const Oop key = fetchPointerofObject(i, dictionary);
    // A nil key marks an unused place in the table.
    if (key == nilObject()) continue;
    const Oop value = fetchPointerofObject(i - MethodDictionarySlot::firstSelector, methods);
    printOopShort(key);
    jxPrintf(" => ");
    printOopShort(value);
    jxPrintf(" (0x%x => 0x%x)\n", bits(key), bits(value));
  }
}

void printMethodDictionaryOf(Oop aClass) {
  if (isObject(aClass) && isPointers(aClass) && numSlotsOf(aClass) > ClassSlot::methodDictionary)
    printMethodDictionary(fetchPointerofObject(ClassSlot::methodDictionary, aClass));
}

}  // namespace jexlet

using namespace jexlet;

void printOop(std::uint32_t word) {
  const Oop oop{word};
  if (isImmediate(oop)) {
    printOopShort(oop);
    jxPrintf("\n");
    return;
  }
  jxPrintf("0x%08x", word);
  // From here on the header is read, so implausible addresses stop at this test. Free chunks and
  // forwarders are dealt with next, before printClassOf asks for a class.
  if (!isObject(oop)) {
    printWhere(oop);
    jxPrintf("\n");
    return;
  }
  if (isFreeObject(oop)) {
    jxPrintf(" is a free chunk of size %u\n", bytesInObject(oop));
    return;
  }
  if (isOopForwarded(oop)) {
    jxPrintf(" is a forwarded object to 0x%x of slot size %u\n", bits(followForwarded(oop)), numSlotsOf(oop));
    return;
  }
  jxPrintf(": ");
  printClassOf(oop);
  if (!isPointers(oop)) jxPrintf(" nbytes %u", numBytesOf(oop));
  jxPrintf("\n");
  if (isFloatObject(oop)) {
    jxPrintf("%g\n", unboxFloat(oop));
  } else if (isPointers(oop)) {
    printSlotsInHex(oop, numSlotsOf(oop), 256);
  } else if (isCompiledMethod(oop)) {
    printSlotsInHex(oop, numPointerSlotsOf(oop), 256);
    // A compiled method is mixed: pointer slots come first and bytes follow them. With 6 pointer
    // slots and 4-byte words the dump starts at byte 24, and it shows no more than 101 bytes.
    printBytesOf(oop, numPointerSlotsOf(oop) * wordSize, 101);
  } else if (isBytes(oop) && numBytesOf(oop) >= 2 * wordSize && isUlvex(oop)) {
    printUlvexData(oop);
  } else if (familyOf(formatOf(oop)) == ObjectFormat::Longs) {
    printSlotsInHex(oop, std::min<std::uint32_t>(numSlotsOf(oop), 64), 64);
  } else {
    printStringOf(oop);
    jxPrintf("\n");
  }
}

void longPrintOop(std::uint32_t word) {
  const Oop oop{word};
  // Words without a normal object behind them have no slots to list, so printOop describes them.
  if (!isObject(oop) || isFreeObject(oop) || isOopForwarded(oop)) return printOop(word);
  jxPrintf("0x%08x: ", word);
  printClassOf(oop);
  const Oop aClass = classOfObject(oop);
  if (aClass == noObject || aClass == nilObject())
    jxPrintf(" has a nil class!!");
  else
    jxPrintf(" (0x%x=>0x%x)", bits(classIndexOf(oop)), bits(aClass));
  // The hdr16 label marks an object with an overflow header, hdr8 one without.
  jxPrintf(" format 0x%x %s %u %s hash 0x%x\n", bits(formatOf(oop)), isPointers(oop) ? "size" : "nbytes",
           isPointers(oop) ? numSlotsOf(oop) : numBytesOf(oop), hasOverflowHeader(oop) ? "hdr16" : "hdr8",
           rawHashBitsOf(oop));
  if (!isPointers(oop) && !isCompiledMethod(oop)) return printBytesOf(oop, 0, numBytesOf(oop));
  // For a pointer object this covers its slots; for a compiled method it covers only the leading
  // pointer part, and the bytes after it are dumped at the end.
  const std::uint32_t count = numPointerSlotsOf(oop);
  for (std::uint32_t i = 0; i < count; ++i) {
    const Oop slot = fetchPointerofObject(i, oop);
    jxPrintf("\t%u: 0x%08x ", i, bits(slot));
    printOopShort(slot);
    jxPrintf("\n");
  }
  // The limit passed here is the size of the whole object, more than what remains; printBytesOf
  // cuts it off at the object's end.
  if (isCompiledMethod(oop)) printBytesOf(oop, count * wordSize, numBytesOf(oop));
}
