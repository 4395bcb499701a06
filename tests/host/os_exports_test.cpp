// Modules find the host's own entries by name under the empty module name. The rows that external
// modules were promised lead the table, in their published order; the rest serve built-in modules.

#include <gtest/gtest.h>

#include <iterator>
#include <string_view>

#include "vm/primitives/export_table.h"

namespace jexlet {
namespace {

TEST(OsExports, ThePublishedRowsComeFirstInTheirOrder) {
  constexpr std::string_view published[] = {"GetAttributeString",
                                            "win32JoystickDebugInfo",
                                            "win32JoystickDebugPrintRawValues",
                                            "win32JoystickDebugPrintAlternativeValues",
                                            "win32DebugPrintSocketState",
                                            "primitivePluginBrowserReady",
                                            "primitivePluginRequestURLStream",
                                            "primitivePluginRequestURL",
                                            "primitivePluginPostURL",
                                            "primitivePluginRequestFileHandle",
                                            "primitivePluginDestroyRequest",
                                            "primitivePluginRequestState",
                                            "printf",
                                            "stWindow",
                                            "firstMessageHook",
                                            "preMessageHook",
                                            "fUseOpenGL"};
  EXPECT_STREQ(os_exports.moduleName, "");
  ASSERT_GE(os_exports.entries.size(), std::size(published));
  for (std::size_t i = 0; i < std::size(published); ++i) {
    EXPECT_EQ(os_exports.entries[i].name, published[i]) << i;
    EXPECT_NE(os_exports.entries[i].address, nullptr) << i;
  }
}

}  // namespace
}  // namespace jexlet
