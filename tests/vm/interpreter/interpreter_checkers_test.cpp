// The heap checkers over the interpreter's own objects.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/test_heap.h"
#include "vm/debug/heap_checkers.h"
#include "vm/interpreter/method_cache.h"
#include "vm/memory/allocation.h"

namespace jexlet {
namespace {

std::string hex(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

TEST(InterpreterCheckers, CacheEntriesAndRemappableOopsAreChecked) {
  TestHeap heap;
  messageSelector = newMethod = lkupClass = nilObject();
  const Oop selector = instantiateClassindexableSize(classArray(), 1);
  methodCache[4 + MethodCacheWord::selector] = bits(selector);
  methodCache[4 + MethodCacheWord::method] = bits(nilObject());
  pushRemappableOop(selector);
  EXPECT_TRUE(checkOkayInterpreterObjects(false));

  testing::internal::CaptureStdout();
  methodCache[4 + MethodCacheWord::method] = freeStart + 64;  // above eden's fill pointer
  EXPECT_FALSE(checkOkayInterpreterObjects(false));
  methodCache[4 + MethodCacheWord::method] = bits(nilObject());
  remapBuffer[remapBufferCount] = Oop{bits(selector) + 4};
  EXPECT_FALSE(checkOkayInterpreterObjects(false));
  const std::string reports = testing::internal::GetCapturedStdout();
  EXPECT_EQ(reports, "oop 0x" + hex(freeStart + 64) + " is not a valid address" + "oop 0x" +
                         hex(bits(selector) + 4) + " is not a valid address");
  popRemappableOop();
  methodCache[4 + MethodCacheWord::selector] = 0;
}

}  // namespace
}  // namespace jexlet
