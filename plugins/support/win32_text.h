// The image and the VM speak UTF-8; Windows speaks UTF-16.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jexlet {

std::wstring toUtf16(std::string_view utf8);
std::string toUtf8(std::wstring_view utf16);

// Nothing for a name that Windows would not see whole: one with a zero byte or of more than 260 units.
std::optional<std::wstring> toSystemName(std::string_view utf8);

}  // namespace jexlet
