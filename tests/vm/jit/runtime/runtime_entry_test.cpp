// The way between the bytecode loop and machine code, on hand-made images whose methods get
// hand-assembled machine code after loading: the interpreter enters machine code, machine code
// sends through the run time to interpreted and compiled methods, send sites get linked, and every
// return lands where it belongs. Main>>quit: is answered by a stand-in that prints and exits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "tests/support/posix_host.h"
#include "tests/vm/interpreter/hand_image.h"
#include "vm/interpreter/image_reader.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/method_cache.h"
#include "vm/jit/abstract_instruction.h"
#include "vm/jit/code_zone.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/runtime_routines.h"
#include "vm/jit/send_sites.h"
#include "vm/memory/class_table.h"
#include "vm/memory/segments.h"
#include "vm/memory/spaces.h"

namespace jexlet {
namespace {

using namespace reg;
using O = Opcode;

constexpr std::uint8_t pushSelf = 112, pushTemp0 = 16, pushOne = 118, pushTwo = 119, pushLiteral0 = 32,
                       returnTop = 124, add = 176, subtract = 177, lessThan = 178;
constexpr std::uint8_t sendLiteral1Arg(std::uint8_t literal) {
  return static_cast<std::uint8_t>(224 + literal);
}

Oop selectorNamed(const std::string& name) { return Oop{findSymbol(name)}; }

Oop methodNamed(const std::string& name) {
  messageSelector = selectorNamed(name);
  lookupMethodInClass(classAtIndex(HandImage::mainClassIndex));
  return newMethod;
}

// What the stand-in for quit: reports besides the answer.
std::function<void()> report;

void printAnswerAndQuit() {
  if (report) report();
  std::fprintf(stderr, "answer %d\n", integerValueOf(stackTop()));
  std::fflush(stderr);
  std::_Exit(0);
}

// The return addresses of the send sites of the method being assembled, for its map.
std::vector<AbstractInstruction*> sendCalls;
std::array<AbstractInstruction, 200> instructions;

void genSend(const char* selector, std::uint32_t numArgs) {
  gen(O::MoveCwR, static_cast<std::int32_t>(findSymbol(selector)), ClassReg);
  sendCalls.push_back(genCall(sendTrampolines[std::min<std::uint32_t>(numArgs, 3)]));
}

// The map: one send-call point per site, counted from the no-check entry.
void writeMap(Address entry, std::uint32_t size) {
  auto* byte = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(entry + size - 1));
  Address previous = entry + kmNoCheckEntryOffset;
  for (const AbstractInstruction* call : sendCalls) {
    const Address point = call->address + call->machineCodeSize;
    std::uint32_t distance = point - previous;
    for (; distance >= 32; distance -= std::min(distance / 32 * 32, 992u)) {
      *byte-- = static_cast<std::uint8_t>(32 + std::min(distance / 32 * 32, 992u) / 32);
    }
    *byte-- = static_cast<std::uint8_t>(annotation::sendCall << 5 | distance);
    previous = point;
  }
  *byte = 0;
}

// Gives the Main method of that selector machine code: the abort sequence, NOPs through the entry
// (these methods are only called with receivers of their class), then for a framed method the
// frame and the stack check, then body. Answers the entry.
KezMethod* installMachineCode(const char* selector, bool framed, const std::function<void()>& body) {
  const Oop aMethod = methodNamed(selector);
  const Oop header = rawHeaderOf(aMethod);
  const std::uint32_t numArgs = argumentCountOfMethodHeader(header);
  const Address entry = mzFreeStart;
  sendCalls.clear();
  resetInstructions(instructions);
  gen(O::MoveCqR, 0, ReceiverReg);
  genCall(methodAbortTrampolines[std::min<std::uint32_t>(numArgs, 3)]);
  for (std::uint32_t i = missOffset; i < kmNoCheckEntryOffset; ++i) gen(O::Nop);
  AbstractInstruction* stackCheck = nullptr;
  if (framed) {
    if (numArgs >= 1 && numArgs <= 2) {
      gen(O::PopR, ScratchReg);
      gen(O::PushR, ReceiverReg);
      gen(O::PushR, Arg0Reg);
      if (numArgs == 2) gen(O::PushR, Arg1Reg);
      gen(O::PushR, ScratchReg);
    }
    gen(O::PushR, FramePtrReg);
    gen(O::MoveRR, StackPtrReg, FramePtrReg);
    gen(O::PushCw, static_cast<std::int32_t>(entry));
    gen(O::MoveCwR, static_cast<std::int32_t>(bits(nilObject())), SendInfoReg);
    gen(O::PushR, SendInfoReg);
    gen(O::PushR, ReceiverReg);
    gen(O::MoveAwR, static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(&stackLimit)), ScratchReg);
    gen(O::CmpRR, ScratchReg, StackPtrReg);
    genJumpToAddress(O::JumpBelow, entry + 32);
    stackCheck = gLabel();
  }
  body();
  computeMaximumSizes();
  const std::uint32_t codeSize = generateInstructionsAt(entry + 32);
  const std::uint32_t size = (32 + codeSize + 2 * static_cast<std::uint32_t>(sendCalls.size()) + 8 + 7) & ~7u;
  EXPECT_EQ(allocate(size), entry);
  outputInstructionsAt(entry + 32);
  KezMethod* km = kezMethodAt(entry);
  km->objectHeader[0] = nullHeaderForMachineCodeMethod[0];
  km->objectHeader[1] = nullHeaderForMachineCodeMethod[1];
  km->numArgs = static_cast<std::uint8_t>(numArgs);
  km->kindAndFlags = static_cast<std::uint8_t>(KezMethodKind::Method);
  km->checkWord = 0;
  if (stackCheck != nullptr) setStackCheckOffset(*km, stackCheck->address - entry);
  km->entrySize = static_cast<std::uint16_t>(size);
  km->blockEntryOffset = 0;
  km->methodObject = aMethod;
  km->methodHeader = header;
  km->selector = nilObject();
  writeMap(entry, size);
  rawHeaderOfput(aMethod, Oop{entry});
  return km;
}

void genFrameReturn(std::uint32_t numArgs) {
  gen(O::MoveRR, FramePtrReg, StackPtrReg);
  gen(O::PopR, FramePtrReg);
  gen(O::RetN, static_cast<std::int32_t>(4 * numArgs + 4));
}

// twice: n  ^n + n, without a frame: the argument and the answer never leave registers.
void installTwice(const char* selector) {
  installMachineCode(selector, false, [] {
    gen(O::MoveRR, Arg0Reg, ReceiverReg);
    gen(O::AddRR, Arg0Reg, ReceiverReg);
    gen(O::SubCqR, 1, ReceiverReg);
    gen(O::RetN, 0);
  });
}

// outer: n  ^(self <callee>: n) + 1, with a frame.
KezMethod* installOuter(const char* selector, const char* callee) {
  return installMachineCode(selector, true, [callee] {
    gen(O::MoveMwrR, 8, FramePtrReg, Arg0Reg);
    gen(O::MoveMwrR, -12, FramePtrReg, ReceiverReg);
    genSend(callee, 1);
    gen(O::AddCqR, 2, ReceiverReg);
    genFrameReturn(1);
  });
}

std::string imagePathForTest() {
  const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
  return (std::filesystem::temp_directory_path() / ("runtime_" + name + ".image")).string();
}

// Loads the image, lets install give methods machine code, and runs it.
void run(const HandImage& image, const std::function<void()>& install) {
  const std::string path = imagePathForTest();
  {
    const auto bytes = image.file();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  imageNamePutLength(path.data(), static_cast<std::uint32_t>(path.size()));
  const jxImageFile file = jxImageFileOpen(path.c_str(), "rb");
  readImageFromFileHeapSizeStartingAt(file, std::filesystem::file_size(path) + (8u << 20), 0);
  jxImageFileClose(file);
  heapGrowthToSizeGCRatio = 1e9f;
  // Only the hand-made machine code runs: the images have no methods for the arithmetic that
  // compiled code sends where the interpreter answers inline.
  maxLiteralCountForCompile = 0;
  install();
  answerFromCache("quit:", HandImage::mainClassIndex, printAnswerAndQuit);
  interpret();
}

// run: ^self quit: (self <selector>: <argument>)
HandImage::Method runCalling(const char* selector, std::int32_t argument) {
  return {.selector = "run",
          .selectorLiterals = {"quit:", selector},
          .integerLiterals = {argument},
          .bytecodes = {pushSelf, pushSelf, static_cast<std::uint8_t>(pushLiteral0 + 2), sendLiteral1Arg(1),
                        sendLiteral1Arg(0), returnTop}};
}

HandImage::Method placeholder(const char* selector, std::vector<std::string> selectors = {}) {
  return {.selector = selector,
          .numArgs = 1,
          .numTemps = 1,
          .selectorLiterals = std::move(selectors),
          .bytecodes = {pushTemp0, returnTop}};
}

// fib: n  ^n < 2 ifTrue: [n] ifFalse: [(self fib: n - 1) + (self fib: n - 2)]
const HandImage::Method fib{.selector = "fib:",
                            .numArgs = 1,
                            .numTemps = 1,
                            .selectorLiterals = {"fib:"},
                            .bytecodes = {pushTemp0, pushTwo, lessThan, 153, pushTemp0, returnTop, pushSelf,
                                          pushTemp0, pushOne, subtract, sendLiteral1Arg(0), pushSelf,
                                          pushTemp0, pushTwo, subtract, sendLiteral1Arg(0), add, returnTop}};

TEST(RuntimeEntry, AnInterpretedSendRunsMachineCodeAndTheLoopResumesAfterIt) {
  const HandImage image({runCalling("twice:", 21), placeholder("twice:")});
  EXPECT_EXIT(run(image, [] { installTwice("twice:"); }), testing::ExitedWithCode(0), "^answer 42\n$");
}

TEST(RuntimeEntry, MachineCodeSendsToInterpretedMethodsAndGetsTheirAnswers) {
  const HandImage image({runCalling("outer:", 20), placeholder("outer:", {"fib:"}), fib});
  EXPECT_EXIT(run(image, [] { installOuter("outer:", "fib:"); }), testing::ExitedWithCode(0),
              "^answer 6766\n$");
}

// run: ^self quit: (self outer: (self outer: 5)). The first run of outer: finds inner: compiled and
// links its site to inner:'s checked entry with Main's class tag; the second goes there directly.
TEST(RuntimeEntry, AnUnlinkedSiteLinksToACompiledTargetAndKeepsWorking) {
  const HandImage::Method twoCalls{
      .selector = "run",
      .selectorLiterals = {"quit:", "outer:"},
      .integerLiterals = {5},
      .bytecodes = {pushSelf, pushSelf, pushSelf, static_cast<std::uint8_t>(pushLiteral0 + 2),
                    sendLiteral1Arg(1), sendLiteral1Arg(1), sendLiteral1Arg(0), returnTop}};
  const HandImage image({twoCalls, placeholder("outer:", {"inner:"}), placeholder("inner:")});
  EXPECT_EXIT(run(image,
                  [] {
                    installTwice("inner:");
                    KezMethod* outer = installOuter("outer:", "inner:");
                    report = [outer] {
                      Address returnAddress = 0;
                      forEachMapPoint(outer, kmNoCheckEntryOffset,
                                      [&returnAddress](std::uint32_t type, Address point) {
                                        if (type == annotation::sendCall) returnAddress = point;
                                        return false;
                                      });
                      const KezMethod* inner = kezMethodOf(methodNamed("inner:"));
                      std::fprintf(stderr, "tag %u linked %d selector set %d\n",
                                   bits(inlineCacheTagAt(returnAddress)),
                                   sendTargetAt(returnAddress) == addressOfKezMethod(inner) + kmEntryOffset,
                                   inner->selector == selectorNamed("inner:"));
                    };
                  }),
              testing::ExitedWithCode(0), "^tag 60 linked 1 selector set 1\nanswer 23\n$");
}

}  // namespace
}  // namespace jexlet
