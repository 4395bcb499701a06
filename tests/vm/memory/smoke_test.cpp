#include <gtest/gtest.h>

#include "tests/support/test_heap.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"

namespace jexlet {
TEST(TestHeap, MakesInstances) {
  TestHeap heap;
  const Oop array = instantiateClassindexableSize(classArray(), 10);
  ASSERT_NE(array, noObject);
  EXPECT_EQ(numSlotsOf(array), 10u);
  EXPECT_EQ(fetchClassOf(array), classArray());
  EXPECT_EQ(fetchPointerofObject(9, array), nilObject());
}
}  // namespace jexlet
#include "vm/debug/heap_verifier.h"
#include "vm/host.h"
#include "vm/memory/free_space.h"
#include "vm/memory/spaces.h"
namespace jexlet {
TEST(TestHeap, Verifies) {
  TestHeap heap;
  EXPECT_EQ(verifyHeap(), 0u);
}
}  // namespace jexlet
