#include "plugins/DravlinPlugin/win32_entropy.h"

#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

class Entropy : public PrimitiveTest {
 protected:
  Entropy() : PrimitiveTest{"DravlinPlugin"} {}
};

std::int32_t lookups = 0;

// Wine always has the generator; a system without it is stood in for at the lookup.
TEST_F(Entropy, WithoutAGeneratorEveryCallFailsAndTheLookupIsNotRepeated) {
  dravlin::lookUpEntropyGenerator = [] {
    ++lookups;
    return dravlin::EntropyGenerator{nullptr};
  };
  const Oop bytes = newBytes(std::vector<std::uint8_t>(16, 7));
  for (int call = 0; call < 3; ++call) EXPECT_TRUE(fails("primitiveGatherEntropy", nilObject(), {bytes}));
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(contentsOf(bytes), std::vector<std::uint8_t>(16, 7));
}

}  // namespace
}  // namespace jexlet
