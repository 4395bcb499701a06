#include "vm/primitives/display.h"

#include "tests/support/primitive_test.h"
#include "vm/interpreter/primitive_calls.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

class Display : public PrimitiveTest {
 protected:
  // A Form of width 33 at depth 1 takes two words a row.
  Oop form(Oop bits, std::int32_t width = 33, std::int32_t height = 2, std::int32_t depth = 1) {
    const Oop aForm =
        newArray({bits, integerObjectOf(width), integerObjectOf(height), integerObjectOf(depth)});
    EXPECT_EQ(callPrimitive(primitiveTableEntry(102), aForm).code, None);
    return aForm;
  }
  static Outcome showRect(std::int32_t left, std::int32_t right, std::int32_t top, std::int32_t bottom) {
    return callPrimitive(
        primitiveTableEntry(127), nilObject(),
        {integerObjectOf(left), integerObjectOf(right), integerObjectOf(top), integerObjectOf(bottom)});
  }
};

TEST_F(Display, ShowsOnlyBitsThatCoverTheForm) {
  form(newWords<std::uint32_t>({0, 0, 0, 0}));
  EXPECT_EQ(showRect(0, 33, 0, 2).code, None);
  EXPECT_EQ(showRect(-100, 1000, -5, 50).code, None) << "clipped";
  EXPECT_EQ(showRect(40, 50, 0, 2).code, None) << "wholly outside: nothing to show";
  form(newWords<std::uint32_t>({0, 0, 0}));
  EXPECT_EQ(showRect(0, 33, 0, 2).code, Generic);
  form(newWords<std::uint32_t>({0, 0, 0, 0}), 33, 2, 33);
  EXPECT_EQ(showRect(0, 33, 0, 2).code, Generic) << "a depth that needs more than the bits hold";
  form(newArray({nilObject(), nilObject(), nilObject(), nilObject()}));
  EXPECT_EQ(showRect(0, 33, 0, 2).code, Generic) << "pointers are no bits";
}

TEST_F(Display, ASurfaceNeedsItsModule) {
  form(integerObjectOf(7));
  EXPECT_EQ(showRect(0, 10, 0, 2).code, Generic);
}

TEST_F(Display, DeferredUpdatesShowNothingAndRepaintsKeepTheCode) {
  const Oop display = form(newWords<std::uint32_t>({0}));
  EXPECT_EQ(callPrimitive(primitiveTableEntry(126), nilObject(), {trueObject()}).code, None);
  primFailCode = None;
  showDisplayBitsLeftTopRightBottom(display, 0, 0, 33, 2);
  EXPECT_EQ(primFailCode, None) << "deferred, so too-small bits go unnoticed";
  primFailCode = BadIndex;
  fullDisplayUpdate();
  EXPECT_EQ(primFailCode, BadIndex);
  primFailCode = None;
}

}  // namespace
}  // namespace jexlet
