/*
 * Looks up classes by index, enters new ones and changes an object's class. A nil page slot means
 * an absent page and a nil entry a free one, so both are found by comparing with nil. Entering
 * searches on from classTableIndex, makes a page where one is absent, and gives the class its
 * index as its hash; classTagForClass later reads that hash back without a search.
 * initializeClassTable must run on a loaded table first, since it sets the page count, the cached
 * first page and the search start.
 */
#include "vm/memory/class_table.h"

#include "vm/host.h"
#include "vm/memory/allocation.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/remembered_set.h"

namespace jexlet {

namespace {

// Page 0 is left to the classes known by fixed index, so new classes get indices from 1024 up.
constexpr std::uint32_t firstSearchedPage = 1;
constexpr std::uint32_t lowestNewClassIndex = classTablePageSize;

Oop newClassTablePage() {
  const Oop page = allocateSlotsInOldSpacebytesformatclassIndex(
      classTablePageSize, static_cast<std::uint32_t>(bytesForSlots(classTablePageSize)), ObjectFormat::Array,
      ClassIndex::HiddenPointers);
  if (page == noObject) return noObject;
  // The body arrives uninitialised, and nil is what marks an entry as free, so every entry is set
  // before the page is used. A page takes 1024 * 4 + 16 = 4112 bytes with its overflow header.
  for (std::uint32_t i = 0; i < classTablePageSize; ++i)
    storePointerUncheckedofObjectwithValue(i, page, nilObject());
  return page;
}

bool scanPageFrom(std::uint32_t pageIndex, std::uint32_t from, std::uint32_t to, Oop aClass) {
  const Oop page = classTablePageAt(pageIndex);
  for (std::uint32_t entry = from; entry < to; ++entry)
    if (fetchPointerofObject(entry, page) == nilObject()) {
      // Entry 7 of page 3 gives 3 * 1024 + 7 = 3079. The next search starts at this entry, now
      // taken, and moves on from there.
      classTableIndex = pageIndex << classTableMajorIndexShift | entry;
      storePointerofObjectwithValue(entry, page, aClass);
      setHashBitsOfto(aClass, classTableIndex);
      return true;
    }
  return false;
}

}  // namespace

// Index 5000 is entry 904 of page 4. The bound keeps a wild index from reading past the page
// slots. A free entry on a present page answers nil, not noObject.
Oop classAtIndex(std::uint32_t index) {
  const std::uint32_t major = index >> classTableMajorIndexShift;
  if (major >= maxClassTablePages) return noObject;
  const Oop page = classTablePageAt(major);
  return page == nilObject() ? noObject : fetchPointerofObject(index & classTableMinorIndexMask, page);
}

Oop classOrNilAtIndex(std::uint32_t index) {
  const Oop found = classAtIndex(index);
  return found == noObject ? nilObject() : found;
}

Oop fetchClassOfNonImm(Oop object) {
  const ClassIndex index = classIndexOf(object);
  // These two indices are markers rather than table positions, so they are handled before the
  // lookup.
  if (index == ClassIndex::Forwarder) return nilObject();
  if (index == ClassIndex::ItsOwnClass) return object;
  return classOrNilAtIndex(bits(index));
}

// A nonzero hash is taken to be the index. Indices fit 22 bits, so a tag is positive and a
// negative answer can only be a failure code.
std::int32_t classTagForClass(Oop aClass) {
  if (const std::uint32_t hash = rawHashBitsOf(aClass)) return static_cast<std::int32_t>(hash);
  const PrimitiveFailureCode code = enterIntoClassTable(aClass);
  return code == PrimitiveFailureCode::None ? static_cast<std::int32_t>(rawHashBitsOf(aClass))
                                            : -static_cast<std::int32_t>(code);
}

// Pages from the search start's up to the last, then from page 1, each scanned whole, and last the
// start of the first page; only when pages 1 to 4095 are full is there no entry.
PrimitiveFailureCode enterIntoClassTable(Oop aClass) {
  // From index 2100 the search takes entries 52 to 1023 of page 2, then page 3 onwards, and
  // entries 0 to 51 of page 2 last. If page 3 is absent it is made and used before page 1 is
  // looked at again.
  std::uint32_t startPage = classTableIndex >> classTableMajorIndexShift;
  std::uint32_t startEntry = classTableIndex & classTableMinorIndexMask;
  if (startPage < firstSearchedPage) startPage = firstSearchedPage, startEntry = 0;
  std::uint32_t page = startPage;
  for (std::uint32_t visited = 0; visited < maxClassTablePages; ++visited) {
    if (classTablePageAt(page) == nilObject()) {
      const Oop newPage = newClassTablePage();
      if (newPage == noObject) return PrimitiveFailureCode::NoObjectMemory;
      storePointerofObjectwithValue(page, hiddenRootsObj, newPage);
      ++numClassTablePages;
    }
    const std::uint32_t from = page == startPage && visited == 0 ? startEntry : 0;
    if (scanPageFrom(page, from, classTablePageSize, aClass)) return PrimitiveFailureCode::None;
    page = page + 1 == maxClassTablePages ? firstSearchedPage : page + 1;
    if (page == startPage) break;
  }
  if (startEntry > 0 && scanPageFrom(startPage, 0, startEntry, aClass)) return PrimitiveFailureCode::None;
  return PrimitiveFailureCode::LimitExceeded;
}

// Leaves the class's hash alone; the caller must see that hash and index agree.
void classAtIndexput(std::uint32_t index, Oop aClass) {
  const Oop page = classTablePageAt(index >> classTableMajorIndexShift);
  if (page == nilObject()) error("attempt to add class to empty page");
  storePointerofObjectwithValue(index & classTableMinorIndexMask, page, aClass);
}

bool isinstanceOfcompactClassIndex(Oop oop, Oop aClass, std::uint32_t index) {
  if (isImmediate(oop)) return false;
  // A nonzero index decides by itself, without a table read, and aClass is ignored.
  if (index != 0) return bits(classIndexOf(oop)) == index;
  return classAtIndex(bits(classIndexOf(oop))) == aClass;
}

bool isForwardedClassIndex(std::uint32_t index) {
  const Oop entry = classAtIndex(index);
  return entry != noObject && isNonImmediate(entry) && isForwarded(entry);
}

PrimitiveFailureCode changeClassOfto(Oop object, Oop aClass) {
  using enum ObjectFormat;
  using enum PrimitiveFailureCode;
  const ObjectFormat family = familyOf(formatOf(object));
  const ObjectFormat f = instanceFormatOf(aClass);
  ObjectFormat newFormat = f;
  // Between classes of one raw format the old format stays, since its low bits carry the count of
  // unused units.
  if (family >= DoubleLongs && family == f) {
    newFormat = formatOf(object);
  } else if (family <= Ephemeron) {
    if (f > Ephemeron) return UnsuitableObject;
    // The object may have more slots than the class names but not fewer, or its named fields would
    // lie beyond the body.
    if (numSlotsOf(object) < instanceSizeOf(aClass)) return BadReceiver;
  } else if (family == CompiledMethod || family == Forwarder || bits(family) == 6 || bits(family) == 8) {
    return UnsuitableObject;
  } else {
    if (f != DoubleLongs && f != Longs && f != Shorts && f != Bytes) return UnsuitableObject;
    // Six bytes in two slots become three shorts: (8 - 6) / 2 = 1 unused unit, added to the Shorts
    // format. As Longs they are refused, since 6 is no multiple of 4.
    const std::uint32_t bytes = numBytesOf(object);
    const std::uint32_t unit = f == DoubleLongs ? 8 : f == Longs ? 4 : f == Shorts ? 2 : 1;
    if (bytes % unit != 0) return BadReceiver;
    // The new format carries the count of unused units, so the byte length stays.
    const std::uint32_t slotBytes = numSlotsOf(object) * wordSize;
    const std::uint32_t unused = (slotBytes - bytes) / unit;
    newFormat = ObjectFormat{bits(f) + (f == DoubleLongs ? 0 : unused)};
    if (f == DoubleLongs && slotBytes != bytes) return BadReceiver;
  }
  // Done after the checks, so that a refused change does not enter the class into the table.
  const std::int32_t tag = classTagForClass(aClass);
  if (tag < 0) return PrimitiveFailureCode{-tag};
  ObjectHeader& header = headerOf(object);
  header.classWord = static_cast<std::uint32_t>(tag) | bits(newFormat) << formatShift |
                     (header.classWord & keptHeaderBitsMask);
  return None;
}

void initializeClassTable() {
  classTableFirstPage = classTablePageAt(0);
  numClassTablePages = maxClassTablePages;
  for (std::uint32_t i = 2; i < maxClassTablePages; ++i)
    if (classTablePageAt(i) == nilObject()) {
      numClassTablePages = i;
      break;
    }
  // Starts at the last page present, so with 5 pages at 4 * 1024 = 4096; free entries on earlier
  // pages are reached only after the search wraps. A full set of pages starts from page 1.
  classTableIndex = numClassTablePages == maxClassTablePages ? lowestNewClassIndex
                                                             : (numClassTablePages - 1) * classTablePageSize;
  if (classTableIndex < lowestNewClassIndex) classTableIndex = lowestNewClassIndex;
}

}  // namespace jexlet
