#include "vm/primitives/external_call.h"

#include "tests/support/primitive_test.h"
#include "vm/interpreter/method_header.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

class ExternalCall : public PrimitiveTest {
 protected:
  // A method with primitive 117 and its literal; the primitive's operand follows the header.
  Oop methodCalling(Oop moduleName, const char* functionName) {
    const Oop literal =
        newArray({moduleName, newString(functionName), integerObjectOf(0), integerObjectOf(0)});
    const Oop aMethod = instantiateClassindexableSize(methodClass, 2 * wordSize + 3);
    storePointerUncheckedofObjectwithValue(0, aMethod,
                                           methodHeaderFor({.literalCount = 1, .hasPrimitive = true}));
    storePointerofObjectwithValue(1, aMethod, literal);
    std::uint8_t* bytecodes = firstFixedField<std::uint8_t>(aMethod) + 2 * wordSize;
    bytecodes[1] = 117;
    bytecodes[2] = 0;
    return aMethod;
  }

  Outcome call(Oop aMethod, Oop receiver, const std::vector<Oop>& arguments) {
    newMethod = aMethod;
    return callPrimitive(primitiveExternalCall, receiver, arguments);
  }

  static std::int32_t slot(Oop aMethod, std::uint32_t index) {
    return integerValueOf(fetchPointerofObject(index, externalCallLiteralOf(aMethod)));
  }

  const Oop methodClass = heap.newClass("CompiledMethod", ObjectFormat::CompiledMethod);
};

TEST_F(ExternalCall, BindsOnceAndThenCallsThroughTheTable) {
  const Oop add = methodCalling(newString("ExampleModule"), "primitiveAddIntegers");
  EXPECT_EQ(call(add, integerObjectOf(40), {integerObjectOf(2)}).result, integerObjectOf(42));
  EXPECT_EQ(slot(add, ExternalCallSlot::tableIndex), 1);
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
  EXPECT_EQ(slot(missing, ExternalCallSlot::tableIndex), -1);
  EXPECT_EQ(call(missing, nilObject(), {}).code, NotFound);
  EXPECT_EQ(call(methodCalling(integerObjectOf(3), "primitiveSum"), nilObject(), {}).code, BadMethod);
  const Oop bound = methodCalling(newString("ExampleModule"), "primitiveSum");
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
  EXPECT_EQ(call(add, integerObjectOf(1), {integerObjectOf(1)}).code, None);
  EXPECT_EQ(callPrimitive(primitiveUnloadModule, nilObject(), {newString("ExampleModule")}).code, None);
  EXPECT_EQ(slot(add, ExternalCallSlot::tableIndex), 0);
  EXPECT_EQ(ioListLoadedModule(1), nullptr);
  EXPECT_EQ(callPrimitive(primitiveUnloadModule, nilObject(), {integerObjectOf(1)}).code, Generic);
}

}  // namespace
}  // namespace jexlet
