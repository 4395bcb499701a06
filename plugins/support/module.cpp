#include "plugins/support/module.h"

namespace jexlet {
namespace {

// Built-in modules call the VM directly, so all they read of the proxy is its first two entries.
struct ProxyVersion {
  std::int32_t (*minorVersion)();
  std::int32_t (*majorVersion)();
};

std::int32_t setInterpreter(const ProxyVersion* proxy) {
  return proxy->majorVersion() == 1 && proxy->minorVersion() >= 13;
}

}  // namespace

ExportTable withModuleProtocol(const char* name, const char* (*getModuleName)(),
                               std::initializer_list<ExportEntry> entries) {
  ExportTable table{
      name,
      {exportFunction("getModuleName", getModuleName), exportFunction("setInterpreter", setInterpreter)}};
  table.entries.insert(table.entries.end(), entries);
  return table;
}

}  // namespace jexlet
