// A small driver for back-end tests: one array of instructions, assembled at a chosen address and
// copied into a buffer of the test's own.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "vm/jit/abstract_instruction.h"
#include "vm/jit/ia32_back_end.h"

namespace jexlet::test {

struct Ins {
  Opcode opcode;
  std::int32_t operand0 = 0, operand1 = 0, operand2 = 0;
};

class Assembler {
 public:
  Assembler() { resetInstructions(instructions_); }

  AbstractInstruction* add(const Ins& ins) {
    return gen(ins.opcode, ins.operand0, ins.operand1, ins.operand2);
  }

  // Sizes, places at start and encodes everything appended so far; answers the bytes.
  std::vector<std::uint8_t> assembleAt(Address start) {
    computeMaximumSizes();
    const std::uint32_t size = generateInstructionsAt(start);
    std::vector<std::uint8_t> code(size + 1);
    const Address end =
        outputInstructionsAt(static_cast<Address>(reinterpret_cast<std::uintptr_t>(code.data())));
    code.resize(end - static_cast<Address>(reinterpret_cast<std::uintptr_t>(code.data())));
    return code;
  }

 private:
  std::array<AbstractInstruction, 600> instructions_{};
};

inline Address addressOf(const void* pointer) {
  return static_cast<Address>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace jexlet::test
