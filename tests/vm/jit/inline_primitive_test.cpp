// Every inline primitive against the interpreter's function of the same index, over boundary
// operands. Machine code may answer, run the method body, or call the interpreter's primitive; an
// answer must be the interpreter's, and the body may run only where the interpreter fails with code
// 1, except for the differences that machine code keeps on purpose (keptDifference below). Every
// failure exit must leave receiver and arguments as they came, pushed where the body expects them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "plugins/support/new_objects.h"
#include "tests/support/primitive_call.h"
#include "tests/vm/jit/machine_code_runner.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/method_header.h"
#include "vm/interpreter/primitive_calls.h"
#include "vm/jit/code_zone.h"
#include "vm/jit/compiler.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/inline_primitives.h"
#include "vm/jit/jit_registers.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/forwarding.h"
#include "vm/primitives/conversions.h"

namespace jexlet {
namespace {

using test::Exit;
using test::MachineRun;
using enum PrimitiveFailureCode;

Oop i(std::int32_t value) { return integerObjectOf(value); }
Oop c(std::uint32_t code) { return characterObjectOf(code); }

// Immediates are sorted out first because the queries at the end read a heap object's header,
// which an immediate does not have.
std::string describe(Oop oop) {
  if (isIntegerObject(oop)) return std::to_string(integerValueOf(oop));
  if (isCharacterObject(oop)) return "$" + std::to_string(characterValueOf(oop));
  if (oop == nilObject()) return "nil";
  if (isFloatObject(oop)) return std::to_string(unboxFloat(oop));
  return "object(index " + std::to_string(bits(classIndexOf(oop))) + ", format " +
         std::to_string(bits(formatOf(oop))) + ", " + std::to_string(numSlotsOf(oop)) + " slots)";
}

// Equal, or new objects alike in class, shape and contents (boxed results, new instances).
bool sameValue(Oop a, Oop b) {
  // Identity settles immediates, shared constants and a receiver answered as itself. Only two
  // distinct heap objects go on to be compared by contents.
  if (a == b) return true;
  if (isImmediate(a) || isImmediate(b)) return false;
  if (classIndexOf(a) != classIndexOf(b) || formatOf(a) != formatOf(b) || numSlotsOf(a) != numSlotsOf(b))
    return false;
  // The comparison is bitwise over whole four-byte slots. A boxed 0.0 therefore differs from -0.0,
  // two NaNs agree only when their bits do, and pointers inside the objects must be identical, not
  // merely alike.
  return std::memcmp(firstFixedField<std::uint8_t>(a), firstFixedField<std::uint8_t>(b), numSlotsOf(a) * 4) ==
         0;
}

// What machine code does on purpose where the interpreter differs: the SmallInteger
// comparisons accept Float arguments and refuse large integers; the bit operations work on signed
// values, so negative operands succeed and results beyond a SmallInteger run the body. An empty
// answer means the body runs.
std::optional<std::optional<Oop>> keptDifference(std::uint32_t index, Oop receiver, Oop argument) {
  // The outer optional says whether a difference applies at all. Returned empty, as here, it
  // leaves check to its ordinary comparison with the interpreter. Filled, it holds the inner
  // optional, which is either the expected answer or the empty one. That is why the returns below
  // spell out std::optional<Oop>{} where the body must run: plain braces would mean "no
  // difference".
  if (index < 3 || index > 17 || !isIntegerObject(receiver)) return {};
  const std::int64_t a = integerValueOf(receiver);
  if (index <= 8 && isFloatObject(argument)) {
    const double x = static_cast<double>(a), y = unboxFloat(argument);
    // The order follows primitives 3 to 8, since index - 3 picks the element. Receiver 3 with
    // argument 2.5 under index 4 picks x > y, which is true. With NaN the first five are false and
    // x != y is true.
    const bool answers[] = {x<y, x> y, x <= y, x >= y, x == y, x != y};
    return std::optional{booleanObjectOf(answers[index - 3])};
  }
  const bool large = isNonImmediate(argument) && classIndexOf(argument) == ClassIndex::LargePositiveInteger;
  // Large integers are a difference only for 7, 8 and 14 to 16. For 3 to 6 and for 17 they reach
  // the next line and get the ordinary comparison.
  if (large && (index == 7 || index == 8 || (index >= 14 && index <= 16))) return std::optional<Oop>{};
  if (index < 14 || !isIntegerObject(argument)) return {};
  const std::int64_t b = integerValueOf(argument);
  // Both operands are sign-extended SmallIntegers, so and, or and xor of them stay in SmallInteger
  // range and need no check. What leaves the switch is index 17, the shift.
  switch (index) {
    case 14: return std::optional{i(static_cast<std::int32_t>(a & b))};
    case 15: return std::optional{i(static_cast<std::int32_t>(a | b))};
    case 16: return std::optional{i(static_cast<std::int32_t>(a ^ b))};
    default: break;
  }
  // A negative count shifts right and keeps the sign: -7 by -1 gives -4. The distance is capped at
  // 31, which already leaves only 0 or -1, so -7 by -40 gives -1 without a shift wider than the
  // type.
  if (b < 0) return std::optional{i(static_cast<std::int32_t>(a >> std::min<std::int64_t>(-b, 31)))};
  // The count alone decides here, so even receiver 0 runs the body for a count of 31 or 32.
  if (b >= 31) return std::optional<Oop>{};
  // With b at most 30 the product of a 32-bit value fits easily in 64 bits, so the range test
  // below sees the true result. 3 by 7 gives 384 and is answered; 1 << 29 by 7 gives 2 to the 36th
  // and runs the body.
  const std::int64_t shifted = a * (std::int64_t{1} << b);
  return isIntegerValue(shifted) ? std::optional{i(static_cast<std::int32_t>(shifted))}
                                 : std::optional<Oop>{};
}

// Fixture that holds the heap, the machine code runner and the counts of how each primitive left
// its inline code. The tests build operand lists from maker functions, checkAll crosses them, and
// check does one comparison. GoogleTest builds a new fixture for each test, so the tallies start
// at zero every time.
class InlinePrimitives : public testing::Test {
 protected:
  InlinePrimitives() {
    // The SSE2 paths are the product's; every processor this runs on has them.
    processorFeatureFlags |= 1u << 26;
    floatClass = classFloat();
  }

  // Exits counted per primitive index: answered by the machine code, left to the method body, or
  // left to the interpreter's primitive.
  struct Tally {
    int answered = 0, body = 0, interpreted = 0;
  };

  // Runs primitive index inline and in the interpreter over one set of operands and checks that they
  // agree. makeOperands is called once per run when the primitive changes its receiver.
  void check(std::uint32_t index, const std::function<std::vector<Oop>()>& makeOperands,
             bool mutates = false) {
    const std::vector<Oop> machineOperands = makeOperands();
    // When nothing is changed both runs share the same objects, so answers that depend on identity
    // can be compared. A primitive that changes its receiver needs a second, equal set, or the
    // interpreter would start from what the machine code had already stored.
    const std::vector<Oop> interpreterOperands = mutates ? makeOperands() : machineOperands;
    const Oop receiver = machineOperands[0];
    const std::vector<Oop> arguments(machineOperands.begin() + 1, machineOperands.end());
    const auto numArgs = static_cast<std::int32_t>(arguments.size());
    const PrimitiveDescriptor* descriptor = primitiveGeneratorOrNil(index);
    // A fatal assertion returns from check alone, so checkAll still goes on to the next operands.
    ASSERT_NE(descriptor, nullptr) << index;
    // The operands go into each message, not into a scoped trace: on Windows the first scoped trace
    // starts a thread that waits for this one, and Wine 8 at times crashes while it ends such a
    // thread at the process's exit.
    std::string where = "\nin primitive " + std::to_string(index) + " receiver " + describe(receiver);
    for (const Oop argument : arguments) where += " argument " + describe(argument);

    // The generator is called without arguments, so compiler state such as this index has to be in
    // place before the runner calls it.
    primitiveIndex = static_cast<std::int32_t>(index);
    // Copied as soon as the generator has finished. It records at compile time whether the code
    // leading to the body has pushed the operands, which decides the stack layout expected below.
    bool pushedForBody = false;
    const MachineRun run = runner.run(
        [&] {
          ASSERT_EQ(descriptor->primitiveGenerator(), 0) << where;
          pushedForBody = regArgsHaveBeenPushed;
        },
        {receiver, numArgs > 0 ? arguments[0] : Oop{0}, numArgs > 1 ? arguments[1] : Oop{0}}, numArgs);
    // The machine code ran first, so an identity hash it found unassigned is still unassigned here.
    const Outcome interpreted =
        callPrimitive(primitiveTableEntry(index), interpreterOperands[0],
                      std::vector<Oop>(interpreterOperands.begin() + 1, interpreterOperands.end()));

    Tally& tally = tallies[index];
    // An answer comes back in the receiver register, so there is no receiver left to compare on
    // this path; the stack must be back where it was.
    if (run.exit == Exit::Returned) {
      ++tally.answered;
      EXPECT_EQ(run.pushedWords, 0) << where;
    } else {
      // Any other way out, such as a jump to the runner's target, is an error for the primitives
      // checked here.
      ASSERT_TRUE(run.exit == Exit::Body || run.exit == Exit::InterpreterPrimitive)
          << static_cast<int>(run.exit) << where;
      (run.exit == Exit::Body ? tally.body : tally.interpreted)++;
      EXPECT_EQ(run.registers.receiver, receiver) << where;
      if (numArgs >= 1) {
        EXPECT_EQ(run.registers.arg0, arguments[0]) << where;
      }
      if (numArgs >= 2) {
        EXPECT_EQ(run.registers.arg1, arguments[1]) << where;
      }
      // The interpreter's primitive takes its operands from the stack, so that exit must have
      // pushed them. The body gets them in registers or on the stack, as the generator chose.
      const bool pushed = run.exit == Exit::InterpreterPrimitive || pushedForBody;
      // Pushing stores the receiver over the return address and pushes that again.
      ASSERT_EQ(run.pushedWords, pushed ? numArgs + 1 : 0) << where;
      if (pushed) {
        // Element 0 is the last argument and the receiver lies deepest. With two arguments,
        // stack[0] is the second, stack[1] the first and stack[2] the receiver, which makes three
        // pushed words.
        EXPECT_EQ(run.stack[static_cast<std::size_t>(numArgs)], receiver) << where;
        for (std::int32_t k = 0; k < numArgs; ++k)
          EXPECT_EQ(run.stack[static_cast<std::size_t>(numArgs - 1 - k)],
                    arguments[static_cast<std::size_t>(k)])
              << where;
      }
    }

    // A kept difference replaces the comparison with the interpreter altogether, hence the return
    // at the end of this block. Primitives without an argument pass nil to fill the parameter.
    if (const auto kept = keptDifference(index, receiver, numArgs > 0 ? arguments[0] : nilObject())) {
      if (*kept) {
        ASSERT_EQ(run.exit, Exit::Returned) << where;
        EXPECT_EQ(run.registers.receiver, **kept) << where;
      } else {
        EXPECT_EQ(run.exit, Exit::Body) << where;
      }
      return;
    }
    // An exit to the interpreter's primitive needs no check of its result here, as the answer will
    // then be the interpreter's own. That also means a generator that never answers passes check,
    // which is why expectAnsweredInline exists.
    if (run.exit == Exit::Returned) {
      ASSERT_FALSE(interpreted.failed())
          << "the interpreter fails with " << static_cast<int>(interpreted.code)
          << " where machine code answers " << describe(run.registers.receiver) << where;
      EXPECT_TRUE(sameValue(run.registers.receiver, interpreted.result))
          << describe(run.registers.receiver) << " against " << describe(interpreted.result) << where;
    } else if (run.exit == Exit::Body) {
      EXPECT_EQ(interpreted.code, Generic)
          << "the body runs where the interpreter answers " << describe(interpreted.result) << where;
    }
    if (mutates) {
      // The interpreter's primitive finishes what machine code left to it.
      if (run.exit == Exit::InterpreterPrimitive)
        callPrimitive(primitiveTableEntry(index), receiver, arguments);
      // The two receivers were built separately, so equal contents show that the store hit the
      // right element and no other. After an exit to the body both must still be as they were
      // built.
      EXPECT_TRUE(sameValue(machineOperands[0], interpreterOperands[0])) << where;
    }
  }

  // Every receiver with every argument.
  void checkAll(std::uint32_t index, const std::vector<std::function<Oop()>>& receivers,
                const std::vector<std::vector<std::function<Oop()>>>& argumentLists, bool mutates = false) {
    for (const auto& receiver : receivers) {
      // An empty list stands for a primitive without arguments. Without this case the loop below
      // would run nothing and the test would pass unnoticed.
      if (argumentLists.empty())
        check(
            index, [&] { return std::vector{receiver()}; }, mutates);
      for (const auto& arguments : argumentLists) {
        check(
            index,
            [&] {
              // The makers are called inside the lambda, so each call of makeOperands yields a new
              // receiver where the maker builds one.
              std::vector operands{receiver()};
              for (const auto& argument : arguments) operands.push_back(argument());
              return operands;
            },
            mutates);
      }
    }
  }

  // Each value as a one-argument list.
  static std::vector<std::vector<std::function<Oop()>>> single(
      const std::vector<std::function<Oop()>>& values) {
    std::vector<std::vector<std::function<Oop()>>> lists;
    for (const auto& value : values) lists.push_back({value});
    return lists;
  }
  // Crosses every first argument with every second one, keeping the order: for the stores the
  // first is the index and the second the value.
  static std::vector<std::vector<std::function<Oop()>>> pairs(
      const std::vector<std::function<Oop()>>& firsts, const std::vector<std::function<Oop()>>& seconds) {
    std::vector<std::vector<std::function<Oop()>>> lists;
    for (const auto& first : firsts)
      for (const auto& second : seconds) lists.push_back({first, second});
    return lists;
  }
  // Each maker hands out the same oop on every call. That suits immediates and objects the
  // primitive leaves alone; a receiver to be stored into needs a maker that builds it anew.
  static std::vector<std::function<Oop()>> constants(std::initializer_list<Oop> oops) {
    std::vector<std::function<Oop()>> values;
    for (const Oop oop : oops) values.push_back([oop] { return oop; });
    return values;
  }
  // A new box is made on each call, so a receiver and an argument with equal values are different
  // objects and a comparison by identity would be caught.
  static std::vector<std::function<Oop()>> floats(std::initializer_list<double> values) {
    std::vector<std::function<Oop()>> makers;
    for (const double value : values) makers.push_back([value] { return floatObjectOf(value); });
    return makers;
  }
  static std::vector<std::function<Oop()>> join(std::vector<std::function<Oop()>> a,
                                                const std::vector<std::function<Oop()>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // Each generator must handle some case itself.
  void expectAnsweredInline(std::initializer_list<std::uint32_t> indices) {
    for (const std::uint32_t index : indices) EXPECT_GT(tallies[index].answered, 0) << "primitive " << index;
  }

  static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  static constexpr double infinity = std::numeric_limits<double>::infinity();
  static constexpr double denormal = std::numeric_limits<double>::denorm_min();

  TestHeap heap;
  test::MachineCodeRunner runner;
  Oop floatClass;
  std::array<Tally, primitiveGeneratorTableSize> tallies{};
};

// Boundary values for several primitives at once: 0 as divisor, 7 and -7 against 2 and -2 to tell
// rounding down from truncation, counts around 31 in both directions for the shift, and
// minSmallInteger with -1, whose quotient is one above the largest SmallInteger.
std::vector<std::function<Oop()>> smallIntegers() {
  std::vector<std::function<Oop()>> values;
  for (const std::int32_t v :
       {0, 1, -1, 2, -2, 3, -7, 7, 31, 32, -31, -40, 1 << 29, maxSmallInteger, minSmallInteger})
    values.push_back([v] { return i(v); });
  return values;
}

TEST_F(InlinePrimitives, SmallIntegerArithmeticComparisonsAndBitOperations) {
  const auto receivers = smallIntegers();
  // Arguments that are not SmallIntegers. The Floats meet the kept comparisons: 2.5 lies between
  // two integers, -0.0 equals 0, and NaN is unordered.
  const auto others =
      join(floats({2.5, -0.0, nan, infinity}), {[] { return nilObject(); }, [] { return c('a'); },
                                                [] { return positive32BitIntegerFor(0x80000000u); }});
  for (std::uint32_t index = 1; index <= 17; ++index)
    checkAll(index, receivers, single(join(smallIntegers(), others)));
  expectAnsweredInline({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
}

TEST_F(InlinePrimitives, FloatArithmeticComparisonsAndSquareRoot) {
  // 1e308 added to itself overflows to infinity. The two zeros and the denormal show up results
  // that compare equal as numbers but differ in their bits.
  const auto values = floats({1.5, -2.0, 0.0, -0.0, nan, infinity, -infinity, denormal, 1e308});
  const auto arguments = join(join(values, constants({i(0), i(3), i(-1), i(maxSmallInteger)})),
                              constants({nilObject(), c('a')}));
  const auto receivers = join(values, constants({i(3)}));
  for (std::uint32_t index = 41; index <= 50; ++index) checkAll(index, receivers, single(arguments));
  checkAll(55, join(floats({4.0, 2.0, 0.0, -0.0, -1.0, nan, infinity, denormal}), constants({i(4)})), {});
  checkAll(40, join(smallIntegers(), floats({1.5})), {});
  expectAnsweredInline({40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 55});

  // A full eden leaves boxing to the interpreter.
  const Oop one = floatObjectOf(1.0), two = floatObjectOf(2.0);
  // The loops above have already counted exits for 41, so only the increase is compared.
  const int interpretedBefore = tallies[41].interpreted;
  // Eight bytes cannot hold a double together with an object header. The operands had to be boxed
  // before this line, while there was still room.
  freeStart = scavengeThreshold - 8;
  check(41, [=] { return std::vector{one, two}; });
  EXPECT_EQ(tallies[41].interpreted, interpretedBefore + 1);
}

TEST_F(InlinePrimitives, IndexingOverEveryFormat) {
  const Oop empty = heap.newClass("Empty", ObjectFormat::Empty);
  const Oop pointsAndMore = heap.newClass("Fixed2Indexable", ObjectFormat::FixedAndIndexable, 2);
  const Oop weak = heap.newClass("Weak1", ObjectFormat::Weak, 1);
  const Oop shorts = heap.newClass("Shorts", ObjectFormat::Shorts);
  const Oop doubles = heap.newClass("Doubles", ObjectFormat::DoubleLongs);
  const Oop methodClass = heap.newClass("CompiledMethod", ObjectFormat::CompiledMethod);
  // Slots are numbered from the first named one, while size counts indexable elements only. Two
  // named slots and size 3 thus take five values.
  auto filled = [](Oop aClass, std::uint32_t size, std::vector<Oop> slots) {
    const Oop object = instantiateClassindexableSize(aClass, size);
    for (std::uint32_t k = 0; k < slots.size(); ++k) storePointerofObjectwithValue(k, object, slots[k]);
    return object;
  };
  auto halves = [shorts](std::vector<std::uint16_t> elements) {
    // The size is in 16-bit elements, not in slots, so three elements leave half of the second
    // slot unused.
    const Oop object = instantiateClassindexableSize(shorts, static_cast<std::uint32_t>(elements.size()));
    std::memcpy(firstFixedField(object), elements.data(), elements.size() * 2);
    return object;
  };
  // These are makers because the stores change their receivers. Fixed slots hold 10 and 11 where
  // indexable ones begin with 1, so code that forgot to skip the named slots would read 10 at
  // index 1. Elements with the top bit set, such as 0xFFFF and 255, tell a sign-extending load
  // from a zero-extending one.
  const std::vector<std::function<Oop()>> receivers = {
      [=] { return instantiateClassindexableSize(empty, 0); },
      [] { return newPoint(3, 4); },
      [] {
        return newArray({i(1), nilObject(), c('a')});
      },
      [=] {
        return filled(pointsAndMore, 3, {i(10), i(11), i(1), nilObject(), c('z')});
      },
      [=] {
        return filled(weak, 2, {i(10), nilObject(), i(2)});
      },
      [] { return instantiateClassindexableSize(knownClassAtIndex(ClassIndex::MethodContext), 4); },
      [=] { return instantiateClassindexableSize(doubles, 2); },
      [] {
        return newWords<std::uint32_t>({1, 0x3FFFFFFF, 0x40000000, 0xFFFFFFFF});
      },
      [=] {
        return halves({1, 0xFFFF, 0x8000});
      },
      [=] {
        return halves({7, 0, 0x7FFF, 2});
      },
      [] {
        return newBytes({0, 255, 128});
      },
      [] {
        return newBytes({1, 2, 3, 4, 5});
      },
      [] { return newString("abcd"); },
      [=] {
        return callPrimitive(primitiveTableEntry(79), methodClass,
                             {i(3), methodHeaderFor({.literalCount = 1})})
            .result;
      },
      [] { return i(3); },
      [] { return c('a'); },
      [] { return nilObject(); },
  };
  const auto indices =
      constants({i(0), i(1), i(2), i(3), i(4), i(5), i(6), i(-1), i(maxSmallInteger), nilObject()});
  for (const std::uint32_t index : {60u, 63u}) checkAll(index, receivers, single(indices));
  checkAll(62, receivers, {});
  // 255 and 256 lie on either side of what a byte can hold, as an integer and as a character.
  // Negative numbers, characters and nil each suit some formats and must be refused by others.
  const auto values = constants({i(0), i(255), i(256), i(-1), i(maxSmallInteger), c('a'), c(255), c(256),
                                 c((1u << 30) - 1), nilObject()});
  const auto storeIndices = constants({i(0), i(1), i(3), i(4), i(6), nilObject()});
  for (const std::uint32_t index : {61u, 64u}) checkAll(index, receivers, pairs(storeIndices, values), true);
  expectAnsweredInline({60, 61, 62, 63, 64});
}

TEST_F(InlinePrimitives, Instantiation) {
  const Oop empty = heap.newClass("Empty", ObjectFormat::Empty);
  const Oop wide = heap.newClass("Wide", ObjectFormat::Fixed, 254);
  const Oop tooWide = heap.newClass("TooWide", ObjectFormat::Fixed, 255);
  const Oop shorts = heap.newClass("Shorts", ObjectFormat::Shorts);
  // A class not yet in the class table has hash 0.
  const Oop unregistered = clone(classPoint());
  // The hash is cleared on a copy, so that Point itself stays usable for the rest of the test.
  setHashBitsOfto(unregistered, 0);
  const auto classes = constants({empty, classPoint(), wide, tooWide, unregistered, classArray(),
                                  classByteArray(), classBitmap(), shorts, i(3), nilObject()});
  checkAll(70, classes, {});
  // 1016 bytes fill 254 four-byte slots and 1017 need a 255th, so byte objects meet the same slot
  // counts as Array does at sizes 254 and 255.
  checkAll(71, classes,
           single(constants({i(0), i(1), i(3), i(5), i(254), i(255), i(1016), i(1017), i(-1), nilObject()})));
  expectAnsweredInline({70, 71});

  // A full eden leaves allocation to the interpreter.
  const int interpretedBefore = tallies[70].interpreted;
  // With an eight-byte header and two four-byte slots a Point takes exactly these sixteen bytes.
  // Allocation that would just reach the threshold is therefore already expected to go to the
  // interpreter.
  freeStart = scavengeThreshold - 16;
  check(70, [] { return std::vector{classPoint()}; });
  EXPECT_EQ(tallies[70].interpreted, interpretedBefore + 1);
}

TEST_F(InlinePrimitives, IdentityClassHashesAndCharacters) {
  const Oop array = newArray({});
  const Oop forwarder = newArray({nilObject()});
  // From here on this object merely stands for array. It is passed as an argument, never as a
  // receiver, so the comparisons below must treat it as the interpreter does.
  forwardto(forwarder, array);
  const Oop hashed = newArray({});
  (void)identityHashOf(hashed);
  const auto objects = constants({array, forwarder, hashed, i(3), i(-1), c('a'), nilObject(), trueObject()});
  for (const std::uint32_t index : {110u, 169u})
    checkAll(index, constants({array, i(3), c('a')}), single(objects));
  checkAll(111, constants({array, hashed, i(3), c('a'), nilObject()}), {});
  // With nil as receiver the operand under test moves to the argument, which covers the
  // one-argument form. The same is done for 170 below.
  checkAll(111, constants({nilObject()}), single(objects));
  // The last maker gives each check an array without a hash. Both runs share that array, so a hash
  // assigned by the first is found again by the second; two separate arrays could get different
  // hashes.
  checkAll(75, join(constants({hashed, i(3), c('a')}), {[] { return newArray({}); }}), {});
  checkAll(175, constants({classArray(), classPoint()}), {});
  const auto codes =
      constants({i(0), i(255), i(256), i(maxSmallInteger), i(-1), i(minSmallInteger), c('a'), nilObject()});
  checkAll(170, codes, {});
  checkAll(170, constants({nilObject()}), single(codes));
  checkAll(171, constants({c(0), c(255), c(256), c((1u << 30) - 1), i(97), nilObject()}), {});
  expectAnsweredInline({75, 110, 111, 169, 170, 171, 175});
}

// Quick methods answer without a frame, popping stacked arguments only above two.
TEST_F(InlinePrimitives, QuickPrimitivesAnswerSelfConstantsAndVariables) {
  // The fields 3 and 4 differ from the constants -1 to 2, so the answers of 264 and 265 can only
  // have come from the first and second field.
  const Oop point = newPoint(3, 4);
  const std::pair<std::uint32_t, Oop> cases[] = {
      {256, point}, {257, trueObject()}, {258, falseObject()}, {259, nilObject()}, {260, i(-1)},
      {261, i(0)},  {262, i(1)},         {263, i(2)},          {264, i(3)},        {265, i(4)},
  };
  for (const auto& [index, expected] : cases) {
    primitiveIndex = static_cast<std::int32_t>(index);
    const PrimitiveDescriptor* descriptor = primitiveGeneratorOrNil(index);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_TRUE(primitiveGeneratorApplies(*descriptor, 1));
    // The nines fill the argument registers with a value that no case expects, so an answer taken
    // from the wrong register is noticed.
    const MachineRun run = runner.run([&] { descriptor->primitiveGenerator(); }, {point, i(9), i(9)});
    ASSERT_EQ(run.exit, Exit::Returned) << index;
    EXPECT_EQ(run.registers.receiver, expected) << index;
    EXPECT_EQ(run.pushedWords, 0);
  }
  // An index without a generator yields null, not a descriptor, so callers must test the result
  // before using it.
  EXPECT_EQ(primitiveGeneratorOrNil(520), nullptr);
  EXPECT_EQ(primitiveGeneratorOrNil(18), nullptr);
}

// Closure value jumps into the home method's machine code only when everything on the way checks.
TEST_F(InlinePrimitives, ClosureValueEntersTheBlockOnlyThroughAValidOuterContextAndMethod) {
  const Oop methodClass = heap.newClass("CompiledMethod", ObjectFormat::CompiledMethod);
  const Oop interpretedMethod =
      callPrimitive(primitiveTableEntry(79), methodClass, {i(3), methodHeaderFor({.literalCount = 1})})
          .result;
  const Oop compiledMethod =
      callPrimitive(primitiveTableEntry(79), methodClass, {i(3), methodHeaderFor({.literalCount = 1})})
          .result;
  // The method entry lives in the runner's scratch area and starts zeroed. Storing its address as
  // the method's header word is what makes compiledMethod count as compiled; interpretedMethod
  // keeps its ordinary header.
  auto* entry = pointerAt<KezMethod>(runner.scratchArea(sizeof(KezMethod)));
  *entry = {};
  rawHeaderOfput(compiledMethod, Oop{addressOf(entry)});
  const Oop contextClass = knownClassAtIndex(ClassIndex::MethodContext);
  auto contextFor = [&](Oop method) {
    const Oop context = instantiateClassindexableSize(contextClass, 2);
    storePointerofObjectwithValue(ContextSlot::method, context, method);
    return context;
  };
  auto closure = [&](Oop outer, std::int32_t numArgs) {
    const Oop block = instantiateClassindexableSize(knownClassAtIndex(ClassIndex::BlockClosure), 0);
    storePointerofObjectwithValue(ClosureSlot::outerContext, block, outer);
    storePointerofObjectwithValue(ClosureSlot::startPC, block, i(10));
    storePointerofObjectwithValue(ClosureSlot::numArgs, block, i(numArgs));
    return block;
  };
  const Oop good = closure(contextFor(compiledMethod), 1);
  auto value = [&](Oop receiver, bool entryOffsetSet) {
    primitiveIndex = 202;
    return runner.run([] { EXPECT_EQ(genPrimitiveClosureValue(), 0); }, {receiver, i(5), Oop{0}}, 1,
                      [&](Address target) {
                        // The offset is the distance from the entry to the runner's target, so a
                        // jump into the block shows up as Exit::Target. It is stored in 16 bits,
                        // so the target must lie less than 65536 bytes above the entry. Zero means
                        // that there is no block entry to jump to.
                        entry->blockEntryOffset =
                            entryOffsetSet ? static_cast<std::uint16_t>(target - addressOf(entry)) : 0;
                      });
  };
  const MachineRun entered = value(good, true);
  EXPECT_EQ(entered.exit, Exit::Target);
  EXPECT_EQ(entered.registers.receiver, good);
  // One argument and the receiver are on the stack when the block is entered, the same layout as
  // for the interpreter's primitive.
  EXPECT_EQ(entered.pushedWords, 2);
  EXPECT_EQ(value(good, false).exit, Exit::InterpreterPrimitive);
  // A closure for no arguments called with one is a plain failure and runs the body, unlike the
  // cases below, where the interpreter has to decide.
  EXPECT_EQ(value(closure(contextFor(compiledMethod), 0), true).exit, Exit::Body);
  // Each closure breaks one link: no outer context, a method without machine code, a SmallInteger
  // or an Array as method, and an Array as outer context. The last holds the compiled method in
  // its fourth slot, so finding a method there is not enough; the outer object itself must be a
  // context.
  for (const Oop bad : {closure(nilObject(), 1), closure(contextFor(interpretedMethod), 1),
                        closure(contextFor(i(3)), 1), closure(contextFor(newArray({})), 1),
                        closure(newArray({nilObject(), nilObject(), nilObject(), compiledMethod}), 1)}) {
    const MachineRun run = value(bad, true);
    EXPECT_EQ(run.exit, Exit::InterpreterPrimitive);
    EXPECT_EQ(run.registers.receiver, bad);
    EXPECT_EQ(run.pushedWords, 2);
  }
  // Puts an ordinary header back, so that the method no longer points into the scratch area.
  rawHeaderOfput(compiledMethod, methodHeaderFor({.literalCount = 1}));

  // The no-context-switch entry exists only once a method with blocks has been compiled.
  blockNoContextSwitchOffset = 0;
  primitiveIndex = 221;
  methodOrBlockNumArgs = 0;
  EXPECT_EQ(genPrimitiveClosureValue(), static_cast<std::int32_t>(compile_result::NotYetCompilable));
}

// The body of a method with an error temporary finds code 1, as after the interpreter's primitive.
TEST_F(InlinePrimitives, ExitsToTheBodySetTheFailureCodeForTheErrorTemporary) {
  const Oop methodClass = heap.newClass("CompiledMethod", ObjectFormat::CompiledMethod);
  const Oop header =
      methodHeaderFor({.literalCount = 1, .argumentCount = 1, .temporaryCount = 2, .hasPrimitive = true});
  const Oop method = callPrimitive(primitiveTableEntry(79), methodClass, {i(6), header}).result;
  const std::uint8_t bytes[] = {139, 1,  0, static_cast<std::uint8_t>(longStoreBytecodeForHeader(header)),
                                1,   124};
  const std::int32_t start = static_cast<std::int32_t>(startPCOfMethodHeader(header));
  std::memcpy(firstFixedField<std::uint8_t>(method) + start, bytes, sizeof bytes);
  methodObj = method;
  methodHeaderWord = header;
  initialPC = start;
  // endPC is inclusive: six bytes starting at start end at start + 5.
  endPC = start + 5;
  for (const std::uint32_t index : {1u, 60u}) {
    primitiveIndex = static_cast<std::int32_t>(index);
    // Cleared before each run, so a Generic found afterwards was stored by the machine code of
    // that run.
    primFailCode = None;
    const MachineRun run = runner.run([index] { primitiveGeneratorOrNil(index)->primitiveGenerator(); },
                                      {index == 1 ? i(3) : newArray({}), nilObject(), Oop{0}});
    EXPECT_EQ(run.exit, index == 1 ? Exit::Body : Exit::InterpreterPrimitive);
    EXPECT_EQ(primFailCode, index == 1 ? Generic : None) << index;
  }
  // An end before the start makes the bytecode range empty. Nothing then shows an error temporary,
  // and the same exit to the body must leave the failure code alone.
  endPC = initialPC - 1;
  primFailCode = None;
  EXPECT_EQ(runner.run([] { genPrimitiveAdd(); }, {i(3), nilObject(), Oop{0}}).exit, Exit::Body);
  EXPECT_EQ(primFailCode, None);
}

TEST_F(InlinePrimitives, FastPrimitiveFailureCompilesTheMethodWithoutItsPrimitive) {
  primitiveIndex = 199;
  // Only the effect at compile time is checked: success is reported and the index is cleared, so
  // what is compiled next sees a method without a primitive.
  EXPECT_EQ(genFastPrimFail(), 0);
  EXPECT_EQ(primitiveIndex, 0);
}

}  // namespace
}  // namespace jexlet
