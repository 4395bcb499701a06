#include <windows.h>

#include <cstring>

#include "tests/support/primitive_test.h"
#include "vm/primitives/system_services.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

class ProcessPrimitives : public PrimitiveTest {
 protected:
  ProcessPrimitives() : PrimitiveTest{"Win32OSProcessPlugin"} { globalSessionID = 0x77; }

  static std::uint32_t handleIn(Oop record, std::uint32_t offset = 0) {
    std::uint32_t value;
    std::memcpy(&value, firstFixedField<std::uint8_t>(record) + offset, 4);
    return value;
  }
};

TEST_F(ProcessPrimitives, PipesCarryOneByteAtATime) {
  const Oop pipe = answerOf("primitiveMakePipe", nilObject());
  const Oop reader = fetchPointerofObject(0, pipe), writer = fetchPointerofObject(1, pipe);
  EXPECT_EQ(byteSizeOf(reader), 24u);
  EXPECT_EQ(fetchByteofObject(16, writer), 1);
  DWORD written;
  WriteFile(reinterpret_cast<HANDLE>(handleIn(writer, 4)), "Z", 1, &written, nullptr);
  EXPECT_NE(answerOf("primitiveNextFromSignaling", nilObject(), {reader, integerObjectOf(4)}), nilObject());
  Oop last = integerObjectOf(-1);
  for (int i = 0; i < 3000 && last == integerObjectOf(-1); ++i) {
    last = answerOf("primitiveLastReadFor", nilObject(), {integerObjectOf(4)});
    if (last == integerObjectOf(-1)) Sleep(1);
  }
  EXPECT_EQ(last, integerObjectOf('Z'));
  EXPECT_TRUE(fails("primitiveNextFromSignaling", nilObject(), {reader, integerObjectOf(512)}));
  EXPECT_TRUE(fails("primitiveLastReadFor", nilObject(), {integerObjectOf(-1)}));

  const Oop writerHandle = newBytes(std::vector<std::uint8_t>(firstFixedField<std::uint8_t>(writer) + 4,
                                                              firstFixedField<std::uint8_t>(writer) + 8));
  EXPECT_EQ(answerOf("primitiveCloseHandle", nilObject(), {writerHandle}), trueObject());
  EXPECT_EQ(answerOf("primitiveCloseHandle", nilObject(), {writerHandle}), falseObject());
  EXPECT_TRUE(fails("primitiveCloseHandle", nilObject(), {newBytes({0, 0, 0, 0})}));
}

TEST_F(ProcessPrimitives, ChildrenAreWaitedForAndTheirCodesRead) {
  const Oop started = answerOf("primitiveCommand", nilObject(), {newString("cmd /c exit 3")});
  ASSERT_TRUE(isArray(started));
  const Oop process = fetchPointerofObject(0, started);
  const Oop waiter = answerOf("primitiveSetWaitForAnyProcessExitThenSignalSemaphoreWithIndex", nilObject(),
                              {newArray({process}), integerObjectOf(6)});
  ASSERT_TRUE(isArray(waiter));
  WaitForSingleObject(reinterpret_cast<HANDLE>(handleIn(process)), 10000);
  EXPECT_EQ(answerOf("primitiveGetExitStatusForHandle", nilObject(), {process}), integerObjectOf(3));
  EXPECT_EQ(answerOf("primitiveCanAccessChildProcess", nilObject(), {process}), falseObject());
  std::vector<Oop> many(65, process);
  EXPECT_TRUE(fails("primitiveSetWaitForAnyProcessExitThenSignalSemaphoreWithIndex", nilObject(),
                    {newArray(many), integerObjectOf(6)}));
  EXPECT_TRUE(fails("primitiveCommand", nilObject(), {newString(std::string{"cmd\0 /c", 7})}));
}

TEST_F(ProcessPrimitives, AnswersTheProcessAndItsSession) {
  EXPECT_EQ(answerOf("primitiveOneShot", nilObject()), trueObject());
  EXPECT_EQ(answerOf("primitiveOneShot", nilObject()), falseObject());
  EXPECT_EQ(textOf(answerOf("primitiveVersionString", nilObject())), "4.3.3 Kez");
  EXPECT_EQ(handleIn(answerOf("primitiveGetSession", nilObject())), 0x77u);
  const Oop environment = answerOf("primitiveGetEnvironmentStrings", nilObject());
  EXPECT_GT(numSlotsOf(environment), 0u);
  const Oop block = newBytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 'b', 0});
  EXPECT_EQ(answerOf("primitiveFixPointersInArrayOfStrings", nilObject(),
                     {block, newArray({integerObjectOf(12), integerObjectOf(14)}), integerObjectOf(2)}),
            block);
  const Oop unended = newBytes({0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 'b', 0});
  EXPECT_EQ(call("primitiveFixPointersInArrayOfStrings", nilObject(),
                 {unended, newArray({integerObjectOf(12), integerObjectOf(14)}), integerObjectOf(2)})
                .code,
            BadArgument);
  Oop record = newBytes(std::vector<std::uint8_t>(24));
  firstFixedField<std::int32_t>(record)[0] = 0x78;
  EXPECT_TRUE(fails("primitiveSetStdOut", nilObject(), {record}));
}

// A session identifier is a 4-byte byte object; anything else stands for session 0 and never fails.
TEST_F(ProcessPrimitives, AnythingButAFourByteSessionIdentifierIsSessionZero) {
  const struct {
    Oop identifier;
    std::uint32_t session;
  } cases[] = {{newBytes({0x12, 0x34, 0, 0}), 0x3412},
               {newBytes({1, 2, 3}), 0},
               {newBytes({1, 2, 3, 4, 5}), 0},
               {nilObject(), 0},
               {integerObjectOf(7), 0},
               {newArray({integerObjectOf(1)}), 0}};
  for (const auto& [identifier, session] : cases) {
    const Oop pipe = answerOf("primitiveMakePipeWithSessionIdentifier", nilObject(), {identifier});
    ASSERT_TRUE(isArray(pipe));
    EXPECT_EQ(handleIn(fetchPointerofObject(0, pipe)), session);
    const Oop input = answerOf("primitiveGetStdInput", nilObject(), {identifier});
    ASSERT_TRUE(isArray(input));
    EXPECT_EQ(handleIn(fetchPointerofObject(0, input)), session);
  }
}

}  // namespace
}  // namespace jexlet
