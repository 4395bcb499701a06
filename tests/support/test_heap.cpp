/*
 * Builds a working object memory by hand, in the order its parts depend on each other. The first
 * objects are placed by bump allocation, the real memory is started over them, and from then on
 * classes and arrays come from the real allocators. Classes go into the class table and then into
 * the special-objects array, from which the VM finds them. The block and the memory state are
 * global, so a heap must be destroyed before the next is made.
 */
#include "tests/support/test_heap.h"

#include <cstring>

#include "vm/host.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_setup.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/spaces.h"

namespace jexlet {

namespace {

constexpr std::uint32_t slot(SpecialObject which) { return static_cast<std::uint32_t>(which); }

constexpr std::uint32_t codeZoneBytes = 64 << 10;
// superclass, method dictionary, format, instance variables, organization, subclasses, name
constexpr std::uint32_t classSlots = 7;
constexpr std::uint32_t nameSlot = 6;

Address block;
std::uint32_t blockBytes;
// noObject while Class itself is being made, which makeClass tests for.
Oop classClass;

// Bump allocation in the first segment while the heap is being made.
Address placeFree;

// Usable only until initializeObjectMemory takes over the space after placeFree. The header is
// written first because addressAfter reads the object's size from it. The body is left zero, so
// pointer objects still need fillWithNil.
Oop place(std::uint32_t numSlots, ObjectFormat format, ClassIndex index) {
  const Oop object = writeHeaderAt(placeFree, numSlots, format, index);
  placeFree = addressAfter(object);
  std::memset(firstFixedField(object), 0, addressAfter(object) - bits(object) - baseHeaderSize);
  return object;
}

void fillWithNil(Oop object) {
  for (std::uint32_t i = 0; i < numSlotsOf(object); ++i)
    storePointerUncheckedofObjectwithValue(i, object, nilObject());
}

// Rounds up to whole words: the 6 bytes of "Object" take 2 slots. The format is computed from the
// byte count because the slots alone would say 8, and zeroing first leaves the 2 spare bytes
// defined.
Oop byteString(std::string_view text) {
  const Oop string = allocateSlotsformatclassIndex(
      (static_cast<std::uint32_t>(text.size()) + 3) / 4,
      byteFormatFor(ObjectFormat::Bytes, static_cast<std::uint32_t>(text.size())), ClassIndex::ByteString);
  std::memset(firstFixedField(string), 0, addressAfter(string) - bits(string) - baseHeaderSize);
  std::memcpy(firstFixedField(string), text.data(), text.size());
  return string;
}

// A nonzero index fixes the class's place in the class table; 0 lets the table choose one.
Oop makeClass(std::string_view name, ObjectFormat format, std::uint32_t fixedSlots, Oop superclass,
              std::uint32_t index) {
  const Oop aClass = allocateSlotsInOldSpacebytesformatclassIndex(
      classSlots, smallObjectBytesForSlots(classSlots), ObjectFormat::Fixed,
      ClassIndex{classClass == noObject ? 0 : rawHashBitsOf(classClass)});
  fillWithNil(aClass);
  storePointerUncheckedofObjectwithValue(ClassSlot::superclass, aClass, superclass);
  // The instance format sits above the fixed-slot count in one SmallInteger, so the count must fit
  // in fixedFieldsFieldWidth bits. Point has Fixed above and 2 below.
  storePointerUncheckedofObjectwithValue(
      ClassSlot::format, aClass,
      integerObjectOf(static_cast<std::int32_t>(bits(format) << fixedFieldsFieldWidth | fixedSlots)));
  if (index != 0) {
    classAtIndexput(index, aClass);
    // A class's hash is its class index, which setClassOf relies on when it writes instance
    // headers, so the two must agree.
    setHashBitsOfto(aClass, index);
  } else if (enterIntoClassTable(aClass) != PrimitiveFailureCode::None) {
    error("the test heap's class table is full");
  }
  // The class is in old space but the string comes from the general allocator, so this store uses
  // the checked form. The string's header names ByteString's index even before that class has been
  // made.
  storePointerofObjectwithValue(nameSlot, aClass, byteString(name));
  return aClass;
}

struct KnownClass {
  std::string_view name;
  ObjectFormat format;
  std::uint32_t fixedSlots;
  std::uint32_t index;  // 0: any
  SpecialObject slot;
  bool special;
};

using enum ObjectFormat;
// Rows with a nonzero index must match the ClassIndex constants the code uses without a lookup,
// such as Array at 51. For contexts and closures the fixed-slot count is the index of the first
// indexable slot.
constexpr KnownClass knownClasses[] = {
    {"SmallInteger", Immediate, 0, 1, SpecialObject::ClassSmallInteger, true},
    {"Character", Immediate, 0, 2, SpecialObject::ClassCharacter, true},
    {"LargeNegativeInteger", Bytes, 0, 32, SpecialObject::ClassLargeNegativeInteger, true},
    {"LargePositiveInteger", Bytes, 0, 33, SpecialObject::ClassLargePositiveInteger, true},
    {"Float", Longs, 0, 34, SpecialObject::ClassFloat, true},
    {"Message", Fixed, 3, 35, SpecialObject::ClassMessage, true},
    {"MethodContext", FixedAndIndexable, ContextSlot::firstTemporary, 36, SpecialObject::ClassMethodContext,
     true},
    {"BlockClosure", FixedAndIndexable, ClosureSlot::firstCopiedValue, 37, SpecialObject::ClassBlockClosure,
     true},
    {"Array", Array, 0, 51, SpecialObject::ClassArray, true},
    {"ByteString", Bytes, 0, 52, SpecialObject::ClassString, true},
    {"Bitmap", Longs, 0, 0, SpecialObject::ClassBitmap, true},
    {"Point", Fixed, 2, 0, SpecialObject::ClassPoint, true},
    {"Semaphore", Fixed, 3, 0, SpecialObject::ClassSemaphore, true},
    {"ByteArray", Bytes, 0, 0, SpecialObject::ClassByteArray, true},
    {"ExternalAddress", Bytes, 0, 0, SpecialObject::ClassExternalAddress, true},
    {"ExternalStructure", Fixed, 1, 0, SpecialObject::ClassExternalStructure, true},
    {"ExternalData", Fixed, 2, 0, SpecialObject::ClassExternalData, true},
    {"ExternalFunction", Fixed, 4, 0, SpecialObject::ClassExternalFunction, true},
    {"ExternalLibrary", Fixed, 2, 0, SpecialObject::ClassExternalLibrary, true},
    {"Ulvex", Bytes, 0, 0, SpecialObject::ClassUlvex, true},
    {"UnsafeUlvex", Bytes, 0, 0, SpecialObject::ClassUnsafeUlvex, true},
};

}  // namespace

TestHeap::TestHeap(TestHeapSizes sizes) {
  // The defaults give 64 KiB + 4 MiB + 2 MiB + 64 MiB = 73465856 bytes. The sum is 32 bits wide,
  // so larger sizes must stay below 4 GiB in total.
  blockBytes = codeZoneBytes + sizes.edenBytes + sizes.edenBytes / 2 + sizes.oldSpaceBytes;
  block = jxAllocateMemory(blockBytes, blockBytes);
  if (block == 0 || !layOutHeap(block, blockBytes, codeZoneBytes, sizes.edenBytes))
    error("Failed to allocate memory for the heap");
  placeFree = oldSpaceStart;
  // nil, false and true get their classes once the class table exists; hidden until then.
  nilObj = place(0, Empty, ClassIndex::HiddenPointers);
  falseObj = place(0, Empty, ClassIndex::HiddenPointers);
  trueObj = place(0, Empty, ClassIndex::HiddenPointers);
  // Raw words, left at zero. initializeObjectMemory is given only nilObj and the end of the placed
  // objects, so keep the order of these first five.
  const Oop freeLists = place(numFreeLists, Longs, ClassIndex::HiddenWords);
  const Oop hiddenRoots = place(HiddenRootSlot::count, Array, ClassIndex::HiddenPointers);
  fillWithNil(hiddenRoots);
  const Oop page0 = place(classTablePageSize, Array, ClassIndex::HiddenPointers);
  const Oop page1 = place(classTablePageSize, Array, ClassIndex::HiddenPointers);
  fillWithNil(page0);
  fillWithNil(page1);
  // The first two class table pages must hang from the roots before any class is entered.
  storePointerUncheckedofObjectwithValue(0, hiddenRoots, page0);
  storePointerUncheckedofObjectwithValue(1, hiddenRoots, page1);
  (void)freeLists;
  if (!initializeObjectMemory(placeFree, nilObj)) error("the test heap could not be set up");
  // A fixed start makes the generated hashes repeat from run to run.
  setHashGeneratorState(1);

  // Clears what an earlier heap in the same process left, whose address would no longer mean
  // anything.
  classClass = noObject;
  classClass = makeClass("Class", Fixed, classSlots, nilObject(), 0);
  // The classes made before Class had no class index.
  headerOf(classClass).classWord |= rawHashBitsOf(classClass);
  const Oop object = makeClass("Object", Empty, 0, nilObject(), 0);
  // The old index bits must be masked out here because these three objects already carry the
  // HiddenPointers index.
  const auto setClassOf = [](Oop instance, Oop aClass) {
    headerOf(instance).classWord = (headerOf(instance).classWord & ~classIndexMask) | rawHashBitsOf(aClass);
  };
  setClassOf(nilObj, makeClass("UndefinedObject", Empty, 0, object, 0));
  setClassOf(falseObj, makeClass("False", Empty, 0, object, 0));
  setClassOf(trueObj, makeClass("True", Empty, 0, object, 0));

  // Allocated under Array's index before Array exists, because the loop below stores each class
  // into it, Array included.
  specialObjectsOop = allocateSlotsInOldSpacebytesformatclassIndex(
      numSpecialObjects, smallObjectBytesForSlots(numSpecialObjects), Array, ClassIndex::Array);
  fillWithNil(specialObjectsOop);
  storePointerUncheckedofObjectwithValue(slot(SpecialObject::Nil), specialObjectsOop, nilObj);
  storePointerUncheckedofObjectwithValue(slot(SpecialObject::False), specialObjectsOop, falseObj);
  storePointerUncheckedofObjectwithValue(slot(SpecialObject::True), specialObjectsOop, trueObj);
  for (const KnownClass& known : knownClasses) {
    const Oop aClass = makeClass(known.name, known.format, known.fixedSlots, object, known.index);
    if (known.special) storePointerofObjectwithValue(slot(known.slot), specialObjectsOop, aClass);
  }
  // The same class stands at a second index; its hash stays 1, set by makeClass.
  classAtIndexput(bits(ClassIndex::OddSmallInteger), knownClassAtIndex(ClassIndex::SmallInteger));
  // Array and ByteString were made with the page-0 index 51 and 52 already given.
  const Oop externalObjects = instantiateClassindexableSize(classArray(), 0);
  storePointerofObjectwithValue(slot(SpecialObject::ExternalObjects), specialObjectsOop, externalObjects);
  const Oop selectors = instantiateClassindexableSize(classArray(), 64);
  storePointerofObjectwithValue(slot(SpecialObject::SpecialSelectors), specialObjectsOop, selectors);
}

TestHeap::~TestHeap() {
  // The object memory lies inside the block, so it is released before the block goes.
  releaseObjectMemory();
  jxDeallocateMemorySegmentAtOfSize(block, blockBytes);
  block = 0;
}

Oop TestHeap::newClass(std::string_view name, ObjectFormat format, std::uint32_t fixedSlots, Oop superclass) {
  // A full class table ends the program through error.
  return makeClass(name, format, fixedSlots, superclass, 0);
}

}  // namespace jexlet
