// Images written by hand run in the real loader and bytecode loop. Main>>quit: is answered by a
// stand-in that prints its argument and ends the process, so each program's answer is its output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/support/posix_host.h"
#include "tests/vm/interpreter/hand_image.h"
#include "vm/debug/heap_checkers.h"
#include "vm/host.h"
#include "vm/interpreter/context_access.h"
#include "vm/interpreter/diagnostics.h"
#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/image_reader.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/method_cache.h"
#include "vm/interpreter/processes.h"
#include "vm/interpreter/snapshot.h"
#include "vm/interpreter/stack_pages.h"
#include "vm/memory/segments.h"
#include "vm/memory/spaces.h"

namespace jexlet {
namespace {

void printAnswerAndQuit() {
  const Oop answer = stackTop();
  if (hasClassIndex(answer, ClassIndex::Message)) {
    const Oop selector = fetchPointerofObject(MessageSlot::selector, answer);
    const Oop arguments = fetchPointerofObject(MessageSlot::arguments, answer);
    std::fprintf(stderr, "message %.*s with %d last %d\n", static_cast<int>(numBytesOf(selector)),
                 firstFixedField<const char>(selector), static_cast<int>(numSlotsOf(arguments)),
                 integerValueOf(fetchPointerofObject(numSlotsOf(arguments) - 1, arguments)));
  } else {
    std::fprintf(stderr, "answer %d\n", integerValueOf(answer));
  }
  std::fflush(stderr);
  std::_Exit(0);
}

// Named after the test, so that a death test's child, which may be a new process running the test
// again, finds the parent's file.
std::string imagePathForTest() {
  const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
  return (std::filesystem::temp_directory_path() / ("hand_image_" + name + ".image")).string();
}

// Stands in for the image's unwinding: tells which activation the return would pass.
void reportUnwind() {
  const Oop unwindContext = stackValue(0);
  std::fprintf(stderr, "unwind through %d with %d\n",
               integerValueOf(fetchPointerofObject(ContextSlot::firstTemporary, unwindContext)),
               integerValueOf(stackValue(1)));
  std::fflush(stderr);
  std::_Exit(0);
}

void reportCannotReturn() {
  std::fprintf(stderr, "cannot return %d\n", integerValueOf(stackValue(0)));
  std::fflush(stderr);
  std::_Exit(0);
}

// As the unwinding primitive does.
void terminateReceiverTo() {
  terminateContextTo(stackValue(1), stackValue(0));
  pop(1);
}

// Signals the Semaphore in the receiver's first slot, as the signal primitive does.
void signalReceiversSemaphore() { synchronousSignal(fetchPointerofObject(0, stackTop())); }

// The snapshot's full collection empties the method cache, stand-ins included. A failed snapshot
// reports its code and whether the frames and the interpreter's objects are whole, then answers
// false as the fallback code would.
// Before saving it shows the settings the image brought, and doubles one as VM parameter 23 may.
void takeSnapshot() {
  std::fprintf(stderr, "settings %d %d %d %d\n", processHasThreadId, noThreadingOfGUIThread, extraVMMemory,
               maxExtSemTabSizeSet);
  extraVMMemory *= 2;
  snapshot(false);
  answerFromCache("quit:", HandImage::mainClassIndex, printAnswerAndQuit);
  if (failed()) {
    std::fprintf(stderr, "snapshot failed with code %d, frames %s\n", static_cast<int>(primFailCode),
                 checkOkayInterpreterObjects(true) ? "whole" : "damaged");
    std::fflush(stdout);
    primFailCode = PrimitiveFailureCode::None;
    *stackPointer = falseObject();
  }
}

#ifndef _WIN32
// Prints every process's stack where the death test sees it, and ends.
void printStacksAndQuit() {
  std::fflush(stdout);
  ::dup2(2, 1);
  printAllStacks();
  std::fflush(stdout);
  std::_Exit(0);
}
#endif

// Loads the file at path and runs it, with quit: and snapshot answered by the stand-ins.
void runFile(const std::string& path, const HandImage& image, bool elsewhere = false) {
  // Holding a block first makes the heap start at another address, so that everything moves.
  if (elsewhere && jxAllocateMemory(64u << 20, 64u << 20) == 0) std::_Exit(3);
  imageNamePutLength(path.data(), static_cast<std::uint32_t>(path.size()));
  const jxImageFile file = jxImageFileOpen(path.c_str(), "rb");
  readImageFromFileHeapSizeStartingAt(file, std::filesystem::file_size(path) + (8u << 20), 0);
  jxImageFileClose(file);
  if (elsewhere && oldSpaceStart == loadedHeader.oldBaseAddress) std::_Exit(4);
  answerFromCache("quit:", HandImage::mainClassIndex, printAnswerAndQuit);
  // A full collection would empty the cache and the stand-ins with it; only the snapshot has one.
  heapGrowthToSizeGCRatio = 1e9f;
  // These images have no methods for the arithmetic that machine code sends where the interpreter
  // answers inline, so everything stays interpreted (every method has its class literal).
  maxLiteralCountForCompile = 0;
  if (image.hasSelector("snapshot")) answerFromCache("snapshot", HandImage::mainClassIndex, takeSnapshot);
  answerFromCache("cannotReturn:", bits(ClassIndex::MethodContext), reportCannotReturn);
  if (image.hasSelector("terminateTo:")) {
    answerFromCache("terminateTo:", bits(ClassIndex::MethodContext), terminateReceiverTo);
  }
#ifndef _WIN32
  if (image.hasSelector("printStacks"))
    answerFromCache("printStacks", HandImage::mainClassIndex, printStacksAndQuit);
#endif
  if (image.hasSelector("signalIt"))
    answerFromCache("signalIt", HandImage::mainClassIndex, signalReceiversSemaphore);
  if (image.hasSelector("aboutToReturn:through:")) {
    answerFromCache("aboutToReturn:through:", bits(ClassIndex::MethodContext), reportUnwind);
  }
  interpret();
}

struct RunOptions {
  std::uint32_t stackPages = 0;
  std::uint32_t edenBytes = 0;
};

void run(const HandImage& image, RunOptions options = {}, const std::string& path = imagePathForTest()) {
  {
    const auto bytes = image.file();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  desiredNumStackPages = options.stackPages;
  desiredEdenBytes = options.edenBytes;
  runFile(path, image);
}

// Bytecodes, by name.
constexpr std::uint8_t pushSelf = 112, pushTemp0 = 16, pushOne = 118, pushTwo = 119, pushZero = 117,
                       pushLiteral0 = 32, returnTop = 124, add = 176, subtract = 177, lessThan = 178,
                       equal = 182, popTemp1 = 105, pushTemp1 = 17;
constexpr std::uint8_t sendLiteral1Arg(std::uint8_t literal) {
  return static_cast<std::uint8_t>(224 + literal);
}

// run: ^self quit: (self <selector>: <argument>)
HandImage::Method runCalling(const char* selector, std::int32_t argument) {
  return {.selector = "run",
          .selectorLiterals = {"quit:", selector},
          .integerLiterals = {argument},
          .bytecodes = {pushSelf, pushSelf, static_cast<std::uint8_t>(pushLiteral0 + 2), sendLiteral1Arg(1),
                        sendLiteral1Arg(0), returnTop}};
}

// fib: n  ^n < 2 ifTrue: [n] ifFalse: [(self fib: n - 1) + (self fib: n - 2)]
const HandImage::Method fib{.selector = "fib:",
                            .numArgs = 1,
                            .numTemps = 1,
                            .selectorLiterals = {"fib:"},
                            .bytecodes = {pushTemp0, pushTwo, lessThan, 153, pushTemp0, returnTop, pushSelf,
                                          pushTemp0, pushOne, subtract, sendLiteral1Arg(0), pushSelf,
                                          pushTemp0, pushTwo, subtract, sendLiteral1Arg(0), add, returnTop}};

// depth: n  ^n = 0 ifTrue: [0] ifFalse: [(self depth: n - 1) + 1]
const HandImage::Method depth{
    .selector = "depth:",
    .numArgs = 1,
    .numTemps = 1,
    .selectorLiterals = {"depth:"},
    .bytecodes = {pushTemp0, pushZero, equal, 153, pushZero, returnTop, pushSelf, pushTemp0, pushOne,
                  subtract, sendLiteral1Arg(0), pushOne, add, returnTop}};

// sumTo: n  | sum | sum := 0. [n > 0] whileTrue: [sum := sum + n. n := n - 1]. ^sum
const HandImage::Method sumTo{
    .selector = "sumTo:",
    .numArgs = 1,
    .numTemps = 2,
    .bytecodes = {pushZero, popTemp1,
                  /* loop: */ pushTemp0, pushZero, 179, 172, 10, pushTemp1, pushTemp0, add, popTemp1,
                  pushTemp0, pushOne, subtract, 104, 163, 241, /* exit: */ pushTemp1, returnTop}};

TEST(HandImage, RunsSendsAndArithmetic) {
  EXPECT_EXIT(run(HandImage({runCalling("fib:", 20), fib})), testing::ExitedWithCode(0), "answer 6765\n");
}

TEST(HandImage, RunsAnImageOfTheOtherByteOrder) {
  const HandImage image({runCalling("fib:", 20), fib});
  const std::string path = imagePathForTest();
  {
    const auto bytes = image.swappedFile();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  EXPECT_EXIT(runFile(path, image), testing::ExitedWithCode(0), "answer 6765\n");
  std::filesystem::remove(path);
}

TEST(HandImage, RunsLoopsWithBackwardJumps) {
  EXPECT_EXIT(run(HandImage({runCalling("sumTo:", 1000), sumTo})), testing::ExitedWithCode(0),
              "answer 500500\n");
}

TEST(HandImage, RecursesDeeperThanThePagesHold) {
  EXPECT_EXIT(run(HandImage({runCalling("depth:", 300000), depth})), testing::ExitedWithCode(0),
              "answer 300000\n");
}

TEST(HandImage, RecursesDeeplyStarvedOfPagesAndEden) {
  EXPECT_EXIT(run(HandImage({runCalling("depth:", 300000), depth}), {.stackPages = 4, .edenBytes = 1}),
              testing::ExitedWithCode(0), "answer 300000\n");
}

// run  ^self quit: self find
HandImage::Method runSending(const char* selector) {
  return {.selector = "run",
          .selectorLiterals = {"quit:", selector},
          .bytecodes = {pushSelf, pushSelf, 209, sendLiteral1Arg(0), returnTop}};
}

// find  ^[:x | ^x + 1] value: 41. 0
const HandImage::Method find{.selector = "find",
                             .integerLiterals = {41},
                             .bytecodes = {143, 0x01, 0, 4, pushTemp0, pushOne, add, returnTop, pushLiteral0,
                                           202, 135, pushZero, returnTop}};

TEST(HandImage, BlocksReturnFromTheirHomeMethod) {
  EXPECT_EXIT(run(HandImage({runSending("find"), find})), testing::ExitedWithCode(0), "answer 42\n");
}

// run  ^self quit: (self escape value: 5)      escape  ^[:x | ^x]
TEST(HandImage, ABlockWhoseHomeHasReturnedCannotReturn) {
  const HandImage::Method run5{
      .selector = "run",
      .selectorLiterals = {"quit:", "escape"},
      .integerLiterals = {5},
      .bytecodes = {pushSelf, pushSelf, 209, pushLiteral0 + 2, 202, sendLiteral1Arg(0), returnTop}};
  const HandImage::Method escape{.selector = "escape",
                                 .bytecodes = {143, 0x01, 0, 2, pushTemp0, returnTop, returnTop}};
  EXPECT_EXIT(run(HandImage({run5, escape})), testing::ExitedWithCode(0), "cannot return 5\n");
}

// run  self signalIt. ^self quit: 1        waiter  ^self quit: 99   (in a second process)
TEST(HandImage, ASignalPreemptsOnlyForAWaiterOfHigherPriority) {
  const HandImage::Method signaller{
      .selector = "run",
      .selectorLiterals = {"quit:", "signalIt"},
      .bytecodes = {pushSelf, 209, 135, pushSelf, pushOne, sendLiteral1Arg(0), returnTop}};
  const HandImage::Method waiter{.selector = "waiter",
                                 .selectorLiterals = {"quit:"},
                                 .integerLiterals = {99},
                                 .bytecodes = {pushSelf, pushLiteral0 + 1, sendLiteral1Arg(0), returnTop}};
  EXPECT_EXIT(run(HandImage({signaller, waiter}, 5)), testing::ExitedWithCode(0), "answer 99\n");
  EXPECT_EXIT(run(HandImage({signaller, waiter}, 4)), testing::ExitedWithCode(0), "answer 1\n");
  EXPECT_EXIT(run(HandImage({signaller, waiter}, 3)), testing::ExitedWithCode(0), "answer 1\n");
}

#ifndef _WIN32
// run  ^self printStacks      waiter  ^self   (in a process waiting on a Semaphore)
// The running process shows its frames, the waiting one its context, each named by its method.
TEST(HandImage, AllStacksShowTheRunningAndTheWaitingProcesses) {
  const HandImage::Method printing{
      .selector = "run", .selectorLiterals = {"printStacks"}, .bytecodes = {pushSelf, 208, returnTop}};
  const HandImage::Method waiter{.selector = "waiter", .bytecodes = {pushSelf, returnTop}};
  EXPECT_EXIT(run(HandImage({printing, waiter}, 3)), testing::ExitedWithCode(0),
              "^Hidden +0x[0-9a-f]+ priority 4\n *0x[0-9a-f]+ I Main>run 0x[0-9a-f]+: a\\(n\\) Main\n"
              "\nsuspended processes\nHidden +0x[0-9a-f]+ priority 3\n *0x[0-9a-f]+ s Main>waiter\n$");
}
#endif

// run  ^self quit: (self frob: 5 with: 6)      doesNotUnderstand: aMessage  ^aMessage
TEST(HandImage, NotUnderstoodSendsCarryAMessage) {
  const HandImage::Method sender{.selector = "run",
                                 .selectorLiterals = {"quit:", "frob:with:"},
                                 .integerLiterals = {5, 6},
                                 .bytecodes = {pushSelf, pushSelf, pushLiteral0 + 2, pushLiteral0 + 3, 241,
                                               sendLiteral1Arg(0), returnTop}};
  const HandImage::Method handler{
      .selector = "doesNotUnderstand:", .numArgs = 1, .numTemps = 1, .bytecodes = {pushTemp0, returnTop}};
  EXPECT_EXIT(run(HandImage({sender, handler})), testing::ExitedWithCode(0),
              "message frob:with: with 2 last 6\n");
}

// run  ^self quit: thisContext probe      MethodContext>>probe  ^pc
// A married context's pc comes from its frame: the send's return point in run, at pc 20.
TEST(HandImage, AMarriedContextShowsItsFramesPc) {
  const HandImage::Method probing{.selector = "run",
                                  .selectorLiterals = {"quit:", "probe"},
                                  .bytecodes = {pushSelf, 137, 209, sendLiteral1Arg(0), returnTop}};
  const HandImage::Method probe{
      .selector = "probe", .bytecodes = {132, 2 << 5, ContextSlot::pc, returnTop}, .forContexts = true};
  EXPECT_EXIT(run(HandImage({probing, probe})), testing::ExitedWithCode(0), "answer 20\n");
}

// run  ^self quit: (self sum: thisContext meth)      sum: m  ^(m at: 21) + (m at: 22) + (m at: 20)
// MethodContext>>meth  ^method      CompiledMethod>>at: i  <primitive: 60> ^-1
// Bytes 21 and 22 are run's first bytecodes; byte 20 is in its last literal, which at: may not reach.
// The first at: is sent and fills the method cache; the others go through the at-cache.
TEST(HandImage, AMethodsBytesAreReadByIndexBeyondItsLiterals) {
  const HandImage::Method reading{
      .selector = "run",
      .selectorLiterals = {"quit:", "meth", "sum:"},
      .bytecodes = {pushSelf, pushSelf, 137, 209, sendLiteral1Arg(2), sendLiteral1Arg(0), returnTop}};
  const HandImage::Method sum{.selector = "sum:",
                              .numArgs = 1,
                              .numTemps = 1,
                              .integerLiterals = {21, 22, 20},
                              .bytecodes = {pushTemp0, pushLiteral0, 192, pushTemp0, pushLiteral0 + 1, 192,
                                            add, pushTemp0, pushLiteral0 + 2, 192, add, returnTop}};
  const HandImage::Method meth{
      .selector = "meth", .bytecodes = {132, 2 << 5, ContextSlot::method, returnTop}, .forContexts = true};
  const HandImage::Method at{.selector = "at:",
                             .numArgs = 1,
                             .numTemps = 1,
                             .bytecodes = {116, returnTop},
                             .primitive = 60,
                             .forMethods = true};
  EXPECT_EXIT(run(HandImage({reading, sum, meth, at})), testing::ExitedWithCode(0), "answer 223\n");
}

// run  ^self quit: self a      a  ^self b + 1
// b  thisContext terminateTo: thisContext sender sender. ^10      MethodContext>>sender  ^sender
// Terminating to run's context ends a's activation: b answers straight into run.
TEST(HandImage, TerminatingToASenderEndsTheActivationsBetween) {
  const HandImage::Method a{
      .selector = "a", .selectorLiterals = {"b"}, .bytecodes = {pushSelf, 208, pushOne, add, returnTop}};
  const HandImage::Method b{
      .selector = "b",
      .selectorLiterals = {"sender", "terminateTo:"},
      .integerLiterals = {10},
      .bytecodes = {137, 137, 208, 208, sendLiteral1Arg(1), 135, pushLiteral0 + 2, returnTop}};
  const HandImage::Method sender{
      .selector = "sender", .bytecodes = {132, 2 << 5, ContextSlot::sender, returnTop}, .forContexts = true};
  EXPECT_EXIT(run(HandImage({runSending("a"), a, b, sender})), testing::ExitedWithCode(0), "answer 10\n");
  EXPECT_EXIT(run(HandImage({runSending("a"), a, b, sender}), {.stackPages = 4}), testing::ExitedWithCode(0),
              "answer 10\n");
}

// guarded  ^self protect: 7 block: [:x | ^x]      protect: n block: aBlock  <primitive: 198>  ^aBlock value:
// n
TEST(HandImage, ReturnsThroughAnUnwindProtectAreSentToTheImage) {
  const HandImage::Method guarded{
      .selector = "guarded",
      .selectorLiterals = {"protect:block:"},
      .integerLiterals = {7},
      .bytecodes = {pushSelf, pushLiteral0 + 1, 143, 0x01, 0, 2, pushTemp0, returnTop, 240, returnTop}};
  const HandImage::Method protect{.selector = "protect:block:",
                                  .numArgs = 2,
                                  .numTemps = 2,
                                  .bytecodes = {pushTemp1, pushTemp0, 202, returnTop},
                                  .primitive = 198};
  EXPECT_EXIT(run(HandImage({runSending("guarded"), guarded, protect})), testing::ExitedWithCode(0),
              "unwind through 7 with 7\n");
}

// Every damaged file ends in a stated message and a failing exit, never in a wild access. The
// Windows host asks the user whether to retry a short read, so this runs with the Linux host only.
#ifndef _WIN32
void loadBytes(const std::vector<std::uint8_t>& bytes, const std::string& path) {
  ::dup2(2, 1);  // the loader's own messages go to standard output
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  imageNamePutLength(path.data(), static_cast<std::uint32_t>(path.size()));
  const jxImageFile file = jxImageFileOpen(path.c_str(), "rb");
  readImageFromFileHeapSizeStartingAt(file, bytes.size() + (8u << 20), 0);
  std::fprintf(stderr, "loaded\n");
  std::_Exit(0);
}

void putWord(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, 4);
}

TEST(HandImage, DamagedFilesAreRefusedWithAReason) {
  const HandImage image({runCalling("fib:", 3), fib});
  const std::vector<std::uint8_t> good = image.file();
  const std::uint32_t specials = image.header.specialObjectsOop;
  // From the special objects to the slot of the active process that holds its context.
  const auto slotOf = [&](std::uint32_t object, std::uint32_t index) {
    return image.words[(object - HandImage::oldBase) / 4 + 2 + index];
  };
  const auto offsetOf = [](std::uint32_t object, std::uint32_t index) {
    return imageHeaderBytes + (object - HandImage::oldBase) + 8 + 4 * index;
  };
  const std::uint32_t scheduler =
      slotOf(slotOf(specials, static_cast<std::uint32_t>(SpecialObject::SchedulerAssociation)),
             AssociationSlot::value);
  const std::uint32_t process = slotOf(scheduler, SchedulerSlot::activeProcess);
  const std::uint32_t contextSlot = offsetOf(process, ProcessSlot::suspendedContext);
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    int exitCode;
    const char* message;
  } cases[] = {
      {"sound", [](auto&) {}, 0, "loaded"},
      {"after a 512-byte prefix", [](auto& b) { b.insert(b.begin(), 512, 0); }, 0, "loaded"},
      {"not an image", [](auto& b) { putWord(b, 0, 1234); }, 1, "cannot read image file"},
      {"cut in the header", [](auto& b) { b.resize(40); }, fatalErrorExitCode, "premature end of image file"},
      {"cut in the heap", [](auto& b) { b.resize(b.size() / 2); }, fatalErrorExitCode,
       "premature end of image file"},
      {"header too small", [](auto& b) { putWord(b, 4, 32); }, fatalErrorExitCode, "Image file is damaged"},
      {"segment beyond the data", [](auto& b) { putWord(b, 48, static_cast<std::uint32_t>(b.size())); },
       fatalErrorExitCode, "Image file is damaged"},
      {"segment not in units", [](auto& b) { putWord(b, 48, static_cast<std::uint32_t>(b.size() - 64 - 4)); },
       fatalErrorExitCode, "Image file is damaged"},
      {"special objects outside", [](auto& b) { putWord(b, 16, 0x10); }, fatalErrorExitCode,
       "Image file is damaged"},
      {"special objects not a pointer object", [&](auto& b) { putWord(b, 16, specials + 8 * 1000000); },
       fatalErrorExitCode, "Image file is damaged"},
      {"data size larger", [](auto& b) { putWord(b, 8, static_cast<std::uint32_t>(b.size())); },
       fatalErrorExitCode, "premature end of image file"},
      {"heap too large", [](auto& b) { putWord(b, 8, 0xFFFFFF00); }, fatalErrorExitCode,
       "Insufficient memory"},
      {"suspended context an integer", [&](auto& b) { putWord(b, contextSlot, 3); }, fatalErrorExitCode,
       "Image file is damaged"},
  };
  const std::string path = imagePathForTest();
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = good;
    c.damage(bytes);
    EXPECT_EXIT(loadBytes(bytes, path), testing::ExitedWithCode(c.exitCode), c.message) << c.what;
  }
  std::filesystem::remove(path);
}
#endif

// run  ^self quit: (self snapshot ifTrue: [1] ifFalse: [2])
const HandImage::Method snapshotting{
    .selector = "run",
    .selectorLiterals = {"quit:", "snapshot"},
    .bytecodes = {pushSelf, pushSelf, 209, 153, pushOne, 144, pushTwo, sendLiteral1Arg(0), returnTop}};

std::vector<std::uint8_t> contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(HandImage, SnapshotResumesWhereItWasTaken) {
  HandImage image({snapshotting, fib});
  // Settings the image carries to the next start, bits unknown here among them.
  constexpr std::uint32_t unknownFlag = 0x80;
  image.header.flags |= image_flag::processHasThreadId | image_flag::noThreadingOfGUIThread | unknownFlag;
  image.header.extraVMMemory = 12345;
  image.header.maxExtSemTabSize = 256;
  const std::string path = imagePathForTest();
  EXPECT_EXIT(run(image, {}, path), testing::ExitedWithCode(0), "settings 1 1 12345 1\nanswer 2\n")
      << "the running system sees false";
  ASSERT_TRUE(std::filesystem::exists(path));
  const std::vector<std::uint8_t> saved = contentsOf(path);
  ASSERT_GE(saved.size(), imageHeaderBytes);
  const ImageHeader header = decodeImageHeader(
      std::span<const std::uint8_t, imageHeaderBytes>{saved.data(), imageHeaderBytes}, false);
  EXPECT_EQ(header.flags, image.header.flags);
  EXPECT_EQ(header.extraVMMemory, 24690u) << "the setting as changed, not as loaded";
  EXPECT_NE(header.maxExtSemTabSize, 0) << "a requested table size stays requested";
  EXPECT_FALSE(std::filesystem::exists(path + ".saving"));
  EXPECT_LT(std::filesystem::file_size(path), 1u << 20) << "the heap's megabytes of free space are left out";
  EXPECT_EXIT(runFile(path, image), testing::ExitedWithCode(0), "answer 1\n") << "the resumed one true";
  EXPECT_EXIT(runFile(path, image), testing::ExitedWithCode(0), "answer 1\n")
      << "and again after saving anew";
  std::filesystem::remove(path);
}

#ifndef _WIN32
// Each call that writes the new file fails in turn; the image on disk stays byte for byte as it was
// and the running system carries on from frames rebuilt whole.
TEST(HandImage, AFailedSnapshotLeavesThePreviousImageAsItWas) {
  const HandImage image({snapshotting, fib});
  const std::vector<std::uint8_t> original = image.file();
  const std::string path = imagePathForTest();
  const char* const calls[] = {"the open",  "the header's write", "the heap's write",
                               "the flush", "the close",          "the replace"};
  for (int call = 1; call <= static_cast<int>(std::size(calls)); ++call) {
    const char* what = calls[call - 1];
    EXPECT_EXIT(
        {
          failImageFileWriteCall(call);
          run(image, {}, path);
        },
        testing::ExitedWithCode(0), "snapshot failed with code 1, frames whole\nanswer 2\n")
        << what;
    EXPECT_EQ(contentsOf(path), original) << what;
    EXPECT_FALSE(std::filesystem::exists(path + ".saving")) << what;
  }
  EXPECT_EXIT(
      {
        failImageFileWriteCall(std::size(calls) + 1);
        run(image, {}, path);
      },
      testing::ExitedWithCode(0), "settings [0-9 ]*\nanswer 2\n");
  EXPECT_NE(contentsOf(path), original) << "with every call made, the snapshot replaced the image";
  std::filesystem::remove(path);
}
#endif

}  // namespace
}  // namespace jexlet
