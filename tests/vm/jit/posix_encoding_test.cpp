// The encoder against an independent disassembler: each case is assembled alone at a fixed address,
// and objdump's reading of its bytes must be the expected assembly text and nothing else.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/vm/jit/assembler.h"

namespace jexlet {
namespace {

using test::Ins;
using namespace reg;
using O = Opcode;

constexpr Address origin = 0x10000;
const char* const names[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

struct Case {
  std::vector<Ins> code;
  std::uint32_t size;
  std::string text;  // instructions separated by "; "
};

// objdump's Intel-syntax text of the bytes, one instruction after another.
std::string disassemble(const std::vector<std::uint8_t>& code) {
  char path[] = "/tmp/jit_encoding_XXXXXX";
  const int descriptor = mkstemp(path);
  if (descriptor < 0) return "mkstemp failed";
  if (!code.empty() && write(descriptor, code.data(), code.size()) != static_cast<ssize_t>(code.size())) {
    return "write failed";
  }
  close(descriptor);
  const std::string command =
      "objdump -D -b binary -m i386 -M intel --adjust-vma=" + std::to_string(origin) + " " + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char line[512];
  while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
    // An instruction's line is "address:<tab>bytes<tab>text"; long ones continue with bytes only.
    const std::string s{line};
    const std::size_t firstTab = s.find('\t'), secondTab = s.find('\t', firstTab + 1);
    if (firstTab == std::string::npos || firstTab == 0 || s[firstTab - 1] != ':' ||
        secondTab == std::string::npos) {
      continue;
    }
    std::string mnemonic;
    for (const char ch : s.substr(secondTab + 1)) {
      if (ch == '\n') break;
      if (ch == ' ' && (mnemonic.empty() || mnemonic.back() == ' ')) continue;
      mnemonic += ch;
    }
    while (!mnemonic.empty() && mnemonic.back() == ' ') mnemonic.pop_back();
    if (!text.empty()) text += "; ";
    text += mnemonic;
  }
  if (pipe != nullptr) pclose(pipe);
  unlink(path);
  return text;
}

void expectCase(const Case& c) {
  test::Assembler assembler;
  for (const Ins& ins : c.code) assembler.add(ins);
  const std::vector<std::uint8_t> code = assembler.assembleAt(origin);
  EXPECT_EQ(code.size(), c.size) << c.text;
  EXPECT_EQ(disassemble(code), c.text);
  // The maxima used for sizing are upper bounds.
  for (std::int32_t i = 0; i < opcodeIndex; ++i) {
    EXPECT_LE(abstractOpcodes[i].machineCodeSize, abstractOpcodes[i].maxSize) << c.text;
  }
}

std::string displacement(std::int32_t offset, bool mod00) {
  if (offset == 0 && mod00) return "";
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%c0x%x", offset < 0 ? '-' : '+', offset < 0 ? -offset : offset);
  return buffer;
}

std::uint32_t sizeOfBaseOffset(std::int32_t offset, std::int32_t base, bool mod00) {
  const std::uint32_t sib = base == ESP ? 1 : 0;
  if (offset == 0 && mod00 && base != EBP) return 2 + sib;
  return (offset >= -128 && offset <= 127 ? 3 : 6) + sib;
}

TEST(Encoding, SingleInstructions) {
  const Case cases[] = {
      {{{O::Nop}}, 1, "nop"},
      {{{O::Call, origin + 0x100}}, 5, "call 0x10100"},
      {{{O::RetN, 0}}, 1, "ret"},
      {{{O::RetN, 8}}, 3, "ret 0x8"},
      {{{O::JumpR, ECX}}, 2, "jmp ecx"},
      {{{O::JumpLong, origin + 4}}, 5, "jmp 0x10004"},
      {{{O::JumpLongZero, origin + 4}}, 6, "je 0x10004"},
      {{{O::JumpLongNonZero, origin - 4}}, 6, "jne 0xfffc"},
      {{{O::MoveRR, EAX, ECX}}, 2, "mov ecx,eax"},
      {{{O::MoveRR, ReceiverReg, Arg0Reg}}, 2, "mov esi,edx"},
      {{{O::MoveAwR, 0x12345678, EAX}}, 5, "mov eax,ds:0x12345678"},
      {{{O::MoveAwR, 0x12345678, ESI}}, 6, "mov esi,DWORD PTR ds:0x12345678"},
      {{{O::MoveRAw, EAX, 0x1000}}, 5, "mov ds:0x1000,eax"},
      {{{O::MoveRAw, EBX, 0x1000}}, 6, "mov DWORD PTR ds:0x1000,ebx"},
      {{{O::MoveXwrRR, ECX, EAX, EDX}}, 3, "mov edx,DWORD PTR [eax+ecx*4]"},
      {{{O::MoveXwrRR, ECX, EBP, EDX}}, 4, "mov edx,DWORD PTR [ebp+ecx*4+0x0]"},
      {{{O::MoveRXwrR, EDX, ECX, ESP}}, 3, "mov DWORD PTR [esp+ecx*4],edx"},
      {{{O::MoveRXwrR, EDX, ECX, EBP}}, 4, "mov DWORD PTR [ebp+ecx*4+0x0],edx"},
      {{{O::MoveM16rR, 2, ESI, EAX}}, 4, "movzx eax,WORD PTR [esi+0x2]"},
      {{{O::MoveM16rR, 0, ESP, EAX}}, 5, "movzx eax,WORD PTR [esp+0x0]"},
      {{{O::MoveMbrR, 4, EAX, EDX}}, 3, "mov dl,BYTE PTR [eax+0x4]"},
      {{{O::MoveRMbr, ECX, 8, ESP}}, 4, "mov BYTE PTR [esp+0x8],cl"},
      {{{O::MoveRMbr, EBX, 1000, ESP}}, 7, "mov BYTE PTR [esp+0x3e8],bl"},
      {{{O::MoveXbrRR, ECX, EAX, EDX}}, 4, "movzx edx,BYTE PTR [eax+ecx*1]"},
      {{{O::MoveXbrRR, ECX, EBP, EDX}}, 5, "movzx edx,BYTE PTR [ebp+ecx*1+0x0]"},
      {{{O::MoveRXbrR, EDX, ECX, EAX}}, 3, "mov BYTE PTR [eax+ecx*1],dl"},
      {{{O::MoveCqR, 0, EBX}}, 2, "xor ebx,ebx"},
      {{{O::MoveCqR, -1, ESI}}, 5, "mov esi,0xffffffff"},
      {{{O::MoveCwR, 0, ClassReg}}, 5, "mov ecx,0x0"},
      {{{O::MoveM64rRd, 8, EDX, dpfpReg(1)}}, 5, "movsd xmm1,QWORD PTR [edx+0x8]"},
      {{{O::MoveRdM64r, dpfpReg(7), -8, ESP}}, 6, "movsd QWORD PTR [esp-0x8],xmm7"},
      {{{O::PopR, EDI}, {O::PushR, FramePtrReg}}, 2, "pop edi; push ebp"},
      {{{O::PushCw, 0x12345678}}, 5, "push 0x12345678"},
      {{{O::LoadEffectiveAddressMwrR, 12, EBP, EAX}}, 3, "lea eax,[ebp+0xc]"},
      {{{O::LoadEffectiveAddressMwrR, 0, EAX, ECX}}, 3, "lea ecx,[eax+0x0]"},
      {{{O::NegateR, EDX}}, 2, "neg edx"},
      {{{O::ArithmeticShiftRightCqR, 1, EAX}}, 2, "sar eax,1"},
      {{{O::ArithmeticShiftRightCqR, 40, EDX}}, 3, "sar edx,0x1f"},
      {{{O::LogicalShiftRightCqR, 3, ECX}}, 3, "shr ecx,0x3"},
      {{{O::LogicalShiftLeftCqR, 1, EBX}}, 2, "shl ebx,1"},
      {{{O::ArithmeticShiftRightRR, ECX, EAX}}, 2, "sar eax,cl"},
      {{{O::ArithmeticShiftRightRR, EAX, EDX}}, 4, "xchg ecx,eax; sar edx,cl; xchg ecx,eax"},
      {{{O::LogicalShiftLeftRR, EDX, ECX}}, 6, "xchg edx,ecx; shl edx,cl; xchg edx,ecx"},
      {{{O::LogicalShiftLeftRR, EDX, EDX}}, 6, "xchg edx,ecx; shl ecx,cl; xchg edx,ecx"},
      {{{O::CmpRR, EAX, ECX}}, 2, "cmp ecx,eax"},
      {{{O::SubRR, ESI, EDI}}, 2, "sub edi,esi"},
      {{{O::AndRR, ECX, EAX}}, 2, "and eax,ecx"},
      {{{O::OrRR, ECX, EAX}}, 2, "or eax,ecx"},
      {{{O::XorRR, EDX, EDX}}, 2, "xor edx,edx"},
      {{{O::CmpCqR, 5, EAX}}, 3, "cmp eax,0x5"},
      {{{O::CmpCqR, 1000, EAX}}, 5, "cmp eax,0x3e8"},
      {{{O::CmpCqR, 1000, ECX}}, 6, "cmp ecx,0x3e8"},
      {{{O::AddCqR, -128, EBX}}, 3, "add ebx,0xffffff80"},
      {{{O::AddCqR, 128, EBX}}, 6, "add ebx,0x80"},
      {{{O::SubCqR, 127, EAX}}, 3, "sub eax,0x7f"},
      {{{O::SubCqR, -129, EAX}}, 5, "sub eax,0xffffff7f"},
      {{{O::AndCqR, 3, ESI}}, 3, "and esi,0x3"},
      {{{O::OrCqR, 1 << 20, EDI}}, 6, "or edi,0x100000"},
      {{{O::CmpCwR, 0, EAX}}, 5, "cmp eax,0x0"},
      {{{O::AddCwR, 1, EDX}}, 6, "add edx,0x1"},
      {{{O::SubCwR, 1, EAX}}, 5, "sub eax,0x1"},
      {{{O::AndCwR, 0xFF, ECX}}, 6, "and ecx,0xff"},
      {{{O::AndCwR, 0xFF, EAX}}, 5, "and eax,0xff"},
      {{{O::OrCwR, 2, EBX}}, 6, "or ebx,0x2"},
      {{{O::XorCwR, -1, EAX}}, 5, "xor eax,0xffffffff"},
      {{{O::XorCwR, 1, EBP}}, 6, "xor ebp,0x1"},
      {{{O::CmpRdRd, dpfpReg(0), dpfpReg(1)}}, 4, "ucomisd xmm1,xmm0"},
      {{{O::AddRdRd, dpfpReg(2), dpfpReg(3)}}, 4, "addsd xmm3,xmm2"},
      {{{O::SubRdRd, dpfpReg(2), dpfpReg(3)}}, 4, "subsd xmm3,xmm2"},
      {{{O::MulRdRd, dpfpReg(2), dpfpReg(3)}}, 4, "mulsd xmm3,xmm2"},
      {{{O::DivRdRd, dpfpReg(2), dpfpReg(3)}}, 4, "divsd xmm3,xmm2"},
      {{{O::SqrtRd, dpfpReg(4)}}, 4, "sqrtsd xmm4,xmm4"},
      {{{O::ConvertRRd, EAX, dpfpReg(5)}}, 4, "cvtsi2sd xmm5,eax"},
      {{{O::CDQ}, {O::IDIVR, ECX}}, 3, "cdq; idiv ecx"},
      {{{O::IMULRR, ECX, EAX}}, 3, "imul eax,ecx"},
      {{{O::CPUID}, {O::LFENCE}, {O::MFENCE}, {O::SFENCE}}, 11, "cpuid; lfence; mfence; sfence"},
      {{{O::LOCK}, {O::CmpXchgMwrR, 4, EAX, ECX}}, 5, "lock cmpxchg DWORD PTR [eax+0x4],ecx"},
      {{{O::CmpXchgMwrR, 1000, ESP, ECX}}, 8, "cmpxchg DWORD PTR [esp+0x3e8],ecx"},
      {{{O::CmpXchgAwR, 0x1000, ECX}}, 7, "cmpxchg DWORD PTR ds:0x1000,ecx"},
      {{{O::XchgAwR, 0x1000, EDX}}, 6, "xchg DWORD PTR ds:0x1000,edx"},
      {{{O::XchgMwrR, 4, ESP, EAX}}, 4, "xchg DWORD PTR [esp+0x4],eax"},
      {{{O::XchgRR, EAX, EBX}}, 1, "xchg ebx,eax"},
      {{{O::XchgRR, ESI, EAX}}, 1, "xchg esi,eax"},
      {{{O::XchgRR, ECX, EDX}}, 2, "xchg ecx,edx"},
  };
  for (const Case& c : cases) expectCase(c);
}

// Short forms at the edge of a byte's range, for every two-form jump; absolute targets give exact
// distances.
TEST(Encoding, JumpsAtTheShortFormLimits) {
  const std::pair<O, const char*> jumps[] = {
      {O::Jump, "jmp"},
      {O::JumpZero, "je"},
      {O::JumpNonZero, "jne"},
      {O::JumpNegative, "js"},
      {O::JumpNonNegative, "jns"},
      {O::JumpOverflow, "jo"},
      {O::JumpNoOverflow, "jno"},
      {O::JumpCarry, "jb"},
      {O::JumpNoCarry, "jae"},
      {O::JumpLess, "jl"},
      {O::JumpGreaterOrEqual, "jge"},
      {O::JumpGreater, "jg"},
      {O::JumpLessOrEqual, "jle"},
      {O::JumpBelow, "jb"},
      {O::JumpAboveOrEqual, "jae"},
      {O::JumpAbove, "ja"},
      {O::JumpBelowOrEqual, "jbe"},
      {O::JumpFPEqual, "je"},
      {O::JumpFPNotEqual, "jne"},
      {O::JumpFPLess, "jb"},
      {O::JumpFPLessOrEqual, "jbe"},
      {O::JumpFPGreater, "ja"},
      {O::JumpFPGreaterOrEqual, "jae"},
      {O::JumpFPOrdered, "jnp"},
      {O::JumpFPUnordered, "jp"},
  };
  for (const auto& [opcode, mnemonic] : jumps) {
    const std::uint32_t longSize = opcode == O::Jump ? 5 : 6;
    for (const std::int32_t distance : {-129, -128, 127, 128}) {
      const Address target = origin + 2 + static_cast<Address>(distance);
      char text[48];
      std::snprintf(text, sizeof text, "%s 0x%x", mnemonic, target);
      const bool fits = distance >= -128 && distance <= 127;
      expectCase({{{opcode, static_cast<std::int32_t>(target)}}, fits ? 2 : longSize, text});
    }
  }
}

// [base + offset] over every base and register, at offset 0 and the edges of a byte's range.
TEST(Encoding, BaseOffsetFormsOverAllRegisters) {
  for (std::int32_t base = 0; base < 8; ++base) {
    for (std::int32_t r = 0; r < 8; ++r) {
      for (const std::int32_t offset : {0, -128, 127, -129, 128}) {
        const std::string address = "[" + std::string{names[base]} + displacement(offset, base != EBP) + "]";
        const std::uint32_t size = sizeOfBaseOffset(offset, base, true);
        expectCase({{{O::MoveMwrR, offset, base, r}},
                    size,
                    std::string{"mov "} + names[r] + ",DWORD PTR " + address});
        expectCase({{{O::MoveRMwr, r, offset, base}},
                    size,
                    std::string{"mov DWORD PTR "} + address + "," + names[r]});
      }
    }
  }
}

TEST(Encoding, RegisterFormsOverAllRegisters) {
  for (std::int32_t a = 0; a < 8; ++a) {
    for (std::int32_t b = 0; b < 8; ++b) {
      expectCase({{{O::AddRR, a, b}}, 2, std::string{"add "} + names[b] + "," + names[a]});
      expectCase({{{O::MoveRR, a, b}}, 2, std::string{"mov "} + names[b] + "," + names[a]});
    }
    expectCase({{{O::PushR, a}, {O::PopR, a}}, 2, std::string{"push "} + names[a] + "; pop " + names[a]});
    expectCase({{{O::OrCqR, 16, a}}, 3, std::string{"or "} + names[a] + ",0x10"});
    expectCase({{{O::MoveCwR, 7, a}}, 5, std::string{"mov "} + names[a] + ",0x7"});
  }
}

TEST(Encoding, PrefetchOnlyWithSSE) {
  processorFeatureFlags = 0x2000000;
  expectCase({{{O::PrefetchAw, 0x1234}}, 7, "prefetcht0 BYTE PTR ds:0x1234"});
  processorFeatureFlags = 0;
  expectCase({{{O::PrefetchAw, 0x1234}, {O::Nop}}, 1, "nop"});
}

}  // namespace
}  // namespace jexlet
