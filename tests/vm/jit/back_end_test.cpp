/*
 * Checks the IA-32 back end by assembling short instruction sequences and reading the resulting
 * bytes, sizes and addresses back. Most tests create an Assembler first, since its constructor
 * installs the array that gen, genJump and gLabel then append to, and finish with assembleAt,
 * which sizes, places and encodes in that order. The address given to assembleAt is nominal: the
 * bytes land in a separate buffer, so tests use offsets from it. The patching test encodes at the
 * real address of its buffer instead, because the routines it exercises read and change code in
 * place.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/vm/jit/assembler.h"

namespace jexlet {
namespace {

using test::Ins;
using namespace reg;
using O = Opcode;

// Where a jump lands, read back from its bytes.
Address landingOf(const AbstractInstruction& jump) {
  // The jump must already be assembled, since its bytes, size and address are read here.
  const std::uint8_t* code = jump.machineCode;
  const std::uint8_t size = jump.machineCodeSize;
  std::int32_t displacement;
  // Two bytes mean an opcode and a signed 8-bit displacement. The longer forms, 5 or 6 bytes, both
  // end in a 32-bit one.
  if (size == 2) {
    displacement = static_cast<std::int8_t>(code[1]);
  } else {
    std::memcpy(&displacement, code + size - 4, 4);
  }
  // Displacements count from the end of the jump. A negative one works through unsigned
  // wraparound: a 2-byte jump at 0x40007E with -128 lands at 0x400080 - 128 = 0x400000.
  return jump.address + size + static_cast<Address>(displacement);
}

// One jump with filler between it and its target; forward puts the target after the filler,
// otherwise it comes before. fillerCount counts instructions, not bytes.
struct Relaxation {
  const char* what;
  O jump;
  bool forward;
  O filler;
  int fillerCount;
  std::uint8_t expectedSize;
};

// A forward jump is sized from estimated addresses, which count every instruction at its longest,
// the jump itself included (6 bytes for a conditional one, 5 for Jump); a backward one from final
// addresses. Either way it must land on its target.
TEST(Relaxation, ChoosesTheShortFormExactlyWhenTheEstimateFits) {
  // The estimated forward displacement is the longest jump plus the filler, less the 2 bytes of
  // the short form: 6 + 123 - 2 = 127 still fits a signed byte, while one more Nop gives 128 and
  // the long form. Backward, 126 Nops and the 2-byte jump itself make -128, the last value that
  // fits.
  const Relaxation cases[] = {
      {"forward conditional, estimated 127", O::JumpZero, true, O::Nop, 123, 2},
      {"forward conditional, estimated 128", O::JumpZero, true, O::Nop, 124, 6},
      {"forward unconditional, estimated 127", O::Jump, true, O::Nop, 124, 2},
      {"forward unconditional, estimated 128", O::Jump, true, O::Nop, 125, 5},
      {"backward conditional, -128", O::JumpLess, false, O::Nop, 126, 2},
      {"backward conditional, -129", O::JumpLess, false, O::Nop, 127, 6},
      {"backward unconditional, -129", O::Jump, false, O::Nop, 127, 5},
      // 26 zero loads take 52 bytes but may take 130: the estimate keeps the long form.
      {"forward over overestimated code", O::JumpNonZero, true, O::MoveCqR, 26, 6},
      {"always long", O::JumpLongZero, true, O::Nop, 1, 6},
  };
  for (const Relaxation& c : cases) {
    test::Assembler assembler;
    // Instructions are placed in the order they are appended, so a backward target has to be made
    // before the filler and a forward one after it, with jmpTarget joining it to the jump.
    AbstractInstruction* head = c.forward ? nullptr : gLabel();
    AbstractInstruction* jump = c.forward ? genJump(c.jump) : nullptr;
    for (int i = 0; i < c.fillerCount; ++i) assembler.add({c.filler, 0, EAX});
    if (c.forward) {
      jmpTarget(jump, gLabel());
    } else {
      jump = genJump(c.jump, head);
    }
    assembler.add({O::Nop});
    assembler.assembleAt(0x400000);
    EXPECT_EQ(jump->machineCodeSize, c.expectedSize) << c.what;
    EXPECT_EQ(landingOf(*jump), jump->target->address) << c.what;
  }
}

// A jump to a bytecode's fixup, with another jump chained to the same target.
TEST(Relaxation, ResolvesFixupsAndDependentJumps) {
  test::Assembler assembler;
  BytecodeFixup fixup{};
  AbstractInstruction* first = genJump(O::JumpZero);
  first->fixup = &fixup;
  AbstractInstruction* second = genJump(O::JumpCarry);
  second->fixup = &fixup;
  first->dependent = second;
  // 200 bytes are out of reach of an 8-bit displacement, so both jumps take their long form.
  for (int i = 0; i < 200; ++i) assembler.add({O::Nop});
  // The fixup learns its target only now, after both jumps were made; it must be set before
  // assembling, which gives the first jump its target.
  fixup.targetInstruction = assembler.add({O::PushR, EAX});
  assembler.assembleAt(0x1000);
  EXPECT_EQ(first->target, fixup.targetInstruction);
  EXPECT_EQ(landingOf(*first), fixup.targetInstruction->address);
  EXPECT_EQ(landingOf(*second), fixup.targetInstruction->address);
}

// Copies the bytes, as a word in code need not be aligned. Offset + 4 must not exceed the size of
// code.
std::uint32_t wordAt(const std::vector<std::uint8_t>& code, Address offset) {
  std::uint32_t word;
  std::memcpy(&word, code.data() + offset, 4);
  return word;
}

// References before and after their label, and to the method label outside the array; plain words.
TEST(Labels, GiveTheirAddressPlusOffsetToTheirDependentsAndFillsTheirWords) {
  constexpr Address start = 0x20000;
  test::Assembler assembler;
  // This label is a global that the assembler does not place, so the test sets its opcode and
  // address by hand, 32 bytes before the code. The first word then becomes 0x20000 - 32 + 4 =
  // 0x1FFE4.
  std::memset(&aMethodLabel, 0, sizeof aMethodLabel);
  aMethodLabel.opcode = O::Label;
  aMethodLabel.address = start - 32;
  genLabelReference(&aMethodLabel, O::FillFromWord, 4);                   // 0: the header + 4
  AbstractInstruction* early = assembler.add({O::MoveCwR, 0, ClassReg});  // 4: refers forward
  assembler.add({O::Nop});                                                // 9
  AbstractInstruction* blockLabel = gLabel(2);                            // 10
  // The load was appended before the label existed, so it is tied to it afterwards. Both
  // references to the label should hold 0x20000 + 10 + 2 = 0x2000C.
  addLabelReference(blockLabel, early);
  genLabelReference(blockLabel, O::PushCw);  // 10: refers back
  // Only the low 16 bits are kept, stored low byte first.
  assembler.add({O::Fill16, 0x12345678});    // 15
  assembler.add({O::Fill32, -2});            // 17
  // The method label is outside the array that assembleAt works through, so it is concretized
  // separately, before the words that depend on it are encoded.
  dispatchConcretize(&aMethodLabel);
  const std::vector<std::uint8_t> code = assembler.assembleAt(start);
  ASSERT_EQ(code.size(), 21u);
  EXPECT_EQ(code[15] | code[16] << 8, 0x5678);
  EXPECT_EQ(wordAt(code, 17), 0xFFFFFFFEu);
  EXPECT_EQ(wordAt(code, 0), start - 32 + 4);
  EXPECT_EQ(code[4], 0xB9);
  EXPECT_EQ(wordAt(code, 5), start + 10 + 2);
  EXPECT_EQ(code[10], 0x68);
  EXPECT_EQ(wordAt(code, 11), start + 10 + 2);
}

TEST(Alignment, PadsWithNopsToTheNextMultiple) {
  // The start address is a multiple of 8 and each PushR takes one byte, so before is also the
  // misalignment: after 9 bytes, 7 Nops reach 16.
  for (const auto& [before, expected] : {std::pair{0, 0}, {3, 5}, {8, 0}, {9, 7}}) {
    test::Assembler assembler;
    for (int i = 0; i < before; ++i) assembler.add({O::PushR, EAX});
    AbstractInstruction* nops = assembler.add({O::AlignmentNops, 8});
    assembler.add({O::PopR, EAX});
    const std::vector<std::uint8_t> code = assembler.assembleAt(0x30000);
    EXPECT_EQ(nops->machineCodeSize, expected) << before;
    ASSERT_EQ(code.size(), static_cast<std::size_t>(before + expected + 1));
    for (int i = 0; i < expected; ++i) EXPECT_EQ(code[before + i], 0x90);
    EXPECT_EQ(code.back(), 0x58);
  }
}

// A send is MoveCwR of the class tag to ClassReg followed by a call: both 32-bit fields end at
// fixed distances before the return address.
TEST(Patching, RewritesTheCallAndTheInlineCacheTagBeforeAReturnAddress) {
  test::Assembler assembler;
  // The filler value shows which bytes were never written; the check of zone[12] at the end relies
  // on it.
  std::vector<std::uint8_t> zone(64, 0xCC);
  const Address base = test::addressOf(zone.data());
  assembler.add({O::Nop});
  assembler.add({O::MoveCwR, 0x11111111, ClassReg});
  assembler.add({O::Call, static_cast<std::int32_t>(base + 40)});
  assembler.add({O::Nop});
  computeMaximumSizes();
  ASSERT_EQ(generateInstructionsAt(base), 12u);
  outputInstructionsAt(base);
  // The Nop takes byte 0, the load bytes 1 to 5 and the call 6 to 10, so the call returns to byte
  // 11. The tag ends where the call begins, 5 bytes before that.
  const Address returnAddress = base + 11;

  EXPECT_EQ(callTargetFromReturnAddress(returnAddress), base + 40);
  EXPECT_EQ(literalBeforeFollowingAddress(returnAddress - 5), 0x11111111u);

  // This is a global, set to the lowest address used as a target here and put back to 0 at the end
  // so that later tests do not see it.
  minValidCallAddress = base;
  // The answer counts the bytes of both rewritten instructions, 5 for the load and 5 for the call;
  // rewriting the call alone answers 5.
  EXPECT_EQ(rewriteInlineCacheAttagtarget(returnAddress, 0x2A, base + 60), 10u);
  EXPECT_EQ(literalBeforeFollowingAddress(returnAddress - 5), 0x2Au);
  EXPECT_EQ(callTargetFromReturnAddress(returnAddress), base + 60);

  // The call moves with its method by delta; its target stays where it was.
  std::vector<std::uint8_t> moved(zone);
  const Address movedBase = test::addressOf(moved.data());
  // A call holds its target relative to its return address, here 60 - 11 = 49. If the copy lies
  // 0x100 higher, the displacement has to fall by 0x100, hence base - movedBase.
  relocateCallBeforeReturnPCby(returnAddress - base + movedBase, static_cast<std::int32_t>(base - movedBase));
  EXPECT_EQ(callTargetFromReturnAddress(returnAddress - base + movedBase), base + 60);

  EXPECT_EQ(rewriteCallAttarget(returnAddress, base + 1), 5u);
  EXPECT_EQ(callTargetFromReturnAddress(returnAddress), base + 1);
  const std::uint8_t expectedBytes[] = {0x90, 0xB9, 0x2A, 0, 0, 0, 0xE8};
  EXPECT_EQ(std::memcmp(zone.data(), expectedBytes, sizeof expectedBytes), 0);
  EXPECT_EQ(zone[11], 0x90);
  EXPECT_EQ(zone[12], 0xCC);
  minValidCallAddress = 0;
}

// The walkers' sizes of raw bytes, and of the instructions they meet as this back end emits them.
TEST(InstructionSize, MeasuresTheFormsThatWalkersMeet) {
  // size is the length of the whole instruction; code may stop after the bytes that determine it.
  struct Bytes {
    std::vector<std::uint8_t> code;
    std::uint32_t size;
  };
  // For the 0x8B loads the second byte decides: 0x45 adds an 8-bit displacement, 0x85 a 32-bit
  // one, 0x05 a 32-bit absolute address, and 0x00 and 0xC1 nothing.
  const Bytes raw[] = {
      {{0x8B, 0x45, 0xF0}, 3},
      {{0x8B, 0x00}, 2},
      {{0x8B, 0x05, 1, 2, 3, 4}, 6},
      {{0x8B, 0x85}, 6},
      {{0x8B, 0xC1}, 2},
      {{0x0F, 0x85}, 6},
      {{0x3D}, 5},
      {{0xE9}, 5},
      {{0x83, 0xF9, 0x01}, 3},
      {{0x89, 0xC1}, 2},
      {{0xEB, 0x00}, 2},
      {{0x74, 0x00}, 2},
      {{0x7F, 0x00}, 2},
      {{0x90}, 1},
  };
  for (const Bytes& b : raw)
    EXPECT_EQ(instructionSizeAt(test::addressOf(b.code.data())), b.size) << int{b.code[1]};

  test::Assembler assembler;
  AbstractInstruction* target = gLabel();
  const Ins emitted[] = {{O::MoveMwrR, 8, EBP, EAX}, {O::MoveMwrR, 0, EDX, ECX}, {O::MoveMwrR, 400, EBX, EDX},
                         {O::MoveAwR, 0x1000, ECX},  {O::MoveRR, EAX, EDX},      {O::CmpCqR, 3, ESI},
                         {O::CmpCwR, 1000, EAX},     {O::JumpLong, 0x100},       {O::Nop}};
  std::vector<AbstractInstruction*> instructions;
  for (const Ins& ins : emitted) instructions.push_back(assembler.add(ins));
  instructions.push_back(genJump(O::JumpZero, target));
  instructions.push_back(genJump(O::Jump, target));
  // The jumps above are close enough to the label for their short forms; these Nops push the last
  // one out of range, so a long conditional jump is measured too.
  for (int i = 0; i < 130; ++i) assembler.add({O::Nop});
  instructions.push_back(genJump(O::JumpNonZero, target));
  const std::vector<std::uint8_t> code = assembler.assembleAt(0x1000);
  std::vector<std::uint8_t> placed(code);
  for (const AbstractInstruction* instruction : instructions) {
    // Turns the nominal address into the matching place in the buffer.
    const Address at = test::addressOf(placed.data()) + instruction->address - 0x1000;
    EXPECT_EQ(instructionSizeAt(at), instruction->machineCodeSize) << static_cast<int>(instruction->opcode);
  }
}

TEST(ConditionCodes, OnlyTheFormsKnownToSetThem) {
  // A shift counts here only when its constant is 1, not 3. False does not mean that the processor
  // leaves the flags alone: AddRR changes them, yet callers may not rely on it through this query.
  const std::pair<Ins, bool> cases[] = {
      {{O::ArithmeticShiftRightCqR, 1, EAX}, true},  {{O::LogicalShiftLeftCqR, 1, EAX}, true},
      {{O::ArithmeticShiftRightCqR, 3, EAX}, false}, {{O::XorRR, EAX, EAX}, true},
      {{O::LogicalShiftLeftRR, ECX, EAX}, false},    {{O::AddRR, ECX, EAX}, false},
  };
  for (const auto& [ins, sets] : cases) {
    // No assembly is needed: opcode and operand0, which holds the shift count in the constant
    // forms, are filled in and the rest stays zero.
    AbstractInstruction instruction{};
    instruction.opcode = ins.opcode;
    instruction.operand0 = ins.operand0;
    EXPECT_EQ(setsConditionCodesFor(&instruction), sets) << static_cast<int>(ins.opcode);
  }
}

TEST(Registers, AbstractAndConcreteNumbersCorrespond) {
  EXPECT_EQ(concreteRegister(ReceiverReg), EDX);
  EXPECT_EQ(concreteRegister(Arg1Reg), EDI);
  EXPECT_EQ(concreteRegister(ESI), ESI);
  // Mapping each of the eight machine registers to its abstract number and back must give the same
  // register. As the ESI line shows, a number that is already concrete passes through unchanged.
  for (std::int32_t r = 0; r < 8; ++r) EXPECT_EQ(concreteRegister(abstractRegisterForConcreteRegister(r)), r);
}

}  // namespace
}  // namespace jexlet
