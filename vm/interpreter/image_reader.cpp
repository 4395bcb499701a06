/*
 * Loads a saved heap from a file into newly allocated memory and leaves the interpreter's globals
 * ready for the first frame. Control runs from finding the header, through planning and reserving
 * memory, to reading the segments end to end, turning byte order, relocating pointers and checking
 * the objects that start-up will follow. The order matters: sizes are tested before each read,
 * pointers are corrected before they are followed, and nil, true and false are set before later
 * steps compare against them. Results go into shared globals such as oldSpaceStart,
 * freeOldSpaceStart and specialObjectsOop, and a failed check ends the run.
 */
#include "vm/interpreter/image_reader.h"

#include <cstring>
#include <vector>

#include "vm/debug/heap_checkers.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/loaded_heap.h"
#include "vm/interpreter/method_cache.h"
#include "vm/interpreter/object_memory_calls.h"
#include "vm/interpreter/processes.h"
#include "vm/jit/code_zone.h"
#include "vm/memory/class_table.h"

namespace jexlet {

namespace {

constexpr const char* damaged = "Image file is damaged";
constexpr const char* premature = "Read failed or premature end of image file";

void readExactly(void* buffer, std::uint32_t bytes, jxImageFile file) {
  if (jxImageFileRead(buffer, 1, bytes, file) != bytes) error(premature);
}

// A short read answers 0 instead of raising the fatal error, so findHeader can go on to the second
// position in a file that is too short at the first.
std::uint32_t readFormatWordAt(jxImageFile file, std::uint64_t position) {
  std::uint32_t word = 0;
  jxImageFileSeek(file, position);
  if (jxImageFileRead(&word, 1, 4, file) != 4) return 0;
  return word;
}

[[noreturn]] void wrongFormat(std::uint32_t found) {
  jxPrintf("This interpreter (vers. %u) cannot read image file (vers. %u).\n", imageFormatVersion, found);
  jxPrintf("Press CR to quit...\n");
  ioWaitForOneCharacter();
  ioExitWithErrorCode(1);
}

// Where the header starts and whether the file is byte-reversed.
std::uint64_t findHeader(jxImageFile file, std::uint64_t offset, bool& swapped) {
  const std::uint32_t first = readFormatWordAt(file, offset);
  // With offset 0 the header may also follow a 512-byte prefix, so positions 0 and 512 are tried.
  // Any other offset is taken as exact, and the second pass merely reads the same place again. The
  // word from the first position is kept in first, since that is the one wrongFormat reports.
  for (std::uint64_t position : {offset, offset == 0 ? std::uint64_t{imagePrefixBytes} : offset}) {
    const std::uint32_t word = readFormatWordAt(file, position);
    if (readableFormat(word) || readableFormat(byteSwapped(word))) {
      swapped = !readableFormat(word);
      return position;
    }
  }
  wrongFormat(first);
}

// The range test must come before isPointers and numSlotsOf, because both read the object's
// header: an oop outside the loaded heap would make them read foreign memory. The && chain keeps
// that order.
bool isPointersWithSlots(Oop oop, std::uint32_t slots) {
  return isNonImmediate(oop) && bits(oop) >= oldSpaceStart && bits(oop) < freeOldSpaceStart &&
         isPointers(oop) && numSlotsOf(oop) >= slots;
}

// The roots the start-up follows: the scheduler, its active process and that process's context.
bool rootsAreSound() {
  if (!isPointersWithSlots(specialObjectsOop,
                           static_cast<std::uint32_t>(SpecialObject::ClassLargeNegativeInteger) + 1))
    return false;
  const Oop association = splObj(SpecialObject::SchedulerAssociation);
  if (!isPointersWithSlots(association, 2)) return false;
  const Oop scheduler = fetchPointerofObject(AssociationSlot::value, association);
  if (!isPointersWithSlots(scheduler, 2)) return false;
  if (!isPointersWithSlots(fetchPointerofObject(SchedulerSlot::processLists, scheduler), 1)) return false;
  const Oop process = fetchPointerofObject(SchedulerSlot::activeProcess, scheduler);
  if (!isPointersWithSlots(process, 4) ||
      !isIntegerObject(fetchPointerofObject(ProcessSlot::priority, process))) {
    return false;
  }
  // Each object's place is checked before its header is read.
  const Oop context = fetchPointerofObject(ProcessSlot::suspendedContext, process);
  if (!isPointersWithSlots(context, ContextSlot::firstTemporary) || !isContext(context)) return false;
  const Oop aMethod = fetchPointerofObject(ContextSlot::method, context);
  return isNonImmediate(aMethod) && bits(aMethod) >= oldSpaceStart && bits(aMethod) < freeOldSpaceStart &&
         isCompiledMethod(aMethod) && isIntegerObject(fetchPointerofObject(ContextSlot::pc, context));
}

// The hidden roots are the fifth object; their stack slots were relocated with the other pointers.
bool fixObjStacks(const std::vector<LoadedSegment>& loaded, bool relocate) {
  Oop object = objectStartingAt(oldSpaceStart);
  for (int i = 0; i < 4; ++i) {
    if (bits(object) >= freeOldSpaceStart) return false;
    object = objectAfterlimit(object, freeOldSpaceStart);
  }
  const Oop hiddenRoots = object;
  if (bits(hiddenRoots) >= freeOldSpaceStart || !isPointers(hiddenRoots) ||
      numSlotsOf(hiddenRoots) <= HiddenRootSlot::rememberedSet) {
    return false;
  }
  for (std::uint32_t slot :
       {HiddenRootSlot::markStack, HiddenRootSlot::weaklingStack, HiddenRootSlot::ephemeronQueue}) {
    const Oop page = fetchPointerofObject(slot, hiddenRoots);
    // A nil or zero slot stands for a stack without pages, so there is nothing to fix. This relies
    // on nilObj having been set from the relocated special objects before fixObjStacks runs.
    if (page == nilObj || page == Oop{0}) continue;
    if (!fixLoadedObjStack(page, loaded, oldSpaceStart, freeOldSpaceStart, relocate)) return false;
  }
  return true;
}

[[noreturn]] void invalidCompactClassError(const char* name) {
  jxPrintf("\nClass %s does not have the required class index\n", name);
  ioExitWithErrorCode(-1);
}

void checkSpecialClasses() {
  struct Required {
    SpecialObject slot;
    ClassIndex index;
    const char* name;
  };
  static constexpr Required required[] = {
      {SpecialObject::ClassArray, ClassIndex::Array, "Array"},
      {SpecialObject::ClassLargeNegativeInteger, ClassIndex::LargeNegativeInteger, "LargeNegativeInteger"},
      {SpecialObject::ClassLargePositiveInteger, ClassIndex::LargePositiveInteger, "LargePositiveInteger"},
      {SpecialObject::ClassFloat, ClassIndex::Float, "Float"},
      {SpecialObject::ClassBlockClosure, ClassIndex::BlockClosure, "BlockClosure"},
      {SpecialObject::ClassMethodContext, ClassIndex::MethodContext, "MethodContext"},
  };
  // The VM recognises these classes by fixed class indices, so the class found at each index must
  // be the same object as the one in the special objects array. A mismatch ends the run with the
  // name of the class.
  for (const Required& each : required) {
    if (knownClassAtIndex(each.index) != splObj(each.slot)) invalidCompactClassError(each.name);
  }
}

void adoptHeaderSettings(const ImageHeader& header) {
  const auto flag = [&](std::uint32_t bit) { return (header.flags & bit) != 0 ? 1 : 0; };
  fullScreenFlag = flag(image_flag::fullScreen) != 0;
  processHasThreadId = flag(image_flag::processHasThreadId);
  flagInterpretedMethods = flag(image_flag::flagInterpretedMethods);
  preemptionYields = flag(image_flag::preemptionDoesNotYield) == 0;
  noThreadingOfGUIThread = flag(image_flag::noThreadingOfGUIThread);
  extraVMMemory = static_cast<std::int32_t>(header.extraVMMemory);
  // The table of external objects has no size limit here; only the request is remembered.
  if (header.maxExtSemTabSize != 0) maxExtSemTabSizeSet = 1;
  savedWindowSize = header.savedWindowSize;
  setHashGeneratorState(header.lastHash);
}

// The last slot from 2 up of object for which test holds, else the default.
template <class Test>
std::uint32_t lastSlotWhere(Oop object, std::uint32_t otherwise, Test test) {
  std::uint32_t found = otherwise;
  for (std::uint32_t i = 2; i < numSlotsOf(object); ++i) {
    if (test(fetchPointerofObject(i, object))) found = i;
  }
  return found;
}

bool isInHeap(Oop oop) {
  return isNonImmediate(oop) && bits(oop) >= oldSpaceStart && bits(oop) < freeOldSpaceStart;
}

// The defaults are stored first, so they stay in force when no slot matches or when the metaclass
// cannot be examined and the method returns early. Finding the slots by content lets classes have
// another layout: if the Array class holds the string "Array" in slot 7, classNameIndex becomes 7.
void findClassShapes() {
  metaclassNumSlots = 6;
  thisClassIndex = 5;
  classNameIndex = 6;
  const Oop byteArrayClass = splObj(SpecialObject::ClassByteArray);
  if (!isInHeap(byteArrayClass)) error(damaged);
  classByteArrayCompactIndex = rawHashBitsOf(byteArrayClass);
  const Oop arrayClass = splObj(SpecialObject::ClassArray);
  classNameIndex = lastSlotWhere(arrayClass, classNameIndex, [](Oop name) {
    return isInHeap(name) && isBytes(name) && numBytesOf(name) == 5 &&
           std::memcmp(firstFixedField<const char>(name), "Array", 5) == 0;
  });
  const Oop metaclass = fetchClassOfNonImm(arrayClass);
  if (!isInHeap(metaclass) || !isPointers(metaclass)) return;
  metaclassNumSlots = numSlotsOf(metaclass);
  thisClassIndex = lastSlotWhere(metaclass, thisClassIndex, [&](Oop slot) { return slot == arrayClass; });
}

void resetInterpreter() {
  newMethod = nilObject();
  method = nilObject();
  methodDictLinearSearchLimit = 8;
  flushMethodCache();
  flushMethodCache();
  lastMethodCacheProbeWrite = 0;
  interruptKeycode = defaultInterruptKeycode;
}

}  // namespace

std::uint32_t readImageFromFileHeapSizeStartingAt(jxImageFile file, std::uint64_t heapSize,
                                                  std::uint64_t offset) {
  bool swapped = false;
  const std::uint64_t headerStart = findHeader(file, offset, swapped);
  std::array<std::uint8_t, imageHeaderBytes> headerBytes;
  jxImageFileSeek(file, headerStart);
  readExactly(headerBytes.data(), imageHeaderBytes, file);
  const ImageHeader header = decodeImageHeader(headerBytes, swapped);
  // A longer header is accepted: 64 bytes are decoded, and the later seek to headerStart +
  // headerSize steps over the rest. A shorter one would make the segment data overlap the fields
  // just decoded.
  if (header.headerSize < imageHeaderBytes) error(damaged);
  loadedHeader = header;

  HeapRequests requests{desiredNumStackPages, desiredKezCodeSize, desiredEdenBytes, 0};
  // Stack pages may use at most half of the native stack that is left, so that C calls keep the
  // other half. With 1,000,000 bytes left and 5,000 bytes for a page and its descriptor, the bound
  // is 100 pages. An answer of 0 leaves maxStackPages at 0, which means no bound.
  const std::uint32_t nativeRoom = ioNativeStackBytesLeft();
  if (nativeRoom != 0) {
    requests.maxStackPages =
        std::max<std::uint32_t>(minNumStackPages, nativeRoom / 2 / (stackPageByteSize() + sizeof(StackPage)));
  }
  HeapPlan plan;
  if (!planHeap(header, requests, heapSize, plan)) error("Insufficient memory for this image");
  numStackPages = plan.numStackPages;
  // These two are overwritten after planHeap has used the requests. From here on they hold what
  // the header asked for, not what this run was given.
  desiredNumStackPages = header.numStackPages;
  desiredEdenBytes = header.edenBytes;

  memory = jxAllocateMemory(plan.minimumBytes, plan.desiredBytes);
  if (memory == 0) error("Failed to allocate memory for the heap");
  if (!layOutHeap(memory, plan.desiredBytes, plan.codeBytes, plan.edenBytes + plan.reserveBytes)) {
    error("Insufficient memory for this image");
  }
  // The code zone takes the start of the allocation and the heap follows it. Other code depends on
  // this order: interpret.cpp takes an instruction pointer below heapBase for machine code and one
  // at or above it for a bytecode address.
  heapBase = memory + plan.codeBytes;

  std::vector<LoadedSegment> loaded;
  jxImageFileSeek(file, headerStart + header.headerSize);
  Address at = oldSpaceStart;
  std::uint64_t size = header.firstSegmentSize;
  std::uint64_t remaining = header.dataSize;
  std::uint64_t oldOffset = 0;
  for (;;) {
    // The size comes from the file, so it is tested before anything is read. The sum at + size is
    // formed in 64 bits and cannot wrap past endOfMemory.
    if (!isPlausibleSegmentSize(size, remaining) || at + size > endOfMemory) error(damaged);
    readExactly(pointerAt<void>(at), static_cast<std::uint32_t>(size), file);
    remaining -= size;
    loaded.push_back(
        {static_cast<Address>(header.oldBaseAddress + oldOffset), at, static_cast<std::uint32_t>(size)});
    // The bridge is the last 16 bytes of the segment just read. It is still in the writer's byte
    // order here, because the heap's words are reversed after the loop, so decodeBridge has to be
    // told about the swap.
    const SegmentBridge bridge = decodeBridge(
        std::span<const std::uint32_t, 4>{pointerAt<const std::uint32_t>(at + size - 16), 4}, swapped);
    if (bridge.nextSize == 0) {
      freeOldSpaceStart = static_cast<Address>(at + size - 16);
      break;
    }
    // Old and new addresses advance differently. After a first segment of 4096 bytes with a gap of
    // 512, the second began 4608 bytes past the old base, but it is loaded 4080 bytes past
    // oldSpaceStart. The entries in loaded record both places so that pointers can be translated.
    oldOffset += size + bridge.gap;
    if (oldOffset > 0xFFFFFFFFull - header.oldBaseAddress) error(damaged);
    // The next segment is read over the bridge of this one, which leaves the loaded objects
    // contiguous, with no bridge between them.
    at = static_cast<Address>(at + size - 16);
    size = bridge.nextSize;
  }
  // The segments ended before the data the header promised.
  if (remaining != 0) error(premature);

  if (swapped) {
    // Every word is reversed alike, whatever kind of object it belongs to. fixes.swapped then
    // tells fixLoadedHeap that this has happened. The pass must come first, since object headers
    // cannot be read until their words are in native order.
    for (Address word = oldSpaceStart; word < freeOldSpaceStart; word += 4) {
      wordAt(word) = byteSwapped(wordAt(word));
    }
  }
  HeapFixes fixes;
  fixes.swapped = swapped;
  fixes.floatsBigEndian = (header.flags & image_flag::floatsLowWordFirst) == 0;
  // Even at an unchanged base address, a second segment moves, because the gap and the bridge
  // before it are closed up. More than one segment therefore forces relocation.
  fixes.relocate = header.oldBaseAddress != oldSpaceStart || loaded.size() > 1;
  if (!fixLoadedHeap(oldSpaceStart, freeOldSpaceStart, loaded, fixes)) error(damaged);
  // This pointer comes from the header and not from the heap, so fixLoadedHeap has not touched it
  // and it is relocated on its own.
  const Oop specials = relocatedPointer(header.specialObjectsOop, loaded, freeOldSpaceStart);
  if (specials == noObject) error(damaged);
  specialObjectsOop = specials;
  if (!isPointersWithSlots(specialObjectsOop,
                           static_cast<std::uint32_t>(SpecialObject::ClassLargeNegativeInteger) + 1))
    error(damaged);
  nilObj = splObj(SpecialObject::Nil);
  falseObj = splObj(SpecialObject::False);
  trueObj = splObj(SpecialObject::True);
  if (!isPointersWithSlots(nilObj, 0) || !isPointersWithSlots(falseObj, 0) ||
      !isPointersWithSlots(trueObj, 0)) {
    error(damaged);
  }
  // The object stacks are corrected before initializeObjectMemory runs, and the start-up roots are
  // followed after it. Moving either call would let code follow pointers that have not been
  // prepared.
  if (!fixObjStacks(loaded, fixes.relocate)) error(damaged);
  if (!initializeObjectMemory(freeOldSpaceStart, specialObjectsOop)) error(damaged);
  if (!rootsAreSound()) error(damaged);
  checkSpecialClasses();
  findClassShapes();
  adoptHeaderSettings(header);
  resetInterpreter();
  initializeCodeZoneFromupTo(memory, heapBase);
  return header.dataSize;
}

void loadInitialContext() {
  runLeakCheckerFor(LeakCheck::fullGC);
  // The process's suspended context becomes a frame on a stack page. Its slot is then set to nil,
  // since the process is now running and its state lives in that frame. The store is unchecked
  // because it stores nil.
  const Oop process = activeProcess();
  const Oop context = fetchPointerofObject(ProcessSlot::suspendedContext, process);
  marryContextInNewStackPageAndInitializeInterpreterRegisters(context);
  storePointerUncheckedofObjectwithValue(ProcessSlot::suspendedContext, process, nilObject());
}

}  // namespace jexlet
