#include <cstring>
#include <thread>

#include "plugins/IA32ABI/callout.h"
#include "tests/support/primitive_test.h"
#include "vm/memory/become.h"
#include "vm/memory/forwarding.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

// The functions called, compiled by the same compiler: it is the oracle of the convention.
struct Triple {
  std::int32_t a, b, c;
};

std::int32_t calls;

extern "C" {
std::int32_t difference(std::int32_t a, std::int32_t b) { return ++calls, a - b; }
std::uint32_t unsignedIdentity(std::uint32_t a) { return a; }
std::int64_t widened(std::int32_t high, std::uint32_t low) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(high) << 32 | low);
}
double scaled(double x, std::int32_t k) { return x * k; }
float narrowed(double x) { return static_cast<float>(x); }
// 3, a 12-byte structure and 2.5 take 24 bytes of arguments.
std::int32_t mixed(std::int32_t n, Triple t, double d) {
  return n * 1000 + t.a * 100 + t.b * 10 + t.c + static_cast<std::int32_t>(d * 2) * 10000;
}
std::int32_t byteSum(const std::uint8_t* bytes, std::int32_t count) {
  std::int32_t sum = 0;
  for (std::int32_t i = 0; i < count; ++i) sum += bytes[i];
  return sum;
}
[[gnu::stdcall]] std::int32_t stdcallCombined(std::int32_t a, std::int32_t b, std::int32_t c) {
  return a * 100 + b * 10 + c;
}
}

// The x87 register stack's top, from the status word: a result left on it moves the top.
std::uint32_t floatingPointStackTop() {
  std::uint16_t status;
  asm volatile("fnstsw %0" : "=m"(status));
  return status >> 11 & 7;
}

class CallOut : public PrimitiveTest {
 protected:
  CallOut() : PrimitiveTest{"IA32ABI"} {}

  static Oop ulvex(std::int32_t size, const void* data, std::size_t bytes) {
    std::vector<std::uint8_t> body(4 + std::max<std::size_t>(bytes, 4));
    std::memcpy(body.data(), &size, 4);
    if (bytes) std::memcpy(body.data() + 4, data, bytes);
    return newByteObject(classUlvex(), std::as_bytes(std::span{body}));
  }
  template <class T>
  static Oop inlineUlvex(const T& value) {
    return ulvex(sizeof(T), &value, sizeof(T));
  }
  // A size-0 Ulvex holding an address; a negative size says how many bytes lie there.
  static Oop pointerUlvex(const void* address, std::int32_t size = 0) {
    const std::uint32_t word = addressOf(address);
    return ulvex(size, &word, 4);
  }
  template <class Function>
  static Oop function(Function* address) {
    return pointerUlvex(reinterpret_cast<const void*>(address));
  }
  static Oop result(std::int32_t bytes) {
    return ulvex(bytes, std::vector<std::uint8_t>(bytes).data(), bytes);
  }
  static Oop i(std::int64_t value) { return signed64BitIntegerFor(value); }

  template <class T>
  static T resultValue(Oop ulvex) {
    T value;
    std::memcpy(&value, firstFixedField<std::uint8_t>(ulvex) + 4, sizeof value);
    return value;
  }

  Oop callOut(const char* primitive, Oop function, Oop result, std::vector<Oop> arguments) {
    arguments.insert(arguments.begin(), result);
    return answerOf(primitive, function, arguments);
  }
};

TEST_F(CallOut, PassesEachKindOfArgumentAsTheCompilerDoes) {
  Oop r = result(4);
  EXPECT_EQ(callOut("primCallOutIntegralReturn", function(difference), r, {i(-5), i(7)}), r);
  EXPECT_EQ(resultValue<std::int32_t>(r), -12) << "a negative SmallInteger is its two's complement";

  r = result(4);
  callOut("primCallOutIntegralReturn", function(unsignedIdentity), r, {positive32BitIntegerFor(0xFFFFFFFF)});
  EXPECT_EQ(resultValue<std::uint32_t>(r), 0xFFFFFFFFu);

  r = result(4);
  callOut("primCallOutIntegralReturn", function(mixed), r,
          {i(3), inlineUlvex(Triple{4, 5, 6}), floatObjectOf(2.5)});
  EXPECT_EQ(resultValue<std::int32_t>(r), 53456) << "an inline Ulvex goes by value, a Float as a double";

  const std::uint8_t native[] = {1, 2, 3, 250};
  const Triple outside{7, 8, 9};
  r = result(4);
  callOut("primCallOutIntegralReturn", function(mixed), r,
          {i(0), pointerUlvex(&outside, -12), floatObjectOf(0)});
  EXPECT_EQ(resultValue<std::int32_t>(r), 789) << "pointer-form data goes by value";
  r = result(4);
  callOut("primCallOutIntegralReturn", function(byteSum), r, {pointerUlvex(native), i(4)});
  EXPECT_EQ(resultValue<std::int32_t>(r), 256) << "a size-0 Ulvex passes its address";

  const Oop unsafeClass = heap.newClass("UnsafeUlvex", ObjectFormat::Fixed, 1);
  storePointerofObjectwithValue(static_cast<std::uint32_t>(SpecialObject::ClassUnsafeUlvex),
                                specialObjectsOop, unsafeClass);
  const Oop unsafe = newInstance(unsafeClass);
  storePointerofObjectwithValue(0, unsafe, newBytes({10, 20, 30}));
  r = result(4);
  callOut("primCallOutIntegralReturn", function(byteSum), r, {unsafe, i(3)});
  EXPECT_EQ(resultValue<std::int32_t>(r), 60) << "an UnsafeUlvex passes its object's body";

  r = result(4);
  callOut("primVarArgsCallOutIntegralReturn", function(stdcallCombined), r, {newArray({i(1), i(2), i(3)})});
  EXPECT_EQ(resultValue<std::int32_t>(r), 123) << "a callee that pops its arguments";
}

TEST_F(CallOut, StoresWhatEachResultKindLeaves) {
  struct Case {
    const char* primitive;
    Oop function;
    std::vector<Oop> arguments;
    std::int32_t resultSize;
    std::vector<std::uint8_t> expected;  // the result's data bytes afterwards
  };
  auto bytesOf = [](auto value) {
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
  };
  const std::int64_t wide = 0x0102030405060708;
  std::vector<std::uint8_t> eaxOnly = bytesOf(wide);
  eaxOnly.resize(4);
  std::vector<std::uint8_t> floatInEight = bytesOf(1.25f);
  floatInEight.resize(8);
  const Case cases[] = {
      {"primCallOutIntegralReturn", function(widened), {i(0x01020304), i(0x05060708)}, 8, bytesOf(wide)},
      {"primCallOutIntegralReturn", function(widened), {i(0x01020304), i(0x05060708)}, 4, eaxOnly},
      {"primCallOutDoubleReturn", function(scaled), {floatObjectOf(1.5), i(-3)}, 8, bytesOf(-4.5)},
      {"primCallOutFloatReturn", function(narrowed), {floatObjectOf(1.25)}, 8, floatInEight},
      {"primVarArgsCallOutDoubleReturn",
       function(scaled),
       {newArray({floatObjectOf(0.5), i(5)})},
       8,
       bytesOf(2.5)},
  };
  const std::uint32_t stackTopBefore = floatingPointStackTop();
  for (const Case& c : cases) {
    const Oop r = result(c.resultSize);
    callOut(c.primitive, c.function, r, c.arguments);
    std::vector<std::uint8_t> stored(c.resultSize);
    std::memcpy(stored.data(), firstFixedField<std::uint8_t>(r) + 4, c.resultSize);
    EXPECT_EQ(stored, c.expected) << c.primitive << " into " << c.resultSize << " bytes";
  }
  EXPECT_EQ(floatingPointStackTop(), stackTopBefore) << "every result taken from the x87 stack was popped";

  const Oop addressOnly = pointerUlvex(nullptr);
  callOut("primCallOutIntegralReturn", function(unsignedIdentity), addressOnly, {i(0x1234)});
  EXPECT_EQ(resultValue<std::uint32_t>(addressOnly), 0x1234u) << "size 0 takes EAX into its address word";
  EXPECT_EQ(call("primCallOutIntegralReturn", function(unsignedIdentity), {nilObject(), i(1)}).code, None)
      << "a result that is not a Ulvex receives nothing";
}

// A declaration that does not match the callee leaves nothing behind on the x87 stack: after ten
// double results taken as integers, a double is still answered; an integer taken as a double
// answers no value and pops nothing.
TEST_F(CallOut, EmptiesTheFloatingPointStackWhateverWasDeclared) {
  const std::uint32_t stackTopBefore = floatingPointStackTop();
  for (int k = 0; k < 10; ++k)
    callOut("primCallOutIntegralReturn", function(scaled), result(4), {floatObjectOf(2.0), i(k)});
  EXPECT_EQ(floatingPointStackTop(), stackTopBefore);
  Oop r = result(8);
  callOut("primCallOutDoubleReturn", function(scaled), r, {floatObjectOf(2.0), i(512)});
  EXPECT_EQ(resultValue<double>(r), 1024.0);
  r = result(8);
  callOut("primCallOutDoubleReturn", function(difference), r, {i(9), i(2)});
  EXPECT_EQ(resultValue<double>(r), 0.0);
  EXPECT_EQ(floatingPointStackTop(), stackTopBefore);
}

TEST_F(CallOut, RefusesBeforeCalling) {
  calls = 0;
  const Oop f = function(difference);
  const Oop r = result(4);
  const struct {
    const char* why;
    const char* primitive;
    Oop function;
    std::vector<Oop> arguments;
    PrimitiveFailureCode code;
  } cases[] = {
      {"a String argument", "primCallOutIntegralReturn", f, {r, newString("no"), i(1)}, BadArgument},
      {"a function that is no Ulvex", "primCallOutIntegralReturn", i(7), {r, i(1), i(2)}, BadArgument},
      {"a function at address 0",
       "primCallOutIntegralReturn",
       pointerUlvex(nullptr),
       {r, i(1), i(2)},
       BadArgument},
      {"a null pointer-form argument",
       "primCallOutIntegralReturn",
       f,
       {r, pointerUlvex(nullptr, -8), i(2)},
       BadArgument},
      {"a null pointer-form result",
       "primCallOutIntegralReturn",
       f,
       {pointerUlvex(nullptr, -4), i(1), i(2)},
       BadArgument},
      {"inline data longer than its object",
       "primCallOutIntegralReturn",
       f,
       {r, ulvex(400, "abcd", 4), i(2)},
       BadArgument},
      {"no result argument", "primCallOutIntegralReturn", f, {}, BadArgumentCount},
      {"arguments that are no Array", "primVarArgsCallOutIntegralReturn", f, {r, i(1)}, BadArgument},
      {"a call beyond the native stack",
       "primVarArgsCallOutIntegralReturn",
       f,
       {r, newArray(std::vector<Oop>(20000, i(1)))},
       BadArgument},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.primitive, c.function, c.arguments).code, c.code) << c.why;
  EXPECT_EQ(calls, 0);
}

TEST_F(CallOut, FollowsForwardedOperands) {
  const Oop target = result(4);
  const Oop forwardedResult = result(4);
  const Oop forwardedFunction = result(8);
  const Oop forwardedArgument = newString("not a number");
  ASSERT_EQ(becomewithtwoWaycopyHash(
                newArray({forwardedResult, forwardedFunction, forwardedArgument}),
                newArray({target, function(difference), positive32BitIntegerFor(0xFFFFFFFF)}), false, false),
            None);
  ASSERT_TRUE(isOopForwarded(forwardedResult));
  EXPECT_EQ(
      call("primCallOutIntegralReturn", forwardedFunction, {forwardedResult, i(9), forwardedArgument}).code,
      None);
  EXPECT_EQ(resultValue<std::int32_t>(target), 10) << "the result went to the forwarder's target";
}

}  // namespace
}  // namespace jexlet

namespace jexlet {
namespace {

// Only the VM thread may run the image; a callback from any other is refused before it touches
// anything, and the native caller sees -1.
// The call-out module was written for proxies of minor version 12 and later.
TEST(CallOutModule, TakesProxiesFromMinorVersion12) {
  const auto setInterpreter = moduleFunction<std::int32_t(const ProxyVersion*)>("setInterpreter", "IA32ABI");
  ASSERT_NE(setInterpreter, nullptr);
  const ProxyVersion proxies[] = {{[] { return 11; }, [] { return 1; }},
                                  {[] { return 12; }, [] { return 1; }},
                                  {[] { return 13; }, [] { return 1; }},
                                  {[] { return 12; }, [] { return 2; }}};
  const std::int32_t accepted[] = {0, 1, 1, 0};
  for (std::size_t i = 0; i < std::size(proxies); ++i)
    EXPECT_EQ(setInterpreter(&proxies[i]), accepted[i]) << i;
}

TEST(Callback, FromAnotherThreadIsRefused) {
  std::uint32_t frame[4] = {};
  std::int32_t answer = 0;
  std::thread{[&] {
    using Entry = std::int32_t (*)(std::uint32_t, std::uint32_t);
    answer = reinterpret_cast<Entry>(reinterpret_cast<void*>(&ffi::thunkEntry))(0x1234, addressOf(frame));
  }}.join();
  EXPECT_EQ(answer, -1);
  EXPECT_EQ(ffi::getMostRecentCallbackContext(), nullptr);
}

}  // namespace
}  // namespace jexlet
