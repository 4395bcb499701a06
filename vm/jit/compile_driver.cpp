// Compiling one method: scan, prologue, body, blocks, encoding, and the entry with its map.
#include <algorithm>
#include <cstring>
#include <vector>

#include "vm/debug/debug_output.h"
#include "vm/host.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/primitive_calls.h"
#include "vm/jit/bytecode_table.h"
#include "vm/jit/code_zone.h"
#include "vm/jit/compiler.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/inline_primitives.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/method_map.h"
#include "vm/jit/method_prologue.h"
#include "vm/jit/object_representation.h"
#include "vm/jit/send_sites.h"
#include "vm/jit/sim_stack.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/object.h"
#include "vm/memory/spaces.h"

namespace jexlet {
namespace {

// The compilation's arrays are reused from one compilation to the next and sized before it starts,
// so that nothing points into storage that moves.
std::vector<AbstractInstruction> instructions;
std::vector<BytecodeFixupRecord> fixups;
std::vector<Annotation> annotations;
std::vector<BlockStart> blockStarts;

// Room every bytecode may take; the largest is a new array of 127 popped values.
constexpr std::int32_t instructionsPerBytecode = 300;
// A method is too large when its compilation's scratch area, counted as instructions of 36 bytes,
// fixups of 12 and an annotation of 8 for every four instructions, would pass this limit.
constexpr std::uint64_t scratchLimit = 0x180000;
// An entry's size is a 16-bit field; a block pc in a context holds its offset from the block
// header as a signed 16-bit number; the stack-check offset has 12 bits.
constexpr std::uint32_t maxEntrySize = 0xFFFF, maxEntrySizeWithBlocks = 0x7FFF, maxStackCheckOffset = 0xFFF;
constexpr std::uint64_t scratchInstructionBytes = 36, scratchFixupBytes = 12, scratchAnnotationBytes = 8;

std::int32_t methodByteSize;
bool forceFrames;

std::int32_t failureCode(CompileResult code) { return static_cast<std::int32_t>(code); }

bool cannotFallThrough(const BytecodeDescriptor* descriptor) {
  return descriptor != nullptr &&
         (descriptor->is(bytecode_flag::isReturn) || isUnconditionalBranch(descriptor));
}

bool isMappedHere(const BytecodeDescriptor* descriptor) {
  return descriptor->is(bytecode_flag::isMapped) ||
         (inBlock && descriptor->is(bytecode_flag::isMappedInBlock));
}

void loadBytesAt(std::int32_t pc) {
  byte0 = fetchByte(pc);
  loadSubsequentBytesForDescriptorat(descriptorFor(byte0), pc);
}

// Marks every backward-branch target in [start, end) as a merge point of unknown depth, and checks
// that every branch stays inside. Nested blocks are stepped over when skipBlocks is set.
bool markBackwardTargets(std::int32_t start, std::int32_t end, bool skipBlocks) {
  for (std::int32_t pc = start; pc < end;) {
    const BytecodeDescriptor* descriptor = descriptorFor(fetchByte(pc));
    if (descriptor->isUnknown() || pc + descriptor->numBytes > end) return false;
    const std::int32_t span = spanOf(descriptor, pc, 0, methodObj);
    if (descriptor->spanFunction != nullptr && !descriptor->is(bytecode_flag::isBlockCreation)) {
      const std::int32_t target = pc + descriptor->numBytes + span;
      if (target < start || target >= end) return false;
      if (span < 0) {
        BytecodeFixupRecord* f = fixupAt(target);
        f->fixup.targetInstruction = needsMerge;
        f->simStackPtr = unknownStackDepth;
      }
    }
    pc += descriptor->numBytes;
    if (descriptor->is(bytecode_flag::isBlockCreation) && skipBlocks) pc += span;
  }
  return true;
}

// The method's scan: the frame decision, the blocks, the backward targets and where the code ends.
CompileResult scanMethod() {
  std::int32_t latestContinuation = initialPC;
  std::int32_t framelessDelta = 0;
  bool ended = false;
  for (std::int32_t pc = initialPC; pc <= endPC;) {
    const BytecodeDescriptor* descriptor = descriptorFor(fetchByte(pc));
    if (descriptor->isUnknown()) return compile_result::UnknownBytecode;
    if (pc + descriptor->numBytes > methodByteSize) return compile_result::UnknownBytecode;
    loadBytesAt(pc);
    if (descriptor->is(bytecode_flag::isReturn) && pc >= latestContinuation) {
      endPC = pc;
      ended = true;
    }
    if (!needsFrame) {
      if (descriptor->needsFrameFunction == nullptr || descriptor->needsFrameFunction(framelessDelta)) {
        needsFrame = true;
      } else {
        framelessDelta += descriptor->stackDelta;
      }
    }
    const std::int32_t span = spanOf(descriptor, pc, 0, methodObj);
    if (descriptor->is(bytecode_flag::isBlockCreation)) {
      if (pc + descriptor->numBytes + span > methodByteSize) return compile_result::UnknownBytecode;
      latestContinuation = std::max(latestContinuation, pc + descriptor->numBytes + span);
    } else if (descriptor->spanFunction != nullptr) {
      const std::int32_t target = pc + descriptor->numBytes + span;
      if (target < initialPC || target >= methodByteSize) return compile_result::UnknownBytecode;
      if (span < 0) {
        BytecodeFixupRecord* f = fixupAt(target);
        f->fixup.targetInstruction = needsMerge;
        f->simStackPtr = unknownStackDepth;
      } else {
        latestContinuation = std::max(latestContinuation, target);
      }
    }
    pc += descriptor->numBytes;
  }
  return ended ? 0 : compile_result::UnknownBytecode;
}

// The clean blocks among the literals, compiled with the method like the blocks it creates. Each
// one's bytecodes begin at its closure's start pc and run to its first return; they lie beyond the
// method's own final return, so the method's scan has not seen their backward branches.
CompileResult addLiteralBlocks() {
  const auto count = static_cast<std::int32_t>(literalCountOfMethodHeader(methodHeaderWord));
  for (std::int32_t i = 0; i < count; ++i) {
    const Oop literal = literalofMethod(static_cast<std::uint32_t>(i), methodObj);
    const std::uint32_t startpc = startPCOrNilOfLiteralin(literal, methodObj);
    if (startpc == 0) continue;
    const auto start = static_cast<std::int32_t>(startpc) - 1;
    const Oop numArgs = fetchPointerofObject(ClosureSlot::numArgs, literal);
    if (start < initialPC || !isIntegerObject(numArgs)) return compile_result::UnknownBytecode;
    std::int32_t end = start;
    for (bool returned = false; !returned;) {
      if (end >= methodByteSize) error("couldn't locate end of clean block");
      const BytecodeDescriptor* descriptor = descriptorFor(fetchByte(end));
      returned = descriptor->is(bytecode_flag::isReturn);
      end += descriptor->numBytes;
    }
    if (end > methodByteSize || !markBackwardTargets(start, end, false))
      return compile_result::UnknownBytecode;
    maxLitIndex = std::max(maxLitIndex, i);
    addBlockStartAtnumArgsnumCopiedspan(
        start, integerValueOf(numArgs),
        static_cast<std::int32_t>(numSlotsOf(literal) - ClosureSlot::firstCopiedValue), end - start);
  }
  return 0;
}

struct BlockScan {
  bool needsFrame;
  std::int32_t leadingNils;
  bool escapes;  // a jump leaves the block
};

// A block's own frame decision and its leading push-nil bytecodes.
BlockScan scanBlock(const BlockStart& block) {
  BlockScan scan{forceFrames, 0, false};
  bool leading = true;
  std::int32_t framelessDelta = 0;
  const std::int32_t end = block.startpc + block.span;
  for (std::int32_t pc = block.startpc; pc < end;) {
    const BytecodeDescriptor* descriptor = descriptorFor(fetchByte(pc));
    loadBytesAt(pc);
    if (leading && fetchByte(pc) == 115) {
      ++scan.leadingNils;
    } else {
      leading = false;
    }
    if (!scan.needsFrame) {
      if (descriptor->needsFrameFunction == nullptr || descriptor->needsFrameFunction(framelessDelta)) {
        scan.needsFrame = true;
      } else {
        framelessDelta += descriptor->stackDelta;
      }
    }
    const std::int32_t span = spanOf(descriptor, pc, 0, methodObj);
    if (descriptor->spanFunction != nullptr && !descriptor->is(bytecode_flag::isBlockCreation)) {
      const std::int32_t target = pc + descriptor->numBytes + span;
      if (target < block.startpc || target >= end) scan.escapes = true;
    }
    pc += descriptor->numBytes;
    if (descriptor->is(bytecode_flag::isBlockCreation)) pc += span;
  }
  return scan;
}

void clearFixups(std::int32_t start, std::int32_t end) {
  for (std::int32_t pc = start; pc < end; ++pc)
    *fixupAt(pc) = BytecodeFixupRecord{{nullptr}, unknownStackDepth};
}

std::int32_t compileBlockBodies() {
  const bool methodNeedsFrame = needsFrame;
  const std::int32_t methodNumArgs = methodOrBlockNumArgs;
  const std::int32_t methodNumTemps = methodOrBlockNumTemps;
  AbstractInstruction* const methodStackCheck = stackCheckLabel;
  for (std::size_t i = 0; i < blockStarts.size(); ++i) {
    // The frame predicates read the block's own argument count.
    methodOrBlockNumArgs = blockStarts[i].numArgs;
    inBlock = true;
    const BlockScan scan = scanBlock(blockStarts[i]);
    if (scan.escapes) return failureCode(compile_result::UnknownBytecode);
    BlockStart* block = &blockStarts[i];
    needsFrame = scan.needsFrame;
    block->numInitialNils = needsFrame ? scan.leadingNils : 0;
    const std::int32_t opcodesBefore = opcodeIndex;
    const std::int32_t annotationsBefore = static_cast<std::int32_t>(annotations.size());
    for (std::int32_t attempt = 0;; ++attempt) {
      if (!hasRoomForInstructions(instructionsPerBytecode))
        return failureCode(compile_result::MethodTooLarge);
      methodOrBlockNumTemps = block->numArgs + (needsFrame ? block->numCopied + block->numInitialNils : 0);
      // Each attempt starts afresh: left over from the last one, a return would make the whole body
      // dead code.
      prevBCDescriptor = nullptr;
      gen(Opcode::AlignmentNops, 8);
      block->headerLabel = gLabel();
      block->headerFlagLabel = gLabel(2);
      for (int k = 0; k < 3; ++k) gen(Opcode::Fill32, 0);
      block->entryLabel = gLabel();
      if (needsFrame) {
        compileBlockFramedEntry(*block);
        initSimStackForFramefulMethod(block->startpc);
      } else {
        compileBlockFramelessEntry(*block);
        initSimStackForFramelessBlock(block->startpc);
      }
      const std::int32_t depthBefore = simStackPtr;
      const std::int32_t result = compileAbstractInstructionsFromthrough(
          block->startpc + block->numInitialNils, block->startpc + block->span - 1);
      if (result < 0) return result;
      block = &blockStarts[i];
      const std::int32_t difference = simStackPtr - depthBefore;
      if (difference == 0 || !needsFrame || attempt > scan.leadingNils) break;
      const std::int32_t corrected = std::clamp(block->numInitialNils + difference, 0, scan.leadingNils);
      if (corrected == block->numInitialNils) break;
      block->numInitialNils = corrected;
      clearFixups(block->startpc, block->startpc + block->span);
      markBackwardTargets(block->startpc, block->startpc + block->span, true);
      std::memset(&instructions[static_cast<std::size_t>(opcodesBefore)], 0,
                  sizeof(AbstractInstruction) * static_cast<std::size_t>(opcodeIndex - opcodesBefore));
      opcodeIndex = opcodesBefore;
      annotations.resize(static_cast<std::size_t>(annotationsBefore));
    }
  }
  needsFrame = methodNeedsFrame;
  methodOrBlockNumArgs = methodNumArgs;
  methodOrBlockNumTemps = methodNumTemps;
  stackCheckLabel = methodStackCheck;
  inBlock = false;
  return 0;
}

// Answers whether an inline generator took the primitive in inlined.
std::int32_t compilePrimitive(bool& inlined) {
  if (const PrimitiveDescriptor* descriptor =
          primitiveGeneratorOrNil(static_cast<std::uint32_t>(primitiveIndex));
      descriptor != nullptr && primitiveGeneratorApplies(*descriptor, methodOrBlockNumArgs)) {
    inlined = true;
    return descriptor->primitiveGenerator();
  }
  if (isQuickPrimitiveIndex(static_cast<std::uint32_t>(primitiveIndex))) {
    return failureCode(compile_result::NotYetCompilable);
  }
  const PrimitiveFunction function =
      functionPointerForCompiledMethodprimitiveIndex(methodObj, static_cast<std::uint32_t>(primitiveIndex));
  if (function == nullptr || function == primitiveTableEntry(0)) {
    primitiveIndex = 0;
    return 0;
  }
  const auto address = static_cast<Address>(reinterpret_cast<std::uintptr_t>(function));
  if (address < minValidCallAddress) minValidCallAddress = address;
  return compileInterpreterPrimitive(address);
}

void setUpCompilation(Oop selector) {
  const Oop header = methodHeaderOf(methodObj);
  methodHeaderWord = header;
  methodOrBlockNumTemps = static_cast<std::int32_t>(temporaryCountOfMethodHeader(header));
  methodOrBlockNumArgs = static_cast<std::int32_t>(argumentCountOfMethodHeader(header));
  hasYoungReferent = isYoung(methodObj) || isYoung(selector);
  inBlock = false;
  needsFrame = false;
  primInvokeLabel = nullptr;
  maxLitIndex = -1;
  primitiveIndex = static_cast<std::int32_t>(primitiveIndexOfMethodheader(methodObj, header));
  initialPC = static_cast<std::int32_t>(startPCOfMethodHeader(header));
  methodByteSize = static_cast<std::int32_t>(numBytesOf(methodObj));
  endPC =
      isQuickPrimitiveIndex(static_cast<std::uint32_t>(primitiveIndex)) ? initialPC - 1 : methodByteSize - 1;
  prevBCDescriptor = nullptr;
  extA = extB = 0;
  blockCount = 0;
  blockStarts.clear();
  blockEntryLabel = blockEntryNoContextSwitch = nullptr;
  stackCheckLabel = nullptr;
  regArgsHaveBeenPushed = false;
  skippedBytecodes = {};
  compilationOverflowed = false;
  framelessNeedsFrame = false;
  simStackPtr = -1;
  simSpillBase = 0;
  aMethodLabel = AbstractInstruction{};
  aMethodLabel.opcode = Opcode::Label;
  annotations.clear();
}

// Sizes the arrays for the method; false when it is too large.
bool sizeArrays() {
  const std::int32_t extra =
      primitiveIndex != 0 && !isQuickPrimitiveIndex(static_cast<std::uint32_t>(primitiveIndex)) ? 30 : 10;
  const std::int32_t estimate = (extra + endPC - initialPC + 1) * 10;
  const auto n = static_cast<std::uint64_t>(estimate);
  if (n * (scratchInstructionBytes + scratchFixupBytes) + (n + 3) / 4 * scratchAnnotationBytes > scratchLimit)
    return false;
  const std::int32_t count = estimate + instructionsPerBytecode;
  if (instructions.size() < static_cast<std::size_t>(count))
    instructions.resize(static_cast<std::size_t>(count));
  std::memset(instructions.data(), 0, sizeof(AbstractInstruction) * static_cast<std::size_t>(count));
  resetInstructions(std::span{instructions.data(), static_cast<std::size_t>(count)});
  fixups.assign(static_cast<std::size_t>(std::max(methodByteSize - initialPC + 1, 1)),
                BytecodeFixupRecord{{nullptr}, unknownStackDepth});
  annotations.reserve(static_cast<std::size_t>(count));
  return true;
}

// The method label names the entry's header; its references get its address once it is known.
void placeMethodLabelAt(Address address) {
  aMethodLabel.address = address;
  for (AbstractInstruction* each = aMethodLabel.dependent; each != nullptr; each = each->dependent) {
    each->operand0 = static_cast<std::int32_t>(address);
  }
}

std::uint32_t usageCountForPrimitive(bool inlined) {
  if (primitiveIndex == 0 || isQuickPrimitiveIndex(static_cast<std::uint32_t>(primitiveIndex))) return 0;
  return inlined ? 2 : 1;
}

void fillBlockHeaders(Address entry) {
  if (needsFrame && blockEntryLabel != nullptr && blockNoContextSwitchOffset == 0) {
    blockNoContextSwitchOffset = blockEntryLabel->address - blockEntryNoContextSwitch->address;
  }
  for (const BlockStart& block : blockStarts) {
    auto* header = reinterpret_cast<KezBlockHeader*>(static_cast<std::uintptr_t>(block.headerLabel->address));
    std::memset(header, 0, sizeof *header);
    header->homeOffset = static_cast<std::uint16_t>(block.headerLabel->address - entry);
    header->startpc = static_cast<std::uint16_t>(block.startpc);
    header->numArgs = static_cast<std::uint8_t>(block.numArgs);
    header->kindAndFlags = static_cast<std::uint8_t>(KezMethodKind::Block);
    const std::uint32_t checkOffset =
        block.stackCheckLabel == nullptr ? 0 : block.stackCheckLabel->address - block.headerLabel->address;
    header->checkWord = static_cast<std::uint16_t>(checkOffset << kez_check_word::offsetShift);
  }
}

// The entry's header; the compiled method's header slot points at the entry from now on, unless it
// already points at another entry for the same method.
KezMethod* fillMethodHeader(Address entry, std::uint32_t total, Oop selector, bool inlinedPrimitive) {
  KezMethod* km = kezMethodAt(entry);
  km->objectHeader[0] = nullHeaderForMachineCodeMethod[0];
  km->objectHeader[1] = nullHeaderForMachineCodeMethod[1];
  km->numArgs = static_cast<std::uint8_t>(methodOrBlockNumArgs);
  km->kindAndFlags = static_cast<std::uint8_t>(KezMethodKind::Method);
  setUsageCount(*km, usageCountForPrimitive(inlinedPrimitive));
  const std::int32_t literalCount = static_cast<std::int32_t>(literalCountOfMethodHeader(methodHeaderWord));
  std::uint32_t checkOffset = 0;
  if (needsFrame) {
    checkOffset = stackCheckLabel->address - entry;
    if (checkOffset > maxStackCheckOffset) error("too much code for stack check offset");
  }
  km->checkWord = static_cast<std::uint16_t>(
      (maxLitIndex >= literalCount - 2 ? kez_check_word::usesPenultimateLiteral : 0) |
      checkOffset << kez_check_word::offsetShift);
  km->entrySize = static_cast<std::uint16_t>(total);
  km->blockEntryOffset =
      static_cast<std::uint16_t>(blockEntryLabel == nullptr ? 0 : blockEntryLabel->address - entry);
  km->methodObject = methodObj;
  km->selector = selector;
  km->unused = 0;
  const Oop raw = rawHeaderOf(methodObj);
  if (isIntegerObject(raw)) {
    km->methodHeader = raw;
    rawHeaderOfput(methodObj, Oop{entry});
  } else {
    km->methodHeader = kezMethodAt(bits(raw))->methodHeader;
  }
  if (hasYoungReferent) ensureInYoungReferrers(km);
  return km;
}

CompileResult compileOnce(Oop selector) {
  setUpCompilation(selector);
  if (!sizeArrays()) return compile_result::MethodTooLarge;
  genFallbackToInterpreterPrimitive = compileFallbackToInterpreterPrimitive;
  if (endPC >= initialPC) {
    if (const CompileResult scanned = scanMethod(); scanned != 0) return scanned;
  }
  if (const CompileResult added = addLiteralBlocks(); added != 0) return added;
  needsFrame = needsFrame || forceFrames;
  compileAbort();
  compileEntry();
  bool inlinedPrimitive = false;
  if (primitiveIndex != 0) {
    if (const std::int32_t result = compilePrimitive(inlinedPrimitive); result < 0)
      return static_cast<CompileResult>(result);
  }
  if (needsFrame) {
    compileFrameBuild();
    if (primitiveIndex != 0 && endPC >= initialPC + 3 &&
        fetchByte(initialPC + static_cast<std::int32_t>(sizeOfCallPrimitiveBytecode)) ==
            static_cast<std::int32_t>(longStoreBytecodeForHeader(methodHeaderWord))) {
      compileGetErrorCode(inlinedPrimitive);
    }
    compileStackCheck(false);
    initSimStackForFramefulMethod(initialPC);
  } else {
    initSimStackForFramelessMethod(initialPC);
  }
  if (endPC >= initialPC) {
    if (const std::int32_t result = compileAbstractInstructionsFromthrough(initialPC, endPC); result < 0) {
      return static_cast<CompileResult>(result);
    }
  }
  if (!blockStarts.empty()) {
    if (const std::int32_t result = compileBlockBodies(); result < 0)
      return static_cast<CompileResult>(result);
    compileBlockDispatch(blockStarts.data(), static_cast<std::int32_t>(blockStarts.size()));
  }
  if (framelessNeedsFrame) return compile_result::NotYetCompilable;
  if (compilationOverflowed) return compile_result::MethodTooLarge;

  computeMaximumSizes();
  placeMethodLabelAt(mzFreeStart);
  std::uint32_t codeSize = generateInstructionsAt(mzFreeStart + sizeof(KezMethod));
  const std::uint32_t mapSize = generateMapAtstart(0, mzFreeStart + kmNoCheckEntryOffset);
  const std::uint32_t total = (codeSize + mapSize + sizeof(KezMethod) + 7) & ~7u;
  if (total > maxEntrySize || (!blockStarts.empty() && total > maxEntrySizeWithBlocks))
    return compile_result::MethodTooLarge;
  const Address expected = mzFreeStart;
  const Address entry = allocate(total);
  if (entry == 0) return compile_result::CodeZoneFull;
  if (entry != expected) {
    placeMethodLabelAt(entry);
    codeSize = generateInstructionsAt(entry + sizeof(KezMethod));
  }
  const Address codeEnd = outputInstructionsAt(entry + sizeof(KezMethod));
  const std::uint32_t mapBytes = generateMapAtstart(entry + total - 1, entry + kmNoCheckEntryOffset);
  std::memset(reinterpret_cast<void*>(static_cast<std::uintptr_t>(codeEnd)), 0x90,
              entry + total - mapBytes - codeEnd);
  fillBlockHeaders(entry);
  KezMethod* km = fillMethodHeader(entry, total, selector, inlinedPrimitive);
  if (postCompileHook != nullptr) {
    postCompileHook(km, primInvokeLabel == nullptr ? 0 : primInvokeLabel->address);
    postCompileHook = nullptr;
  }
  return entry;
}

}  // namespace

AbstractInstruction* methodLabel() { return &aMethodLabel; }

BytecodeFixupRecord* fixupAt(std::int32_t pc) {
  const std::int32_t index = pc - initialPC;
  if (index < 0 || static_cast<std::size_t>(index) >= fixups.size()) error("bytecode fixup out of range");
  return &fixups[static_cast<std::size_t>(index)];
}

BytecodeFixupRecord* ensureFixupAt(std::int32_t pc) {
  BytecodeFixupRecord* f = fixupAt(pc);
  if (f->fixup.targetInstruction == nullptr || f->fixup.targetInstruction == needsNoMerge) {
    f->fixup.targetInstruction = needsMerge;
  }
  if (f->simStackPtr == unknownStackDepth) f->simStackPtr = simStackPtr;
  return f;
}

BytecodeFixupRecord* ensureNonMergeFixupAt(std::int32_t pc) {
  BytecodeFixupRecord* f = fixupAt(pc);
  if (f->fixup.targetInstruction == nullptr) f->fixup.targetInstruction = needsNoMerge;
  return f;
}

BlockStart* addBlockStartAtnumArgsnumCopiedspan(std::int32_t startpc, std::int32_t numArgs,
                                                std::int32_t numCopied, std::int32_t span) {
  auto at = blockStarts.end();
  while (at != blockStarts.begin() && (at - 1)->startpc > startpc) --at;
  if (at != blockStarts.begin() && (at - 1)->startpc == startpc) return &*(at - 1);
  ++blockCount;
  return &*blockStarts.insert(
      at, BlockStart{nullptr, nullptr, numArgs, numCopied, 0, startpc, nullptr, nullptr, span});
}

std::int32_t fetchByte(std::int32_t pc) { return byteAt(methodObj, pc); }

void loadSubsequentBytesForDescriptorat(const BytecodeDescriptor* descriptor, std::int32_t pc) {
  // A bytecode has at most the four bytes byte0 to byte3.
  if (descriptor->numBytes > 4) warning("not yet implemented");
  byte1 = descriptor->numBytes > 1 ? fetchByte(pc + 1) : 0;
  byte2 = descriptor->numBytes > 2 ? fetchByte(pc + 2) : 0;
  byte3 = descriptor->numBytes > 3 ? fetchByte(pc + 3) : 0;
}

std::int32_t evaluateat(const BytecodeDescriptor* descriptor, std::int32_t pc) {
  byte0 = fetchByte(pc);
  loadSubsequentBytesForDescriptorat(descriptor, pc);
  return descriptor->generator();
}

const BytecodeDescriptor* nextDescriptorAfterExtensions(std::int32_t pc, std::int32_t* nextPC) {
  *nextPC = pc;
  if (pc > endPC) return descriptorFor(126);
  return descriptorFor(fetchByte(pc));
}

Oop getLiteral(std::int32_t index) {
  maxLitIndex = std::max(maxLitIndex, index);
  return followMaybeForwarded(literalofMethod(static_cast<std::uint32_t>(index), methodObj));
}

void resetAnnotations() { annotations.clear(); }

// The list grows as needed: nothing keeps an address into it.
void annotate(AbstractInstruction* instruction, AnnotationType type) {
  annotations.push_back({instruction, type});
}

AbstractInstruction* annotateobjRef(AbstractInstruction* instruction, Oop object) {
  if (shouldAnnotateObjectReference(object)) {
    annotate(instruction, AnnotationType::ObjectRef);
    if (isYoung(object)) hasYoungReferent = true;
  }
  return instruction;
}

void annotateBytecode(AbstractInstruction* instruction) { annotate(instruction, AnnotationType::BytecodePC); }

// A second bytecode point at the address of the previous one would be ambiguous, so it sits on a Nop.
AbstractInstruction* annotateBytecodeHere() {
  bool previousIsPoint = false;
  if (!annotations.empty()) {
    const Annotation& last = annotations.back();
    if (last.type == AnnotationType::BytecodePC || last.type == AnnotationType::SendCall) {
      previousIsPoint = true;
      for (AbstractInstruction* each = last.instruction + 1; each < &abstractOpcodes[opcodeIndex]; ++each) {
        if (each->opcode != Opcode::Label) previousIsPoint = false;
      }
    }
  }
  AbstractInstruction* point = previousIsPoint ? gen(Opcode::Nop) : gLabel();
  annotateBytecode(point);
  return point;
}

std::int32_t annotationCount() { return static_cast<std::int32_t>(annotations.size()); }
const Annotation& annotationAt(std::int32_t index) { return annotations[static_cast<std::size_t>(index)]; }

AbstractInstruction* CallRT(Address routine) {
  AbstractInstruction* call = genCall(routine);
  annotate(call, AnnotationType::RuntimeCall);
  return call;
}

AbstractInstruction* genMoveConstantR(Oop constant, std::int32_t reg) {
  if (isImmediate(constant)) return gen(Opcode::MoveCqR, static_cast<std::int32_t>(bits(constant)), reg);
  return annotateobjRef(gen(Opcode::MoveCwR, static_cast<std::int32_t>(bits(constant)), reg), constant);
}

AbstractInstruction* genPushConstant(Oop constant) {
  return annotateobjRef(gen(Opcode::PushCw, static_cast<std::int32_t>(bits(constant))), constant);
}

std::int32_t compileAbstractInstructionsFromthrough(std::int32_t start, std::int32_t end) {
  bytecodePC = start;
  deadCode = false;
  for (;;) {
    if (!hasRoomForInstructions(instructionsPerBytecode)) return failureCode(compile_result::MethodTooLarge);
    BytecodeFixupRecord* f = fixupAt(bytecodePC);
    if (f->fixup.targetInstruction != nullptr) {
      deadCode = false;
      if (f->fixup.targetInstruction != needsNoMerge) {
        optStatus = false;
        if (cannotFallThrough(prevBCDescriptor)) {
          if (f->simStackPtr == unknownStackDepth) return failureCode(compile_result::UnknownBytecode);
          simStackPtr = f->simStackPtr;
        }
        if (f->fixup.targetInstruction == needsMerge) {
          ssFlushAll();
          if (f->simStackPtr == unknownStackDepth) f->simStackPtr = simStackPtr;
          f->fixup.targetInstruction = gLabel();
        }
        simStackPtr = f->simStackPtr;
        simSpillBase = methodOrBlockNumTemps;
        for (std::int32_t i = methodOrBlockNumTemps; i <= simStackPtr && i < simStackSlots; ++i) {
          simStack[i] = SimStackEntry{StackEntryKind::Spill,
                                      true,
                                      false,
                                      reg::FramePtrReg,
                                      frameOffsetOfTemporary(i, methodOrBlockNumArgs),
                                      Oop{0},
                                      bytecodePC};
        }
      }
    } else if (cannotFallThrough(prevBCDescriptor)) {
      deadCode = true;
    }
    const BytecodeDescriptor* descriptor = descriptorFor(fetchByte(bytecodePC));
    loadBytesAt(bytecodePC);
    const std::int32_t firstInstruction = opcodeIndex;
    std::int32_t result = 0;
    if (deadCode || skippedBytecodes.contains(bytecodePC)) {
      if (isMappedHere(descriptor)) annotateBytecode(gen(Opcode::Nop));
    } else {
      result = descriptor->generator();
    }
    f = fixupAt(bytecodePC);
    if (f->fixup.targetInstruction == needsNoMerge || f->fixup.targetInstruction == needsMerge) {
      f->fixup.targetInstruction =
          opcodeIndex > firstInstruction ? &abstractOpcodes[firstInstruction] : gLabel();
    }
    prevBCDescriptor = descriptor;
    std::int32_t next = bytecodePC + descriptor->numBytes;
    if (descriptor->is(bytecode_flag::isBlockCreation)) next += spanOf(descriptor, bytecodePC, 0, methodObj);
    if (result < 0 || framelessNeedsFrame || compilationOverflowed) return result;
    if (next > end) return 0;
    bytecodePC = next;
  }
}

Address kezselector(Oop aMethod, Oop selector) {
  if (isNonImmediate(selector) && isBreakSelector(selector)) compilationBreakpointFor(selector);
  if (aMethod == breakMethod && breakMethod != Oop{0}) warning("halt: Compilation of breakMethod");
  if (headerIndicatesAlternateBytecodeSet(methodHeaderOf(aMethod))) return 0;
  // The code embeds the literals themselves, so the method must not keep forwarders to them.
  followForwardedObjectFieldstoDepth(aMethod, 0);
  methodObj = aMethod;
  const CompileResult result = compileKezMethod(selector);
  if (isCompileError(result)) {
    if (result == compile_result::CodeZoneFull) callForKezCompiledCodeCompaction();
    return 0;
  }
  return result;
}

CompileResult compileKezMethod(Oop selector) {
  forceFrames = false;
  CompileResult result = compileOnce(selector);
  if (framelessNeedsFrame) {
    forceFrames = true;
    result = compileOnce(selector);
  }
  return result;
}

}  // namespace jexlet
