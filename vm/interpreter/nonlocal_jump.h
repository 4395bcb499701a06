// One register-saving jump serves every non-local exit of the VM: the restart of the bytecode loop
// and the return of callbacks. It saves only what the calling convention says a callee keeps, so it
// is small and quick; on Windows it also puts back the head of the exception-registration chain, so
// no registration of an abandoned frame stays on it. Nothing with a destructor, no lock and no
// container may be live in a frame that a jump abandons.
#pragma once

#include <cstdint>

namespace jexlet {

struct JumpBuffer {
  std::uint32_t ebx, esi, edi, ebp, esp, eip;
#if defined(_WIN32)
  std::uint32_t exceptionChain;  // the head of the frames' exception registrations
#endif
};

// Answers 0 when called and the jump's value when a jump lands.
extern "C" [[gnu::returns_twice]] std::int32_t jxSetJump(JumpBuffer* buffer);
extern "C" [[noreturn]] void jxLongJump(JumpBuffer* buffer, std::int32_t value);

inline JumpBuffer reenterInterpreter;

}  // namespace jexlet
