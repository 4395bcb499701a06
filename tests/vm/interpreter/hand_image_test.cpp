// Images written by hand run in the real loader and bytecode loop. Main>>quit: is answered by a
// stand-in that prints its argument and ends the process, so each program's answer is its output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/posix_host.h"
#include "tests/vm/interpreter/hand_image.h"
#include "vm/host.h"
#include "vm/interpreter/image_reader.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/method_cache.h"
#include "vm/interpreter/snapshot.h"
#include "vm/interpreter/stack_pages.h"
#include "vm/memory/spaces.h"

namespace jexlet {
namespace {

void printAnswerAndQuit() {
  std::fprintf(stderr, "answer %d\n", integerValueOf(stackTop()));
  std::fflush(stderr);
  std::_Exit(0);
}

// Collections move objects, so a selector is found by its bytes.
std::uint32_t findSymbol(const std::string& name) {
  for (Oop object = objectStartingAt(oldSpaceStart); bits(object) < endOfMemory;
       object = objectAfterlimit(object, endOfMemory)) {
    if (isEnumerableObject(object) && isBytes(object) && !isCompiledMethod(object) &&
        numBytesOf(object) == name.size() &&
        std::memcmp(firstFixedField<char>(object), name.data(), name.size()) == 0) {
      return bits(object);
    }
  }
  return 0;
}

void answerFromCache(const char* selectorName, std::uint32_t classTag, PrimitiveFunction function) {
  const std::uint32_t selector = findSymbol(selectorName);
  const std::uint32_t entry = (selector ^ classTag) & methodCacheMask;
  methodCache[entry + MethodCacheWord::selector] = selector;
  methodCache[entry + MethodCacheWord::classTag] = classTag;
  methodCache[entry + MethodCacheWord::method] = bits(nilObject());
  methodCache[entry + MethodCacheWord::primitive] = reinterpret_cast<std::uint32_t>(function);
}

std::string imagePathForTest() {
  return (std::filesystem::temp_directory_path() / ("hand_image_" + std::to_string(::getpid()) + ".image"))
      .string();
}

// The snapshot's full collection empties the method cache, stand-ins included.
void takeSnapshot() {
  snapshot(false);
  answerFromCache("quit:", HandImage::mainClassIndex, printAnswerAndQuit);
}

// Loads the file at path and runs it, with quit: and snapshot answered by the stand-ins.
void runFile(const std::string& path, const HandImage& image) {
  imageNamePutLength(path.data(), static_cast<std::uint32_t>(path.size()));
  const jxImageFile file = jxImageFileOpen(path.c_str(), "rb");
  readImageFromFileHeapSizeStartingAt(file, std::filesystem::file_size(path) + (8u << 20), 0);
  jxImageFileClose(file);
  answerFromCache("quit:", HandImage::mainClassIndex, printAnswerAndQuit);
  if (image.hasSelector("snapshot")) answerFromCache("snapshot", HandImage::mainClassIndex, takeSnapshot);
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

// run  ^self quit: (self snapshot ifTrue: [1] ifFalse: [2])
TEST(HandImage, SnapshotResumesWhereItWasTaken) {
  const HandImage image(
      {{.selector = "run",
        .selectorLiterals = {"quit:", "snapshot"},
        .bytecodes = {pushSelf, pushSelf, 209, 153, pushOne, 144, pushTwo, sendLiteral1Arg(0), returnTop}},
       fib});
  const std::string path = imagePathForTest();
  EXPECT_EXIT(run(image, {}, path), testing::ExitedWithCode(0), "answer 2\n")
      << "the running system sees false";
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".saving"));
  EXPECT_EXIT(runFile(path, image), testing::ExitedWithCode(0), "answer 1\n") << "the resumed one true";
  EXPECT_EXIT(runFile(path, image), testing::ExitedWithCode(0), "answer 1\n")
      << "and again after saving anew";
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace jexlet
