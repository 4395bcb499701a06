/*
 * Decides when interpreted code earns machine code, moves running frames and block evaluations
 * into it, and keeps frames and contexts right when the code zone is compacted. Cache hits,
 * backward jumps and repeated block evaluations ask for compilation; the compiler may refuse, so
 * code that needs the result tests methodHasKezCode again afterwards. A compaction is requested
 * through a flag and a forced event check, and commenceKezCompiledCodeCompaction then runs it with
 * the current frame written to its stack page, where the frame walkers expect it. Contexts keep
 * machine-code positions as negative offsets instead of addresses, so these outlive a move of the
 * code.
 */
#include "vm/interpreter/jit_cooperation.h"

#include <cstring>

#include "vm/debug/heap_checkers.h"
#include "vm/host.h"
#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/machine_code_entries.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/object_memory_calls.h"
#include "vm/interpreter/profiling.h"
#include "vm/interpreter/stack_pages.h"
#include "vm/interpreter/trace_log.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/method_map.h"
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
    // The head frame resumes at the word on top of its page's stack, an older frame at the saved
    // ip in the frame it called. The running page therefore needs its resume address pushed, and
    // headSP and headFP written, before a walk.
    Address slot = page->headSP;
    for (Address fp = page->headFP; fp != 0; fp = frameCallerFP(fp)) {
      visit(fp, slot);
      slot = fp + FrameOffset::callerSavedIP;
    }
  }
}

// The 0-based position of a closure's first bytecode.
std::uint32_t closureStartPosition(Oop closure) {
  return static_cast<std::uint32_t>(integerValueOf(fetchPointerofObject(ClosureSlot::startPC, closure))) - 1;
}

}  // namespace

// The low bits of the frame's method word are flags and must be masked off before it is used as an
// address. For a block the rest addresses the block header, whose homeOffset is the distance back
// to the KezMethod.
KezMethod* mframeHomeMethod(Address fp) {
  const Address word = wordAt(fp + FrameOffset::method);
  const Address header = word & ~mframe_flags::mask;
  if ((word & mframe_flags::isBlock) == 0) return kezMethodAt(header);
  return kezMethodAt(header - blockHeaderAt(header)->homeOffset);
}

// Takes the offset from the header the frame names, so a block frame gets its own block's stack
// check and not that of the home method.
Address frameStackCheckPoint(Address fp) {
  const Address word = wordAt(fp + FrameOffset::method);
  const Address header = word & ~mframe_flags::mask;
  if ((word & mframe_flags::isBlock) != 0) return header + stackCheckOffsetOf(*blockHeaderAt(header));
  return header + stackCheckOffsetOf(*kezMethodAt(header));
}

// The literal count is all that is tested here, so a true answer does not promise that compilation
// will succeed.
bool methodWithHeaderShouldBeKezged(Oop header) {
  return literalCountOfMethodHeader(header) <= maxLiteralCountForCompile;
}

bool methodShouldBeKezged(Oop aMethod) {
  if (methodWithHeaderShouldBeKezged(methodHeaderOf(aMethod))) return true;
  maybeFlagMethodAsInterpreted(aMethod);
  return false;
}

// Bit 30 of a refused method's header, kept a SmallInteger.
constexpr std::uint32_t interpretedMethodHeaderBits = 1u << 30 | smallIntegerTag;

// A method with machine code has the header to be marked in its KezMethod, otherwise in the method
// itself.
void maybeFlagMethodAsInterpreted(Oop aMethod) {
  if (flagInterpretedMethods == 0) return;
  if (methodHasKezCode(aMethod)) {
    KezMethod* km = kezMethodOf(aMethod);
    km->methodHeader = Oop{bits(km->methodHeader) | interpretedMethodHeaderBits};
  } else {
    rawHeaderOfput(aMethod, Oop{bits(rawHeaderOf(aMethod)) | interpretedMethodHeaderBits});
  }
}

void maybeCompileOnCacheHit(Oop selector) {
  if (!isOopCompiledMethod(newMethod)) return;
  if (methodHasKezCode(newMethod)) {
    KezMethod* km = kezMethodOf(newMethod);
    // Code compiled for a backward jump or a block evaluation was given a nil selector; the next
    // send that hits the cache supplies the real one.
    if (km->selector == nilObject()) setSelectorOfto(km, selector);
    return;
  }
  if (methodShouldBeKezged(newMethod)) kezselector(newMethod, selector);
}

// Every test that can refuse comes before the first write to the frame, so when this answers, the
// interpreter can go on with the frame unchanged.
void switchToMachineCodeAtBackwardJump(Address jumpAddress) {
  const Address fp = framePointer;
  const Oop aMethod = frameMethodObject(fp);
  if (!methodWithHeaderShouldBeKezged(methodHeaderOf(aMethod))) return;
  if (!methodHasKezCode(aMethod)) kezselector(aMethod, nilObject());
  if (!methodHasKezCode(aMethod)) return;
  KezMethod* km = kezMethodOf(aMethod);
  const bool isBlock = iframeIsBlock(fp);
  Address methodOrBlock = addressOfKezMethod(km);
  std::uint32_t start = startPCOfMethod(aMethod);
  if (isBlock) {
    const Oop closure = oopAt(frameStackedReceiverAddress(fp));
    start = closureStartPosition(closure);
    methodOrBlock = findMethodForStartBcpcinHomeMethod(start, km);
    if (methodOrBlock == 0) return;
  }
  // The jump's position is counted from 0 at the first byte after the method's object header, the
  // same counting that start uses.
  const Address resume =
      mcPCForBackwardBranchstartBcpcin(jumpAddress - bits(aMethod) - baseHeaderSize, start, methodOrBlock);
  if (resume == 0) return;
  // The frame must now return as machine code does. A base frame gets the base-return trampoline.
  // An interpreted caller has its bytecode pointer moved into its own savedIP slot, and the
  // trampoline back to the interpreter takes its place. With a machine-code caller the saved
  // address already fits and stays.
  const Address callerFP = frameCallerFP(fp);
  if (callerFP == 0) {
    wordAt(fp + FrameOffset::callerSavedIP) = ceBaseFrameReturnTrampoline;
  } else if (!isMachineCodeFrame(callerFP)) {
    wordAt(callerFP + FrameOffset::savedIP) = wordAt(fp + FrameOffset::callerSavedIP);
    wordAt(fp + FrameOffset::callerSavedIP) = ceReturnToInterpreterTrampoline;
  }
  // Read while the frame still has its interpreted form; the flag is then carried over into the
  // low bits of the new method word.
  const bool married = iframeHasContext(fp);
  wordAt(fp + FrameOffset::method) = (isBlock ? methodOrBlock + mframe_flags::isBlock : methodOrBlock) +
                                     (married ? mframe_flags::hasContext : 0);
  // Two words fewer than an interpreted frame: the flags and the saved bytecode pointer.
  const Address sp = addressOf(stackPointer);
  // Slides everything from the stack top through the receiver up by two words to close the gap.
  // With sp at 1000 and the receiver at 1040, 44 bytes move to 1008. The ranges overlap, hence
  // memmove.
  std::memmove(pointerAt<void>(sp + 8), pointerAt<void>(sp), fp + FrameOffset::receiver + 4 - sp);
  stackPointer = pointerAt<Oop>(sp + 8);
  enterKezCodeWithValue(resume, nilObject());
}

Address blockEntryForInterpretedEvaluation(Oop homeMethod, bool mayContextSwitch) {
  if (!methodHasKezCode(homeMethod)) {
    if (!methodShouldBeKezged(homeMethod)) return 0;
    // The first evaluation only records the home method; a second one in a row compiles it. Blocks
    // of two uncompiled methods evaluated in turn keep replacing each other here and stay
    // interpreted.
    if (homeMethod != lastKezgableInterpretedBlockMethod) {
      lastKezgableInterpretedBlockMethod = homeMethod;
      return 0;
    }
    if (homeMethod == lastUnkezgableInterpretedBlockMethod) return 0;
    kezselector(homeMethod, nilObject());
    if (!methodHasKezCode(homeMethod)) {
      // A refusal is remembered only when no compaction is pending, since a method that merely
      // found no room may compile after it.
      if (!kezCompiledCodeCompactionCalledFor) lastUnkezgableInterpretedBlockMethod = homeMethod;
      return 0;
    }
  }
  const KezMethod* km = kezMethodOf(homeMethod);
  if (km->blockEntryOffset == 0) return 0;
  const Address entry = addressOfKezMethod(km) + km->blockEntryOffset;
  if (mayContextSwitch) return entry;
  // The entry that must not switch contexts lies a fixed distance before the normal one; while
  // that distance is 0 there is none, and the block is interpreted.
  return blockNoContextSwitchOffset == 0 ? 0 : entry - blockNoContextSwitchOffset;
}

void callForKezCompiledCodeCompaction() {
  kezCompiledCodeCompactionCalledFor = true;
  forceInterruptCheck();
}

void commenceKezCompiledCodeCompaction() {
  kezCompiledCodeCompactionCalledFor = false;
  // Event 6: a code compaction.
  if ((traceFlags & 16) != 0) recordTraceLogEntry(integerObjectOf(6), integerObjectOf(6), 0);
  if ((traceFlags & 8) != 0) recordPrimTrace(integerObjectOf(6));
  const std::uint64_t start = ioUTCMicrosecondsNow();
  StackPage* page = stackPage.load();
  const bool pushed = instructionPointer != 0 && page != nullptr;
  // Pushing the instruction pointer gives the running frame a resume slot like every other
  // frame's, so that a machine-code address in it can be adjusted with the rest.
  if (pushed) {
    *--stackPointer = Oop{instructionPointer};
    page->headSP = addressOf(stackPointer);
    page->headFP = framePointer;
  }
  compactKezCompiledCode();
  if (pushed) {
    // Taken back from the stack and not from a saved copy, because the word may have been
    // rewritten for the new place of the code.
    instructionPointer = bits(*stackPointer++);
    page->headSP = addressOf(stackPointer);
  }
  ++statCodeCompactionCount;
  statCodeCompactionUsecs += ioUTCMicrosecondsNow() - start;
  // The leak checker's map holds the machine code where it was.
  if (checkForLeaks != 0) clearLeakMapAndMapAccessibleObjects();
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
    // The first header word of the home method holds the signed distance it will move. With a
    // method at 4096 of 512 bytes and a distance of -64, a resume address of 4200 becomes 4136.
    // Addresses outside the method, such as trampolines, stay as they are.
    const auto delta = static_cast<std::int32_t>(home->objectHeader[0]);
    const Address start = addressOfKezMethod(home);
    const Address resume = wordAt(slot);
    if (resume >= start && resume < start + home->entrySize && resume != ceCannotResumeTrampoline) {
      wordAt(slot) = resume + static_cast<Address>(delta);
    }
    // Changed last, since finding the home method needs the old word. Adding the distance serves
    // block headers too, as they move with their method.
    wordAt(fp + FrameOffset::method) += static_cast<Address>(delta);
  });
}

std::uint32_t primitivePropertyFlags(std::uint32_t primitiveIndex) {
  const bool profiling = profileSemaphore != noObject && profileSemaphore != nilObject();
  // Only these two primitives get the callback flag, and only they can get the filler check.
  // Profiling adds 8 to either case: 3 becomes 11 and 7 becomes 15.
  if (primitiveIndex == 117 || primitiveIndex == 120) {
    return (profiling ? 15 : 7) | (checkAllocFiller ? 16 : 0);
  }
  return profiling ? 11 : 3;
}

bool isBreakSelector(Oop selector) {
  if (breakSelectorLength < 0 || breakSelector == nullptr || isImmediate(selector) || !isBytes(selector))
    return false;
  const std::uint32_t length = numBytesOf(selector);
  // The lengths are compared first, so memcmp stays within both strings and the break selector
  // needs no terminator.
  return length == static_cast<std::uint32_t>(breakSelectorLength) &&
         std::memcmp(firstFixedField<char>(selector), breakSelector, length) == 0;
}

void compilationBreakpointFor(Oop) {
  suppressHeartbeatFlag = true;
  jxPrintf("compilation send break (heartbeat suppressed)\n");
}

// In a method, an ip 100 bytes past the header gives -100. In a block whose header lies 64 bytes
// into the method, an ip 20 bytes past that header gives -8 * 65536 + 65516 = -458772.
std::int32_t machineCodePCForFrame(Address ip, Address fp) {
  const Address word = wordAt(fp + FrameOffset::method);
  const Address header = word & ~mframe_flags::mask;
  if ((word & mframe_flags::isBlock) == 0) return -static_cast<std::int32_t>(ip - header);
  const KezMethod* home = mframeHomeMethod(fp);
  const auto blockUnits = static_cast<std::int32_t>((header - addressOfKezMethod(home)) / 8);
  const std::uint32_t offset = ip - header;
  return -blockUnits * 65536 + static_cast<std::int32_t>((65536 - offset) & 0xFFFF);
}

MachineCodeResumption machineCodeResumptionFor(Oop context, KezMethod* home, std::int32_t mcpc) {
  const Address entry = addressOfKezMethod(home);
  const Oop closure = fetchPointerofObject(ContextSlot::closure, context);
  const bool isBlock = closure != nilObject();
  if (mcpc == -1) {
    if (!isBlock) return {entry, false, ceCannotResumeTrampoline};
    const Address block = findMethodForStartBcpcinHomeMethod(closureStartPosition(closure), home);
    if (block == 0) error("cannot find machine code block matching closure's startpc");
    return {block, true, ceCannotResumeTrampoline};
  }
  // Undoes machineCodePCForFrame: -458772 >> 16 is -8, so the block header is 64 bytes in, and
  // 458772 & 0xFFFF gives back 20. Block pcs fall below -65536 only if the block header lies at
  // least 16 bytes into the method and the ip is past that header.
  if (mcpc >= -65536) return {entry, false, entry - static_cast<Address>(mcpc)};
  const Address header = entry + 8 * static_cast<Address>(-(mcpc >> 16));
  return {header, true, header + (static_cast<Address>(-mcpc) & 0xFFFF)};
}

KezMethod* machineCodeIfCompilable(Oop aMethod) {
  if (!methodHasKezCode(aMethod)) kezselector(aMethod, nilObject());
  return methodHasKezCode(aMethod) ? kezMethodOf(aMethod) : nullptr;
}

// A compile that failed for want of room gets one more try after an immediate compaction. That
// moves machine code, so a caller must not keep code addresses across this call.
KezMethod* ensureMethodHasMachineCode(Oop aMethod) {
  if (machineCodeIfCompilable(aMethod) == nullptr) {
    if (!kezCompiledCodeCompactionCalledFor) error("could not compile method that should have been compiled");
    commenceKezCompiledCodeCompaction();
    kezselector(aMethod, nilObject());
    if (!methodHasKezCode(aMethod)) error("could not compile method that should have been compiled");
  }
  return kezMethodOf(aMethod);
}

Oop mustMapMachineCodePCcontext(std::int32_t mcpc, Oop context) {
  if (mcpc == -1) return nilObject();
  Oop aMethod = fetchPointerofObject(ContextSlot::method, context);
  if (isOopForwarded(aMethod)) {
    aMethod = followForwarded(aMethod);
    storePointerofObjectwithValue(ContextSlot::method, context, aMethod);
  }
  const Oop closure = fetchPointerofObject(ContextSlot::closure, context);
  const std::uint32_t start =
      closure != nilObject() ? closureStartPosition(closure) : startPCOfMethod(aMethod);
  const MachineCodeResumption resumption =
      machineCodeResumptionFor(context, ensureMethodHasMachineCode(aMethod), mcpc);
  std::uint32_t position = bytecodePCForstartBcpcin(resumption.resume, start, resumption.methodOrBlock);
  if (position == 0) error("cannot map machine code pc");
  // A method with a primitive begins with the bytecode that calls it. A context at the very start
  // is already past the primitive, so its pc is put behind that bytecode.
  if (position == start && closure == nilObject() && methodHeaderHasPrimitive(methodHeaderOf(aMethod))) {
    position += sizeOfCallPrimitiveBytecode;
  }
  return integerObjectOf(static_cast<std::int32_t>(position + 1));
}

}  // namespace jexlet
