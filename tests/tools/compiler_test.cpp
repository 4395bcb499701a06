// The compiler's output for small methods, byte for byte, and the errors of the builder.
#include <gtest/gtest.h>

#include <chrono>

#include "kernel_sources.h"
#include "tools/imagebuilder/compiler.h"

namespace jexlet::imagebuilder {
namespace {

// Every compiler test goes through here: the source is parsed as one method and compiled as a
// method of a class named Test. The order of fields gives the instance variable indices, and
// context says whether that class has the layout of a context.
CompiledMethodModel compile(const std::string& source, std::vector<std::string> fields = {},
                            bool context = false) {
  const MethodDefinition method = parseMethod("test.st", source);
  // Global is the one name that resolves outside the method and its fields; the lambda answers
  // false for any other name.
  const CompilationContext where{"Test", fields, context,
                                 [](const std::string& name) { return name == "Global"; }};
  return compileMethod(method, where);
}

// One method and what it must compile to. A primitive of 0 means none, and temporaries counts the
// arguments too, so a method with one argument and no locals has 1.
struct MethodCase {
  const char* source;
  std::vector<std::uint8_t> bytecodes;
  std::uint32_t primitive;
  std::uint32_t temporaries;
};

class KnownMethod : public testing::TestWithParam<MethodCase> {};

// The class has the fields x and y, at indices 0 and 1, so pushing y is the single bytecode 1 and
// storing into x is 96 + 0.
TEST_P(KnownMethod, CompilesToTheseBytes) {
  const MethodCase& expected = GetParam();
  const CompiledMethodModel method = compile(expected.source, {"x", "y"});
  EXPECT_EQ(method.bytecodes, expected.bytecodes) << expected.source;
  EXPECT_EQ(method.primitive, expected.primitive);
  // The header's flag must agree with the primitive's number, as the two are stored apart.
  EXPECT_EQ(method.header.hasPrimitive, expected.primitive != 0);
  EXPECT_EQ(method.header.temporaryCount, expected.temporaries);
  // The selector and the class's association close every literal frame.
  ASSERT_GE(method.literals.size(), 2u);
  EXPECT_EQ(method.literals[method.literals.size() - 2].kind, MethodLiteral::Kind::Symbol);
  EXPECT_EQ(method.literals.back().kind, MethodLiteral::Kind::MethodClass);
  EXPECT_EQ(method.header.literalCount, method.literals.size());
}

// Jump operands count from the byte after the jump. In the whileTrue: case 172, 6 stands at
// offsets 5 and 6 and leads to 7 + 6 = 13, the nil that the loop answers. The jump back, 163, 245
// at 11 and 12, is (163 - 164) * 256 + 245 = -11, and 13 - 11 = 2 is where the test begins. In the
// to:do: case the limit takes temporary 0 and k temporary 1, hence two temporaries.
INSTANTIATE_TEST_SUITE_P(
    Compiler, KnownMethod,
    testing::Values(
        MethodCase{"foo: a = ( ^a + 1 )", {16, 118, 176, 124}, 0, 1},
        MethodCase{"foo = ( ^self bar )", {112, 208, 124}, 0, 0},
        MethodCase{"foo = ( ^y )", {139, 9, 1, 1, 124}, 265, 0},  // a quick method
        MethodCase{"foo = ( ^2 )", {139, 7, 1, 119, 124}, 263, 0},
        MethodCase{"foo = ( <primitive: 265> )", {139, 9, 1, 120}, 265, 0},  // the last of x and y
        MethodCase{"foo: a = ( ^a ifTrue: [1] ifFalse: [2] )", {16, 172, 3, 118, 164, 1, 119, 124}, 0, 1},
        // The nil tests make no block: ifNil: answers a itself when it is not nil.
        MethodCase{"foo: a = ( ^a ifNil: [1] )", {16, 136, 115, 198, 172, 2, 135, 118, 124}, 0, 1},
        MethodCase{"foo: a = ( ^a ifNotNil: [:y | y] )",
                   {16, 129, 65, 115, 198, 168, 3, 17, 164, 1, 115, 124},
                   0,
                   2},
        // A variable that a block assigns lives in a temp vector.
        MethodCase{"foo = ( | t | t := 0. [t := t + 1] value. ^t )",
                   {138, 1,   104, 117, 142, 0, 0,   16,  143, 16,  0, 9, 140, 0,
                    0,   118, 176, 141, 0,   0, 125, 201, 135, 140, 0, 0, 124},
                   0,
                   1},
        // Copied values, block arguments and locals, in that order of temporaries.
        MethodCase{"foo: a = ( ^[:b | | c | c := a + b] )",
                   {16, 143, 17, 0, 7, 115, 17, 16, 176, 129, 66, 125, 124},
                   0,
                   1},
        MethodCase{"at: i = ( <primitive: 60 error: code> ^code )", {139, 60, 0, 129, 65, 17, 124}, 60, 2},
        MethodCase{"foo = ( | i | i := 0. [i < 3] whileTrue: [i := i + 1]. ^i )",
                   {117, 104, 16, 32, 178, 172, 6, 16, 118, 176, 104, 163, 245, 115, 135, 16, 124},
                   0,
                   1},
        MethodCase{
            "foo = ( 1 to: 10 do: [:k | x := k] )",
            {118, 105, 32, 104, 17, 16, 180, 172, 8, 17, 96, 17, 118, 176, 105, 163, 243, 118, 135, 120},
            0,
            2},
        MethodCase{"foo = ( Global := x. ^{x. thisContext} )", {0, 130, 192, 0, 137, 138, 130, 124}, 0, 0},
        MethodCase{"foo = ( ^super foo; yourself )", {112, 136, 133, 0, 135, 133, 1, 124}, 0, 0}));

// The first six fields, up to receiver, must be reached through bytecode 132 with an explicit
// index, even where a shorter form exists. Fields after them are treated like those of an ordinary
// class.
TEST(Compiler, UsesTheContextBytecodeForAContextsFirstSlots) {
  const std::vector<std::string> fields = {"sender",       "pc",       "stackp", "method",
                                           "closureOrNil", "receiver", "extra"};
  // This method only answers a field, yet it must not become a quick method: the bytes start with
  // 132, not with 139, the call of a primitive.
  EXPECT_EQ(compile("foo = ( ^sender )", fields, true).bytecodes,
            (std::vector<std::uint8_t>{132, 64, 0, 124}));
  EXPECT_EQ(compile("foo = ( pc := 1 )", fields, true).bytecodes,
            (std::vector<std::uint8_t>{118, 132, 192, 1, 120}));
  // The field extra has index 6, so it may be a quick method again: 264 + 6 = 270.
  EXPECT_EQ(compile("foo = ( ^extra )", fields, true).primitive, 270u);
}

// A frame holds the temporaries and the deepest stack. Fifteen temporaries and the one push of t0
// make 16, the most a small frame takes.
TEST(Compiler, SetsTheLargeFrameBitWhenAFrameNeedsMoreThan16Slots) {
  std::string small = "foo = ( | ";
  for (int i = 0; i < 15; i++) small += "t" + std::to_string(i) + " ";
  small += "| ^t0 )";
  EXPECT_FALSE(compile(small).header.largeFrame);
  // The same temporaries, and a block whose own frame is large.
  std::string inBlock = "foo = ( ^[:a | | ";
  // The argument a and 16 locals are 17 slots before anything is pushed. The method around the
  // block needs hardly any, so the bit can only come from the block.
  for (int i = 0; i < 16; i++) inBlock += "t" + std::to_string(i) + " ";
  inBlock += "| a] )";
  EXPECT_TRUE(compile(inBlock).header.largeFrame);
}

struct ErrorCase {
  const char* source;
  const char* message;  // file:line:column: message
};

class BuildErrors : public testing::TestWithParam<ErrorCase> {};

// The text is compared whole, so a changed wording or a shifted column fails here. The kernel is
// compiled along with each case, and a failed build must leave the image empty.
TEST_P(BuildErrors, NameTheirPlaceAndMakeNoImage) {
  std::vector<SourceFile> sources = kernelSources;
  sources.push_back({"main.st", GetParam().source});
  const BuildResult result = buildImage(sources);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->text(), GetParam().message);
  EXPECT_TRUE(result.image.empty());
}

// The frame this method needs is count + 1 slots, since ^t0 pushes one value. The count must be at
// least 1, or t0 would not be declared.
std::string manyTemporaries(int count) {
  std::string text = "Main = Object (\n  run = ( | ";
  for (int i = 0; i < count; i++) text += "t" + std::to_string(i) + " ";
  return text + "| ^t0 )\n)\n";
}

// Two cases depend on more than the text shown. Primitive 266 stands for index 266 - 264 = 2, the
// third variable, while Main has only a and b. Object is already defined by the kernel, which
// comes first in the list, so the error is placed at the second definition, in main.st.
INSTANTIATE_TEST_SUITE_P(
    Builder, BuildErrors,
    testing::Values(
        ErrorCase{"Main = Object (\n  run = ( ^ )\n)\n", "main.st:2:13: expected an expression"},
        ErrorCase{"Main = Object (\n  run = ( ^'open )\n)\n", "main.st:2:12: unterminated string"},
        ErrorCase{"Main = Object (\n  run = ( ^nothing )\n)\n", "main.st:2:12: unknown name 'nothing'"},
        ErrorCase{"Main = Object (\n  run: a = ( a := 1 )\n)\n",
                  "main.st:2:14: cannot store into the argument 'a'"},
        ErrorCase{"Main = Object (\n  run = ( 1 to: 3 do: [:i | i := i + 5] )\n)\n",
                  "main.st:2:29: cannot store into the argument 'i'"},
        ErrorCase{"Main = Object (\n  | a b |\n  c = ( <primitive: 266> )\n)\n",
                  "main.st:3:9: primitive 266 answers instance variable 3, but Main has 2"},
        ErrorCase{"Main = Nowhere (\n)\n", "main.st:1:1: unknown superclass 'Nowhere'"},
        ErrorCase{"Main = Object (\n  run = ( ^1 + )\n)\n", "main.st:2:16: expected an expression"},
        ErrorCase{"Main = Object (\n  run = ( ^1. 2 )\n)\n", "main.st:2:15: statement after a return"},
        ErrorCase{"Main = Object (\n  run = ( ^#(1 $a foo: 16rZZ) )\n)\n",
                  "main.st:2:24: digit 'Z' is too large for radix 16"},
        ErrorCase{"Main = Object (\n  run = ( ^1 )\n",
                  "main.st:3:1: expected ')' to close the class body, found the end of the file"},
        ErrorCase{"Object = nil (\n)\nMain = Object (\n)\n", "main.st:1:1: class Object is defined twice"},
        ErrorCase{"Main = Object (\n  123 = ( )\n)\n", "main.st:2:3: expected a method pattern"},
        ErrorCase{"Main = Object (\n  run = ( ^[:a a] )\n)\n",
                  "main.st:2:16: expected '|' after the block arguments, found 'a'"},
        ErrorCase{"Main = Object (\n)\nNowhere extend (\n)\n",
                  "main.st:3:1: cannot extend the unknown class Nowhere"},
        ErrorCase{"Other = Object (\n)\n",
                  "main.st:1:1: no class Main: an image starts with `Main new run`"}));

TEST(Builder, RefusesAMethodBeyondTheLargestFrame) {
  std::vector<SourceFile> sources = kernelSources;
  sources.push_back({"main.st", manyTemporaries(55)});
  EXPECT_FALSE(buildImage(sources).error.has_value());
  // The last source is main.st, so only its text changes and the kernel sources stay in place.
  sources.back().text = manyTemporaries(56);
  const BuildResult result = buildImage(sources);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->text(),
            "main.st:2:3: method beyond a limit: needs a frame of 57 slots, more than 56");
}

// Time is measured on the wall clock around the first build only, so a heavily loaded machine can
// break the limit of one second.
TEST(Builder, MakesTheSameBytesForTheSameInputQuickly) {
  std::vector<SourceFile> sources = kernelSources;
  sources.push_back({"main.st", "Main = Object (\n  run = ( ^3 + 4 )\n)\n"});
  const auto start = std::chrono::steady_clock::now();
  const BuildResult first = buildImage(sources);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The message after << is evaluated only when the assertion fails, so the empty optional is not
  // read on success.
  ASSERT_FALSE(first.error.has_value()) << first.error->text();
  EXPECT_LT(elapsed, std::chrono::seconds(1));
  // Both builds run in one process, so anything carried over from the first, or taken from memory
  // addresses, could show up as a difference.
  EXPECT_EQ(buildImage(sources).image, first.image);
  sources.back().text = "Main = Object (\n  run = ( ^3 + 5 )\n)\n";
  // Without this, a builder that ignored main.st would pass the comparison above.
  EXPECT_NE(buildImage(sources).image, first.image);
}

}  // namespace
}  // namespace jexlet::imagebuilder
