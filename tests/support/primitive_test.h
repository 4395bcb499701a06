// The fixture for testing primitives without an image. It makes objects in a test heap and calls a
// primitive as the interpreter would. Every call also checks the convention: success leaves just the
// result, and failure leaves the stack as it was.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "plugins/support/module.h"
#include "tests/support/primitive_call.h"
#include "tests/support/test_heap.h"

namespace jexlet {

class PrimitiveTest : public testing::Test {
 protected:
  explicit PrimitiveTest(const char* moduleName = "", TestHeapSizes sizes = {})
      : heap{sizes}, moduleName{moduleName} {}

  // The primitive of that name in the fixture's module, found by the real loader.
  PrimitiveFunction primitiveNamed(const char* name) const { return namedPrimitive(name, moduleName); }

  Outcome call(const char* name, Oop receiver, const std::vector<Oop>& arguments = {}) const {
    return callPrimitive(primitiveNamed(name), receiver, arguments);
  }

  // The result of a call that must succeed.
  Oop answerOf(const char* name, Oop receiver, const std::vector<Oop>& arguments = {}) const {
    const Outcome outcome = call(name, receiver, arguments);
    EXPECT_FALSE(outcome.failed()) << name << " failed with " << static_cast<int>(outcome.code);
    return outcome.result;
  }

  bool fails(const char* name, Oop receiver, const std::vector<Oop>& arguments = {}) const {
    return call(name, receiver, arguments).failed();
  }

  TestHeap heap;

 private:
  const char* moduleName;
};

}  // namespace jexlet
