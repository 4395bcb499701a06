// The heap checkers over the interpreter's own objects.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/test_heap.h"
#include "vm/debug/heap_checkers.h"
#include "vm/debug/object_printers.h"
#include "vm/interpreter/method_cache.h"
#include "vm/memory/allocation.h"

namespace jexlet {
namespace {

// Eight zero-padded digits and the terminator fill the nine characters exactly: 0x1a2b gives
// 00001a2b. The padding matters because the checker's text is compared whole.
std::string hex(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

TEST(InterpreterCheckers, CacheEntriesAndRemappableOopsAreChecked) {
  TestHeap heap;
  // Gives the interpreter's own oop variables a valid object first, so that the reports below come
  // only from the two places damaged on purpose.
  messageSelector = newMethod = lkupClass = nilObject();
  const Oop selector = instantiateClassindexableSize(classArray(), 1);
  methodCache[4 + MethodCacheWord::selector] = bits(selector);
  methodCache[4 + MethodCacheWord::method] = bits(nilObject());
  pushRemappableOop(selector);
  EXPECT_TRUE(checkOkayInterpreterObjects(false));

  testing::internal::CaptureStdout();
  methodCache[4 + MethodCacheWord::method] = freeStart + 64;  // above eden's fill pointer
  EXPECT_FALSE(checkOkayInterpreterObjects(false));
  // The entry is repaired before the second fault is planted, so each check adds one report; the
  // expected text is the two run together with no newline between.
  methodCache[4 + MethodCacheWord::method] = bits(nilObject());
  // The push above left the selector at index remapBufferCount itself, so this overwrites that
  // entry. Four bytes on is inside the object's header, not the start of an object.
  remapBuffer[remapBufferCount] = Oop{bits(selector) + 4};
  EXPECT_FALSE(checkOkayInterpreterObjects(false));
  const std::string reports = testing::internal::GetCapturedStdout();
  EXPECT_EQ(reports, "oop 0x" + hex(freeStart + 64) + " is not a valid address" + "oop 0x" +
                         hex(bits(selector) + 4) + " is not a valid address");
  popRemappableOop();
  methodCache[4 + MethodCacheWord::selector] = 0;
}

TEST(InterpreterCheckers, TheMethodCachePrintsItsValidEntries) {
  TestHeap heap;
  const Oop selector = instantiateClassindexableSize(classString(), 3);
  std::memcpy(firstFixedField<char>(selector), "foo", 3);
  methodCache[8 + MethodCacheWord::selector] = bits(selector);
  methodCache[8 + MethodCacheWord::classTag] = bits(ClassIndex::Array);
  methodCache[8 + MethodCacheWord::method] = bits(nilObject());
  methodCache[8 + MethodCacheWord::primitive] = 60;
  testing::internal::CaptureStdout();
  printMethodCache();
  printMethodCacheFor(bits(trueObject()));  // names no entry
  const std::string text = testing::internal::GetCapturedStdout();
  char selectorLine[32];
  std::snprintf(selectorLine, sizeof selectorLine, "8\n\t%x foo\n", bits(selector));
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind(selectorLine, 0), 0u) << text;
  EXPECT_NE(text.find("\tclass tag 51 Array\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tfunction 60\n"), std::string::npos) << text;
  // Searching from 1 steps over the leading 8; a second one would mean that the filtered call
  // printed the entry too.
  EXPECT_EQ(text.find("8\n", 1), std::string::npos) << "printed once";
  methodCache[8 + MethodCacheWord::selector] = 0;
}

}  // namespace
}  // namespace jexlet
