// LocalePlugin: the user's country, language, currency, separators, measurement system, date and
// time pictures, and the time zone. Each answers a new object in place of the receiver.

#include <windows.h>

#include "plugins/LocalePlugin/locale_settings.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace locale;

// A text of the size the system gives, or of a fixed size with zero bytes after it.
template <LCTYPE item, std::size_t fixed = 0>
void primitiveLocaleText() {
  Arguments args{0};
  if (args.failed()) return;
  const std::optional<std::string> text = localeText(item);
  args.answerString(fixed ? fixedSize(text, fixed) : text.value_or(""));
}

void primitiveCurrencyNotation() { Arguments{0}.answerBoolean(localeText(LOCALE_ICURRENCY).has_value()); }

void primitiveMeasurementMetric() {
  const std::optional<std::string> setting = localeText(LOCALE_IMEASURE);
  Arguments{0}.answerBoolean(!setting || *setting == "0");
}

void primitiveTimezoneOffset() { Arguments{0}.answerInteger(currentTimezoneOffset()); }
void primitiveDaylightSavings() { Arguments{0}.answerBoolean(daylightSavingsNow()); }
void primitiveVMOffsetToUTC() { Arguments{0}.answerInteger(0); }

std::int32_t initialiseModule() { return 1; }

}  // namespace

extern const ExportTable LocalePlugin_exports = builtinModule<"LocalePlugin">({
    exportPrimitive("primitiveCountry", primitiveLocaleText<LOCALE_SISO3166CTRYNAME, 3>),
    exportPrimitive("primitiveLanguage", primitiveLocaleText<LOCALE_SISO639LANGNAME, 3>),
    exportPrimitive("primitiveCurrencySymbol", primitiveLocaleText<LOCALE_SCURRENCY>),
    exportPrimitive("primitiveCurrencyNotation", primitiveCurrencyNotation),
    exportPrimitive("primitiveDecimalSymbol", primitiveLocaleText<LOCALE_SDECIMAL, 1>),
    exportPrimitive("primitiveDigitGroupingSymbol", primitiveLocaleText<LOCALE_STHOUSAND, 1>),
    exportPrimitive("primitiveMeasurementMetric", primitiveMeasurementMetric),
    exportPrimitive("primitiveLongDateFormat", primitiveLocaleText<LOCALE_SLONGDATE>),
    exportPrimitive("primitiveShortDateFormat", primitiveLocaleText<LOCALE_SSHORTDATE>),
    exportPrimitive("primitiveTimeFormat", primitiveLocaleText<LOCALE_STIMEFORMAT>),
    exportPrimitive("primitiveTimezoneOffset", primitiveTimezoneOffset),
    exportPrimitive("primitiveDaylightSavings", primitiveDaylightSavings),
    exportPrimitive("primitiveVMOffsetToUTC", primitiveVMOffsetToUTC),
    exportFunction("initialiseModule", initialiseModule),
});

}  // namespace jexlet
