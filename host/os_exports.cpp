// The host's own named entries, found by modules under the empty module name.

#include "host/preferences.h"
#include "host/window.h"
#include "vm/host.h"
#include "vm/primitives/export_table.h"

namespace jexlet {
namespace {

const char* attributeString(std::int32_t id) { return GetAttributeString(id); }

}  // namespace

const ExportTable os_exports = {
    "",
    {
        exportFunction("GetAttributeString", attributeString),
        {"printf", reinterpret_cast<void*>(&jxPrintf), ExportEntry::Kind::Function},
        exportData("stWindow", &stWindow),
        exportData("firstMessageHook", &firstMessageHook),
        exportData("preMessageHook", &preMessageHook),
        exportData("fUseOpenGL", &fUseOpenGL),
        exportData("inIOProcessEvents", &inIOProcessEvents),
    }};

}  // namespace jexlet
