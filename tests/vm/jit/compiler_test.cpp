// Methods compiled from hand-written bytecodes and run as machine code on this processor, without
// an interpreter: a small generated routine loads the receiver and arguments as a send would, calls
// the method's unchecked entry and keeps what it answers. Only methods that make no sends run here;
// the image tests run everything else in every execution mode.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/primitive_test.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/method_header.h"
#include "vm/jit/code_zone.h"
#include "vm/jit/compiler.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/method_map.h"
#include "vm/memory/allocation.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/object.h"
#include "vm/memory/spaces.h"

namespace jexlet {
namespace {

using namespace reg;

Oop i(std::int32_t value) { return integerObjectOf(value); }

// What the calling routine reads and writes.
Oop callReceiver, callArguments[4], callResult;
std::uint32_t callNumArgs;

class Compiler : public PrimitiveTest {
 protected:
  Compiler() {
    const Address zone = newSpaceStart - kezCodeSize;
    jxMakeMemoryExecutableFromTo(zone, newSpaceStart);
    codeBase = zone;
    // The calling routine takes the zone's first bytes; entries follow it.
    methodZoneBase = baseAddress = mzFreeStart = zone + 256;
    limitAddress = youngReferrers = newSpaceStart;
    methodCount = 0;
    stackLimit = 0;
    computeEntryOffsets();
    methodClass = heap.newClass("CompiledMethod", ObjectFormat::CompiledMethod);
  }

  // A method of the given shape; its last literal is nil, standing for the class association.
  Oop method(std::uint32_t numArgs, std::uint32_t numTemps, std::vector<Oop> literals,
             std::vector<std::uint8_t> bytecodes) {
    literals.push_back(nilObject());
    const auto literalCount = static_cast<std::uint32_t>(literals.size());
    const Oop aMethod = instantiateMethodClassbytes(
        methodClass, (literalCount + 1) * wordSize + static_cast<std::uint32_t>(bytecodes.size()));
    storePointerUncheckedofObjectwithValue(
        0, aMethod,
        methodHeaderFor(
            {.literalCount = literalCount, .argumentCount = numArgs, .temporaryCount = numTemps}));
    for (std::uint32_t k = 0; k < literalCount; ++k)
      storePointerUncheckedofObjectwithValue(k + 1, aMethod, literals[k]);
    std::memcpy(firstFixedField<std::uint8_t>(aMethod) + (literalCount + 1) * wordSize, bytecodes.data(),
                bytecodes.size());
    return aMethod;
  }

  CompileResult compile(Oop aMethod) {
    methodObj = aMethod;
    return compileKezMethod(nilObject());
  }

  // Compiles and runs; answers what the method returned.
  Oop run(Oop aMethod, Oop receiver, std::vector<Oop> arguments = {}) {
    const CompileResult entry = compile(aMethod);
    EXPECT_FALSE(isCompileError(entry)) << "refused with " << static_cast<std::int32_t>(entry);
    if (isCompileError(entry)) return Oop{0};
    return call(kezMethodAt(entry), receiver, arguments);
  }

  static Oop call(KezMethod* km, Oop receiver, const std::vector<Oop>& arguments) {
    callReceiver = receiver;
    callNumArgs = static_cast<std::uint32_t>(arguments.size());
    for (std::size_t k = 0; k < arguments.size(); ++k) callArguments[k] = arguments[k];
    generateCallingRoutine(addressOfKezMethod(km) + kmNoCheckEntryOffset);
    reinterpret_cast<void (*)()>(static_cast<std::uintptr_t>(codeBase))();
    return callResult;
  }

  static std::int32_t address(const void* pointer) {
    return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(pointer));
  }

  // Saves the registers the native caller keeps, sets up the send, calls and stores the result.
  static void generateCallingRoutine(Address target) {
    static AbstractInstruction instructions[64];
    resetInstructions(instructions);
    for (const std::int32_t r : {EBX, ESI, EDI, EBP}) gen(Opcode::PushR, r);
    gen(Opcode::MoveAwR, address(&callReceiver), ReceiverReg);
    if (callNumArgs <= 2) {
      if (callNumArgs >= 1) gen(Opcode::MoveAwR, address(&callArguments[0]), Arg0Reg);
      if (callNumArgs == 2) gen(Opcode::MoveAwR, address(&callArguments[1]), Arg1Reg);
    } else {
      gen(Opcode::PushR, ReceiverReg);
      for (std::uint32_t k = 0; k < callNumArgs; ++k) {
        gen(Opcode::MoveAwR, address(&callArguments[k]), ScratchReg);
        gen(Opcode::PushR, ScratchReg);
      }
    }
    genCall(target);
    gen(Opcode::MoveRAw, ReceiverReg, address(&callResult));
    for (const std::int32_t r : {EBP, EDI, ESI, EBX}) gen(Opcode::PopR, r);
    gen(Opcode::RetN, 0);
    computeMaximumSizes();
    generateInstructionsAt(codeBase);
    outputInstructionsAt(codeBase);
  }

  // Every send goes to a stand-in that answers a weighted sum of its receiver and arguments, so
  // that an operand in the wrong place or order changes the answer.
  void standInSends(Oop expectedSelector) {
    sendSelector = expectedSelector;
    static AbstractInstruction instructions[200];
    resetInstructions(instructions);
    Address at = codeBase + 128;
    for (std::uint32_t n = 0; n < 4; ++n) {
      resetInstructions(instructions);
      if (n < 3) {
        gen(Opcode::PushR, EDI);
        gen(Opcode::PushR, ESI);
        gen(Opcode::MoveCqR, static_cast<std::int32_t>(n), ScratchReg);
        gen(Opcode::PushR, ScratchReg);
        gen(Opcode::PushR, ReceiverReg);
        gen(Opcode::PushR, ClassReg);
        genCall(static_cast<Address>(reinterpret_cast<std::uintptr_t>(&answerRegisterSend)));
        gen(Opcode::AddCqR, 20, ESP);
        gen(Opcode::MoveRR, EAX, EDX);
        gen(Opcode::RetN, 0);
      } else {
        gen(Opcode::LoadEffectiveAddressMwrR, 4, ESP, EAX);
        gen(Opcode::PushR, EAX);
        gen(Opcode::PushR, EBX);
        gen(Opcode::PushR, ReceiverReg);
        gen(Opcode::PushR, ClassReg);
        genCall(static_cast<Address>(reinterpret_cast<std::uintptr_t>(&answerStackedSend)));
        gen(Opcode::AddCqR, 16, ESP);
        gen(Opcode::MoveRR, EAX, EDX);
        gen(Opcode::PopR, ECX);
        gen(Opcode::MoveRR, EBX, EAX);
        gen(Opcode::LogicalShiftLeftCqR, 2, EAX);
        gen(Opcode::AddRR, EAX, ESP);
        gen(Opcode::AddCqR, 4, ESP);
        gen(Opcode::PushR, ECX);
        gen(Opcode::RetN, 0);
      }
      computeMaximumSizes();
      const std::uint32_t size = generateInstructionsAt(at);
      outputInstructionsAt(at);
      sendTrampolines[n] = at;
      at += (size + 7) & ~7u;
    }
  }

  static std::int32_t weightedSum(Oop receiver, const Oop* arguments, std::uint32_t n) {
    std::int32_t sum = integerValueOf(receiver);
    for (std::uint32_t k = 0; k < n; ++k)
      sum += static_cast<std::int32_t>(k + 2) * integerValueOf(arguments[k]);
    return sum;
  }
  static Oop answer(Oop selector, std::int32_t sum) {
    if (selector != sendSelector) return nilObject();
    ++sends;
    return i(sum);
  }
  // Called from machine code on a stack the sanitizer did not lay out, so these keep nothing on it.
  static Oop answerRegisterSend(Oop selector, Oop receiver, std::uint32_t n, Oop arg0, Oop arg1) {
    static Oop arguments[2];
    arguments[0] = arg0;
    arguments[1] = arg1;
    return answer(selector, weightedSum(receiver, arguments, n));
  }
  // The arguments lie above the return address, the last pushed first.
  static Oop answerStackedSend(Oop selector, Oop receiver, std::uint32_t n, const Oop* stacked) {
    static Oop arguments[8];
    for (std::uint32_t k = 0; k < n && k < 8; ++k) arguments[k] = stacked[n - 1 - k];
    return answer(selector, weightedSum(receiver, arguments, n));
  }

  Oop methodClass;
  static inline Oop sendSelector;
  static inline std::uint32_t sends;
};

// Receiver variables, temporaries, constants, folded and inline arithmetic, and the returns of
// methods with and without frames.
TEST_F(Compiler, StraightLineMethodsAnswerWhatTheInterpreterWould) {
  const Oop three = newArray({i(10), i(20), i(30)});
  const struct {
    const char* what;
    std::uint32_t numArgs, numTemps;
    std::vector<std::uint8_t> bytecodes;
    std::vector<Oop> arguments;
    Oop expected;
  } cases[] = {
      {"1 + 2 folds", 0, 0, {118, 119, 176, 124}, {}, i(3)},
      {"inst var 1", 0, 0, {1, 124}, {}, i(20)},
      {"arg + 1", 1, 1, {16, 118, 176, 124}, {i(41)}, i(42)},
      {"arg - 2", 1, 1, {16, 119, 177, 124}, {i(-5)}, i(-7)},
      {"arg bitAnd: 2", 1, 1, {16, 119, 190, 124}, {i(7)}, i(2)},
      {"2 - arg", 1, 1, {119, 16, 177, 124}, {i(7)}, i(-5)},
      {"second of two args", 2, 2, {17, 124}, {i(1), i(2)}, i(2)},
      {"third of three args", 3, 3, {18, 124}, {i(1), i(2), i(3)}, i(3)},
      {"first of four args", 4, 4, {16, 124}, {i(1), i(2), i(3), i(4)}, i(1)},
      {"self", 1, 1, {120}, {i(9)}, three},
      {"true", 0, 0, {121}, {}, trueObject()},
      {"nil", 2, 2, {123}, {i(1), i(2)}, nilObject()},
      {"temp store then push", 1, 2, {16, 105, 17, 124}, {i(8)}, i(8)},
      {"dup and pop", 0, 0, {119, 136, 135, 124}, {}, i(2)},
      {"a == a", 1, 1, {16, 16, 198, 124}, {i(5)}, trueObject()},
      {"a == 3", 1, 1, {16, 32, 198, 124}, {i(5)}, falseObject()},
  };
  for (const auto& each : cases) {
    std::vector<Oop> literals;
    if (std::string_view{each.what} == "a == 3") literals.push_back(i(3));
    const Oop aMethod = method(each.numArgs, each.numTemps, literals, each.bytecodes);
    EXPECT_EQ(run(aMethod, three, each.arguments), each.expected) << each.what;
  }
}

// The counting loop: sum := 0. i := 1. [i <= n] whileTrue: [sum := sum + 2. i := i + 1]. ^sum
const std::vector<std::uint8_t> countingLoop = {117, 105, 118, 106, 18,  16,  180, 172, 10, 17, 119,
                                                176, 105, 18,  118, 176, 106, 163, 241, 17, 124};
constexpr std::int32_t loopBackwardJumpPC = 25;

TEST_F(Compiler, LoopsAndConditionalsMergeTheirStacks) {
  EXPECT_EQ(run(method(1, 3, {}, countingLoop), nilObject(), {i(10)}), i(20));
  EXPECT_EQ(run(method(1, 3, {}, countingLoop), nilObject(), {i(0)}), i(0));
  // ^(a == b) ifTrue: [1] ifFalse: [2]
  const Oop choice = method(2, 2, {}, {16, 17, 198, 153, 118, 144, 119, 124});
  EXPECT_EQ(run(choice, nilObject(), {i(4), i(4)}), i(1));
  EXPECT_EQ(run(choice, nilObject(), {i(4), i(5)}), i(2));
  // a == b ifTrue: [^2]. ^1, the identity test fused with a jump-if-true.
  const Oop same = method(2, 2, {}, {16, 17, 198, 168, 2, 118, 124, 119, 124});
  EXPECT_EQ(run(same, nilObject(), {i(4), i(4)}), i(2));
  EXPECT_EQ(run(same, nilObject(), {trueObject(), falseObject()}), i(1));
  // ^a < 3 ifTrue: [a] ifFalse: [3], fused compare and branch against a constant.
  const Oop smaller = method(1, 1, {i(3)}, {16, 32, 178, 153, 16, 144, 32, 124});
  EXPECT_EQ(run(smaller, nilObject(), {i(-7)}), i(-7));
  EXPECT_EQ(run(smaller, nilObject(), {i(9)}), i(3));
}

// Two receiver variables swapped: frameless code would have to spill, so it gets a frame.
TEST_F(Compiler, SwappingReceiverVariablesKeepsBothValues) {
  const Oop pair = newArray({i(1), i(2)});
  EXPECT_EQ(run(method(0, 0, {}, {0, 1, 96, 97, 120}), pair), pair);
  EXPECT_EQ(fetchPointerofObject(0, pair), i(2));
  EXPECT_EQ(fetchPointerofObject(1, pair), i(1));
}

// Sends of 0 to 5 arguments, nested, with operands of every kind: the stand-in answers
// receiver + 2 a0 + 3 a1 + ..., so each answer shows where every operand went.
TEST_F(Compiler, SendsPassReceiverAndArgumentsByTheConvention) {
  const Oop selector = newArray({});
  const Oop object = newArray({i(100), i(200)});
  standInSends(selector);
  const struct {
    const char* what;
    std::uint32_t numArgs, numTemps;
    std::vector<std::uint8_t> bytecodes;
    std::vector<Oop> arguments;
    std::int32_t expected;
    std::uint32_t sends;
  } cases[] = {
      {"3 s", 0, 0, {32, 209, 124}, {}, 3, 1},
      {"a0 s: 1", 1, 1, {16, 118, 225, 124}, {i(5)}, 7, 1},
      {"var0 s: a0 s: var1", 1, 1, {0, 16, 1, 241, 124}, {i(5)}, 100 + 10 + 600, 1},
      {"a1 s: a0 s: 2 (register arguments)", 2, 2, {17, 16, 119, 241, 124}, {i(1), i(2)}, 2 + 2 + 6, 1},
      {"three arguments", 3, 3, {18, 17, 16, 118, 131, 0x61, 124}, {i(1), i(2), i(3)}, 3 + 4 + 3 + 4, 1},
      {"five arguments, one a send",
       2,
       2,
       {118, 119, 17, 16, 32, 209, 118, 131, 0xA1, 124},
       {i(7), i(9)},
       1 + 4 + 27 + 28 + 15 + 6,
       2},
      {"sends nested in arguments",
       1,
       2,
       {16, 118, 225, 105, 17, 17, 16, 225, 16, 241, 124},
       {i(4)},
       6 + 2 * 14 + 3 * 4,
       3},
  };
  for (const auto& each : cases) {
    sends = 0;
    // Literal 0 is 3, literal 1 the selector that every send names.
    const Oop aMethod = method(each.numArgs, each.numTemps, {i(3), selector}, each.bytecodes);
    EXPECT_EQ(run(aMethod, object, each.arguments), i(each.expected)) << each.what;
    EXPECT_EQ(sends, each.sends) << each.what;
  }
}

TEST_F(Compiler, StoresReachTheirVariables) {
  const Oop object = newArray({i(0), i(0)});
  const Oop association = newArray({nilObject(), i(5)});
  // inst var 1 := 3 (no store check for an immediate); assoc value := inst var 1; ^assoc value
  run(method(0, 0, {association}, {119, 97, 1, 129, 0xC0, 135, 64, 124}), object);
  EXPECT_EQ(fetchPointerofObject(1, object), i(2));
  EXPECT_EQ(fetchPointerofObject(1, association), i(2));
  // A setter needs no frame: the arguments are stored from the registers they came in.
  const Oop point = newArray({i(0), i(0)});
  const CompileResult setter = compile(method(2, 2, {}, {16, 96, 17, 97, 120}));
  ASSERT_FALSE(isCompileError(setter));
  EXPECT_EQ(stackCheckOffsetOf(*kezMethodAt(setter)), 0u);
  EXPECT_EQ(call(kezMethodAt(setter), point, {i(3), i(4)}), point);
  EXPECT_EQ(fetchPointerofObject(0, point), i(3));
  EXPECT_EQ(fetchPointerofObject(1, point), i(4));
  // {1. 2} made from popped values.
  const Oop made = run(method(0, 0, {}, {118, 119, 138, 0x82, 124}), nilObject());
  ASSERT_TRUE(isNonImmediate(made));
  EXPECT_EQ(numSlotsOf(made), 2u);
  EXPECT_EQ(fetchPointerofObject(0, made), i(1));
  EXPECT_EQ(fetchPointerofObject(1, made), i(2));
}

// A vector for one variable that gets its first value at once, as `| x | x := 2. [x := ...]` begins,
// is made holding that value: no nil to fill in first, no store into the vector and its check.
// Pushing the vector's own temporary is not that, since the push would come before the store.
TEST_F(Compiler, AOneVariableVectorIsMadeHoldingItsFirstValue) {
  const Oop itself = Oop{1};
  const struct {
    const char* what;
    std::uint8_t push;
    Oop expected;
  } cases[] = {
      {"a quick integer", 119, i(2)}, {"another temporary", 17, nilObject()}, {"the vector", 16, itself}};
  for (const auto& each : cases) {
    // t0 := Array new: 1. t0's element 1 := <push>. ^t0
    const std::vector<std::uint8_t> bytecodes = {138, 0x01, 104, each.push, 142, 0, 0, 16, 124};
    const Oop made = run(method(0, 2, {}, bytecodes), nilObject());
    ASSERT_TRUE(isNonImmediate(made)) << each.what;
    ASSERT_EQ(numSlotsOf(made), 1u) << each.what;
    EXPECT_EQ(fetchPointerofObject(0, made), each.expected == itself ? made : each.expected) << each.what;
  }
  // The same bytecodes with the value stored into another temporary's vector are compiled the
  // long way.
  const CompileResult shortWay = compile(method(0, 2, {}, {138, 0x01, 104, 119, 142, 0, 0, 16, 124}));
  const CompileResult longWay = compile(method(0, 2, {}, {138, 0x01, 104, 119, 142, 0, 1, 16, 124}));
  ASSERT_FALSE(isCompileError(shortWay) || isCompileError(longWay));
  EXPECT_LT(kezMethodAt(shortWay)->entrySize, kezMethodAt(longWay)->entrySize);
}

TEST_F(Compiler, RefusesWhatItCannotCompile) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytecodes;
    CompileResult expected;
  } cases[] = {
      {"undefined bytecode", {118, 126, 124}, compile_result::UnknownBytecode},
      {"runs off the end", {118, 135}, compile_result::UnknownBytecode},
      {"jumps out of the method", {118, 151, 124}, compile_result::UnknownBytecode},
      {"call-primitive bytecode inside", {118, 139, 0, 0, 124}, compile_result::UnknownBytecode},
      {"jumps out of its block", {143, 0, 0, 3, 113, 152, 125, 135, 120}, compile_result::UnknownBytecode},
  };
  for (const auto& each : cases)
    EXPECT_EQ(compile(method(0, 0, {}, each.bytecodes)), each.expected) << each.what;
  // The scratch area of 3135 bytecodes is the last that fits.
  std::vector<std::uint8_t> large;
  for (int k = 0; k < 1567; ++k) large.insert(large.end(), {118, 135});
  large.push_back(120);
  EXPECT_FALSE(isCompileError(compile(method(0, 0, {}, large))));
  large.insert(large.begin(), 112);
  EXPECT_EQ(compile(method(0, 0, {}, large)), compile_result::MethodTooLarge);
  // Code after the final return is never compiled, whatever it holds.
  EXPECT_FALSE(isCompileError(compile(method(0, 0, {}, {120, 126, 127}))));
}

// Compaction keeps a method longer the more its primitive costs to compile: an inline primitive
// counts 2, one called in the interpreter 1, including an inline one that does not apply here (a
// SmallInteger primitive in another class, or a different argument count).
TEST_F(Compiler, UsageCountsStartByHowThePrimitiveIsCompiled) {
  const struct {
    std::uint32_t primitive, numArgs, usage;
  } cases[] = {{60, 1, 2}, {60, 0, 1}, {1, 1, 1}, {90, 0, 1}};
  for (const auto& each : cases) {
    const Oop aMethod =
        method(each.numArgs, each.numArgs, {}, {139, static_cast<std::uint8_t>(each.primitive), 0, 120});
    storePointerUncheckedofObjectwithValue(
        0, aMethod, Oop{bits(rawHeaderOf(aMethod)) | method_header::hasPrimitive.with(1)});
    const CompileResult entry = compile(aMethod);
    ASSERT_FALSE(isCompileError(entry)) << each.primitive;
    EXPECT_EQ(usageCountOf(*kezMethodAt(entry)), each.usage) << each.primitive << "/" << each.numArgs;
  }
}

// The literal the code embeds and the one the method holds are the same object.
TEST_F(Compiler, CompilingAMethodFollowsItsForwardedLiterals) {
  const Oop target = newArray({i(5)});
  const Oop forwarder = newArray({nilObject()});
  forwardto(forwarder, target);
  const Oop aMethod = method(0, 0, {forwarder}, {32, 124});
  ASSERT_NE(kezselector(aMethod, nilObject()), 0u);
  EXPECT_EQ(literalofMethod(0, aMethod), target);
  EXPECT_EQ(call(kezMethodOf(aMethod), i(0), {}), target);
}

TEST_F(Compiler, TheEntryTakesTheMethodsHeaderSlotAndKeepsItsHeader) {
  const Oop aMethod = method(1, 3, {}, countingLoop);
  const Oop header = rawHeaderOf(aMethod);
  const CompileResult entry = compile(aMethod);
  ASSERT_FALSE(isCompileError(entry));
  KezMethod* km = kezMethodAt(entry);
  EXPECT_EQ(bits(rawHeaderOf(aMethod)), entry);
  EXPECT_EQ(km->methodHeader, header);
  EXPECT_EQ(km->methodObject, aMethod);
  EXPECT_EQ(km->numArgs, 1);
  EXPECT_EQ(kindOf(*km), KezMethodKind::Method);
  EXPECT_EQ(km->entrySize % 8, 0);
  EXPECT_NE(stackCheckOffsetOf(*km), 0u);
}

// A framed block and a frameless one: each header names its start pc, argument count and stack
// check, the dispatch finds each by its start pc, and the method keeps its own stack check.
TEST_F(Compiler, BlocksGetHeadersTheDispatchFinds) {
  // [:x | x + 1]. [2]. ^nil
  const Oop aMethod =
      method(0, 0, {}, {143, 0x01, 0, 4, 16, 118, 176, 125, 135, 143, 0, 0, 2, 119, 125, 135, 123});
  const CompileResult entry = compile(aMethod);
  ASSERT_FALSE(isCompileError(entry));
  KezMethod* km = kezMethodAt(entry);
  ASSERT_NE(km->blockEntryOffset, 0);
  const std::uint32_t start = startPCOfMethod(aMethod);
  const struct {
    std::uint32_t startpc, numArgs;
    bool framed;
  } blocks[] = {{start + 4, 1, true}, {start + 13, 0, false}};
  for (const auto& each : blocks) {
    const Address found = findMethodForStartBcpcinHomeMethod(each.startpc, km);
    ASSERT_NE(found, 0u) << each.startpc;
    const auto* header = reinterpret_cast<const KezBlockHeader*>(static_cast<std::uintptr_t>(found));
    EXPECT_EQ(header->startpc, each.startpc);
    EXPECT_EQ(header->numArgs, each.numArgs);
    EXPECT_EQ(kindOf(*header), KezMethodKind::Block);
    EXPECT_EQ(entry + header->homeOffset, found);
    EXPECT_EQ(stackCheckOffsetOf(*header) != 0, each.framed) << each.startpc;
    EXPECT_LT(stackCheckOffsetOf(*km), header->homeOffset)
        << "the method's stack check lies before its blocks";
  }
  EXPECT_EQ(findMethodForStartBcpcinHomeMethod(start + 5, km), 0u);
  // [:p | a0] in a method of two arguments reads a copied value, so it needs a frame, whatever the
  // method's own argument count says.
  const Oop copying = method(2, 2, {}, {16, 143, 0x11, 0, 2, 17, 125, 135, 123});
  const CompileResult home = compile(copying);
  ASSERT_FALSE(isCompileError(home));
  const Address block = findMethodForStartBcpcinHomeMethod(startPCOfMethod(copying) + 5, kezMethodAt(home));
  ASSERT_NE(block, 0u);
  EXPECT_NE(stackCheckOffsetOf(*reinterpret_cast<const KezBlockHeader*>(static_cast<std::uintptr_t>(block))),
            0u);
  EXPECT_EQ(bytecodePCForstartBcpcin(entry + stackCheckOffsetOf(*km), start, entry), start);
}

// The map's bytes for points at chosen distances, written backwards from the entry's last byte.
TEST(MethodMap, EncodesDistancesInAdvanceAndPointBytes) {
  constexpr Address start = 0x1000;
  const struct {
    const char* what;
    std::vector<std::uint32_t> distances;
    std::vector<std::uint8_t> bytes;  // in the order they are read, from the last byte down
  } cases[] = {
      {"no points", {}, {0}},
      {"a point at distance 5", {5}, {7 * 32 + 5, 0}},
      {"two points at one address", {3, 0}, {7 * 32 + 3, 7 * 32, 0}},
      {"exactly 32", {32}, {33, 7 * 32, 0}},
      {"1000 needs one 992 advance", {1000}, {63, 7 * 32 + 8, 0}},
      {"2000 needs two", {2000}, {63, 63, 7 * 32 + 16, 0}},
  };
  for (const auto& each : cases) {
    std::vector<AbstractInstruction> points(each.distances.size());
    resetAnnotations();
    Address at = start;
    for (std::size_t k = 0; k < points.size(); ++k) {
      at += each.distances[k];
      points[k].address = at;
      points[k].machineCodeSize = 0;
      annotate(&points[k], AnnotationType::SendCall);
    }
    EXPECT_EQ(generateMapAtstart(0, start), each.bytes.size()) << each.what;
    std::vector<std::uint8_t> buffer(each.bytes.size() + 1, 0xEE);
    const Address last =
        static_cast<Address>(reinterpret_cast<std::uintptr_t>(&buffer[each.bytes.size() - 1]));
    generateMapAtstart(last, start);
    std::vector<std::uint8_t> read(buffer.rbegin() + 1, buffer.rend());
    EXPECT_EQ(read, each.bytes) << each.what;
    EXPECT_EQ(buffer.back(), 0xEE) << "nothing is written beyond the last byte";
  }
}

// The loop's backward jump has a point in the map, and that point maps back to the jump.
std::uint32_t countBytecodePoints(std::uint32_t type, Address, std::uint32_t counter) {
  if (type == 5 || type == 7) ++*reinterpret_cast<std::uint32_t*>(static_cast<std::uintptr_t>(counter));
  return 0;
}

// Every mapped bytecode of a method has exactly one point of its own, after the stack check's, even
// when it was folded, fused or skipped.
TEST_F(Compiler, EveryMappedBytecodeHasOnePoint) {
  const Oop selector = newArray({});
  standInSends(selector);
  const struct {
    const char* what;
    std::uint32_t numArgs, numTemps;
    std::vector<std::uint8_t> bytecodes;
    std::uint32_t mapped;
  } cases[] = {
      {"counting loop", 1, 3, countingLoop, 5},
      {"fused identity", 2, 2, {16, 17, 198, 168, 2, 118, 124, 119, 124}, 1},
      {"folded twice", 0, 1, {118, 119, 176, 119, 176, 104, 16, 124}, 2},
      {"sends", 1, 2, {16, 118, 225, 105, 17, 17, 16, 225, 16, 241, 124}, 3},
      {"after a return", 1, 1, {16, 153, 118, 124, 16, 118, 176, 124}, 2},
  };
  for (const auto& each : cases) {
    const CompileResult entry =
        compile(method(each.numArgs, each.numTemps, {i(3), selector}, each.bytecodes));
    ASSERT_FALSE(isCompileError(entry)) << each.what;
    std::uint32_t points = 0;
    mapForperformUntilarg(kezMethodAt(entry), countBytecodePoints,
                          static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&points)));
    EXPECT_EQ(points, each.mapped + 1) << each.what;
  }
}

TEST_F(Compiler, BackwardBranchesMapBothWays) {
  const Oop aMethod = method(1, 3, {}, countingLoop);
  const CompileResult entry = compile(aMethod);
  ASSERT_FALSE(isCompileError(entry));
  const std::uint32_t start = startPCOfMethod(aMethod);
  const Address mcpc = mcPCForBackwardBranchstartBcpcin(loopBackwardJumpPC, start, entry);
  ASSERT_NE(mcpc, 0u);
  EXPECT_EQ(bytecodePCForstartBcpcin(mcpc, start, entry), static_cast<std::uint32_t>(loopBackwardJumpPC));
  EXPECT_EQ(bytecodePCForstartBcpcin(entry + stackCheckOffsetOf(*kezMethodAt(entry)), start, entry), start);
  EXPECT_EQ(findMethodForStartBcpcinHomeMethod(start, kezMethodAt(entry)), entry);
}

}  // namespace
}  // namespace jexlet
