/*
 * Reaches SecurityPlugin in two ways, through primitives that take and answer objects and through
 * the sec functions looked up by name, and checks that both see the same switches. Each test first
 * shows that something is allowed, then throws the switch and asks again. Neither test turns a
 * switch back on.
 */
#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

class SecurityPrimitives : public PrimitiveTest {
 protected:
  SecurityPrimitives() : PrimitiveTest{"SecurityPlugin"} {}

  template <class Function, class... Arguments>
  static std::int32_t entry(const char* name, Arguments... arguments) {
    // Function is spelled out by the caller because it cannot be deduced from a name; the
    // arguments convert to its parameter types.
    return moduleFunction<Function>(name, "SecurityPlugin")(arguments...);
  }
};

TEST_F(SecurityPrimitives, ImageWritingGoesOffForGood) {
  EXPECT_EQ(answerOf("primitiveCanWriteImage", nilObject()), trueObject());
  answerOf("primitiveDisableImageWrite", nilObject());
  EXPECT_EQ(answerOf("primitiveCanWriteImage", nilObject()), falseObject());
  EXPECT_EQ(entry<std::int32_t()>("secCanWriteImage"), 0);
  EXPECT_EQ(entry<std::int32_t()>("secCanRenameImage"), 0);
}

TEST_F(SecurityPrimitives, ThePathEntriesFollowTheFileSwitch) {
  const Oop untrusted = answerOf("primitiveGetUntrustedUserDirectory", nilObject());
  const std::string inside = textOf(untrusted) + "\\notes.txt";
  using Open = std::int32_t(const char*, std::int32_t, std::int32_t);
  using Path = std::int32_t(const char*, std::int32_t);
  EXPECT_EQ(entry<Open>("secCanOpenFileOfSizeWritable", "C:\\elsewhere", 11, 1), 1);
  entry<std::int32_t()>("secDisableFileAccess");
  EXPECT_EQ(entry<std::int32_t()>("secHasFileAccess"), 0);
  EXPECT_EQ(entry<Open>("secCanOpenFileOfSizeWritable", "C:\\elsewhere", 11, 1), 0);
  EXPECT_EQ(
      entry<Open>("secCanOpenFileOfSizeWritable", inside.data(), static_cast<std::int32_t>(inside.size()), 1),
      1);
  EXPECT_EQ(entry<Path>("secCanDeleteFileOfSize", inside.data(), static_cast<std::int32_t>(inside.size())),
            1);
  // Listing is refused outside the directory, yet asking for a file type is still answered with 1,
  // and sockets keep a switch of their own.
  EXPECT_EQ(entry<Path>("secCanListPathOfSize", "C:\\elsewhere", 11), 0);
  EXPECT_EQ(entry<Path>("secCanGetFileTypeOfSize", "C:\\elsewhere", 11), 1);
  EXPECT_EQ(entry<std::int32_t()>("secHasSocketAccess"), 1);
}

}  // namespace
}  // namespace jexlet
