#include <windows.h>

#include "plugins/support/win32_text.h"
#include "tests/support/primitive_test.h"
#include "vm/primitives/system_services.h"

namespace jexlet {
namespace {

class AsyncFilePrimitives : public PrimitiveTest {
 protected:
  AsyncFilePrimitives() : PrimitiveTest{"AsynchFilePlugin"} {
    globalSessionID = 0xA5;
    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    name = toUtf8(temporary) + "jexlet-async-primitives-" + std::to_string(GetCurrentProcessId());
  }
  ~AsyncFilePrimitives() override { DeleteFileW(toUtf16(name).c_str()); }

  // Polls the result primitive until the worker is done.
  Oop result(const char* primitive, const std::vector<Oop>& arguments) {
    Oop answer = integerObjectOf(-1);
    for (int i = 0; i < 3000 && answer == integerObjectOf(-1); ++i) {
      answer = answerOf(primitive, nilObject(), arguments);
      if (answer == integerObjectOf(-1)) Sleep(1);
    }
    return answer;
  }

  std::string name;
};

TEST_F(AsyncFilePrimitives, WritesAndReadsThroughKeyedRecords) {
  const Oop file =
      answerOf("primitiveAsyncFileOpen", nilObject(), {newString(name), trueObject(), integerObjectOf(3)});
  ASSERT_EQ(byteSizeOf(file), 8u);
  answerOf("primitiveAsyncFileWriteStart", nilObject(),
           {file, integerObjectOf(0), newString("abcdefgh"), integerObjectOf(3), integerObjectOf(4)});
  EXPECT_EQ(result("primitiveAsyncFileWriteResult", {file}), integerObjectOf(4));

  const Oop words = newWords<std::uint32_t>({0, 0, 0, 0});
  answerOf("primitiveAsyncFileReadStart", nilObject(), {file, integerObjectOf(0), integerObjectOf(100)});
  EXPECT_EQ(result("primitiveAsyncFileReadResult", {file, words, integerObjectOf(2), integerObjectOf(3)}),
            integerObjectOf(4));
  EXPECT_EQ(std::string(contentsOf<char>(words).data() + 4, 4), "cdef");

  const struct {
    const char* primitive;
    std::vector<Oop> arguments;
  } faults[] = {
      {"primitiveAsyncFileReadStart", {file, integerObjectOf(0), integerObjectOf(-1)}},
      {"primitiveAsyncFileReadStart", {file, integerObjectOf(-1), integerObjectOf(1)}},
      {"primitiveAsyncFileReadResult", {file, words, integerObjectOf(2), integerObjectOf(4)}},
      {"primitiveAsyncFileReadResult", {file, newArray({}), integerObjectOf(1), integerObjectOf(0)}},
      {"primitiveAsyncFileWriteStart",
       {file, integerObjectOf(0), newString("ab"), integerObjectOf(1), integerObjectOf(-1)}},
      {"primitiveAsyncFileOpen", {newString(name + std::string(1, '\0')), falseObject(), integerObjectOf(1)}},
      {"primitiveAsyncFileOpen", {newString(std::string(256, 'n')), falseObject(), integerObjectOf(1)}},
  };
  for (const auto& [primitive, arguments] : faults)
    EXPECT_TRUE(fails(primitive, nilObject(), arguments)) << primitive;

  const std::vector<std::uint8_t> copy = contentsOf(file);
  answerOf("primitiveAsyncFileClose", nilObject(), {file});
  answerOf("primitiveAsyncFileClose", nilObject(), {file});
  EXPECT_TRUE(fails("primitiveAsyncFileWriteResult", nilObject(), {newBytes(copy)}));
  EXPECT_TRUE(fails("primitiveAsyncFileWriteResult", nilObject(), {file}));
}

}  // namespace
}  // namespace jexlet
