/*
 * Calls functions by name through compiled methods assembled by hand, and watches how a method
 * becomes bound to its function, forgets it, or remembers that there is none. A method's first
 * literal is a four-element array holding the module name, the function name and two integers; the
 * external call primitive keeps its binding state in those integers, and the tests read them back.
 * The bindings live in a table shared by all methods, so the expected indices depend on the order
 * of calls within a test. The last test reaches the same kind of method through primitive 218,
 * which takes the method, receiver and arguments explicitly.
 */
#include "vm/primitives/external_call.h"

#include "tests/support/primitive_test.h"
#include "vm/interpreter/method_header.h"
#include "vm/interpreter/primitive_calls.h"
#include "vm/primitives/module_loader.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

class ExternalCall : public PrimitiveTest {
 protected:
  // A method with a primitive (117 by default) whose first literal names a function; the
  // primitive's operand follows the header.
  Oop methodCalling(Oop moduleName, const char* functionName, MethodHeaderFields fields = {.literalCount = 1},
                    std::uint8_t primitive = 117) {
    // Both integers start at 0, and a table index of 0 means not bound yet, which is also the
    // state a flush returns to.
    const Oop literal =
        newArray({moduleName, newString(functionName), integerObjectOf(0), integerObjectOf(0)});
    // One word for the header, one for each literal, then three bytes of bytecode: with one
    // literal and 4-byte words, 2 * 4 + 3 = 11 bytes.
    const Oop aMethod = instantiateMethodClassbytes(methodClass, (fields.literalCount + 1) * wordSize + 3);
    fields.hasPrimitive = true;
    storePointerUncheckedofObjectwithValue(0, aMethod, methodHeaderFor(fields));
    storePointerofObjectwithValue(1, aMethod, literal);
    std::uint8_t* bytecodes = firstFixedField<std::uint8_t>(aMethod) + (fields.literalCount + 1) * wordSize;
    // Byte 0 is left as allocated. The operand takes bytes 1 and 2, and the number fits in the
    // first, so 117 is stored as 117, 0.
    bytecodes[1] = primitive;
    bytecodes[2] = 0;
    return aMethod;
  }

  // The primitive gets no method argument and finds the method in newMethod, so this must be set
  // before each call.
  Outcome call(Oop aMethod, Oop receiver, const std::vector<Oop>& arguments) {
    newMethod = aMethod;
    return callPrimitive(primitiveExternalCall, receiver, arguments);
  }

  static std::int32_t slot(Oop aMethod, std::uint32_t index) {
    return integerValueOf(fetchPointerofObject(index, externalCallLiteralOf(aMethod)));
  }

  const Oop methodClass = heap.newClass("CompiledMethod", ObjectFormat::CompiledMethod);
};

// Index 1 goes to the first method bound and 2 to the next, even for the same function. After the
// flush both methods read 0, and the one called first takes index 1 again, though it held 2
// before.
TEST_F(ExternalCall, BindsOnceAndThenCallsThroughTheTable) {
  const Oop add = methodCalling(newString("ExampleModule"), "primitiveAddIntegers");
  EXPECT_EQ(call(add, integerObjectOf(40), {integerObjectOf(2)}).result, integerObjectOf(42));
  EXPECT_EQ(slot(add, ExternalCallSlot::tableIndex), 1);
  // The depth 2 comes from the module, which exports primitiveAddIntegersAccessorDepth beside the
  // function.
  EXPECT_EQ(slot(add, ExternalCallSlot::accessorDepth), 2);
  EXPECT_EQ(call(add, integerObjectOf(1), {integerObjectOf(2)}).result, integerObjectOf(3));

  const Oop again = methodCalling(newString("ExampleModule"), "primitiveAddIntegers");
  EXPECT_EQ(call(again, integerObjectOf(1), {integerObjectOf(1)}).result, integerObjectOf(2));
  EXPECT_EQ(slot(again, ExternalCallSlot::tableIndex), 2) << "each method has an entry of its own";

  flushExternalPrimitives();
  EXPECT_EQ(slot(add, ExternalCallSlot::tableIndex), 0);
  EXPECT_EQ(slot(again, ExternalCallSlot::tableIndex), 0);
  EXPECT_EQ(call(again, integerObjectOf(5), {integerObjectOf(5)}).result, integerObjectOf(10));
  EXPECT_EQ(slot(again, ExternalCallSlot::tableIndex), 1);
}

TEST_F(ExternalCall, RemembersWhatWasNotFound) {
  const Oop missing = methodCalling(newString("ExampleModule"), "primitiveNobodyHas");
  EXPECT_EQ(call(missing, nilObject(), {}).code, NotFound);
  // The failed lookup is recorded as -1, distinct from the 0 of a method never called, and the
  // next call fails with the same code.
  EXPECT_EQ(slot(missing, ExternalCallSlot::tableIndex), -1);
  EXPECT_EQ(call(missing, nilObject(), {}).code, NotFound);
  EXPECT_EQ(call(methodCalling(integerObjectOf(3), "primitiveSum"), nilObject(), {}).code, BadMethod);
  const Oop bound = methodCalling(newString("ExampleModule"), "primitiveSum");
  // This method was never called; its index is written by hand to lie beyond the entries bound
  // here. The call reports the empty entry and does not look the name up again.
  storePointerUncheckedofObjectwithValue(ExternalCallSlot::tableIndex, externalCallLiteralOf(bound),
                                         integerObjectOf(4000));
  EXPECT_EQ(call(bound, nilObject(), {}).code, EmptyTableEntry);
}

TEST_F(ExternalCall, ANilModuleIsTheVMItself) {
  const Oop compare = methodCalling(nilObject(), "primitiveCompareBytes");
  EXPECT_EQ(call(compare, newString("ab"), {newString("ab")}).result, trueObject());
  EXPECT_EQ(call(compare, newString("ab"), {newString("ac")}).result, falseObject());
  EXPECT_EQ(slot(compare, ExternalCallSlot::accessorDepth), noRetry);
}

TEST_F(ExternalCall, UnloadingForgetsTheBindings) {
  const Oop add = methodCalling(newString("ExampleModule"), "primitiveAddIntegers");
  // This call loads the module and binds the method, so that the unload below has a binding to
  // clear.
  EXPECT_EQ(call(add, integerObjectOf(1), {integerObjectOf(1)}).code, None);
  EXPECT_EQ(callPrimitive(primitiveUnloadModule, nilObject(), {newString("ExampleModule")}).code, None);
  EXPECT_EQ(slot(add, ExternalCallSlot::tableIndex), 0);
  EXPECT_EQ(ioListLoadedModule(1), nullptr);
  EXPECT_EQ(callPrimitive(primitiveUnloadModule, nilObject(), {integerObjectOf(1)}).code, Generic);
}

TEST_F(ExternalCall, RunsTheNamedPrimitiveOfAMethodOnGivenArguments) {
  const MethodHeaderFields oneArgument{.literalCount = 3, .argumentCount = 1};
  const Oop add = methodCalling(newString("ExampleModule"), "primitiveAddIntegers", oneArgument);
  // The three interpreter globals get known values first, so the checks afterwards show that the
  // primitive put newMethod and messageSelector back whether it succeeded or failed. The function
  // pointer is compared only after a failure. The receiver string merely stands for the sender.
  const auto run = [&](Oop aMethod, Oop callReceiver, Oop arguments) {
    newMethod = nilObject();
    messageSelector = nilObject();
    primitiveFunctionPointer = primitiveTableEntry(218);
    const Outcome outcome =
        callPrimitive(primitiveTableEntry(218), newString("sender"), {aMethod, callReceiver, arguments});
    EXPECT_EQ(newMethod, nilObject());
    EXPECT_EQ(messageSelector, nilObject());
    if (outcome.failed()) {
      EXPECT_EQ(primitiveFunctionPointer, primitiveTableEntry(218));
    }
    return outcome;
  };
  const auto code = [](std::int32_t value) { return PrimitiveFailureCode{value}; };
  EXPECT_EQ(run(add, integerObjectOf(40), newArray({integerObjectOf(2)})).result, integerObjectOf(42));
  // Unlike a call through primitiveExternalCall, this path leaves the table index in the literal
  // at 0.
  EXPECT_EQ(slot(add, ExternalCallSlot::tableIndex), 0) << "the method stays unbound";

  struct Case {
    const char* what;
    Oop aMethod, callReceiver, arguments;
    PrimitiveFailureCode expected;
  };
  const Oop one = newArray({integerObjectOf(1)});
  // Code -2 marks unusable arguments, -3 a method that does not qualify, and -1 a function not
  // found or a generic failure inside it. In the last case 1 + (2^30 - 1) = 2^30 is no
  // SmallInteger value, so the module fails with BadArgument, and that code comes through
  // unchanged.
  const Case cases[] = {
      {"arguments not an Array", add, integerObjectOf(1), newString("a"), code(-2)},
      {"no method", newArray({}), integerObjectOf(1), one, code(-2)},
      {"too many arguments for the method", add, integerObjectOf(1), newArray({one, one}), code(-2)},
      {"another primitive",
       methodCalling(newString("ExampleModule"), "primitiveAddIntegers", oneArgument, 60), integerObjectOf(1),
       one, code(-3)},
      {"no selector and class literals",
       methodCalling(newString("ExampleModule"), "primitiveAddIntegers",
                     {.literalCount = 1, .argumentCount = 1}),
       integerObjectOf(1), one, code(-3)},
      {"a module name that is no name",
       methodCalling(integerObjectOf(3), "primitiveAddIntegers", oneArgument), integerObjectOf(1), one,
       Generic},
      {"no such function", methodCalling(newString("ExampleModule"), "primitiveNobodyHas", oneArgument),
       integerObjectOf(1), one, code(-1)},
      {"a data row", methodCalling(nilObject(), "inIOProcessEvents", oneArgument), integerObjectOf(1), one,
       code(-1)},
      {"the primitive's generic failure", add, integerObjectOf(1), newArray({nilObject()}), code(-1)},
      {"the primitive's own code", add, integerObjectOf(1), newArray({integerObjectOf((1 << 30) - 1)}),
       BadArgument},
  };
  // The name must be found by the plain lookup, or the data row case would only repeat the one for
  // a function that does not exist.
  ASSERT_NE(ioLoadFunctionFrom("inIOProcessEvents", ""), nullptr);
  for (const Case& c : cases)
    EXPECT_EQ(run(c.aMethod, c.callReceiver, c.arguments).code, c.expected) << c.what;
}

}  // namespace
}  // namespace jexlet
