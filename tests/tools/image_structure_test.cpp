// Reads a built image as the VM would meet it and checks what every image must hold: the file's
// header and bridge, the object layout, the first objects, the class table, the special objects,
// classes and method dictionaries, methods and their bytecodes, and the first process. The reader
// knows only the shared format constants, nothing of how the builder lays objects out.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "kernel_sources.h"
#include "vm/interpreter/method_header.h"
#include "vm/memory/object_format.h"
#include "vm/memory/well_known.h"

namespace jexlet {
namespace {

// Gives the tests typed access to the bytes of an image. References inside the image are addresses
// in the writer's memory, not file offsets, so everything that takes an Oop goes through at, which
// translates and checks the address. An Oop here names the object's own header of two words, even
// when two overflow words stand before it.
class ImageView {
 public:
  explicit ImageView(std::vector<std::uint8_t> file) : file_(std::move(file)) {}

  // Takes a plain file offset and checks nothing, so offset + 4 must lie within the file. The copy
  // avoids reading through a misaligned pointer.
  std::uint32_t fileWord(std::size_t offset) const {
    std::uint32_t word;
    std::memcpy(&word, file_.data() + offset, 4);
    return word;
  }
  // Fields are counted in words: field 3, the base address, is at byte 12.
  std::uint32_t header(std::size_t field) const { return fileWord(4 * field); }
  std::size_t size() const { return file_.size(); }
  std::uint32_t oldBase() const { return header(3); }

  // The word at an address of the writer's memory.
  std::uint32_t at(std::uint32_t address) const {
    // The data starts behind the 64 bytes of file header, so the base address maps to offset 64.
    // For an address below the base the subtraction wraps to a large number, which is why the
    // address itself is compared as well.
    const std::size_t offset = std::size_t{64} + (address - oldBase());
    if (address < oldBase() || offset + 4 > file_.size()) {
      // This failure does not stop the test: the caller goes on with 0, and the message tells
      // which address was wrong.
      ADD_FAILURE() << "address " << std::hex << address << " lies outside the image";
      return 0;
    }
    return fileWord(offset);
  }

  // The first header word holds the class index and the format, the second the identity hash and,
  // in its top bits, the number of slots.
  std::uint32_t classIndex(Oop oop) const { return at(bits(oop)) & classIndexMask; }
  std::uint32_t format(Oop oop) const { return at(bits(oop)) >> formatShift & formatMask; }
  std::uint32_t hash(Oop oop) const { return at(bits(oop) + 4) & identityHashHalfWordMask; }
  // A count with all its bits set is no size but a sign that the real one stands in the word 8
  // bytes before the header.
  std::uint32_t numSlots(Oop oop) const {
    const std::uint32_t count = at(bits(oop) + 4) >> numSlotsHalfShift;
    return count == numSlotsMask ? at(bits(oop) - 8) : count;
  }
  // Slots follow the 8 bytes of header. The index is not compared with the object's size, so a
  // larger one reads into the next object.
  Oop slot(Oop oop, std::uint32_t index) const { return Oop{at(bits(oop) + 8 + 4 * index)}; }
  // For objects of bytes and for methods, the low two bits of the format count the unused bytes of
  // the last word: five bytes take two slots with three unused, 2 * 4 - 3 = 5. For other formats
  // the result means nothing.
  std::uint32_t byteLength(Oop oop) const { return numSlots(oop) * 4 - (format(oop) & 3); }
  // Bytes are numbered from the low end of each word: index 5 reads the word at 8 + 4 and shifts
  // it right by 8.
  std::uint8_t byte(Oop oop, std::uint32_t index) const {
    return static_cast<std::uint8_t>(at(bits(oop) + 8 + (index & ~3u)) >> (8 * (index & 3)));
  }
  std::string bytesOf(Oop oop) const {
    std::string text;
    for (std::uint32_t i = 0; i < byteLength(oop); i++) text += static_cast<char>(byte(oop, i));
    return text;
  }
  // The body is rounded up to 8 bytes and takes at least two words, even with no slots: three
  // slots occupy four words, so the next object starts 8 + 16 = 24 bytes on. If the word at next +
  // 4 has the overflow count in its top bits, next is the start of the overflow words and the
  // header is 8 bytes further. After the last object this reads the closing bridge, whose top bits
  // are zero, so the result is dataEnd and a walk stops there.
  Oop objectAfter(Oop oop) const {
    const std::uint32_t slots = numSlots(oop);
    const std::uint32_t body = (slots == 0 ? 2 : slots + (slots & 1)) * 4;
    const std::uint32_t next = bits(oop) + 8 + body;
    return Oop{(at(next + 4) >> numSlotsHalfShift) == numSlotsMask ? next + 8 : next};
  }
  // Field 2 is the size of the data without the file header but with the closing bridge, and the
  // bridge's 16 bytes hold no object.
  std::uint32_t dataEnd() const { return oldBase() + header(2) - 16; }

 private:
  std::vector<std::uint8_t> file_;
};

// Builds one image for all of its tests, as compiling the whole kernel for each would be wasteful.
// The tests get it as const and must not depend on their order.
class BuiltImage : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::vector<imagebuilder::SourceFile> sources = kernelSources;
    sources.push_back({"main.st", "Main = Object (\n  run = ( ^0 )\n)\n"});
    const imagebuilder::BuildResult result = imagebuilder::buildImage(sources);
    ASSERT_FALSE(result.error.has_value()) << result.error->text();
    image_ = new ImageView(result.image);
  }
  static void TearDownTestSuite() { delete image_; }

  const ImageView& image() const { return *image_; }
  // The enumerator is the slot's index in the array of special objects.
  Oop special(SpecialObject which) const {
    return image().slot(specialObjects(), static_cast<std::uint32_t>(which));
  }
  // Header field 4 holds the address of the special objects array.
  Oop specialObjects() const { return Oop{image().header(4)}; }
  Oop nil() const { return Oop{image().oldBase()}; }
  // Found by position alone: four steps from nil, over false, true and the free lists. The test of
  // the first objects checks that order.
  Oop hiddenRoots() const {
    return image().objectAfter(image().objectAfter(image().objectAfter(image().objectAfter(nil()))));
  }
  // Counts up to the first nil entry, so the pages must stand at the front with no gap, and at
  // least one nil must follow them.
  std::uint32_t pages() const {
    std::uint32_t count = 0;
    while (bits(image().slot(hiddenRoots(), count)) != bits(nil())) count++;
    return count;
  }
  // An index splits into a page and an entry on it: classTablePageSize + 3 is entry 3 of page 1.
  // An index at or beyond pages() * classTablePageSize would take nil for a page.
  Oop classAt(std::uint32_t index) const {
    return image().slot(image().slot(hiddenRoots(), index / classTablePageSize), index % classTablePageSize);
  }
  // Slot 6 of a class holds its name. A metaclass is laid out differently, so this is for classes
  // only.
  std::string nameOf(Oop aClass) const { return image().bytesOf(image().slot(aClass, 6)); }

  static ImageView* image_;
};
ImageView* BuiltImage::image_ = nullptr;

// Checks the file's fixed words. Objects are aligned to 8 bytes, so the base address must be a
// multiple of 8.
TEST_F(BuiltImage, HasTheHeaderAndTheClosingBridge) {
  const ImageView& file = image();
  EXPECT_EQ(file.header(0), 6521u);
  EXPECT_EQ(file.header(1), 64u);
  // The recorded size leaves out the 64 bytes of the header itself.
  EXPECT_EQ(file.header(2), file.size() - 64);
  EXPECT_NE(file.oldBase(), 0u);
  EXPECT_EQ(file.oldBase() % 8, 0u);
  EXPECT_EQ(file.header(5) & 1, 1u) << "lastHash must be odd";
  EXPECT_NE(file.header(7) & 2, 0u) << "floats are stored low word first";
  EXPECT_EQ(file.header(12), file.header(2)) << "one segment";
  // These are the same 16 bytes that dataEnd leaves off the end of the objects.
  const std::size_t end = file.size() - 16;
  EXPECT_EQ(file.fileWord(end), 0x4A000003u);
  EXPECT_EQ(file.fileWord(end + 4), 0x00800000u);
  EXPECT_EQ(file.fileWord(end + 8), 0u);
  EXPECT_EQ(file.fileWord(end + 12), 0u);
}

// Takes two walks, because a pointer may lead to an object further on: the first collects the
// address of every object, the second checks each pointer against that set. A pointer into the
// middle of an object fails as surely as one outside the image.
TEST_F(BuiltImage, ObjectsAreWellFormedAndPointOnlyAtObjects) {
  const ImageView& file = image();
  std::set<std::uint32_t> objects;
  for (Oop oop = nil(); bits(oop) < file.dataEnd(); oop = file.objectAfter(oop)) objects.insert(bits(oop));
  std::size_t count = 0;
  for (Oop oop = nil(); bits(oop) < file.dataEnd(); oop = file.objectAfter(oop), count++) {
    SCOPED_TRACE(testing::Message() << "object at " << std::hex << bits(oop));
    // Each step of the walk depends on the size read before it, so a misaligned address means that
    // the walk has lost its way and must stop.
    ASSERT_EQ(bits(oop) % 8, 0u);
    const std::uint32_t word0 = file.at(bits(oop)), word1 = file.at(bits(oop) + 4);
    // Both bits belong to a running garbage collector and must be clear in a fresh image.
    EXPECT_EQ(word0 & rememberedBit, 0u);
    EXPECT_EQ(word1 & markedBit, 0u);
    const bool overflow = (word1 >> numSlotsHalfShift) == numSlotsMask;
    // Holds in both directions: 254 slots must use the plain header, and 255 already needs the
    // overflow words, as 255 itself is the sign for them.
    EXPECT_EQ(overflow, file.numSlots(oop) >= 255);
    if (overflow) {
      EXPECT_EQ(file.at(bits(oop) - 4), overflowMarker);
    }
    const std::uint32_t format = file.format(oop);
    // Formats up to Ephemeron consist of pointers alone; the ones above hold raw data, whose words
    // must not be taken for addresses.
    std::uint32_t pointers = format <= bits(ObjectFormat::Ephemeron) ? file.numSlots(oop) : 0;
    // A method is mixed: its header, its literals and then bytecodes. Only the header and the
    // literals are looked at, hence the count plus 1; the header is a SmallInteger and is passed
    // over below.
    if (format >= bits(ObjectFormat::CompiledMethod)) {
      const Oop header = file.slot(oop, 0);
      ASSERT_TRUE(isIntegerObject(header));
      pointers = literalCountOfMethodHeader(header) + 1;
    }
    // Classes with instances on the heap begin at LargeNegativeInteger. Objects with a lower
    // index, such as the free lists and the class table's pages, have no class.
    const bool hidden = file.classIndex(oop) < bits(ClassIndex::LargeNegativeInteger);
    for (std::uint32_t i = 0; i < pointers; i++) {
      const Oop value = file.slot(oop, i);
      // A zero word is no object, and only the hidden objects may hold one.
      if (isNonImmediate(value) && !(hidden && bits(value) == 0)) {
        EXPECT_TRUE(objects.count(bits(value))) << "slot " << i;
      }
    }
    if (!hidden) {
      EXPECT_NE(bits(classAt(file.classIndex(oop))), bits(nil())) << "class index " << file.classIndex(oop);
    }
  }
  // Guards against a walk that ends early and so finds nothing wrong.
  EXPECT_GT(count, 1000u);
}

// The first five objects are found by their place, not by a pointer, so their order is part of the
// format.
TEST_F(BuiltImage, BeginsWithNilFalseTrueTheFreeListsAndTheHiddenRoots) {
  const ImageView& file = image();
  EXPECT_EQ(bits(special(SpecialObject::Nil)), file.oldBase());
  const Oop falseObject = file.objectAfter(nil()), trueObject = file.objectAfter(falseObject);
  EXPECT_EQ(bits(special(SpecialObject::False)), bits(falseObject));
  EXPECT_EQ(bits(special(SpecialObject::True)), bits(trueObject));
  const Oop freeLists = file.objectAfter(trueObject);
  EXPECT_EQ(file.numSlots(freeLists), numFreeLists);
  EXPECT_EQ(file.classIndex(freeLists), bits(ClassIndex::HiddenWords));
  EXPECT_EQ(file.format(freeLists), bits(ObjectFormat::Longs));
  // Zero in every list says that the image contains no free chunks.
  for (std::uint32_t i = 0; i < numFreeLists; i++) EXPECT_EQ(bits(file.slot(freeLists, i)), 0u);
  const Oop roots = file.objectAfter(freeLists);
  EXPECT_EQ(file.numSlots(roots), HiddenRootSlot::count);
  EXPECT_EQ(file.classIndex(roots), bits(ClassIndex::HiddenPointers));
  EXPECT_EQ(file.format(roots), bits(ObjectFormat::Array));
  std::uint32_t pages = 0;
  while (bits(file.slot(roots, pages)) != bits(nil())) pages++;
  EXPECT_GE(pages, 2u);
  // After the first nil no page may follow, or pages() would miss its classes.
  for (std::uint32_t i = pages; i < HiddenRootSlot::count; i++)
    ASSERT_EQ(bits(file.slot(roots, i)), bits(nil())) << i;
  for (std::uint32_t page = 0; page < pages; page++) {
    const Oop object = file.slot(roots, page);
    EXPECT_EQ(file.numSlots(object), classTablePageSize);
    EXPECT_EQ(file.format(object), bits(ObjectFormat::Array));
    EXPECT_EQ(file.classIndex(object), bits(ClassIndex::HiddenPointers));
    for (std::uint32_t entry = 0; entry < classTablePageSize; entry++) {
      const Oop aClass = file.slot(object, entry);
      const std::uint32_t index = page * classTablePageSize + entry;
      // SmallInteger stands in the table twice, but an object has one hash, which matches its
      // first entry. The second is therefore left out.
      if (bits(aClass) != bits(nil()) && index != bits(ClassIndex::OddSmallInteger)) {
        EXPECT_EQ(file.hash(aClass), index) << "a class's hash is its index";
      }
    }
  }
}

// The VM refers to these classes by constant indices, so they cannot move in the table. The names
// are compared by content.
TEST_F(BuiltImage, PutsTheFixedClassesAtTheirIndices) {
  const std::pair<ClassIndex, const char*> fixed[] = {
      {ClassIndex::SmallInteger, "SmallInteger"},
      {ClassIndex::OddSmallInteger, "SmallInteger"},
      {ClassIndex::Character, "Character"},
      {ClassIndex::LargeNegativeInteger, "LargeNegativeInteger"},
      {ClassIndex::LargePositiveInteger, "LargePositiveInteger"},
      {ClassIndex::Float, "Float"},
      {ClassIndex::Message, "Message"},
      {ClassIndex::MethodContext, "MethodContext"},
      {ClassIndex::BlockClosure, "BlockClosure"},
      {ClassIndex::Array, "Array"},
      {ClassIndex::ByteString, "String"}};
  for (const auto& [index, name] : fixed) EXPECT_EQ(nameOf(classAt(bits(index))), name);
  // The two indices of the hidden objects are in use, but lead to no class.
  EXPECT_EQ(bits(classAt(bits(ClassIndex::HiddenPointers))), bits(nil()));
  EXPECT_EQ(bits(classAt(bits(ClassIndex::HiddenWords))), bits(nil()));
  // What the reader checks at load.
  const std::pair<SpecialObject, ClassIndex> loaded[] = {
      {SpecialObject::ClassArray, ClassIndex::Array},
      {SpecialObject::ClassLargeNegativeInteger, ClassIndex::LargeNegativeInteger},
      {SpecialObject::ClassLargePositiveInteger, ClassIndex::LargePositiveInteger},
      {SpecialObject::ClassFloat, ClassIndex::Float},
      {SpecialObject::ClassBlockClosure, ClassIndex::BlockClosure},
      {SpecialObject::ClassMethodContext, ClassIndex::MethodContext}};
  // The same object must be reached both ways; a second class of the same name would not do.
  for (const auto& [slot, index] : loaded) EXPECT_EQ(bits(special(slot)), bits(classAt(bits(index))));
  // A class's format integer has the number of fixed fields in its low bits and the format of its
  // instances above them, so the shift leaves just the format.
  for (ClassIndex immediate : {ClassIndex::SmallInteger, ClassIndex::Character})
    EXPECT_EQ(
        integerValueOf(image().slot(classAt(bits(immediate)), ClassSlot::format)) >> fixedFieldsFieldWidth,
        static_cast<std::int32_t>(bits(ObjectFormat::Immediate)));
}

// The array may be longer than the VM's constant says, but not shorter.
TEST_F(BuiltImage, HasTheSpecialObjects) {
  const ImageView& file = image();
  EXPECT_GE(file.numSlots(specialObjects()), numSpecialObjects);
  const SpecialObject needed[] = {SpecialObject::SchedulerAssociation,
                                  SpecialObject::ClassBitmap,
                                  SpecialObject::ClassSmallInteger,
                                  SpecialObject::ClassString,
                                  SpecialObject::ClassArray,
                                  SpecialObject::ClassFloat,
                                  SpecialObject::ClassMethodContext,
                                  SpecialObject::ClassPoint,
                                  SpecialObject::ClassLargePositiveInteger,
                                  SpecialObject::ClassSemaphore,
                                  SpecialObject::ClassCharacter,
                                  SpecialObject::ClassByteArray,
                                  SpecialObject::ClassBlockClosure,
                                  SpecialObject::ClassLargeNegativeInteger,
                                  SpecialObject::ExternalObjects,
                                  SpecialObject::PrimitiveErrorTable};
  // The check is for presence only: any object but nil satisfies it.
  for (SpecialObject slot : needed) EXPECT_NE(bits(special(slot)), bits(nil())) << static_cast<int>(slot);
  const SpecialObject selectors[] = {
      SpecialObject::SelectorDoesNotUnderstand, SpecialObject::SelectorCannotReturn,
      SpecialObject::SelectorMustBeBoolean,     SpecialObject::SelectorCannotInterpret,
      SpecialObject::SelectorAboutToReturn,     SpecialObject::SelectorRunWithIn};
  for (SpecialObject slot : selectors) {
    const Oop selector = special(slot);
    // An immediate has no header in memory, so the checks below could not read its format or hash.
    ASSERT_TRUE(isNonImmediate(selector));
    EXPECT_GE(file.format(selector), bits(ObjectFormat::Bytes));
    // Method dictionaries are probed from the selector's hash, so a selector must have received
    // one.
    EXPECT_NE(file.hash(selector), 0u);
  }
  // The array holds pairs: special selector n is at 2 * n, and an integer at 2 * n + 1.
  const Oop pairs = special(SpecialObject::SpecialSelectors);
  ASSERT_EQ(file.numSlots(pairs), 2 * numSpecialSelectors);
  for (std::uint32_t n = 0; n < numSpecialSelectors; n++)
    EXPECT_TRUE(isIntegerObject(file.slot(pairs, 2 * n + 1)));
  EXPECT_EQ(file.format(special(SpecialObject::ExternalObjects)), bits(ObjectFormat::Array));
  EXPECT_EQ(file.format(special(SpecialObject::PrimitiveErrorTable)), bits(ObjectFormat::Array));
}

// Follows the links both ways: the class index of Array leads to its metaclass, whose slot 5 leads
// back to Array. As their sizes differ, the number of slots tells the two apart.
TEST_F(BuiltImage, ClassesNameThemselvesAndDifferFromMetaclassesInSize) {
  const ImageView& file = image();
  const Oop array = classAt(bits(ClassIndex::Array));
  EXPECT_EQ(nameOf(array), "Array");
  const Oop metaclass = classAt(file.classIndex(array));
  EXPECT_EQ(bits(file.slot(metaclass, 5)), bits(array));
  EXPECT_NE(file.numSlots(array), file.numSlots(metaclass));
  EXPECT_TRUE(isIntegerObject(file.slot(array, ClassSlot::format)));
}

// Every class's methods are found where the VM looks: by hash, probing linearly.
TEST_F(BuiltImage, MethodDictionariesFindEveryMethod) {
  const ImageView& file = image();
  // Selectors are gathered by address, which works only while each selector exists once in the
  // image.
  std::set<std::uint32_t> implemented;
  std::set<std::uint32_t> primitives;
  std::size_t methods = 0;
  for (std::uint32_t index = bits(ClassIndex::LargeNegativeInteger); index < pages() * classTablePageSize;
       index++) {
    const Oop aClass = classAt(index);
    if (bits(aClass) == bits(nil())) continue;
    const Oop dictionary = file.slot(aClass, ClassSlot::methodDictionary);
    // The selectors fill the rest of the dictionary after its fixed slots, and the methods are in
    // an array of their own, at the same positions.
    const std::uint32_t capacity = file.numSlots(dictionary) - MethodDictionarySlot::firstSelector;
    const Oop values = file.slot(dictionary, MethodDictionarySlot::methods);
    ASSERT_EQ(file.numSlots(values), capacity);
    // Masking with capacity - 1 can reach every position only when the capacity is a power of two.
    if (capacity > 9) {
      ASSERT_EQ(capacity & (capacity - 1), 0u) << "capacity must be a power of two";
    }
    std::uint32_t tally = 0;
    for (std::uint32_t i = 0; i < capacity; i++) {
      const Oop key = file.slot(dictionary, MethodDictionarySlot::firstSelector + i);
      if (bits(key) == bits(nil())) continue;
      tally++;
      methods++;
      implemented.insert(bits(key));
      ASSERT_NE(file.hash(key), 0u);
      // Repeats the lookup from the hash on: with capacity 8 and hash 13 it starts at 13 & 7 = 5,
      // goes on to 6 and 7, and wraps to 0.
      std::uint32_t probe = file.hash(key) & (capacity - 1);
      while (bits(file.slot(dictionary, MethodDictionarySlot::firstSelector + probe)) != bits(key)) {
        // A nil on the way ends a lookup, so a key behind it would never be found, though the
        // dictionary contains it.
        ASSERT_NE(bits(file.slot(dictionary, MethodDictionarySlot::firstSelector + probe)), bits(nil()));
        probe = (probe + 1) & (capacity - 1);
      }
      const Oop method = file.slot(values, i);
      ASSERT_GE(file.format(method), bits(ObjectFormat::CompiledMethod));
      const Oop header = file.slot(method, 0);
      // Slot 0 is the method's header and the literals are slots 1 to n, so the last literal is at
      // n and the one before it at n - 1.
      const std::uint32_t literals = literalCountOfMethodHeader(header);
      ASSERT_GE(literals, 2u);
      EXPECT_EQ(bits(file.slot(method, literals - 1)), bits(key))
          << "the penultimate literal is the selector";
      // The last literal is an association whose value is the class that holds the method; for a
      // method on the class side, that is the metaclass.
      EXPECT_EQ(bits(file.slot(file.slot(method, literals), AssociationSlot::value)), bits(aClass));
      if (methodHeaderHasPrimitive(header)) {
        // The bytecodes start after the header and the literals: with two literals, at byte 4 * 3
        // = 12.
        const std::uint32_t start = wordSize * (literals + 1);
        EXPECT_EQ(file.byte(method, start), bytecode::callPrimitive);
        // The number is stored low byte first, and the shift binds before the or: 9 and 1 give 9 |
        // 256 = 265.
        primitives.insert(file.byte(method, start + 1) | file.byte(method, start + 2) << 8);
      }
    }
    EXPECT_EQ(bits(file.slot(dictionary, MethodDictionarySlot::tally)),
              bits(integerObjectOf(static_cast<std::int32_t>(tally))));
  }
  // Keeps the loop from passing on an image whose dictionaries are nearly empty.
  EXPECT_GT(methods, 300u);
  EXPECT_TRUE(primitives.count(198) && primitives.count(199)) << "unwind-protect and handler methods";
  EXPECT_TRUE(implemented.count(bits(special(SpecialObject::SelectorDoesNotUnderstand))));
  const Oop pairs = special(SpecialObject::SpecialSelectors);
  for (std::uint32_t n = 0; n < numSpecialSelectors; n++) {
    // These two may lack a method. Every other special selector must be the very symbol that some
    // class implements it under.
    if (n == bits(SpecialSelector::Identical) || n == bits(SpecialSelector::Class)) continue;
    EXPECT_TRUE(implemented.count(bits(file.slot(pairs, 2 * n))))
        << "special selector " << n << " has no method";
  }
}

// Walks the bytecodes of every method: instructions are known, jumps land on instructions inside
// the method, blocks lie inside it, and the method's last instruction leaves it.
TEST_F(BuiltImage, MethodsHaveSoundBytecodes) {
  const ImageView& file = image();
  std::size_t checked = 0;
  for (Oop oop = nil(); bits(oop) < file.dataEnd(); oop = file.objectAfter(oop)) {
    if (file.format(oop) < bits(ObjectFormat::CompiledMethod)) continue;
    const Oop header = file.slot(oop, 0);
    const std::uint32_t start = startPCOfMethodHeader(header);
    // Positions in this test are bytes counted from the first slot, starting at 0. The end leaves
    // out the unused bytes of the last word.
    const std::uint32_t end = file.numSlots(oop) * 4 - (file.format(oop) & 3);
    EXPECT_LE(temporaryCountOfMethodHeader(header), largeFrameSlots);
    if (temporaryCountOfMethodHeader(header) > smallFrameSlots) {
      EXPECT_TRUE(methodHeaderIndicatesLargeFrame(header));
    }
    // The class is found through the association in the last literal, as in the dictionary test.
    const bool contextMethod =
        bits(file.slot(file.slot(oop, literalCountOfMethodHeader(header)), AssociationSlot::value)) ==
        bits(classAt(bits(ClassIndex::MethodContext)));
    // Jumps may lead forward, to code not yet walked, so the targets are collected and compared
    // after the walk.
    std::set<std::uint32_t> instructions, targets;
    // A clean block's bytecodes follow the method's, so that the method then ends with its return.
    bool hasCleanBlock = false;
    // Literals run from slot 1 to slot n inclusive, as slot 0 is the header.
    for (std::uint32_t i = 1; i <= literalCountOfMethodHeader(header); i++) {
      const Oop literal = file.slot(oop, i);
      if (isImmediate(literal) || file.classIndex(literal) != bits(ClassIndex::BlockClosure)) continue;
      hasCleanBlock = true;
      // A closure's start is counted from 1, the positions here from 0.
      targets.insert(integerValueOf(file.slot(literal, ClosureSlot::startPC)) - 1);
    }
    std::uint32_t last = 0;
    for (std::uint32_t pc = start; pc < end;) {
      const std::uint32_t bc = file.byte(oop, pc);
      const std::uint32_t length = bytecode::instructionLength(bc);
      // This must stop the test: with a length of 0 the walk would stay at the same pc for ever.
      ASSERT_NE(length, 0u) << "undefined bytecode " << bc;
      ASSERT_LE(pc + length, end);
      instructions.insert(pc);
      last = bc;
      const std::uint32_t next = pc + length;
      // The low three bits hold the distance less one, so short jumps reach 1 to 8 bytes on.
      if (bytecode::shortJump.contains(bc) || bytecode::shortJumpIfFalse.contains(bc))
        targets.insert(next + (bc & 7) + 1);
      // The unconditional long jump is signed: opcodes below 164 lead backward, and 163 with
      // operand 245 gives -256 + 245 = -11.
      if (bytecode::longJump.contains(bc))
        targets.insert(next + (static_cast<std::int32_t>(bc) - 164) * 256 + file.byte(oop, pc + 1));
      // Conditional jumps lead only forward: the low two bits of the opcode count steps of 256
      // bytes.
      if (bytecode::longJumpIfTrue.contains(bc) || bytecode::longJumpIfFalse.contains(bc))
        targets.insert(next + (bc & 3) * 256 + file.byte(oop, pc + 1));
      // The last two operand bytes are the size of the block, high byte first. The target is the
      // instruction after the block, and the walk itself goes straight on into the block's code.
      if (bc == bytecode::pushClosure)
        targets.insert(next + file.byte(oop, pc + 2) * 256 + file.byte(oop, pc + 3));
      if (bc == bytecode::callPrimitive) {
        EXPECT_EQ(pc, start) << "call-primitive only opens a method";
      }
      // In methods of MethodContext, the slots up to receiver may not be read or stored by the
      // ordinary bytecodes. The three checks cover the short push, where the opcode is the index,
      // the short store, where it is 96 plus the index, and the extended forms.
      if (contextMethod) {
        EXPECT_FALSE(bytecode::pushReceiverVariable.contains(bc) && bc <= ContextSlot::receiver);
        EXPECT_FALSE(bytecode::popIntoReceiverVariable.contains(bc) && bc - 96 <= ContextSlot::receiver);
        if (bc >= bytecode::extendedPush && bc <= bytecode::extendedStoreAndPop) {
          const std::uint32_t k = file.byte(oop, pc + 1);
          // The top two bits of the operand choose the kind of variable, with 0 for the
          // receiver's, and the low six are its index.
          EXPECT_FALSE(k >> 6 == 0 && (k & 63) <= ContextSlot::receiver);
        }
      }
      pc = next;
    }
    // The end itself is allowed, for a block whose code reaches the end of the method.
    for (std::uint32_t target : targets)
      EXPECT_TRUE(target == end || instructions.count(target)) << "jump to " << target;
    // A long jump may come last because a loop without end needs no return.
    EXPECT_TRUE((last >= bytecode::returnReceiver && last <= bytecode::returnTop) ||
                bytecode::longJump.contains(last) || (hasCleanBlock && last == bytecode::blockReturnTop))
        << "a method ends with " << last;
    checked++;
  }
  EXPECT_GT(checked, 300u);
}

// Checks the state from which the VM takes up execution: the active process, its context and the
// lists of the processes that wait.
TEST_F(BuiltImage, StartsARunnableProcessThatRunsTheStartMethod) {
  const ImageView& file = image();
  const Oop scheduler = file.slot(special(SpecialObject::SchedulerAssociation), AssociationSlot::value);
  const Oop lists = file.slot(scheduler, SchedulerSlot::processLists);
  const Oop process = file.slot(scheduler, SchedulerSlot::activeProcess);
  // The active process is on no list, so both its link and its list must be nil.
  EXPECT_EQ(bits(file.slot(process, ProcessSlot::nextLink)), bits(nil()));
  EXPECT_EQ(bits(file.slot(process, ProcessSlot::myList)), bits(nil()));
  ASSERT_TRUE(isIntegerObject(file.slot(process, ProcessSlot::priority)));
  const Oop context = file.slot(process, ProcessSlot::suspendedContext);
  EXPECT_EQ(file.classIndex(context), bits(ClassIndex::MethodContext));
  EXPECT_EQ(file.format(context), bits(ObjectFormat::FixedAndIndexable));
  const Oop method = file.slot(context, ContextSlot::method);
  const Oop header = file.slot(method, 0);
  // The context's size must follow the method's large frame bit, or its stack could outgrow the
  // slots.
  EXPECT_EQ(file.numSlots(context),
            methodHeaderIndicatesLargeFrame(header) ? ContextSlot::largeCount : ContextSlot::smallCount);
  // With nil as sender this is the bottom of the stack.
  EXPECT_EQ(bits(file.slot(context, ContextSlot::sender)), bits(nil()));
  // The pc counts from 1, and header and literals take 4 * (n + 1) bytes, so the first bytecode is
  // 4 * n + 5: with two literals, 13.
  EXPECT_EQ(integerValueOf(file.slot(context, ContextSlot::pc)),
            static_cast<std::int32_t>(4 * literalCountOfMethodHeader(header) + 5));
  // The stack pointer counts the temporaries, so the stack above them starts empty.
  EXPECT_EQ(integerValueOf(file.slot(context, ContextSlot::stackPointer)),
            static_cast<std::int32_t>(temporaryCountOfMethodHeader(header)));
  EXPECT_EQ(bits(file.slot(context, ContextSlot::closure)), bits(nil()));
  for (std::uint32_t i = ContextSlot::firstTemporary; i < file.numSlots(context); i++)
    EXPECT_EQ(bits(file.slot(context, i)), bits(nil()));
  // Some other process can always run.
  std::size_t waiting = 0;
  // The list at index i holds the processes of priority i + 1. Each must name the list it is on,
  // and have that priority.
  for (std::uint32_t i = 0; i < file.numSlots(lists); i++) {
    const Oop list = file.slot(lists, i);
    for (Oop link = file.slot(list, LinkedListSlot::firstLink); bits(link) != bits(nil());
         link = file.slot(link, ProcessSlot::nextLink)) {
      EXPECT_EQ(bits(file.slot(link, ProcessSlot::myList)), bits(list));
      EXPECT_EQ(integerValueOf(file.slot(link, ProcessSlot::priority)), static_cast<std::int32_t>(i + 1));
      waiting++;
    }
  }
  EXPECT_GE(waiting, 1u);
}

}  // namespace
}  // namespace jexlet

namespace jexlet {
namespace {

// Literals as the VM reads them: integers in normal form, floats low word first, the literal of a
// named primitive.
class LiteralImage : public testing::Test {
 protected:
  // Runs before each test and builds a fresh image, with a Main full of literals and one class of
  // each kind. The classes are then found by name through the array of associations in special
  // object 8.
  void SetUp() override {
    std::vector<imagebuilder::SourceFile> sources = kernelSources;
    sources.push_back(
        {"main.st",
         "Main = Object (\n"
         "  run = ( ^#(16r40000000 16r123456789 -16r40000001 1.5 $a #(nil true)) )\n"
         "  write: x = ( <primitive: 'primitiveFileWrite' module: 'FilePlugin' error: ec> ^ec )\n"
         ")\n"
         "Weak = Object weak ( | a | )\nEphemeron = Object ephemeron ( | key value | )\n"
         "Bytes = Object bytes ( )\nWords = Object words ( )\nSlots = Object variable ( | x | )\n"
         "Pointers = Object variable ( )\nMoreSlots = Slots ( | y | )\n"});
    const imagebuilder::BuildResult result = imagebuilder::buildImage(sources);
    ASSERT_FALSE(result.error.has_value()) << result.error->text();
    file_ = std::make_unique<ImageView>(result.image);
    const Oop special = Oop{file_->header(4)};
    const Oop globals = file_->slot(special, 8);
    for (std::uint32_t i = 0; i < file_->numSlots(globals); i++) {
      const Oop association = file_->slot(globals, i);
      classes_[file_->bytesOf(file_->slot(association, AssociationSlot::key))] =
          file_->slot(association, AssociationSlot::value);
    }
    // A name not in the map gives a zero Oop here, which the next line catches.
    main_ = classes_["Main"];
    ASSERT_NE(bits(main_), 0u);
  }

  std::map<std::string, Oop> classes_;

  // Searches the dictionary from end to end by the selector's text, not by hash, so it does not
  // depend on the probing. On a miss it records a failure and answers a zero Oop.
  Oop method(const std::string& selector) const {
    const Oop dictionary = file_->slot(main_, ClassSlot::methodDictionary);
    const Oop values = file_->slot(dictionary, MethodDictionarySlot::methods);
    for (std::uint32_t i = 0; i < file_->numSlots(values); i++) {
      const Oop key = file_->slot(dictionary, MethodDictionarySlot::firstSelector + i);
      // The order of the conditions matters: an immediate key has no bytes to read, and nil, the
      // object at the base address, marks an empty slot.
      if (isNonImmediate(key) && bits(key) != file_->oldBase() && file_->bytesOf(key) == selector)
        return file_->slot(values, i);
    }
    ADD_FAILURE() << "no method " << selector;
    return Oop{};
  }

  std::unique_ptr<ImageView> file_;
  Oop main_{};
};

// The first number is 2^30, the smallest that does not fit a SmallInteger of 31 bits.
TEST_F(LiteralImage, EncodesIntegersInNormalFormAndFloatsLowWordFirst) {
  const ImageView& file = *file_;
  const Oop array = file.slot(method("run"), 1);
  ASSERT_EQ(file.numSlots(array), 6u);
  const Oop twoTo30 = file.slot(array, 0);
  EXPECT_EQ(file.classIndex(twoTo30), bits(ClassIndex::LargePositiveInteger));
  // The length is given because the text begins with a zero byte, where a plain C string would
  // end.
  EXPECT_EQ(file.bytesOf(twoTo30), std::string("\x00\x00\x00\x40", 4)) << "below 2^32: exactly 4 bytes";
  const Oop fiveBytes = file.slot(array, 1);
  EXPECT_EQ(file.bytesOf(fiveBytes), std::string("\x89\x67\x45\x23\x01", 5));
  // Five bytes take two words and leave three unused, which the format adds to Bytes.
  EXPECT_EQ(file.format(fiveBytes), bits(ObjectFormat::Bytes) + 3);
  const Oop negative = file.slot(array, 2);
  EXPECT_EQ(file.classIndex(negative), bits(ClassIndex::LargeNegativeInteger));
  // The bytes hold the magnitude, low byte first, and the sign is only in the class.
  EXPECT_EQ(file.bytesOf(negative), std::string("\x01\x00\x00\x40", 4));
  const Oop aFloat = file.slot(array, 3);
  EXPECT_EQ(file.classIndex(aFloat), bits(ClassIndex::Float));
  EXPECT_EQ(file.format(aFloat), bits(ObjectFormat::Longs));
  // As a double, 1.5 has the high word 0x3FF80000 and a low word of 0, and the low word comes
  // first.
  EXPECT_EQ(bits(file.slot(aFloat, 0)), 0u);
  EXPECT_EQ(bits(file.slot(aFloat, 1)), 0x3FF80000u);
  EXPECT_EQ(bits(file.slot(array, 4)), bits(characterObjectOf('a')));
  const Oop inner = file.slot(array, 5);
  // Inside a literal array nil means the object itself, not a symbol of that name.
  EXPECT_EQ(bits(file.slot(inner, 0)), file.oldBase());
}

// A named primitive compiles to a call of primitive 117, which finds its name in the first
// literal.
TEST_F(LiteralImage, NamesAPrimitiveByItsFirstLiteral) {
  const ImageView& file = *file_;
  const Oop write = method("write:");
  const Oop header = file.slot(write, 0);
  ASSERT_TRUE(methodHeaderHasPrimitive(header));
  const std::uint32_t start = startPCOfMethodHeader(header);
  EXPECT_EQ(file.byte(write, start), bytecode::callPrimitive);
  EXPECT_EQ(file.byte(write, start + 1) | file.byte(write, start + 2) << 8, 117);
  // The call takes three bytes, so the store into ec follows at start + 3.
  EXPECT_EQ(file.byte(write, start + 3), bytecode::extendedStore)
      << "the failure code goes to the last temporary";
  const Oop literal = file.slot(write, 1);
  ASSERT_EQ(file.format(literal), bits(ObjectFormat::Array));
  ASSERT_EQ(file.numSlots(literal), 4u);
  // The module comes first here, though the source gives the primitive's name first. The last two
  // entries start as 0.
  EXPECT_EQ(file.bytesOf(file.slot(literal, 0)), "FilePlugin");
  EXPECT_EQ(file.bytesOf(file.slot(literal, 1)), "primitiveFileWrite");
  EXPECT_EQ(bits(file.slot(literal, 2)), bits(integerObjectOf(0)));
  EXPECT_EQ(bits(file.slot(literal, 3)), bits(integerObjectOf(0)));
}

// The expected value is the instances' format shifted by 16, with the number of fixed fields below
// it. Inherited fields count: MoreSlots has x from Slots and y of its own, hence 2.
TEST_F(LiteralImage, ShapesClassesByTheirKind) {
  const std::pair<const char*, std::uint32_t> expected[] = {
      {"Weak", bits(ObjectFormat::Weak) << 16 | 1},
      {"Ephemeron", bits(ObjectFormat::Ephemeron) << 16 | 2},
      {"Bytes", bits(ObjectFormat::Bytes) << 16},
      {"Words", bits(ObjectFormat::Longs) << 16},
      {"Slots", bits(ObjectFormat::FixedAndIndexable) << 16 | 1},
      {"Pointers", bits(ObjectFormat::Array) << 16},
      {"MoreSlots", bits(ObjectFormat::FixedAndIndexable) << 16 | 2},
      {"Main", bits(ObjectFormat::Empty) << 16}};
  for (const auto& [name, format] : expected) {
    // A missing class throws here, instead of adding an empty entry as the map's brackets would.
    const Oop aClass = classes_.at(name);
    EXPECT_EQ(bits(file_->slot(aClass, ClassSlot::format)),
              bits(integerObjectOf(static_cast<std::int32_t>(format))))
        << name;
  }
}

}  // namespace
}  // namespace jexlet
