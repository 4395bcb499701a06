#include <gtest/gtest.h>

#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

class SerialPrimitives : public PrimitiveTest {
 protected:
  SerialPrimitives() : PrimitiveTest{"SerialPlugin"} {}

  static std::vector<Oop> openArguments(Oop port) {
    return {port,
            integerObjectOf(9600),
            integerObjectOf(1),
            integerObjectOf(0),
            integerObjectOf(8),
            integerObjectOf(0),
            integerObjectOf(0),
            integerObjectOf(17),
            integerObjectOf(19)};
  }
};

// A port that is not there fails the open and is reported with the system's reason, through the
// host's output; a refused port number is not the system's business and prints nothing.
TEST_F(SerialPrimitives, APortThatCannotOpenIsReportedWithTheSystemsReason) {
  testing::internal::CaptureStdout();
  EXPECT_TRUE(fails("primitiveSerialPortOpen", nilObject(), openArguments(integerObjectOf(200))));
  const std::string reported = testing::internal::GetCapturedStdout();
  EXPECT_NE(reported.find("OpenComm failed ("), std::string::npos) << reported;

  testing::internal::CaptureStdout();
  EXPECT_TRUE(fails("primitiveSerialPortOpen", nilObject(), openArguments(integerObjectOf(257))));
  EXPECT_TRUE(fails("primitiveSerialPortOpenByName", nilObject(), openArguments(newString("COM"))));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace jexlet
