#include "vm/interpreter/snapshot.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "vm/interpreter/contexts.h"
#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/image_header.h"
#include "vm/interpreter/image_reader.h"
#include "vm/interpreter/object_memory_calls.h"
#include "vm/interpreter/processes.h"
#include "vm/interpreter/stack_pages.h"
#include "vm/memory/remembered_set.h"

namespace jexlet {

namespace {

constexpr std::uint32_t bridgeBytes = 16;

Oop snapshotContext;

// Every young object is tenured and old space compacted, so the file holds old space alone.
void tenureAllAndCompactForSnapshot() {
  const Address savedThreshold = tenureThreshold;
  tenureThreshold = newSpaceLimit;
  scavengingGCTenuringIf(TenuringCriterion::ByAge);
  tenureThreshold = savedThreshold;
  numCompactionPasses = 3;
  fullGC();
  numCompactionPasses = 2;
}

std::uint32_t headerFlags() {
  std::uint32_t flags = loadedHeader.flags & ~image_flag::known;
  if (fullScreenFlag) flags |= image_flag::fullScreen;
  flags |= image_flag::floatsLowWordFirst;
  flags |= loadedHeader.flags & (image_flag::processHasThreadId | image_flag::flagInterpretedMethods |
                                 image_flag::noThreadingOfGUIThread);
  if (!preemptionYields) flags |= image_flag::preemptionDoesNotYield;
  return flags;
}

bool isWritten(const SegmentInfo& segment) { return segment.segSize > bridgeBytes; }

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

Oop voidVMStateForSnapshotFlushingExternalPrimitivesIf(bool) {
  instructionPointer = 0;
  StackPage* page = stackPage.load();
  page->headFP = framePointer;
  page->headSP = addressOf(stackPointer);
  const Oop active = ensureFrameIsMarriedSP(framePointer, addressOf(stackPointer) + 4);
  divorceAllFrames();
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
  header.numStackPages = static_cast<std::uint16_t>(std::min<std::uint32_t>(desiredNumStackPages, 65535));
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
    const std::uint32_t gap = next == nullptr ? 0 : next->segStart - (segment.segStart + segment.segSize);
    const auto words = encodeBridge(gap, next == nullptr ? 0 : next->segSize);
    std::memcpy(pointerAt<void>(bridge), words.data(), sizeof saved);
    const bool written =
        jxImageFileWrite(pointerAt<void>(segment.segStart), 1, segment.segSize, file) == segment.segSize;
    std::memcpy(pointerAt<void>(bridge), saved, sizeof saved);
    if (!written) return false;
  }
  return true;
}

void snapshot(bool) {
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
  const Oop context = snapshotContext;
  const std::int32_t stackp = quickFetchIntegerofObject(ContextSlot::stackPointer, context);
  const std::uint32_t topSlot = ContextSlot::firstTemporary + static_cast<std::uint32_t>(stackp) - 1;
  const Oop receiver = fetchPointerofObject(topSlot, context);
  if (!failed()) {
    storePointerUncheckedofObjectwithValue(topSlot, context, trueObject());
    const std::string target = ioImageName();
    const std::string temporary = target + ".saving";
    const jxImageFile file = jxImageFileOpen(temporary.c_str(), "wb");
    bool written = false;
    if (file != jxImageFile::None) {
      written = writeImageFile(file) && jxImageFileFlush(file);
      written = jxImageFileClose(file) && written;
      written = written && jxImageFileReplace(temporary.c_str(), target.c_str());
      if (!written) jxImageFileDelete(temporary.c_str());
    }
    if (!written) primitiveFailFor(PrimitiveFailureCode::Generic);
  }
  storePointerUncheckedofObjectwithValue(ContextSlot::stackPointer, context, integerObjectOf(stackp - 1));
  storePointerofObjectwithValue(ProcessSlot::suspendedContext, activeProcess(), nilObject());
  marryContextInNewStackPageAndInitializeInterpreterRegisters(context);
  snapshotContext = nilObject();
  if (failed()) {
    *--stackPointer = receiver;
  } else {
    *--stackPointer = falseObject();
  }
}

}  // namespace jexlet
