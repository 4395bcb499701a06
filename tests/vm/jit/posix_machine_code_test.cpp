// Generated code run on this processor, and the back end's fatal errors.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <array>
#include <cstring>

#include "tests/vm/jit/assembler.h"

namespace jexlet {
namespace {

using test::Ins;
using namespace reg;
using O = Opcode;

constexpr std::array<std::int32_t, 6> usable = {EAX, ECX, EDX, EBX, ESI, EDI};

std::int32_t dividendWord, divisorWord;
std::array<std::int32_t, 8> registersAfter;

constexpr std::int32_t sentinel(std::int32_t r) { return 0x5EED0000 + r; }

class ExecutableBuffer {
 public:
  ExecutableBuffer()
      : memory_{mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)} {
  }
  ~ExecutableBuffer() {
    if (memory_ != MAP_FAILED) munmap(memory_, 4096);
  }
  ExecutableBuffer(const ExecutableBuffer&) = delete;
  ExecutableBuffer& operator=(const ExecutableBuffer&) = delete;
  bool valid() const { return memory_ != MAP_FAILED; }
  Address address() const { return test::addressOf(memory_); }
  void run() const { reinterpret_cast<void (*)()>(memory_)(); }

 private:
  void* memory_;
};

// Loads the operands, divides, and stores every register, with the callee-saved ones preserved
// around it all.
void generateDivision(std::int32_t divisor, std::int32_t dividend, std::int32_t quotient,
                      std::int32_t remainder) {
  for (const std::int32_t r : {EBX, ESI, EDI, EBP}) gen(O::PushR, r);
  for (const std::int32_t r : usable) gen(O::MoveCwR, sentinel(r), r);
  gen(O::MoveAwR, static_cast<std::int32_t>(test::addressOf(&dividendWord)), dividend);
  gen(O::MoveAwR, static_cast<std::int32_t>(test::addressOf(&divisorWord)), divisor);
  genDivRRQuoRem(divisor, dividend, quotient, remainder);
  for (const std::int32_t r : usable)
    gen(O::MoveRAw, r, static_cast<std::int32_t>(test::addressOf(&registersAfter[r])));
  for (const std::int32_t r : {EBP, EDI, ESI, EBX}) gen(O::PopR, r);
  gen(O::RetN, 0);
}

// Every choice of distinct operand registers and distinct result registers: the results land where
// asked, IDIV's truncation shows, and every other register keeps what it held.
TEST(Division, PutsQuotientAndRemainderWhereAskedAndPreservesTheRest) {
  ExecutableBuffer buffer;
  ASSERT_TRUE(buffer.valid());
  for (const std::int32_t divisor : usable) {
    for (const std::int32_t dividend : usable) {
      if (dividend == divisor) continue;
      for (const std::int32_t quotient : usable) {
        for (const std::int32_t remainder : usable) {
          if (remainder == quotient) continue;
          test::Assembler assembler;
          generateDivision(divisor, dividend, quotient, remainder);
          computeMaximumSizes();
          ASSERT_LT(generateInstructionsAt(buffer.address()), 4096u);
          outputInstructionsAt(buffer.address());
          for (const auto& [a, b] : {std::pair{-17, 5}, {1000003, -7}}) {
            dividendWord = a;
            divisorWord = b;
            registersAfter.fill(0);
            buffer.run();
            const auto where = ::testing::Message() << "divisor " << divisor << " dividend " << dividend
                                                    << " quotient " << quotient << " remainder " << remainder;
            EXPECT_EQ(registersAfter[quotient], a / b) << where;
            EXPECT_EQ(registersAfter[remainder], a % b) << where;
            for (const std::int32_t r : usable) {
              if (r == quotient || r == remainder) continue;
              const std::int32_t held = r == dividend ? a : r == divisor ? b : sentinel(r);
              EXPECT_EQ(registersAfter[r], held) << where << " register " << r;
            }
          }
        }
      }
    }
  }
}

double first, second;

// Answers whether the jump made by makeJump after CmpRdRd first, second is taken.
bool jumpTaken(const ExecutableBuffer& buffer, AbstractInstruction* (*makeJump)(AbstractInstruction*)) {
  test::Assembler assembler;
  gen(O::MoveCwR, static_cast<std::int32_t>(test::addressOf(&first)), ECX);
  gen(O::MoveM64rRd, 0, ECX, dpfpReg(0));
  gen(O::MoveCwR, static_cast<std::int32_t>(test::addressOf(&second)), ECX);
  gen(O::MoveM64rRd, 0, ECX, dpfpReg(1));
  gen(O::MoveCwR, 1, EAX);  // leaves the flags alone, unlike the XOR form of MoveCqR
  gen(O::CmpRdRd, dpfpReg(0), dpfpReg(1));
  AbstractInstruction* jump = makeJump(nullptr);
  gen(O::MoveCwR, 0, EAX);
  jmpTarget(jump, gen(O::RetN, 0));
  computeMaximumSizes();
  generateInstructionsAt(buffer.address());
  outputInstructionsAt(buffer.address());
  return reinterpret_cast<int (*)()>(buffer.address())() != 0;
}

// After CmpRdRd a, b the jumps compare b with a; equality never holds for NaN, and the greater
// forms are not taken when the operands are unordered.
TEST(FloatJumps, CompareTheSecondOperandWithTheFirstAndTreatNaNAsUnequal) {
  ExecutableBuffer buffer;
  ASSERT_TRUE(buffer.valid());
  const double nan = __builtin_nan("");
  const std::pair<double, double> ordered[] = {{1, 2}, {2, 1}, {1, 1}, {-0.0, 0.0}};
  const std::pair<double, double> unordered[] = {{nan, 1}, {1, nan}, {nan, nan}};
  for (const auto& [a, b] : ordered) {
    first = a;
    second = b;
    EXPECT_EQ(jumpTaken(buffer, gJumpFPEqual), b == a) << a << " " << b;
    EXPECT_EQ(jumpTaken(buffer, gJumpFPNotEqual), b != a) << a << " " << b;
    EXPECT_EQ(jumpTaken(buffer, gJumpFPLess), b < a) << a << " " << b;
    EXPECT_EQ(jumpTaken(buffer, gJumpFPLessOrEqual), b <= a) << a << " " << b;
    EXPECT_EQ(jumpTaken(buffer, gJumpFPGreater), b > a) << a << " " << b;
    EXPECT_EQ(jumpTaken(buffer, gJumpFPGreaterOrEqual), b >= a) << a << " " << b;
  }
  for (const auto& [a, b] : unordered) {
    first = a;
    second = b;
    EXPECT_FALSE(jumpTaken(buffer, gJumpFPEqual));
    EXPECT_TRUE(jumpTaken(buffer, gJumpFPNotEqual));
    EXPECT_FALSE(jumpTaken(buffer, gJumpFPGreater));
    EXPECT_FALSE(jumpTaken(buffer, gJumpFPGreaterOrEqual));
  }
}

void encodeAlone(const Ins& ins) {
  test::Assembler assembler;
  assembler.add(ins);
  assembler.assembleAt(0x1000);
}

void referToLabelFrom(const Ins& ins) {
  test::Assembler assembler;
  AbstractInstruction* label = gLabel();
  addLabelReference(label, assembler.add(ins));
  assembler.assembleAt(0x1000);
}

void linkCallBelowTheZone() {
  std::array<std::uint8_t, 8> code{};
  minValidCallAddress = 0x10000;
  rewriteCallAttarget(test::addressOf(code.data() + 8), 0x8000);
}

TEST(BackEndDeathTest, InconsistenciesAreFatal) {
  EXPECT_DEATH(encodeAlone({O::MoveRMbr, ESI, 0, EAX}), "Reason: invalid register");
  EXPECT_DEATH(encodeAlone({O::MoveMwrR, 0, -20, EAX}), "Reason: invalid register");
  EXPECT_DEATH(encodeAlone({static_cast<O>(3)}), "Reason: Case not found and no otherwise clause");
  EXPECT_DEATH(encodeAlone({static_cast<O>(124)}), "Reason: Case not found and no otherwise clause");
  EXPECT_DEATH(abstractRegisterForConcreteRegister(8), "Reason: could not find abstract register");
  EXPECT_DEATH(referToLabelFrom({O::MoveRR, EAX, ECX}), "Reason: Case not found and no otherwise clause");
  EXPECT_DEATH(linkCallBelowTheZone(), "Reason: linking callsite to invalid address");
}

}  // namespace
}  // namespace jexlet
