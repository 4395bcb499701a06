#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

class UUIDPrimitives : public PrimitiveTest {
 protected:
  UUIDPrimitives() : PrimitiveTest{"UUIDPlugin"} {}
};

TEST_F(UUIDPrimitives, FillsSixteenBytesAndNothingElse) {
  const Oop first = newBytes(std::vector<std::uint8_t>(16)), second = newBytes(std::vector<std::uint8_t>(16));
  EXPECT_EQ(answerOf("primitiveMakeUUID", first), first);
  answerOf("primitiveMakeUUID", second);
  EXPECT_NE(contentsOf(first), contentsOf(second));
  EXPECT_NE(contentsOf(first), std::vector<std::uint8_t>(16));
  EXPECT_TRUE(fails("primitiveMakeUUID", newBytes(std::vector<std::uint8_t>(15))));
  EXPECT_TRUE(fails("primitiveMakeUUID", newWords<std::uint32_t>({0, 0, 0, 0})));
}

}  // namespace
}  // namespace jexlet
