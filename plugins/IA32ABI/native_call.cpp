#include "plugins/IA32ABI/native_call.h"

#if defined(_WIN32)
#define C_SYMBOL(name) "_" #name
#else
#define C_SYMBOL(name) #name
#endif

namespace jexlet::ffi {

extern "C" [[gnu::naked]] void jxCallNative(std::uint32_t, const void*, std::uint32_t, NativeResult*,
                                            std::int32_t) {
  asm("pushl %ebp\n\t"
      "movl %esp, %ebp\n\t"
      "pushl %esi\n\t"
      "pushl %edi\n\t"
      "pushl %ebx\n\t"
      "movl 16(%ebp), %ecx\n\t"
      "movl %esp, %eax\n\t"
      "subl %ecx, %eax\n\t"
      "subl $32, %eax\n\t"
      "andl $-16, %eax\n\t"
      "movl %eax, %esp\n\t"
      "movl %eax, %edi\n\t"
      "movl 12(%ebp), %esi\n\t"
      "cld\n\t"
      "rep movsb\n\t"
      "call *8(%ebp)\n\t"
      "movl 20(%ebp), %ecx\n\t"
      "movl %eax, 0(%ecx)\n\t"
      "movl %edx, 4(%ecx)\n\t"
      // Empties the x87 stack, whatever the callee left on it: the first value into the result
      // when one was asked for, the rest popped. A register is empty when fxam answers C3 and C0.
      "1:\n\t"
      "fxam\n\t"
      "fnstsw %ax\n\t"
      "andw $0x4500, %ax\n\t"
      "cmpw $0x4100, %ax\n\t"
      "je 3f\n\t"
      "cmpl $0, 24(%ebp)\n\t"
      "je 2f\n\t"
      "fstpl 8(%ecx)\n\t"
      "movl $0, 24(%ebp)\n\t"
      "jmp 1b\n"
      "2:\n\t"
      "fstp %st(0)\n\t"
      "jmp 1b\n"
      "3:\n\t"
      "leal -12(%ebp), %esp\n\t"
      "popl %ebx\n\t"
      "popl %edi\n\t"
      "popl %esi\n\t"
      "popl %ebp\n\t"
      "ret");
}

// The record lies 16 bytes above the aligned stack pointer, above the three outgoing arguments.
extern "C" [[gnu::naked]] void thunkEntry(std::uint32_t, std::uint32_t) {
  asm("pushl %ebp\n\t"
      "movl %esp, %ebp\n\t"
      "subl $192, %esp\n\t"
      "andl $-16, %esp\n\t"
      "leal 16(%esp), %eax\n\t"
      "movl %eax, 8(%esp)\n\t"
      "movl 12(%ebp), %eax\n\t"
      "movl %eax, 4(%esp)\n\t"
      "movl 8(%ebp), %eax\n\t"
      "movl %eax, 0(%esp)\n\t"
      "call " C_SYMBOL(jxEnterCallback) "\n\t"
      "leal 16(%esp), %ecx\n\t"
      "cmpl $3, %eax\n\t"
      "jne 1f\n\t"
      "fldl 24(%ecx)\n\t"
      "jmp 2f\n"
      "1:\n\t"
      "movl 24(%ecx), %eax\n\t"
      "movl 28(%ecx), %edx\n"
      "2:\n\t"
      "leave\n\t"
      "ret");
}

}  // namespace jexlet::ffi
