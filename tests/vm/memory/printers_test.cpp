/*
 * Runs the heap's debug printers with standard output captured and checks the text they write. A
 * test builds its own TestHeap, places a few objects in it, then passes a lambda that calls a
 * printer to `printed` and compares the result in full, by substring or by line count. Class,
 * method and string objects are put together by hand, slot by slot, so expected text depends on
 * the layouts built here. Some tests change process-wide variables such as metaclassNumSlots or
 * primFailCode and put them back at the end, because later tests share them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/test_heap.h"
#include "vm/debug/heap_printers.h"
#include "vm/debug/object_printers.h"
#include "vm/interpreter/diagnostics.h"
#include "vm/interpreter/image_reader.h"
#include "vm/interpreter/primitive_state.h"
#include "vm/memory/allocation.h"
#include "vm/memory/free_space.h"
#include "vm/memory/obj_stack.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/spaces.h"

namespace jexlet {
namespace {

// Google Test allows one stdout capture at a time, so `print` must not call `printed` itself.
// Results needed inside another capture are taken beforehand and kept in a string.
template <class Print>
std::string printed(Print print) {
  testing::internal::CaptureStdout();
  print();
  return testing::internal::GetCapturedStdout();
}

// Pads to eight digits: 0x10 becomes 0x00000010. Expected texts for printers that write no leading
// zeros are built with a plain %x instead.
std::string hexOf(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// Counts newline characters, so empty text gives 0 and a last line without a newline is not
// counted.
std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Printers, ReferencesNameTheHighestField) {
  TestHeap heap;
  const Oop target = instantiateClassindexableSize(classArray(), 0);
  const Oop holder = instantiateClassindexableSize(classArray(), 5);
  // Three of the five slots refer to the target, yet one line is expected below: a holder is
  // reported once, with 3, the highest matching index.
  for (const std::uint32_t i : {0u, 2u, 3u}) storePointerUncheckedofObjectwithValue(i, holder, target);
  const std::string text = printed([&] { printReferencesTo(bits(target)); });
  EXPECT_EQ(lines(text), 1u);
  EXPECT_NE(text.find(" @ 3 "), std::string::npos) << text;
  EXPECT_EQ(printed([&] { printInstancesOf(bits(clone(classArray()))); }), "") << "a class with no hash";
  // Holders are described as every one-line printer describes an object.
  const std::string described = printed([&] { printOopShort(holder); });
  EXPECT_NE(text.find(" @ 3 " + described + "\n"), std::string::npos) << text;
  const std::string counted = printed([] { countMarkedAndUnmarkdObjects(2); });
  // The text searched for comes from shortPrintOop itself, so this checks that both printers
  // describe the holder alike, whatever the wording.
  EXPECT_NE(counted.find(printed([&] { shortPrintOop(holder); })), std::string::npos);
}

// Ranges in new space are walked as far as the space is filled.
TEST(Printers, RangesInNewSpace) {
  TestHeap heap;
  const Oop young = instantiateClassindexableSize(classArray(), 3);
  const Oop next = instantiateClassindexableSize(classArray(), 1);
  ASSERT_TRUE(isYoungObject(young));
  // The end lies 4096 bytes past the last object, but exactly two lines may come out, each giving
  // the address in hex and again in decimal.
  const std::string oops = printed([&] { printOopsFromto(bits(young), addressAfter(next) + 4096); });
  EXPECT_EQ(oops, hexOf(bits(young)) + "/" + std::to_string(bits(young)) + " object\n" + hexOf(bits(next)) +
                      "/" + std::to_string(bits(next)) + " object\n");
  // Starting 8 bytes past the object's address still yields one line: the walk has to find the
  // object that covers the start, not read a header in its middle.
  EXPECT_EQ(lines(printed([&] { shortPrintObjectsFromto(bits(young) + 8, addressAfter(young)); })), 1u);
  EXPECT_NE(printed([&] { printObjectsFromto(bits(young), addressAfter(young)); }).find(hexOf(bits(young))),
            std::string::npos);
}

TEST(Printers, FreeSpaceAndStacks) {
  TestHeap heap;
  EXPECT_EQ(printed([] { printFreeList(7); }), "") << "an empty list";
  const std::string tree = printed([] { printFreeTree(); });
  EXPECT_NE(tree.find(" ^ "), std::string::npos) << "a tree node prints its links";
  const Oop page = ensureRoomOnObjStackAt(HiddenRootSlot::markStack);
  // A spare that points back at the head is reported once.
  firstFixedField<std::uint32_t>(page)[ObjStackSlot::free] = bits(page);
  const std::string stack = printed([&] { printObjStack(bits(page)); });
  EXPECT_NE(stack.find("circularity in free page list!!"), std::string::npos);
  // Takes the self-link out again once it has been reported, so that nothing later in the test
  // follows the loop.
  firstFixedField<std::uint32_t>(page)[ObjStackSlot::free] = 0;
  EXPECT_EQ(printed([] { printInvalidClassTableEntries(); }), "");
  // The end is 16 below 2^32, far past the heap, so the walk has to stop by its own knowledge of
  // where old space ends.
  const std::string oops = printed([] { printOopsFromto(oldSpaceStart, 0xFFFFFFF0u); });
  EXPECT_NE(oops.find("free"), std::string::npos);
  EXPECT_EQ(oops.find("bridge"), std::string::npos) << "the walk stops before the last bridge";
}

// Copies the bytes without a terminator; the object's size is the only record of the length. A
// TestHeap must exist, since the object is allocated in it.
Oop string(const std::string& text) {
  const Oop object = instantiateClassindexableSize(classString(), static_cast<std::uint32_t>(text.size()));
  std::memcpy(firstFixedField<char>(object), text.data(), text.size());
  return object;
}

TEST(Printers, ObjectsInOneLine) {
  TestHeap heap;
  const Oop holder = instantiateClassindexableSize(classArray(), 2);
  // Immediates show their value, not their tagged bits: -3 is 2^32 - 3, or 0xfffffffd, and 'a' is
  // 0x61. Strings are cut at the first carriage return or after 128 characters, so 200 x's give
  // 128 and dots. Class index 4000 has no class to name, and an address 4 past an object is
  // reported instead of being read.
  struct Case {
    Oop oop;
    std::string text;
  } cases[] = {
      {integerObjectOf(-3), "-3 (0xfffffffd)"},
      {characterObjectOf('a'), "$a (0x61)"},
      {nilObject(), "nil"},
      {classArray(), "Array"},
      {string("hi"), "'hi'"},
      {string("one\rtwo"), "'one<CR>...'"},
      {string(std::string(200, 'x')), "'" + std::string(128, 'x') + "...'"},
      {holder, "a(n) Array"},
      {allocateSlotsInOldSpacebytesformatclassIndex(0, 16, ObjectFormat::Empty, ClassIndex{4000}), "a ??"},
      {Oop{bits(holder) + 4}, "0x" +
                                  [&] {
                                    char hex[16];
                                    std::snprintf(hex, sizeof hex, "%x", bits(holder) + 4);
                                    return std::string{hex};
                                  }() +
                                  " is misaligned"},
  };
  for (const Case& c : cases) EXPECT_EQ(printed([&] { printOopShort(c.oop); }), c.text);
  EXPECT_EQ(printed([] { printNameOfClasscount(noObject, 5); }), "bad class");
  EXPECT_EQ(printed([] { printNameOfClasscount(classArray(), 0); }), "bad class") << "the depth ran out";
}

// The test heap's classes have seven slots, their name in the last. Here a metaclass has as many,
// its sole instance in slot 5: a class made of it, named Widget.
TEST(Printers, ClassesAreNamedByTheShapesTheLoaderFound) {
  TestHeap heap;
  // Both variables are saved because the lines below bend them to the test heap's class layout.
  const std::uint32_t savedSlots = metaclassNumSlots, savedThisClass = thisClassIndex;
  metaclassNumSlots = numSlotsOf(classArray());
  thisClassIndex = 5;
  const Oop meta = heap.newClass("Metaclass", ObjectFormat::Fixed, metaclassNumSlots);
  const Oop widget = instantiateClassindexableSize(meta, 0);
  storePointerofObjectwithValue(classNameIndex, widget, string("Widget"));
  // A metaclass has no name of its own. Its printed name comes from the instance in this slot, so
  // meta reads as "Widget class".
  storePointerofObjectwithValue(thisClassIndex, meta, widget);
  const Oop nameless = instantiateClassindexableSize(classArray(), 3);
  struct Case {
    Oop aClass;
    std::string name;
    std::uint32_t length;
  } cases[] = {
      {classArray(), "Array", 5},
      {widget, "Widget", 6},
      {meta, "Widget class", 6},
      {nameless, "bad class", 0},
  };
  // For meta the two functions differ: the printed name has the " class" suffix, while the length
  // is 6, that of "Widget" alone. The three-slot array is too short to be a class and gives length
  // 0.
  for (const Case& c : cases) {
    EXPECT_EQ(printed([&] { printNameOfClasscount(c.aClass, 5); }), c.name);
    EXPECT_EQ(lengthOfNameOfClass(c.aClass), c.length) << c.name;
  }
  // Five levels were enough for meta above. One is not, as the name is reached through its
  // instance, and the message then stands alone with no " class" after it.
  EXPECT_EQ(printed([&] { printNameOfClasscount(meta, 1); }), "bad class") << "the depth ran out";
  const std::uint32_t savedNameIndex = classNameIndex;
  classNameIndex = 0;
  EXPECT_EQ(printed([] { printNameOfClasscount(classArray(), 5); }), "??nil cnidx??");
  classNameIndex = savedNameIndex;
  // The checks above are EXPECTs, which do not leave the function, so the saved values return even
  // after a failure.
  metaclassNumSlots = savedSlots;
  thisClassIndex = savedThisClass;
}

TEST(Printers, AnAssociationShowsItsKeyAndValue) {
  TestHeap heap;
  const Oop association = heap.newClass("Binding", ObjectFormat::Fixed, 2);
  // This instance goes into the special objects before anything is printed, so that its class can
  // tell the printer what an association is.
  const Oop scheduler = instantiateClassindexableSize(association, 0);
  storePointerofObjectwithValue(static_cast<std::uint32_t>(SpecialObject::SchedulerAssociation),
                                specialObjectsOop, scheduler);
  // Global is a subclass of Binding, so binding must be recognised through inheritance, not by an
  // exact class match. Its value prints as a raw oop: SmallInteger 3 is tagged as 3 * 2 + 1 = 7.
  const Oop binding =
      instantiateClassindexableSize(heap.newClass("Global", ObjectFormat::Fixed, 2, association), 0);
  storePointerofObjectwithValue(AssociationSlot::key, binding, string("Transcript"));
  storePointerofObjectwithValue(AssociationSlot::value, binding, integerObjectOf(3));
  EXPECT_EQ(printed([&] { printOopShort(binding); }), "a(n) Global Transcript -> 0x7");
  EXPECT_EQ(printed([&] { printOopShort(scheduler); }), "a(n) Binding") << "its key is nil";
}

TEST(Printers, StringsAreFoundByTheirBytes) {
  TestHeap heap;
  const Oop exact = string("needle");
  // One byte longer than the first string: the exact search must pass it over and the prefix
  // search must report it, giving two lines. No reference to it is kept, so the search cannot
  // depend on one.
  string("needles");
  const std::string found = printed([] { findString("needle"); });
  EXPECT_EQ(
      found, "0x" + [&] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", bits(exact));
        return std::string{hex};
      }() + " 'needle'\n");
  EXPECT_EQ(lines(printed([] { findStringBeginningWith("needle"); })), 2u);
}

TEST(Printers, RangesBeginAtTheObjectHoldingTheStart) {
  TestHeap heap;
  // Four slots of 4 bytes and an 8-byte header make the 24 bytes asked for, which the long printer
  // later shows as "size 4 hdr8".
  const Oop old = allocateSlotsInOldSpacebytesformatclassIndex(4, 24, ObjectFormat::Array, ClassIndex::Array);
  for (std::uint32_t i = 0; i < 4; ++i) storePointerUncheckedofObjectwithValue(i, old, nilObject());
  const std::string objects = printed([&] { printObjectsFromto(bits(old) + 8, addressAfter(old)); });
  // With position 0, rfind can match only at the very start, so this demands that the output begin
  // with the object holding the start address.
  EXPECT_EQ(objects.rfind(hexOf(bits(old)) + ": a(n) Array", 0), 0u) << objects;
  const std::string shortly = printed([&] { shortPrintObjectsFromto(bits(old) + 8, addressAfter(old)); });
  EXPECT_EQ(lines(shortly), 1u);
  const std::string references = printed([&] { longPrintReferencesTo(bits(nilObject())); });
  EXPECT_NE(references.find(hexOf(bits(old)) + ": a(n) Array (0x33=>"), std::string::npos);
  EXPECT_NE(references.find(" size 4 hdr8 hash "), std::string::npos);
}

// The argument list is evaluated before the body runs, so nested calls build the inner objects
// first.
Oop pointers(std::initializer_list<Oop> slots) {
  const Oop object = instantiateClassindexableSize(classArray(), static_cast<std::uint32_t>(slots.size()));
  std::uint32_t i = 0;
  for (const Oop slot : slots) storePointerofObjectwithValue(i++, object, slot);
  return object;
}

// A method of Animal, found under its selector in Animal's method dictionary.
struct InheritedMethod {
  // Members are initialised in the order declared: heap must precede the classes made through it,
  // and animal must precede dog, which takes it as superclass. The TestHeap must outlive this
  // struct, which keeps only a reference.
  TestHeap& heap;
  Oop selector = string("frob");
  Oop animal = heap.newClass("Animal", ObjectFormat::Fixed);
  Oop dog = heap.newClass("Dog", ObjectFormat::Fixed, 0, animal);
  // Three slots need 8 + 12 = 20 bytes, rounded up to 24 to keep objects on 8-byte boundaries.
  Oop method = allocateSlotsInOldSpacebytesformatclassIndex(3, 24, ObjectFormat::CompiledMethod,
                                                            ClassIndex::HiddenPointers);
  explicit InheritedMethod(TestHeap& h) : heap{h} {
    storePointerUncheckedofObjectwithValue(0, method, integerObjectOf(1));  // one literal
    // The last literal pairs the name with the class that defines the method. It is what lets a
    // printer show Animal when the receiver is a Dog.
    storePointerofObjectwithValue(1, method, pointers({string("Animal"), animal}));
    storePointerUncheckedofObjectwithValue(2, method, integerObjectOf(0));
    // Slot 0 holds the count, slot 1 the array of methods, and selectors start at slot 2. The
    // selector in slot 2 + i belongs to method i, here i = 0.
    const Oop dictionary = pointers({integerObjectOf(1), pointers({method}), selector});
    storePointerofObjectwithValue(ClassSlot::methodDictionary, animal, dictionary);
  }
};

TEST(Printers, ActivationsNameTheClassThatDefinesTheMethod) {
  TestHeap heap;
  const InheritedMethod m{heap};
  const Oop aDog = instantiateClassindexableSize(m.dog, 0);
  // The starting class comes first, and the defining class follows in brackets only where the two
  // differ, as the next check shows.
  EXPECT_EQ(printed([&] { printActivationNameForSelectorstartClass(m.selector, m.dog); }),
            "Dog(Animal)>frob");
  EXPECT_EQ(printed([&] { printActivationNameForSelectorstartClass(m.selector, m.animal); }), "Animal>frob");
  EXPECT_EQ(printed([&] { printActivationNameForSelectorstartClass(m.selector, integerObjectOf(3)); }),
            "INVALID CLASS>frob");
  // 12 has no immediate tag in its low bits and is not a multiple of 8, so it can be neither an
  // immediate nor an object. Oop{4} below serves as a bad receiver in the same way.
  EXPECT_EQ(printed([&] { printActivationNameForSelectorstartClass(Oop{12}, m.animal); }),
            "Animal>INVALID SELECTOR");
  EXPECT_EQ(printed([&] {
              // The method does not hold its selector, so "frob" has to be found through the
              // dictionaries of the receiver's class and its superclasses.
              printActivationNameForreceiverisBlockfirstTemporary(m.method, aDog, true, nilObject());
            }),
            "[] in Dog(Animal)>frob");
  EXPECT_EQ(printed([&] {
              printActivationNameForreceiverisBlockfirstTemporary(m.method, Oop{4}, false, nilObject());
            }),
            "INVALID RECEIVER>frob");
  EXPECT_EQ(printed([&] {
              // Nil is no method, so no selector can be found, but the receiver's class is still
              // named.
              printActivationNameForreceiverisBlockfirstTemporary(nilObject(), aDog, false, nilObject());
            }),
            "Dog>INVALID SELECTOR");
}

TEST(Printers, FloatValuesAndTheDisplayFlash) {
  TestHeap heap;
  // Two 32-bit words hold one double. The Bitmap below has the same size and must still give 0.0,
  // so the class decides, not the length.
  const Oop aFloat = instantiateClassindexableSize(classFloat(), 2);
  *firstFixedField<double>(aFloat) = 2.5;
  EXPECT_EQ(dbgFloatValueOf(aFloat), 2.5);
  EXPECT_EQ(dbgFloatValueOf(instantiateClassindexableSize(classBitmap(), 2)), 0.0) << "words, not a Float";
  EXPECT_EQ(dbgFloatValueOf(integerObjectOf(2)), 0.0);

  const Oop bitmap = instantiateClassindexableSize(classBitmap(), 4);
  // Bitmap, width 4, height 1 and depth 32: one word per pixel, four words in all.
  const Oop display = pointers({bitmap, integerObjectOf(4), integerObjectOf(1), integerObjectOf(32)});
  storePointerofObjectwithValue(static_cast<std::uint32_t>(SpecialObject::Display), specialObjectsOop,
                                display);
  firstFixedField<std::uint32_t>(bitmap)[3] = 0x0F0F0F0F;
  primFailCode = PrimitiveFailureCode::BadIndex;
  // Words 2 to 7 are asked for but only 2 and 3 exist. Word 2 goes from 0 to 0xFFFFFFFF, word 3
  // from 0x0F0F0F0F to 0xF0F0F0F0, and word 1 stays untouched.
  reverseDisplayFromto(2, 7);  // clipped to the last word
  const std::uint32_t* words = firstFixedField<std::uint32_t>(bitmap);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(words[2], 0xFFFFFFFFu);
  EXPECT_EQ(words[3], 0xF0F0F0F0u);
  EXPECT_EQ(primFailCode, PrimitiveFailureCode::BadIndex) << "the failure code is kept";
  primFailCode = PrimitiveFailureCode::None;
}

TEST(Printers, ForeignDataPrintsWhereItsBytesAre) {
  TestHeap heap;
  const Oop ulvex = heap.newClass("Ulvex", ObjectFormat::Bytes);
  // As a subclass of the registered class it is still foreign data, but its bytes lie in the
  // object itself.
  const Oop inHeap = heap.newClass("UlvexInHeap", ObjectFormat::Bytes, 0, ulvex);
  storePointerofObjectwithValue(static_cast<std::uint32_t>(SpecialObject::ClassUlvex), specialObjectsOop,
                                ulvex);
  struct Case {
    Oop aClass;
    std::int32_t size;
    std::uint32_t second;
    std::string where;
  } cases[] = {
      {inHeap, 4, 0, "direct @ "},
      {ulvex, -64, 0x1000, "pointer @ 0x1000"},
      {ulvex, 0, 0x2000, "indirect @ 0x2000"},
  };
  for (const Case& c : cases) {
    const Oop data = instantiateClassindexableSize(c.aClass, 8);
    // The first word is the signed size and the second the address. Outside the in-heap class the
    // size picks the wording: negative gives "pointer", zero gives "indirect". The direct case
    // checks no address, since it depends on where the object lies.
    firstFixedField<std::int32_t>(data)[0] = c.size;
    firstFixedField<std::uint32_t>(data)[1] = c.second;
    const std::string text = printed([&] { printOop(bits(data)); });
    EXPECT_NE(text.find(" datasize " + std::to_string(c.size) + " " + c.where), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace jexlet
