// The bytecode compiler turns one compiled method, with its blocks, into one code-zone entry. A
// compilation scans the bytecodes to decide whether the method needs a frame and where its blocks
// and jump targets are, generates the fixed prologue, the body and every block body as abstract
// instructions over a simulated operand stack, encodes them, and writes the entry with its method
// map. Only one compilation runs at a time and it never allocates heap objects, so its state is
// global and the object addresses it compiles in stay valid until the entry is written.
//
// Generators answer 0 or a negative compile result; a refusal ends the compilation with nothing
// allocated and leaves the method to the interpreter.
#pragma once

#include <cstdint>

#include "vm/jit/abstract_instruction.h"
#include "vm/jit/code_zone.h"
#include "vm/memory/oop.h"

namespace jexlet {

// Compiling this method warns first; a debugging aid set through setBreakMethod.
inline Oop breakMethod;

struct BytecodeDescriptor;

// What a point in the code means to those who walk it later (the method map).
enum class AnnotationType : std::uint8_t {
  ObjectRef = 3,    // the instruction's last 4 bytes are an object reference
  AbsolutePC = 4,   // its last 4 bytes are the address of its own entry
  BytecodePC = 5,   // a point that corresponds to a bytecode
  RuntimeCall = 6,  // the return address of a call of a run-time routine or primitive
  SendCall = 7,     // the return address of a send site
};

struct Annotation {
  AbstractInstruction* instruction;
  AnnotationType type;
};

// The fixup of one bytecode pc. targetInstruction is null when nothing jumps there, needsNoMerge
// or needsMerge while only known to be a target, and the first instruction of the bytecode once it
// has been generated.
inline AbstractInstruction* const needsNoMerge = reinterpret_cast<AbstractInstruction*>(1);
inline AbstractInstruction* const needsMerge = reinterpret_cast<AbstractInstruction*>(2);
inline constexpr std::int32_t unknownStackDepth = -2;
struct BytecodeFixupRecord {
  BytecodeFixup fixup;
  std::int32_t simStackPtr;
};

struct BlockStart {
  AbstractInstruction* headerLabel;
  AbstractInstruction* headerFlagLabel;  // the header's address plus the block-frame flag
  std::int32_t numArgs;
  std::int32_t numCopied;
  std::int32_t numInitialNils;
  std::int32_t startpc;  // counted from 0 at the method's first slot
  AbstractInstruction* entryLabel;
  AbstractInstruction* stackCheckLabel;
  std::int32_t span;
};

// The state of the compilation under way.
inline Oop methodObj;
inline Oop methodHeaderWord;
inline std::int32_t methodOrBlockNumArgs;
inline std::int32_t methodOrBlockNumTemps;
inline std::int32_t initialPC;
inline std::int32_t endPC;
inline std::int32_t byte0, byte1, byte2, byte3;
inline std::int32_t extA, extB;
inline bool needsFrame;
inline bool inBlock;
inline bool hasYoungReferent;
inline std::int32_t maxLitIndex;
inline std::int32_t primitiveIndex;
inline std::int32_t blockCount;
inline const BytecodeDescriptor* prevBCDescriptor;
inline bool deadCode;
// Bytecodes, from the first pc up to the end, that an earlier generator has compiled with its own
// and that emit nothing themselves.
struct SkippedBytecodes {
  std::int32_t from = -1, to = -1;
  bool contains(std::int32_t pc) const { return pc >= from && pc < to; }
};
inline SkippedBytecodes skippedBytecodes;
inline AbstractInstruction* stackCheckLabel;
inline AbstractInstruction* blockEntryLabel;
inline AbstractInstruction* blockEntryNoContextSwitch;
inline AbstractInstruction* primInvokeLabel;
// Whether the register arguments of a framed method were pushed below its return address.
inline bool regArgsHaveBeenPushed;
// Set when a bytecode needs more room than the compilation's arrays have; the method is too large.
inline bool compilationOverflowed;
// The method label's address in the entry being written: its header.
AbstractInstruction* methodLabel();

// With methodObj set: the entry's address or a compile result in -8..-1.
CompileResult compileKezMethod(Oop selector);

std::int32_t compileAbstractInstructionsFromthrough(std::int32_t start, std::int32_t end);

// Services for the generators.
BytecodeFixupRecord* fixupAt(std::int32_t pc);
// Makes the fixup of pc a merge target and records the simulated depth there when none is known.
BytecodeFixupRecord* ensureFixupAt(std::int32_t pc);
// A jump target reached without merging the simulated stack.
BytecodeFixupRecord* ensureNonMergeFixupAt(std::int32_t pc);
BlockStart* addBlockStartAtnumArgsnumCopiedspan(std::int32_t startpc, std::int32_t numArgs,
                                                std::int32_t numCopied, std::int32_t span);
void loadSubsequentBytesForDescriptorat(const BytecodeDescriptor* descriptor, std::int32_t pc);
std::int32_t evaluateat(const BytecodeDescriptor* descriptor, std::int32_t pc);
std::int32_t fetchByte(std::int32_t pc);
Oop getLiteral(std::int32_t index);
// The descriptor of the bytecode after the current one's extensions, and its pc.
const BytecodeDescriptor* nextDescriptorAfterExtensions(std::int32_t pc, std::int32_t* nextPC);

void resetAnnotations();
void annotate(AbstractInstruction* instruction, AnnotationType type);
// Annotates an object literal the collector must update, and notes a young one.
AbstractInstruction* annotateobjRef(AbstractInstruction* instruction, Oop object);
// An AnnotateBytecodePC on a fresh point after the last instruction.
void annotateBytecode(AbstractInstruction* instruction);
// A Label (or Nop after another pc annotation) carrying a bytecode annotation.
AbstractInstruction* annotateBytecodeHere();
std::int32_t annotationCount();
const Annotation& annotationAt(std::int32_t index);

// A call of a run-time routine, annotated so that compaction relocates it.
AbstractInstruction* CallRT(Address routine);
// MoveCwR of an object, annotated when the collector must see it.
AbstractInstruction* genMoveConstantR(Oop constant, std::int32_t reg);
AbstractInstruction* genPushConstant(Oop constant);

// Inline primitives fall back to the interpreter's function of the method's primitive.
std::int32_t compileFallbackToInterpreterPrimitive();
std::int32_t compileInterpreterPrimitive(Address function);

}  // namespace jexlet
