// Images written by hand run in the real loader and bytecode loop. Main>>quit: is answered by a
// stand-in that prints its argument and ends the process, so each program's answer is its output.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/posix_host.h"
#include "tests/vm/interpreter/hand_image.h"
#include "vm/host.h"
#include "vm/interpreter/image_reader.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/method_cache.h"
#include "vm/interpreter/stack_pages.h"
#include "vm/memory/spaces.h"

namespace jexlet {
namespace {

void printAnswerAndQuit() {
  std::fprintf(stderr, "answer %d\n", integerValueOf(stackTop()));
  std::fflush(stderr);
  std::_Exit(0);
}

struct RunOptions {
  std::uint32_t stackPages = 0;
  std::uint32_t edenBytes = 0;
};

void run(const HandImage& image, RunOptions options = {}) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("hand_image_" + std::to_string(::getpid()) + ".image"))
          .string();
  {
    const auto bytes = image.file();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  desiredNumStackPages = options.stackPages;
  desiredEdenBytes = options.edenBytes;
  imageNamePutLength(path.data(), static_cast<std::uint32_t>(path.size()));
  const jxImageFile file = jxImageFileOpen(path.c_str(), "rb");
  readImageFromFileHeapSizeStartingAt(file, image.header.dataSize + (8u << 20), 0);
  jxImageFileClose(file);
  std::filesystem::remove(path);
  // quit: is not in Main's dictionary; the cache answers it first.
  const std::uint32_t selector = oldSpaceStart + image.offsetOfSelector("quit:");
  const std::uint32_t entry = (selector ^ HandImage::mainClassIndex) & methodCacheMask;
  methodCache[entry + MethodCacheWord::selector] = selector;
  methodCache[entry + MethodCacheWord::classTag] = HandImage::mainClassIndex;
  methodCache[entry + MethodCacheWord::method] = bits(nilObject());
  methodCache[entry + MethodCacheWord::primitive] = reinterpret_cast<std::uint32_t>(&printAnswerAndQuit);
  interpret();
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

}  // namespace
}  // namespace jexlet
