// The real object memory with no image in it: the first five objects, a special-objects array, and
// a named class for each class that the VM knows. The memory is global, so one exists at a time.
#pragma once

#include <string_view>

#include "vm/memory/special_objects.h"

namespace jexlet {

struct TestHeapSizes {
  std::uint32_t edenBytes = 4 << 20;
  std::uint32_t oldSpaceBytes = 64 << 20;
};

class TestHeap {
 public:
  explicit TestHeap(TestHeapSizes sizes = {});
  TestHeap(const TestHeap&) = delete;
  ~TestHeap();

  // A class in the class table.
  Oop newClass(std::string_view name, ObjectFormat format, std::uint32_t fixedSlots = 0,
               Oop superclass = nilObject());
};

}  // namespace jexlet
