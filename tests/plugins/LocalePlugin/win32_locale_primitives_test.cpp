/*
 * Calls the locale primitives by name through the shared fixture with nil as receiver. The answers
 * depend on the machine's settings, so mostly their kind and size are checked.
 */
#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

class LocalePrimitives : public PrimitiveTest {
 protected:
  LocalePrimitives() : PrimitiveTest{"LocalePlugin"} {}
};

TEST_F(LocalePrimitives, AnswersTheLocaleInItsShapes) {
  const std::string country = textOf(answerOf("primitiveCountry", nilObject()));
  // Two letters of country code and one null of padding make the three bytes.
  EXPECT_EQ(country.size(), 3u);
  EXPECT_EQ(country[2], '\0');
  EXPECT_EQ(textOf(answerOf("primitiveDecimalSymbol", nilObject())).size(), 1u);
  EXPECT_FALSE(textOf(answerOf("primitiveShortDateFormat", nilObject())).empty());
  EXPECT_TRUE(isIntegerObject(answerOf("primitiveTimezoneOffset", nilObject())));
  EXPECT_EQ(answerOf("primitiveVMOffsetToUTC", nilObject()), integerObjectOf(0));
  const Oop metric = answerOf("primitiveMeasurementMetric", nilObject());
  EXPECT_TRUE(metric == trueObject() || metric == falseObject());
}

}  // namespace
}  // namespace jexlet
