// Runs generated sequences on this processor, in the test heap's code zone, as machine code would
// run them: a sequence is entered like a method after a send, with the receiver in ReceiverReg, the
// arguments in Arg0Reg and Arg1Reg and a return address on the stack. It ends by returning, by
// reaching its end (where a method's body would begin), by reaching the call of the interpreter's
// primitive, or at a target of the test's own. The runner records which exit was taken, the
// registers there and the words the code left on the stack.
//
// The run-time routines it calls are stand-ins that keep the routines' register contracts: the
// store check remembers the receiver for real and clobbers what its contract lets it clobber; the
// scavenge request only counts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "tests/support/test_heap.h"
#include "vm/jit/abstract_instruction.h"

namespace jexlet::test {

enum class Exit : std::uint32_t { None, Returned, Body, InterpreterPrimitive, Target };

struct Registers {
  Oop receiver = Oop{0};
  Oop arg0 = Oop{0};
  Oop arg1 = Oop{0};
};

struct MachineRun {
  Exit exit = Exit::None;
  Registers registers;       // ReceiverReg (the result after a return), Arg0Reg and Arg1Reg at the exit
  std::int32_t pushedWords;  // how much deeper the stack is than at the entry, return address aside
  std::array<Oop, 3> stack;  // the top words above the return address at the exit
};

class MachineCodeRunner {
 public:
  MachineCodeRunner();
  MachineCodeRunner(const MachineCodeRunner&) = delete;
  MachineCodeRunner& operator=(const MachineCodeRunner&) = delete;
  ~MachineCodeRunner();

  // Generates `generate`'s code behind an entry of numArgs arguments and runs it once; beforeRun
  // gets the address of the runner's own exit target once the code is in place.
  MachineRun run(const std::function<void()>& generate, Registers in, std::int32_t numArgs = 1,
                 const std::function<void(Address target)>& beforeRun = {});

  std::uint32_t storeChecks() const;
  std::uint32_t scavengeRequests() const;
  // An address inside the zone, aligned to 8, for fake code-zone entries; holds `bytes`.
  Address scratchArea(std::uint32_t bytes);
};

}  // namespace jexlet::test
