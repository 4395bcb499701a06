/*
 * Checks how primitive modules are found, initialised, listed and unloaded by name, and how the
 * VM's own function table answers to the empty module name. Most tests look an address up, cast it
 * to a signature they state themselves, and call it directly or through callPrimitive. A lookup
 * loads the module on first use, so asking for a function changes the list of loaded modules and
 * the initialisation counts that other lines check. The tests that check exact list positions
 * expect to start with no other module loaded.
 */
#include "vm/primitives/module_loader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/primitive_call.h"
#include "vm/primitives/interpreter_proxy.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

// The cast cannot be checked by the compiler, so Function has to be the real signature of the
// exported function. A name that is not found comes back as null, which callers test where the
// lookup itself is in question.
template <class Function>
Function* exampleFunction(const char* name, const char* module = "ExampleModule") {
  return reinterpret_cast<Function*>(ioLoadFunctionFrom(name, module));
}

// The lookup loads the module when it is not yet loaded, so asking for the count can itself be
// what raises it to 1.
std::int32_t initialisationsOf(const char* module) {
  return exampleFunction<std::int32_t()>("exampleInitialisations", module)();
}

TEST(ModuleLoader, RunsAPrimitiveOfAModuleWrittenInC) {
  const auto add = exampleFunction<void()>("primitiveAddIntegers");
  ASSERT_NE(add, nullptr);
  // The receiver is the first operand and the braced list holds the rest, so this computes 40 + 2.
  const Outcome sum = callPrimitive(add, integerObjectOf(40), {integerObjectOf(2)});
  EXPECT_EQ(sum.code, None);
  EXPECT_EQ(sum.result, integerObjectOf(42));
  // One more than the largest small integer cannot be answered as a small integer, so the addition
  // fails instead of wrapping. A receiver that is no integer gives the different code Generic.
  EXPECT_EQ(callPrimitive(add, integerObjectOf(maxSmallInteger), {integerObjectOf(1)}).code, BadArgument);
  EXPECT_EQ(callPrimitive(add, characterObjectOf(65), {integerObjectOf(1)}).code, Generic);
  EXPECT_EQ(initialisationsOf("ExampleModule"), 1);
}

TEST(ModuleLoader, TakesTheAccessorDepthThatAModuleExports) {
  // The lengths count the characters without a terminator: 20 for primitiveAddIntegers and 13 for
  // ExampleModule. They have to be changed together with the names.
  const FoundFunction add =
      ioLoadExternalFunctionOfLengthFromModuleOfLength("primitiveAddIntegers", 20, "ExampleModule", 13);
  EXPECT_NE(add.address, nullptr);
  EXPECT_EQ(add.accessorDepth, 2);
  const FoundFunction sum =
      ioLoadExternalFunctionOfLengthFromModuleOfLength("primitiveSum", 12, "ExampleModule", 13);
  // This function of the same module answers noRetry, so the depth of 2 above belongs to the one
  // function and not to the module.
  EXPECT_EQ(sum.accessorDepth, noRetry);
  // Counted names stop at their length.
  EXPECT_EQ(
      ioLoadExternalFunctionOfLengthFromModuleOfLength("primitiveSumX", 12, "ExampleModuleX", 13).address,
      sum.address);
}

TEST(ModuleLoader, RefusesModulesThatFailTheProtocol) {
  for (const char* module : {"WrongNameModule", "RefusingModule", "FailingModule", "NoSuchModule"}) {
    EXPECT_EQ(ioLoadFunctionFrom("primitiveSum", module), nullptr) << module;
    // The second lookup follows a failed one for the same module. It shows that the first attempt
    // left nothing behind that would let a later one succeed.
    EXPECT_EQ(ioLoadFunctionFrom(nullptr, module), nullptr) << module;
    // List positions start at 1 and the first null ends the list, so the loop needs no count.
    for (std::int32_t i = 1; const char* loaded = ioListLoadedModule(i); ++i)
      EXPECT_STRNE(loaded, module) << "a refused module stays listed";
  }
}

TEST(ModuleLoader, PrefersADLLToTheBuiltInModuleOfItsName) {
  const auto sum = exampleFunction<void()>("primitiveSum", "FloatArrayPlugin");
  ASSERT_NE(sum, nullptr);
  // The DLL's primitive answers the length of its module name, 16 for FloatArrayPlugin. The
  // built-in module of that name appears in the list checked further down, so this answer shows
  // which of the two was called.
  EXPECT_EQ(callPrimitive(sum, nilObject()).result, integerObjectOf(std::strlen("FloatArrayPlugin")));
}

TEST(ModuleLoader, UnloadsTellsTheOthersAndLoadsAgain) {
  // The order of these two loads matters: the module loaded last is listed first, so
  // StubbornModule stands at 1 and ExampleModule at 2.
  EXPECT_EQ(initialisationsOf("ExampleModule"), 1);
  EXPECT_EQ(initialisationsOf("StubbornModule"), 1);
  EXPECT_STREQ(ioListLoadedModule(1), "StubbornModule 1.0");
  EXPECT_STREQ(ioListLoadedModule(2), "ExampleModule 1.0");
  EXPECT_EQ(ioListLoadedModule(3), nullptr);

  // A module can refuse to go. The unload then answers 0 and the module keeps its place in the
  // list.
  EXPECT_EQ(ioUnloadModule("StubbornModule"), 0);
  EXPECT_STREQ(ioListLoadedModule(1), "StubbornModule 1.0");
  EXPECT_EQ(ioUnloadModule("ExampleModule"), 1);
  // The module that stayed recorded the name of the one that went, so unloading has to tell the
  // remaining modules.
  EXPECT_STREQ(exampleFunction<const char*()>("exampleLastUnloaded", "StubbornModule")(), "ExampleModule");
  EXPECT_STREQ(ioListLoadedModule(1), "StubbornModule 1.0");
  EXPECT_EQ(ioListLoadedModule(2), nullptr);

  EXPECT_EQ(initialisationsOf("ExampleModule"), 1) << "a fresh copy after the unload";
  // A name that is not loaded counts as unloaded and answers 1, while the empty name, which stands
  // for the VM itself, answers 0.
  EXPECT_EQ(ioUnloadModule("NotLoaded"), 1);
  EXPECT_EQ(ioUnloadModule(""), 0);
}

TEST(ModuleLoader, RunsTheProtocolOfALibraryFirstLoadedForForeignCalls) {
  // Loading by this route maps the library without running the module protocol, which is why the
  // count read below is still 0.
  const LibraryHandle library = ioLoadModuleOfLength("ExampleModule", 13);
  ASSERT_NE(library, nullptr);
  const auto initialisations = reinterpret_cast<std::int32_t (*)()>(
      ioLoadSymbolOfLengthFromModule("exampleInitialisations", 22, library));
  ASSERT_NE(initialisations, nullptr);
  EXPECT_EQ(initialisations(), 0);
  EXPECT_STREQ(ioListLoadedModule(1), "ExampleModule") << "no protocol, so its stored name";
  // The first lookup of a primitive runs the protocol on the library that is already mapped. The
  // pointer taken earlier reads the same copy, so its count moves from 0 to 1.
  EXPECT_NE(ioLoadFunctionFrom("primitiveSum", "ExampleModule"), nullptr);
  EXPECT_EQ(initialisations(), 1);
  EXPECT_EQ(ioLoadModuleOfLength("ExampleModule", 13), library);
}

TEST(ModuleLoader, FindsTheVMsOwnEntriesUnderTheEmptyName) {
  // An empty and a null module name both select the VM's own table, and a named module does not
  // fall back to that table for a function it lacks.
  EXPECT_NE(ioLoadFunctionFrom("moduleUnloaded", ""), nullptr);
  EXPECT_NE(ioLoadFunctionFrom("primitiveCompareBytes", nullptr), nullptr);
  EXPECT_EQ(ioLoadFunctionFrom("primitiveCompareBytes", "ExampleModule"), nullptr);
  // A null function name asks about the module alone. The VM has no library address to give, so
  // the answer is the non-null marker 1, which must not be called or dereferenced.
  EXPECT_EQ(ioLoadFunctionFrom(nullptr, ""), reinterpret_cast<void*>(1));
  EXPECT_EQ(ioLoadFunctionFrom("", ""), nullptr);
  // A name far longer than the table's entries has to end as a plain miss.
  const std::string longName(300, 'a');
  EXPECT_EQ(
      ioLoadExternalFunctionOfLengthFromModuleOfLength(longName.c_str(), longName.size(), "", 0).address,
      nullptr);
}

// The VM's own table, as the tools that call it by name know it; its primitives are never retried.
TEST(ModuleLoader, TheVMsOwnTableHoldsItsSixtySixEntries) {
  constexpr const char* names[] = {
      "callbackEnter",
      "callbackLeave",
      "dumpImage",
      "moduleUnloaded",
      "primitiveAddLargeIntegers",
      "primitiveAllInstances",
      "primitiveAllObjects",
      "primitiveBitAndLargeIntegers",
      "primitiveBitOrLargeIntegers",
      "primitiveBitShiftLargeIntegers",
      "primitiveBitXorLargeIntegers",
      "primitiveClockLogAddresses",
      "primitiveCompareBytes",
      "primitiveCrashVM",
      "primitiveDisablePowerManager",
      "primitiveDivideLargeIntegers",
      "primitiveDivLargeIntegers",
      "primitiveEqualLargeIntegers",
      "primitiveEventProcessingControl",
      "primitiveGetLogDirectory",
      "primitiveGetWindowLabel",
      "primitiveGetWindowSize",
      "primitiveGreaterOrEqualLargeIntegers",
      "primitiveGreaterThanLargeIntegers",
      "primitiveHeartbeatFrequency",
      "primitiveHighResClock",
      "primitiveImageFormatVersion",
      "primitiveInterruptChecksPerMSec",
      "primitiveIsWindowObscured",
      "primitiveLessOrEqualLargeIntegers",
      "primitiveLessThanLargeIntegers",
      "primitiveLongRunningPrimitive",
      "primitiveLongRunningPrimitiveSemaphore",
      "primitiveMakeEphemeron",
      "primitiveMethodXray",
      "primitiveMillisecondClockMask",
      "primitiveMinimumUnusedHeadroom",
      "primitiveModLargeIntegers",
      "primitiveMultiplyLargeIntegers",
      "primitiveNotEqualLargeIntegers",
      "primitiveOriginalMillisecondClock",
      "primitivePathToUsing",
      "primitiveProfilePrimitive",
      "primitiveProfileSample",
      "primitiveProfileSemaphore",
      "primitiveProfileStart",
      "primitiveQuoLargeIntegers",
      "primitiveRemLargeIntegers",
      "primitiveScreenDepth",
      "primitiveSetGCSemaphore",
      "primitiveSetLogDirectory",
      "primitiveSetWindowLabel",
      "primitiveSetWindowSize",
      "primitiveSubtractLargeIntegers",
      "primitiveUtcWithOffset",
      "primitiveVoidReceiver",
      "printFramesInPage",
      "printFramesOnStackPageListInUse",
      "reestablishContextPriorToCallback",
      "returnAsThroughCallbackContext",
      "segmentContainingObj",
      "sendInvokeCallbackContext",
      "sendInvokeCallbackStackRegistersJmpbuf",
      "setInterruptCheckChain",
      "shortPrintFramesInPage",
      "shortPrintFramesOnStackPageListInUse",
  };
  for (const char* name : names) EXPECT_NE(ioLoadFunctionFrom(name, ""), nullptr) << name;
  // With each name above found, equal sizes tie the list to the table: an entry added to the table
  // must be added here too, or the test fails.
  EXPECT_EQ(vm_exports.entries.size(), std::size(names));
  for (const ExportEntry& entry : vm_exports.entries) {
    // Entries of another kind are passed over, as the depth is checked for primitives alone.
    if (entry.kind == ExportEntry::Kind::Primitive) {
      EXPECT_EQ(entry.accessorDepth, noRetry) << entry.name;
    }
  }
}

TEST(ModuleLoader, ListsTheBuiltInModulesInTableOrder) {
  std::vector<std::string> names;
  // The name is copied into a string at each step, so the checks below do not depend on how long
  // the returned pointer stays valid.
  for (std::int32_t i = 1; const char* name = ioListBuiltinModule(i); ++i) names.push_back(name);
  ASSERT_FALSE(names.empty());
  EXPECT_NE(std::find(names.begin(), names.end(), "FloatArrayPlugin 11 November 2014 (i)"), names.end());
  // Positions start at 1, so 0 is outside the list and answers null.
  EXPECT_EQ(ioListBuiltinModule(0), nullptr);
}

}  // namespace
}  // namespace jexlet
