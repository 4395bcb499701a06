#include "vm/interpreter/jit_cooperation.h"

#include <cstring>

#include "vm/host.h"
#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/stack_pages.h"
#include "vm/interpreter/trace_log.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/runtime_routines.h"
#include "vm/jit/send_sites.h"
#include "vm/memory/object.h"

namespace jexlet {

namespace {

KezBlockHeader* blockHeaderAt(Address address) {
  return reinterpret_cast<KezBlockHeader*>(static_cast<std::uintptr_t>(address));
}

// Calls visit(fp, resumeAddressSlot) for every frame of every page in use, from each head frame to
// its base frame; the slot holds the address the frame resumes at.
template <typename Visit>
void forEachFrameWithResumeSlot(Visit visit) {
  for (std::uint32_t i = 0; i < numStackPages; ++i) {
    StackPage* page = &pages[i];
    if (isFree(page)) continue;
    Address slot = page->headSP;
    for (Address fp = page->headFP; fp != 0; fp = frameCallerFP(fp)) {
      visit(fp, slot);
      slot = fp + FrameOffset::callerSavedIP;
    }
  }
}

}  // namespace

KezMethod* mframeHomeMethod(Address fp) {
  const Address word = wordAt(fp + FrameOffset::method);
  const Address header = word & ~mframe_flags::mask;
  if ((word & mframe_flags::isBlock) == 0) return kezMethodAt(header);
  return kezMethodAt(header - blockHeaderAt(header)->homeOffset);
}

Address frameStackCheckPoint(Address fp) {
  const Address word = wordAt(fp + FrameOffset::method);
  const Address header = word & ~mframe_flags::mask;
  if ((word & mframe_flags::isBlock) != 0) return header + stackCheckOffsetOf(*blockHeaderAt(header));
  return header + stackCheckOffsetOf(*kezMethodAt(header));
}

bool methodWithHeaderShouldBeKezged(Oop header) {
  return literalCountOfMethodHeader(header) <= maxLiteralCountForCompile;
}

bool methodShouldBeKezged(Oop aMethod) {
  if (methodWithHeaderShouldBeKezged(methodHeaderOf(aMethod))) return true;
  maybeFlagMethodAsInterpreted(aMethod);
  return false;
}

void maybeFlagMethodAsInterpreted(Oop aMethod) {
  if (flagInterpretedMethods == 0) return;
  if (methodHasKezCode(aMethod)) {
    KezMethod* km = kezMethodOf(aMethod);
    km->methodHeader = Oop{bits(km->methodHeader) | 0x40000001u};
  } else {
    rawHeaderOfput(aMethod, Oop{bits(rawHeaderOf(aMethod)) | 0x40000001u});
  }
}

void maybeCompileOnCacheHit(Oop selector) {
  if (!isOopCompiledMethod(newMethod)) return;
  if (methodHasKezCode(newMethod)) {
    KezMethod* km = kezMethodOf(newMethod);
    if (km->selector == nilObject()) setSelectorOfto(km, selector);
    return;
  }
  if (methodShouldBeKezged(newMethod)) kezselector(newMethod, selector);
}

void callForKezCompiledCodeCompaction() {
  kezCompiledCodeCompactionCalledFor = true;
  forceInterruptCheck();
}

void commenceKezCompiledCodeCompaction() {
  kezCompiledCodeCompactionCalledFor = false;
  if ((traceFlags & 16) != 0) recordTraceLogEntry(integerObjectOf(13), integerObjectOf(13), 0);
  if ((traceFlags & 8) != 0) recordPrimTrace(integerObjectOf(13));
  const std::uint64_t start = ioUTCMicrosecondsNow();
  StackPage* page = stackPage.load();
  const bool pushed = instructionPointer != 0 && page != nullptr;
  if (pushed) {
    *--stackPointer = Oop{instructionPointer};
    page->headSP = addressOf(stackPointer);
    page->headFP = framePointer;
  }
  compactKezCompiledCode();
  if (pushed) {
    instructionPointer = bits(*stackPointer++);
    page->headSP = addressOf(stackPointer);
  }
  ++statCodeCompactionCount;
  statCodeCompactionUsecs += ioUTCMicrosecondsNow() - start;
}

void markActiveMethodsAndReferents() {
  forEachFrameWithResumeSlot([](Address fp, Address) {
    if (isMachineCodeFrame(fp))
      markMethodAndReferents(wordAt(fp + FrameOffset::method) & ~mframe_flags::mask);
  });
}

void updateStackZoneReferencesToCompiledCodePreCompaction() {
  forEachFrameWithResumeSlot([](Address fp, Address slot) {
    if (!isMachineCodeFrame(fp)) return;
    KezMethod* home = mframeHomeMethod(fp);
    const auto delta = static_cast<std::int32_t>(home->objectHeader[0]);
    const Address start = addressOfKezMethod(home);
    const Address resume = wordAt(slot);
    if (resume >= start && resume < start + home->entrySize && resume != ceCannotResumeTrampoline) {
      wordAt(slot) = resume + static_cast<Address>(delta);
    }
    wordAt(fp + FrameOffset::method) += static_cast<Address>(delta);
  });
}

std::uint32_t primitivePropertyFlags(std::uint32_t primitiveIndex) {
  const bool profiling = false;
  if (primitiveIndex == 117 || primitiveIndex == 120) {
    return (profiling ? 15 : 7) | (checkAllocFiller ? 16 : 0);
  }
  return profiling ? 11 : 3;
}

bool isBreakSelector(Oop selector) {
  if (breakSelectorLength < 0 || breakSelector == nullptr || isImmediate(selector) || !isBytes(selector))
    return false;
  const std::uint32_t length = numBytesOf(selector);
  return length == static_cast<std::uint32_t>(breakSelectorLength) &&
         std::memcmp(firstFixedField<char>(selector), breakSelector, length) == 0;
}

void compilationBreakpointFor(Oop) {
  suppressHeartbeatFlag = true;
  jxPrintf("compilation send break (heartbeat suppressed)\n");
}

Oop mustMapMachineCodePCcontext(std::int32_t mcpc, Oop) {
  if (mcpc == -1) return nilObject();
  return integerObjectOf(0);
}

}  // namespace jexlet
