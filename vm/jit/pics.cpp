/*
 * Generates the machine code of closed and open PICs and relinks send sites whose inline cache
 * missed. The two prototype functions measure the sizes and offsets that allocation, extension and
 * decoding use, so they must run before a PIC is built. A miss in a method reaches ceSICMiss,
 * which links the site to a new two-case closed PIC or to an open one; a miss in a closed PIC
 * reaches ceCPICMissreceiver, which appends a case or moves the site to the selector's open PIC.
 * What cannot be linked goes to ceSendFromInLineCacheMiss.
 */
#include "vm/jit/pics.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "vm/host.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/machine_code_entries.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/method_cache.h"
#include "vm/jit/abstract_instruction.h"
#include "vm/jit/compiler.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/method_map.h"
#include "vm/jit/object_representation.h"
#include "vm/jit/runtime_routines.h"
#include "vm/jit/send_sites.h"
#include "vm/jit/sim_stack.h"
#include "vm/memory/spaces.h"

namespace jexlet {

namespace {

using namespace reg;
using O = Opcode;

// Holds the code under construction. Generators begin by resetting it, so the previous code must
// have been output by then, and pointers to its instructions are stale afterwards.
std::array<AbstractInstruction, 120> picInstructions;

// A closed PIC's last eight bytes hold the stub that its interpreted cases jump to: it makes
// ClassReg non-zero (the case's method, in SendInfoReg) before the abort call, so that the abort
// routine takes the interpret path even when the site's tag is 0 (Characters).
constexpr std::uint32_t interpretStubSize = 8;
Address interpretStubOf(const KezMethod* pic) {
  return addressOfKezMethod(pic) + closedPICSize - interpretStubSize;
}

constexpr Address mnuEntryOffset = 32;
Address abortCallOf(const KezMethod* pic) { return addressOfKezMethod(pic) + missOffset - 5; }
// Indexes the trampoline tables: 0, 1 and 2 arguments have routines of their own and larger counts
// share the fourth, so 5 arguments give index 3.
std::uint32_t routineIndexFor(std::uint32_t numArgs) { return std::min<std::uint32_t>(numArgs, 3); }

template <typename Function>
Address functionAddress(Function* function) {
  return static_cast<Address>(reinterpret_cast<std::uintptr_t>(function));
}

Address assembleAt(Address start) {
  computeMaximumSizes();
  generateInstructionsAt(start);
  return outputInstructionsAt(start);
}

// Clears ClassReg ahead of the abort call. Entering at mnuEntryOffset therefore means not
// understood, while the interpret stub jumps straight to the call with ClassReg set.
void compilePICProlog(std::uint32_t numArgs) {
  gen(O::MoveCqR, 0, ClassReg);
  genCall(picAbortTrampolines[routineIndexFor(numArgs)]);
}

// Answers the jump to case 1 (or the end code).
AbstractInstruction* compileCPICEntry() {
  // ClassReg holds the tag loaded by the send site and ScratchReg receives the receiver's own.
  // Later cases compare ScratchReg again, so no code between them may change it.
  genGetInlineCacheClassTagFromintoforEntry(ReceiverReg, ScratchReg, true);
  gen(O::CmpRR, ClassReg, ScratchReg);
  return genJump(O::JumpNonZero);
}

void compileCaseAfterFirst(std::uint32_t tag, Oop operand, Address target) {
  gen(O::CmpCwR, static_cast<std::int32_t>(tag), ScratchReg);
  // The move can sit between the comparison and the jump because a mov leaves the flags alone; on
  // a match SendInfoReg already holds the operand.
  gen(O::MoveCwR, static_cast<std::int32_t>(bits(operand)), SendInfoReg);
  genJumpToAddress(O::JumpLongZero, target);
}

// Reached when no case matched. The miss trampoline passes the PIC's address on from ClassReg to
// ceCPICMissreceiver.
void compilePICEnd(Address pic, std::uint32_t numArgs) {
  gen(O::MoveCwR, static_cast<std::int32_t>(pic), ClassReg);
  genJumpToAddress(O::JumpLong, picMissTrampolines[routineIndexFor(numArgs)]);
}

// In case 0 the tag is not encoded, because that case compares with the site's tag; callers of
// generateClosedPICCode put 0 there.
struct PICCase {
  std::uint32_t tag;
  Oop operand;
  Address target;
};

// The whole code of a closed PIC at pic; answers the address of case 1's first byte.
Address generateClosedPICCode(Address pic, std::uint32_t numArgs, const PICCase* cases, std::uint32_t count) {
  resetInstructions(picInstructions);
  compilePICProlog(numArgs);
  AbstractInstruction* toCase1 = compileCPICEntry();
  AbstractInstruction* case0 =
      gen(O::MoveCwR, static_cast<std::int32_t>(bits(cases[0].operand)), SendInfoReg);
  genJumpToAddress(O::JumpLong, cases[0].target);
  AbstractInstruction* case1 = gLabel();
  jmpTarget(toCase1, case1);
  // With a count of 1 the loop adds nothing, and a mismatch in case 0 lands directly on the end
  // code.
  for (std::uint32_t i = 1; i < count; ++i)
    compileCaseAfterFirst(cases[i].tag, cases[i].operand, cases[i].target);
  compilePICEnd(pic, numArgs);
  assembleAt(pic + mnuEntryOffset);
  if (case0->address != pic + kmNoCheckEntryOffset)
    error("closed PIC's first case is not at the no-check entry");
  return case1->address;
}

// A 2-byte register move and a 5-byte jump make 7 bytes, which fit the 8 reserved. It goes through
// the shared buffer, so the PIC's main code must be written already.
void generateInterpretStub(const KezMethod* pic) {
  resetInstructions(picInstructions);
  gen(O::MoveRR, SendInfoReg, ClassReg);
  genJumpToAddress(O::JumpLong, abortCallOf(pic));
  assembleAt(interpretStubOf(pic));
}

// A case's target and operand by what the method is.
PICCase caseFor(const KezMethod* pic, Oop caseMethod, std::uint32_t tag, bool isMNUCase) {
  // Tested before machine code: even a compiled not-understood method goes through the abort call,
  // which takes the method itself from SendInfoReg.
  if (isMNUCase) return {tag, caseMethod, addressOfKezMethod(pic) + mnuEntryOffset};
  if (methodHasKezCode(caseMethod))
    return {tag, Oop{0}, addressOfKezMethod(kezMethodOf(caseMethod)) + kmNoCheckEntryOffset};
  return {tag, caseMethod, interpretStubOf(pic)};
}

KezMethod* fillPICHeader(Address entry, KezMethodKind kind, Oop selector, std::uint32_t numArgs,
                         std::uint32_t size, std::uint32_t usage) {
  KezMethod* km = kezMethodAt(entry);
  std::memset(km, 0, sizeof(KezMethod));
  km->objectHeader[0] = nullHeaderForMachineCodeMethod[0];
  km->objectHeader[1] = nullHeaderForMachineCodeMethod[1];
  km->numArgs = static_cast<std::uint8_t>(numArgs);
  setKind(*km, kind);
  setUsageCount(*km, usage);
  km->entrySize = static_cast<std::uint16_t>(size);
  km->selector = selector;
  return km;
}

void checkBreakpoint(Oop selector) {
  if (isBreakSelector(selector)) compilationBreakpointFor(selector);
}

// The top word is the send's return address only once the abort call's own has been popped, as
// ceSICMiss does first.
Address sendReturnAddressOnStack() { return bits(stackPointer[0]); }

// The points of the open PIC being generated that its map marks, in address order.
struct OpenPICPoint {
  std::uint32_t type;
  AbstractInstruction* instruction;
};
// Eight is exactly what compileOpenPICnumArgs marks: two selector literals in each of three
// probes, the PIC's address and the run-time call. A further mark needs a larger array.
std::array<OpenPICPoint, 8> openPICPoints;
std::uint32_t openPICPointCount;
Address lastOpenPICCodeEnd;

AbstractInstruction* mark(std::uint32_t type, AbstractInstruction* instruction) {
  openPICPoints[openPICPointCount++] = {type, instruction};
  return instruction;
}

// The marked points, once the open PIC's instructions are placed.
std::span<const MapPoint> openPICMapPoints() {
  // Each call refills the same static array, so a span is good only until the next call. A point
  // is the address just after its instruction, whose last four bytes hold the literal or
  // displacement.
  static std::array<MapPoint, std::tuple_size_v<decltype(openPICPoints)>> points;
  for (std::uint32_t i = 0; i < openPICPointCount; ++i) {
    const AbstractInstruction* instruction = openPICPoints[i].instruction;
    points[i] = {openPICPoints[i].type, instruction->address + instruction->machineCodeSize};
  }
  return {points.data(), openPICPointCount};
}

std::int32_t methodCacheWord(std::uint32_t word) {
  return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(&methodCache[word]));
}

// The byte offsets of the method cache's entries: the interpreter's word index mask, in bytes.
constexpr std::int32_t methodCacheByteMask = static_cast<std::int32_t>(methodCacheMask * wordSize);

// A probe of the method cache at (tag XOR selector) shifted left by shift, AND 0x3FF0, the tag in
// SendInfoReg: a hit jumps to hit; answers the jump of a miss.
AbstractInstruction* genOpenPICProbe(Oop selector, std::uint32_t shift, AbstractInstruction* hit) {
  const auto s = static_cast<std::int32_t>(bits(selector));
  gen(O::MoveRR, SendInfoReg, ClassReg);
  mark(annotation::objectRef, gen(O::XorCwR, s, ClassReg));
  // If tag XOR selector is 0x1234, the shifts 2, 1 and 0 give the byte offsets 0x08D0, 0x2460 and
  // 0x1230, so the three probes look at different entries. A shift of 0 needs no instruction.
  if (shift != 0) gen(O::LogicalShiftLeftCqR, static_cast<std::int32_t>(shift), ClassReg);
  gen(O::AndCqR, methodCacheByteMask, ClassReg);
  gen(O::MoveMwrR, methodCacheWord(MethodCacheWord::selector), ClassReg, ScratchReg);
  mark(annotation::objectRef, gen(O::CmpCwR, s, ScratchReg));
  AbstractInstruction* missedSelector = genJump(O::JumpNonZero);
  gen(O::MoveMwrR, methodCacheWord(MethodCacheWord::classTag), ClassReg, ScratchReg);
  gen(O::CmpRR, SendInfoReg, ScratchReg);
  // A class mismatch falls through to the code after the probe, which is also where the caller
  // directs the returned jump. On a hit ClassReg still holds the entry's offset, from which the
  // hit path loads the method.
  jmpTarget(genJump(O::JumpZero), hit);
  return missedSelector;
}

// The open PIC's code for entry, sized and placed but not written; answers the size of its map.
std::uint32_t compileOpenPICnumArgs(Address entry, Oop selector, std::uint32_t numArgs) {
  resetInstructions(picInstructions);
  openPICPointCount = 0;
  gen(O::MoveCqR, 0, ClassReg);
  AbstractInstruction* interpretCall = genCall(picAbortTrampolines[routineIndexFor(numArgs)]);
  AbstractInstruction* entryLabel = genGetInlineCacheClassTagFromintoforEntry(ReceiverReg, ClassReg, true);
  // The method cache knows Characters by tag 2.
  gen(O::CmpCqR, 0, ClassReg);
  AbstractInstruction* notCharacter = genJump(O::JumpNonZero);
  gen(O::MoveCwR, 2, ClassReg);
  jmpTarget(notCharacter, gLabel());
  // The tag stays in SendInfoReg through all three probes, which overwrite ClassReg and
  // ScratchReg.
  gen(O::MoveRR, ClassReg, SendInfoReg);
  // The hit path is generated before the probes because they need an existing instruction to jump
  // back to.
  AbstractInstruction* toHit = genJump(O::Jump);
  // The hit path: the method, and its machine code or the interpreter through the abort call.
  AbstractInstruction* hit =
      gen(O::MoveMwrR, methodCacheWord(MethodCacheWord::method), ClassReg, SendInfoReg);
  // The method's header word has its low bit set when there is no machine code; otherwise the word
  // is the address of the machine code.
  gen(O::MoveMwrR, static_cast<std::int32_t>(baseHeaderSize), SendInfoReg, ScratchReg);
  // Copied before the AND destroys it. On the interpret path the set low bit also makes ClassReg
  // non-zero, which is how the abort routine knows to interpret the method in SendInfoReg.
  gen(O::MoveRR, ScratchReg, ClassReg);
  gen(O::AndCqR, 1, ScratchReg);
  jmpTarget(genJump(O::JumpNonZero), interpretCall);
  gen(O::AddCqR, static_cast<std::int32_t>(kmNoCheckEntryOffset), ClassReg);
  gen(O::JumpR, ClassReg);
  AbstractInstruction* probe1 = gLabel();
  jmpTarget(toHit, probe1);
  AbstractInstruction* miss1 = genOpenPICProbe(selector, 2, hit);
  jmpTarget(miss1, gLabel());
  AbstractInstruction* miss2 = genOpenPICProbe(selector, 1, hit);
  jmpTarget(miss2, gLabel());
  AbstractInstruction* miss3 = genOpenPICProbe(selector, 0, hit);
  jmpTarget(miss3, gLabel());
  // Miss: the run time looks the send up as the interpreter would.
  genPushRegisterArgsForNumArgs(static_cast<std::int32_t>(numArgs));
  genSmalltalkToCStackSwitch();
  mark(annotation::absolutePC, gen(O::MoveCwR, static_cast<std::int32_t>(entry), SendInfoReg));
  // One argument and a gap of three words keep the call aligned to 16 bytes.
  gen(O::SubCqR, 12, StackPtrReg);
  gen(O::PushR, SendInfoReg);
  mark(annotation::runtimeCall, genCall(functionAddress(&ceSendFromInLineCacheMiss)));
  computeMaximumSizes();
  lastOpenPICCodeEnd = entry + mnuEntryOffset + generateInstructionsAt(entry + mnuEntryOffset);
  if (entryLabel->address != entry + kmEntryOffset) error("open PIC's entry is not at the method entry");
  return writeMapOfPoints(openPICMapPoints(), entry + kmNoCheckEntryOffset, 0);
}

// Writes the code just generated and its map, backwards from the entry's last byte.
void writeOpenPICMap(KezMethod* pic) {
  // Uses the instructions and points that compileOpenPICnumArgs has just left in the shared
  // buffers, so nothing may be generated in between.
  outputInstructionsAt(addressOfKezMethod(pic) + mnuEntryOffset);
  writeMapOfPoints(openPICMapPoints(), addressOfKezMethod(pic) + kmNoCheckEntryOffset,
                   addressOfKezMethod(pic) + pic->entrySize - 1u);
}

// The method a lookup found, compiled when it may be; false for anything that cannot be a case.
bool prepareCaseMethod(Oop found, Oop selector) {
  if (!isOopCompiledMethod(found)) return false;
  // Compiling is only an attempt. A method that still has no machine code is a valid case and is
  // interpreted through the stub.
  if (!methodHasKezCode(found) && methodShouldBeKezged(found)) kezselector(found, selector);
  return true;
}

// The method of a new PIC case for the receiver: the one the lookup found, or doesNotUnderstand:
// when it answered the not-understood code. False when no case can be made of it.
bool findPICCaseMethod(Oop selector, Oop receiver, Oop& found, bool& isMNUCase) {
  found = lookupreceiver(selector, receiver);
  isMNUCase = false;
  if (isIntegerObject(found)) {
    // An integer is a lookup failure code. Only lookupNotUnderstood can become a case, and then
    // only if the second lookup finds a method.
    if (integerValueOf(found) != lookupNotUnderstood) return false;
    found = lookupreceiver(splObj(SpecialObject::SelectorDoesNotUnderstand), receiver);
    if (isIntegerObject(found)) return false;
    isMNUCase = true;
  }
  return prepareCaseMethod(found, isMNUCase ? splObj(SpecialObject::SelectorDoesNotUnderstand) : selector);
}

}  // namespace

// Case 0 ends at firstCPICCaseOffset and each later case cPICCaseSize further on. If these were 90
// and 16, case 2 would end at 90 + 32 = 122.
Address closedPICCaseJumpEnd(const KezMethod* pic, std::uint32_t caseIndex) {
  return addressOfKezMethod(pic) + firstCPICCaseOffset + caseIndex * cPICCaseSize;
}

Address closedPICCaseTarget(const KezMethod* pic, std::uint32_t caseIndex) {
  return callTargetFromReturnAddress(closedPICCaseJumpEnd(pic, caseIndex));
}

Oop closedPICCaseOperand(const KezMethod* pic, std::uint32_t caseIndex) {
  const Address end = closedPICCaseJumpEnd(pic, caseIndex);
  // The operand's move ends where the jump begins: 5 bytes back for the jmp of case 0, 6 for the
  // conditional jump of later cases.
  return Oop{literalBeforeFollowingAddress(caseIndex == 0 ? end - 5 : end - 6)};
}

std::uint32_t closedPICCaseTag(const KezMethod* pic, std::uint32_t caseIndex) {
  // Stepping back over the 6-byte jump and the 5-byte move reaches the end of the comparison's
  // literal. Case 0 has no such literal, so caseIndex must be at least 1.
  return literalBeforeFollowingAddress(closedPICCaseJumpEnd(pic, caseIndex) - 11);
}

void generateClosedPICPrototype() {
  const Address pic = methodZoneBase;
  constexpr Address dummy = 0x7FFF0000;
  PICCase cases[numPICCases];
  for (std::uint32_t i = 0; i < numPICCases; ++i) cases[i] = {0x12345678u + i, Oop{dummy + 8 * i}, dummy};
  // Only sized and placed, never written: the zone's methods start here.
  resetInstructions(picInstructions);
  compilePICProlog(2);
  AbstractInstruction* toCase1 = compileCPICEntry();
  gen(O::MoveCwR, 0, SendInfoReg);
  genJumpToAddress(O::JumpLong, dummy);
  AbstractInstruction* case1 = gLabel();
  jmpTarget(toCase1, case1);
  for (std::uint32_t i = 1; i < numPICCases; ++i)
    compileCaseAfterFirst(cases[i].tag, cases[i].operand, dummy);
  AbstractInstruction* endLabel = gLabel();
  compilePICEnd(pic, 2);
  AbstractInstruction* last = gLabel();
  computeMaximumSizes();
  generateInstructionsAt(pic + mnuEntryOffset);
  firstCPICCaseOffset = case1->address - pic;
  // Six cases leave five after case 0, so the distance is divided by five.
  cPICCaseSize = (endLabel->address - case1->address) / (numPICCases - 1);
  cPICEndSize = last->address - endLabel->address;
  // The code is rounded up to 8 before the stub is added: 165 bytes would give 168 + 8 = 176.
  closedPICSize = ((last->address - pic + 7) & ~7u) + interpretStubSize;
  // Case 0 is a 5-byte move and a 5-byte jump, so it starts 10 bytes before firstCPICCaseOffset.
  // The test is passed over while kmNoCheckEntryOffset is still 0.
  if (firstCPICCaseOffset - 10 != kmNoCheckEntryOffset && kmNoCheckEntryOffset != 0) {
    error("closed PIC's first case is not at the no-check entry");
  }
}

void generateOpenPICPrototype() {
  openPICSize = 0;
  const std::uint32_t mapBytes = compileOpenPICnumArgs(methodZoneBase, specialSelector(0), 2);
  // Code and map are rounded up separately. The code grows from the front and the map backwards
  // from the last byte, so the two must not meet.
  openPICSize = ((lastOpenPICCodeEnd - methodZoneBase + 7) & ~7u) + ((mapBytes + 7) & ~7u);
}

CompileResult kezPICSelectornumArgsCase0MethodCase1MethodtagisMNUCase(Oop selector, std::uint32_t numArgs,
                                                                      KezMethod* case0, Oop case1Method,
                                                                      std::uint32_t case1Tag,
                                                                      bool isMNUCase) {
  checkBreakpoint(selector);
  // Refused before allocating, so that no code space is used up. Unlike an open PIC, a closed one
  // is not entered among the young referrers.
  if (isYoung(selector)) return compile_result::SelectorIsYoung;
  const Address entry = allocate(closedPICSize);
  if (entry == 0) return compile_result::CodeZoneFull;
  KezMethod* pic = fillPICHeader(entry, KezMethodKind::ClosedPIC, selector, numArgs, closedPICSize, 2);
  if (isMNUCase) pic->kindAndFlags |= kez_flags::hasMNUCase;
  setNumCases(*pic, 2);
  // Case 0 is the method whose class check failed. Its tag exists only at the send site, which
  // must therefore keep it.
  const PICCase cases[] = {{0, Oop{0}, addressOfKezMethod(case0) + kmNoCheckEntryOffset},
                           caseFor(pic, case1Method, case1Tag, isMNUCase)};
  generateClosedPICCode(entry, numArgs, cases, 2);
  generateInterpretStub(pic);
  return entry;
}

void kezExtendPICCaseNMethodtagisMNUCase(KezMethod* pic, Oop caseMethod, std::uint32_t tag, bool isMNUCase) {
  checkBreakpoint(pic->selector);
  const PICCase added = caseFor(pic, caseMethod, tag, isMNUCase);
  if (isMNUCase) pic->kindAndFlags |= kez_flags::hasMNUCase;
  const std::uint32_t cases = numCasesOf(*pic);
  resetInstructions(picInstructions);
  compileCaseAfterFirst(added.tag, added.operand, added.target);
  compilePICEnd(addressOfKezMethod(pic), pic->numArgs);
  // The new case overwrites the end code, which is generated again behind it. With 2 cases present
  // it goes to firstCPICCaseOffset + 1 * cPICCaseSize. The caller has to ensure that there are
  // fewer than numPICCases.
  assembleAt(addressOfKezMethod(pic) + firstCPICCaseOffset + (cases - 1) * cPICCaseSize);
  setNumCases(*pic, cases + 1);
}

Address kezMNUPICSelectormethodOperandnumArgs(Oop selector, Oop mnuMethod, std::uint32_t numArgs) {
  checkBreakpoint(selector);
  if (isYoung(selector) || isYoung(mnuMethod)) return 0;
  const Address entry = allocate(closedPICSize);
  if (entry == 0) {
    callForKezCompiledCodeCompaction();
    return 0;
  }
  KezMethod* pic = fillPICHeader(entry, KezMethodKind::ClosedPIC, selector, numArgs, closedPICSize, 2);
  pic->kindAndFlags |= kez_flags::hasMNUCase;
  setNumCases(*pic, 1);
  // The target is this PIC's own not-understood entry, where ClassReg is cleared before the abort
  // call.
  const PICCase cases[] = {{0, mnuMethod, entry + mnuEntryOffset}};
  generateClosedPICCode(entry, numArgs, cases, 1);
  generateInterpretStub(pic);
  return entry;
}

KezMethod* openPICWithSelector(Oop selector) {
  // Open PICs are chained through methodObject, and a link of 0 ends the list.
  for (Address each = openPICList; each != 0; each = bits(kezMethodAt(each)->methodObject)) {
    if (kezMethodAt(each)->selector == selector) return kezMethodAt(each);
  }
  return nullptr;
}

CompileResult kezOpenPICSelectornumArgs(Oop selector, std::uint32_t numArgs) {
  checkBreakpoint(selector);
  const Address entry = allocate(openPICSize);
  if (entry == 0) return compile_result::CodeZoneFull;
  KezMethod* pic = fillPICHeader(entry, KezMethodKind::OpenPIC, selector, numArgs, openPICSize, 3);
  compileOpenPICnumArgs(entry, selector, numArgs);
  writeOpenPICMap(pic);
  pic->methodObject = Oop{openPICList};
  openPICList = entry;
  // The selector is embedded in the code, and a scavenge can move a young one, so the PIC has to
  // be found again then.
  if (isYoung(selector)) ensureInYoungReferrers(pic);
  return entry;
}

void patchToOpenPICFornumArgsreceiver(Oop selector, std::uint32_t numArgs, Oop receiver) {
  const Address returnAddress = sendReturnAddressOnStack();
  KezMethod* pic = openPICWithSelector(selector);
  if (pic == nullptr) {
    const CompileResult result = kezOpenPICSelectornumArgs(selector, numArgs);
    if (isCompileError(result)) {
      if (result == compile_result::CodeZoneFull) callForKezCompiledCodeCompaction();
      return;
    }
    pic = kezMethodAt(result);
  }
  // The site's tag becomes the selector; the open PIC does not use it to tell classes apart, since
  // it reads the receiver's tag itself.
  rewriteInlineCacheAttagtarget(returnAddress, bits(selector), addressOfKezMethod(pic) + kmEntryOffset);
  executeKezMethodfromLinkedSendWithReceiver(pic, receiver);
}

extern "C" void ceSICMiss(Oop receiver) {
  // Pops the abort call's return address, which leaves the send's on top. With a missOffset of 39,
  // a return address of 0x1027 means the method at 0x1000.
  KezMethod* failed = kezMethodAt(bits(*stackPointer++) - missOffset);
  const Oop selector = failed->selector;
  const std::uint32_t numArgs = failed->numArgs;
  if (!isOopForwarded(receiver)) {
    Oop found;
    bool isMNUCase;
    const bool usable = findPICCaseMethod(selector, receiver, found, isMNUCase);
    // A closed PIC can embed the method, so a young one goes to the open PIC instead, which finds
    // methods through the method cache.
    if (usable && !isYoung(found)) {
      const Address returnAddress = sendReturnAddressOnStack();
      // An open PIC that already exists is preferred to a new closed one. The execute call must
      // not return, as the code after it would build another PIC.
      if (KezMethod* open = openPICWithSelector(selector)) {
        rewriteInlineCacheAttagtarget(returnAddress, bits(selector),
                                      addressOfKezMethod(open) + kmEntryOffset);
        executeKezMethodfromLinkedSendWithReceiverandCacheTag(open, receiver, bits(selector));
      }
      const CompileResult pic = kezPICSelectornumArgsCase0MethodCase1MethodtagisMNUCase(
          selector, numArgs, failed, found, inlineCacheTagForInstance(receiver), isMNUCase);
      if (!isCompileError(pic)) {
        // Only the call's target is rewritten. The tag stays, because case 0 compares with it.
        const Oop siteTag = inlineCacheTagAt(returnAddress);
        rewriteCallAttarget(returnAddress, pic + kmEntryOffset);
        executeKezMethodfromLinkedSendWithReceiverandCacheTag(kezMethodAt(pic), receiver, bits(siteTag));
      }
      if (pic == compile_result::CodeZoneFull) callForKezCompiledCodeCompaction();
    } else {
      patchToOpenPICFornumArgsreceiver(selector, numArgs, receiver);
    }
  }
  ceSendFromInLineCacheMiss(addressOfKezMethod(failed));
}

extern "C" void ceCPICMissreceiver(Address picAddress, Oop receiver) {
  KezMethod* pic = kezMethodAt(picAddress);
  const Oop selector = pic->selector;
  if (!isOopForwarded(receiver)) {
    if (numCasesOf(*pic) < numPICCases) {
      Oop found;
      bool isMNUCase;
      const bool usable = findPICCaseMethod(selector, receiver, found, isMNUCase);
      if (usable && !isYoung(found)) {
        kezExtendPICCaseNMethodtagisMNUCase(pic, found, inlineCacheTagForInstance(receiver), isMNUCase);
        // The site already calls this PIC, so nothing is patched; its tag is read because case 0
        // needs it when the PIC is entered.
        const Oop siteTag = inlineCacheTagAt(sendReturnAddressOnStack());
        executeKezMethodfromLinkedSendWithReceiverandCacheTag(pic, receiver, bits(siteTag));
      }
    }
    // Taken when the PIC is full, and also when the method found is young or cannot be a case.
    patchToOpenPICFornumArgsreceiver(selector, pic->numArgs, receiver);
  }
  ceSendFromInLineCacheMiss(picAddress);
}

}  // namespace jexlet
