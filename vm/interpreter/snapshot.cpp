/*
 * Saves the running heap as an image file and then carries on from the same point. The snapshot
 * primitive turns frames into contexts and discards machine code, collects, trims the segments and
 * plants the resumed system's answer in the active context. Header and segments are written
 * straight from live memory, with each segment's bridge patched during its write. Afterwards, on
 * failure too, the segments are restored and the context is married to a new frame.
 */
#include "vm/interpreter/snapshot.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "vm/interpreter/contexts.h"
#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/image_header.h"
#include "vm/interpreter/image_reader.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/object_memory_calls.h"
#include "vm/interpreter/primitive_calls.h"
#include "vm/interpreter/processes.h"
#include "vm/interpreter/stack_pages.h"
#include "vm/memory/heap_walk.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/segments.h"

namespace jexlet {

namespace {

// A segment ends in a bridge of four words that leads to the next one, so a segment no larger than
// this has nothing else to write.
constexpr std::uint32_t bridgeBytes = 16;
constexpr std::uint32_t externalCallPrimitive = 117;

// Registered as a collector root in snapshot, because the collections there can move the active
// context and a plain local would keep the old address.
Oop snapshotContext;

// Every young object is tenured and old space compacted, so the file holds old space alone.
void tenureAllAndCompactForSnapshot() {
  const Address savedThreshold = tenureThreshold;
  // With the threshold at the end of new space, no survivor counts as too young to tenure. The old
  // value returns right after, so later scavenges tenure as before.
  tenureThreshold = newSpaceLimit;
  scavengingGCTenuringIf(TenuringCriterion::ByAge);
  tenureThreshold = savedThreshold;
  numCompactionPasses = 3;
  fullGC();
  numCompactionPasses = 2;
}

// The bits this system does not know go back as they came.
std::uint32_t headerFlags() {
  // Known bits are cleared first and set again from the current settings, so an option switched
  // off during this run is also off in the file.
  std::uint32_t flags = (loadedHeader.flags & ~image_flag::known) | image_flag::floatsLowWordFirst;
  if (fullScreenFlag) flags |= image_flag::fullScreen;
  if (processHasThreadId) flags |= image_flag::processHasThreadId;
  if (flagInterpretedMethods) flags |= image_flag::flagInterpretedMethods;
  if (!preemptionYields) flags |= image_flag::preemptionDoesNotYield;
  if (noThreadingOfGUIThread) flags |= image_flag::noThreadingOfGUIThread;
  return flags;
}

// The sandbox may forbid writing the image.
bool mayWriteImage() {
  using CanWrite = std::int32_t (*)();
  const auto canWrite = reinterpret_cast<CanWrite>(ioLoadFunctionFrom("secCanWriteImage", "SecurityPlugin"));
  return canWrite == nullptr || canWrite() != 0;
}

void markAsImageFile(const char* name) {
  using SetType = std::int32_t (*)(const char*, const char*, const char*);
  if (const auto setType =
          reinterpret_cast<SetType>(ioLoadFunctionFrom("setMacFileTypeAndCreator", "FilePlugin")))
    setType(name, "JXim", "JXVM");
}

// Writes beside the image and replaces it only when everything was written.
bool writeImageAt(const std::string& target) {
  const std::string temporary = target + ".saving";
  const jxImageFile file = jxImageFileOpen(temporary.c_str(), "wb");
  if (file == jxImageFile::None) return false;
  bool written = writeImageFile(file) && jxImageFileFlush(file);
  // The close stands first in the expression so that the file is closed even after a failed write.
  // A close that fails also keeps the old image from being replaced.
  written = jxImageFileClose(file) && written;
  written = written && jxImageFileReplace(temporary.c_str(), target.c_str());
  if (!written) jxImageFileDelete(temporary.c_str());
  return written;
}

bool isWritten(const SegmentInfo& segment) { return segment.segSize > bridgeBytes; }

// The sum includes the bridges and has to match the bytes writeImageFile puts after the header, so
// both choose segments by isWritten.
std::uint32_t writtenDataSize() {
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < numSegments; ++i) {
    if (isWritten(segments[i])) total += segments[i].segSize;
  }
  return static_cast<std::uint32_t>(total);
}

const SegmentInfo* nextWrittenAfter(std::uint32_t index) {
  for (std::uint32_t i = index + 1; i < numSegments; ++i) {
    if (isWritten(segments[i])) return &segments[i];
  }
  return nullptr;
}

}  // namespace

// With every frame gone, no context may look married, none keeps stale words above its stack and
// no method keeps a function bound in this run. A context suspended in machine code gets its
// bytecode pc while that code still exists: the code is discarded next, and neither this run after
// the snapshot nor the resumed one may find an address into it.
void voidContextsAndMethods(bool flush) {
  allObjectsDo([flush](Oop object) {
    if (isContext(object)) {
      // The frames were divorced before this walk, so a context that still looks married has lost
      // its frame. Nil sender and pc mark it as finished.
      if (isMarriedOrWidowedContext(object)) {
        storePointerUncheckedofObjectwithValue(ContextSlot::sender, object, nilObject());
        storePointerUncheckedofObjectwithValue(ContextSlot::pc, object, nilObject());
      } else {
        const Oop pc = fetchPointerofObject(ContextSlot::pc, object);
        // A negative SmallInteger is a machine code pc; other values stay as they are.
        if (isIntegerObject(pc) && integerValueOf(pc) < 0) {
          storePointerUncheckedofObjectwithValue(ContextSlot::pc, object,
                                                 mustMapMachineCodePCcontext(integerValueOf(pc), object));
        }
      }
      const Oop stackp = fetchPointerofObject(ContextSlot::stackPointer, object);
      const std::uint32_t depth =
          isIntegerObject(stackp) && integerValueOf(stackp) > 0 ? integerValueOf(stackp) : 0;
      // A stack pointer of 2 keeps slots firstTemporary and firstTemporary + 1 and clears those
      // above. One that is nil, zero or negative counts as depth 0.
      for (std::uint32_t i = ContextSlot::firstTemporary + depth; i < numSlotsOf(object); ++i) {
        storePointerUncheckedofObjectwithValue(i, object, nilObject());
      }
    } else if (flush && isCompiledMethod(object) && primitiveIndexOf(object) == externalCallPrimitive) {
      flushExternalPrimitiveOf(object);
    }
  });
}

Oop voidVMStateForSnapshotFlushingExternalPrimitivesIf(bool flush) {
  instructionPointer = 0;
  StackPage* page = stackPage.load();
  page->headFP = framePointer;
  page->headSP = addressOf(stackPointer);
  // The top word is the instruction pointer that the caller pushed, and adding 4 leaves it out.
  // Marrying comes before the divorce so that there is a context of the active frame to answer.
  const Oop active = ensureFrameIsMarriedSP(framePointer, addressOf(stackPointer) + 4);
  divorceAllFrames();
  voidContextsAndMethods(flush);
  voidKezCompiledCode();
  return active;
}

bool writeImageFile(jxImageFile file) {
  ImageHeader header = loadedHeader;
  header.format = imageFormatVersion;
  header.headerSize = imageHeaderBytes;
  header.dataSize = writtenDataSize();
  header.oldBaseAddress = segments[0].segStart;
  header.specialObjectsOop = bits(specialObjectsOop);
  header.lastHash = newObjectHash();
  header.savedWindowSize = ioScreenSize();
  header.flags = headerFlags();
  header.extraVMMemory = static_cast<std::uint32_t>(extraVMMemory);
  header.maxExtSemTabSize =
      maxExtSemTabSizeSet != 0 ? static_cast<std::uint16_t>(ioGetMaxExtSemTableSize()) : 0;
  header.numStackPages = static_cast<std::uint16_t>(std::min<std::uint32_t>(desiredNumStackPages, 65535));
  // Rounded up to whole kilobytes, in 64 bits so that adding 1023 cannot wrap: 1500000 bytes
  // become 1465.
  header.codeZoneKBytes = static_cast<std::uint16_t>(
      std::min<std::uint64_t>((std::uint64_t{desiredKezCodeSize} + 1023) / 1024, 65535));
  header.edenBytes = desiredEdenBytes;
  header.firstSegmentSize = 0;
  for (std::uint32_t i = 0; i < numSegments; ++i) {
    if (isWritten(segments[i])) {
      header.firstSegmentSize = segments[i].segSize;
      break;
    }
  }
  header.freeOldSpace = static_cast<std::uint32_t>(totalFreeOldSpace);
  const auto bytes = encodeImageHeader(header);
  if (jxImageFileWrite(bytes.data(), 1, imageHeaderBytes, file) != imageHeaderBytes) return false;
  for (std::uint32_t i = 0; i < numSegments; ++i) {
    const SegmentInfo& segment = segments[i];
    if (!isWritten(segment)) continue;
    const SegmentInfo* next = nextWrittenAfter(i);
    const Address bridge = segment.segStart + segment.segSize - bridgeBytes;
    std::uint32_t saved[4];
    std::memcpy(saved, pointerAt<void>(bridge), sizeof saved);
    // A segment at 0x10000 of 0x1000 bytes whose successor in the file starts at 0x14000 gets a
    // gap of 0x3000. The last one written gets 0 for both gap and size.
    const std::uint32_t gap = next == nullptr ? 0 : next->segStart - (segment.segStart + segment.segSize);
    const auto words = encodeBridge(gap, next == nullptr ? 0 : next->segSize);
    std::memcpy(pointerAt<void>(bridge), words.data(), sizeof saved);
    const bool written =
        jxImageFileWrite(pointerAt<void>(segment.segStart), 1, segment.segSize, file) == segment.segSize;
    // The running heap needs its own bridge again, so it goes back before a failed write is
    // reported.
    std::memcpy(pointerAt<void>(bridge), saved, sizeof saved);
    if (!written) return false;
  }
  return true;
}

// Writes raw memory without an image header and answers the number of bytes written, or -1 when
// the file cannot be opened.
std::int32_t dumpImage(const char* fileName) {
  const jxImageFile file = jxImageFileOpen(fileName, "wb");
  if (file == jxImageFile::None) return -1;
  // The code zone, new space and the first segment lie together; further segments stand alone,
  // with unmapped gaps between them.
  std::uint64_t written = 0;
  const Address firstEnd = segments[0].segStart + segments[0].segSize;
  written += jxImageFileWrite(pointerAt<void>(memory), 1, firstEnd - memory, file);
  for (std::uint32_t i = 1; i < numSegments; ++i) {
    written += jxImageFileWrite(pointerAt<void>(segments[i].segStart), 1, segments[i].segSize, file);
  }
  jxImageFileClose(file);
  return static_cast<std::int32_t>(written);
}

void snapshot(bool embedded) {
  if (argumentCount != 0) {
    primitiveFailFor(PrimitiveFailureCode::BadArgumentCount);
    return;
  }
  static bool rooted = addGCRoot(&snapshotContext);
  (void)rooted;
  *--stackPointer = Oop{instructionPointer};
  snapshotContext = voidVMStateForSnapshotFlushingExternalPrimitivesIf(true);
  storePointerofObjectwithValue(ProcessSlot::suspendedContext, activeProcess(), snapshotContext);
  tenureAllAndCompactForSnapshot();
  trimSegmentsForSnapshot();
  const Oop context = snapshotContext;
  const std::int32_t stackp = quickFetchIntegerofObject(ContextSlot::stackPointer, context);
  // With a stack pointer of 3 the top value lies in slot firstTemporary + 2. The receiver found
  // there is kept aside, since the slot takes the resumed system's answer.
  const std::uint32_t topSlot = ContextSlot::firstTemporary + static_cast<std::uint32_t>(stackp) - 1;
  const Oop receiver = fetchPointerofObject(topSlot, context);
  if (!failed()) {
    storePointerUncheckedofObjectwithValue(topSlot, context, trueObject());
    const std::string target = ioImageName();
    if (!mayWriteImage() || !writeImageAt(target)) {
      primitiveFailFor(PrimitiveFailureCode::Generic);
    } else if (!embedded) {
      markAsImageFile(target.c_str());
    }
  }
  // The running system drops the top slot whether or not the write succeeded, so the value planted
  // for the file is not seen here.
  storePointerUncheckedofObjectwithValue(ContextSlot::stackPointer, context, integerObjectOf(stackp - 1));
  restoreSegmentsAfterSnapshot();
  storePointerofObjectwithValue(ProcessSlot::suspendedContext, activeProcess(), nilObject());
  marryContextInNewStackPageAndInitializeInterpreterRegisters(context);
  snapshotContext = nilObject();
  // On failure the receiver goes back on top, so the primitive's method finds the stack it was
  // called with.
  if (failed()) {
    *--stackPointer = receiver;
  } else {
    *--stackPointer = falseObject();
  }
}

}  // namespace jexlet
