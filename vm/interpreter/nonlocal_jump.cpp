/*
 * Saves and restores the callee-saved state at byte offsets that must match JumpBuffer's field
 * order.
 */
#include "vm/interpreter/nonlocal_jump.h"

namespace jexlet {

// Stores esp as it will stand after ret, with the return address kept apart.
extern "C" [[gnu::naked]] std::int32_t jxSetJump(JumpBuffer*) {
  asm("movl 4(%esp), %eax\n\t"
      "movl %ebx, 0(%eax)\n\t"
      "movl %esi, 4(%eax)\n\t"
      "movl %edi, 8(%eax)\n\t"
      "movl %ebp, 12(%eax)\n\t"
      "leal 4(%esp), %ecx\n\t"
      "movl %ecx, 16(%eax)\n\t"
      "movl (%esp), %ecx\n\t"
      "movl %ecx, 20(%eax)\n\t"
#if defined(_WIN32)
      "movl %fs:0, %ecx\n\t"
      "movl %ecx, 24(%eax)\n\t"
#endif
      "xorl %eax, %eax\n\t"
      "ret");
}

// Reads both arguments before esp changes, then lands as a second return from jxSetJump.
extern "C" [[gnu::naked]] void jxLongJump(JumpBuffer*, std::int32_t) {
  asm("movl 4(%esp), %edx\n\t"
      "movl 8(%esp), %eax\n\t"
#if defined(_WIN32)
      "movl 24(%edx), %ecx\n\t"
      "movl %ecx, %fs:0\n\t"
#endif
      "movl 0(%edx), %ebx\n\t"
      "movl 4(%edx), %esi\n\t"
      "movl 8(%edx), %edi\n\t"
      "movl 12(%edx), %ebp\n\t"
      "movl 16(%edx), %esp\n\t"
      "jmp *20(%edx)");
}

}  // namespace jexlet
