#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/test_heap.h"
#include "vm/debug/heap_printers.h"
#include "vm/memory/allocation.h"
#include "vm/memory/free_space.h"
#include "vm/memory/obj_stack.h"
#include "vm/memory/spaces.h"

namespace jexlet {
namespace {

template <class Print>
std::string printed(Print print) {
  testing::internal::CaptureStdout();
  print();
  return testing::internal::GetCapturedStdout();
}

std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Printers, ReferencesNameTheHighestField) {
  TestHeap heap;
  const Oop target = instantiateClassindexableSize(classArray(), 0);
  const Oop holder = instantiateClassindexableSize(classArray(), 5);
  for (const std::uint32_t i : {0u, 2u, 3u}) storePointerUncheckedofObjectwithValue(i, holder, target);
  const std::string text = printed([&] { printReferencesTo(bits(target)); });
  EXPECT_EQ(lines(text), 1u);
  EXPECT_NE(text.find(" @ 3 "), std::string::npos) << text;
  EXPECT_EQ(printed([&] { printInstancesOf(bits(clone(classArray()))); }), "") << "a class with no hash";
}

TEST(Printers, FreeSpaceAndStacks) {
  TestHeap heap;
  EXPECT_EQ(printed([] { printFreeList(7); }), "") << "an empty list";
  const std::string tree = printed([] { printFreeTree(); });
  EXPECT_NE(tree.find(" ^ "), std::string::npos) << "a tree node prints its links";
  const Oop page = ensureRoomOnObjStackAt(HiddenRootSlot::markStack);
  // A spare that points back at the head is reported once.
  firstFixedField<std::uint32_t>(page)[ObjStackSlot::free] = bits(page);
  const std::string stack = printed([&] { printObjStack(bits(page)); });
  EXPECT_NE(stack.find("circularity in free page list!!"), std::string::npos);
  firstFixedField<std::uint32_t>(page)[ObjStackSlot::free] = 0;
  EXPECT_EQ(printed([] { printInvalidClassTableEntries(); }), "");
  const std::string oops = printed([] { printOopsFromto(oldSpaceStart, 0xFFFFFFF0u); });
  EXPECT_NE(oops.find("free"), std::string::npos);
  EXPECT_EQ(oops.find("bridge"), std::string::npos) << "the walk stops before the last bridge";
}

}  // namespace
}  // namespace jexlet
