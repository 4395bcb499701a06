/*
 * Checks the proxy version and assembles a module's export table, the two protocol entries ahead
 * of the module's own.
 */
#include "plugins/support/module.h"

namespace jexlet {

// With a minimum of 13, version 1.14 is accepted, while 1.12 and 2.13 are refused.
std::int32_t acceptsProxy(const ProxyVersion* proxy, std::int32_t minimumMinorVersion) {
  return proxy->majorVersion() == 1 && proxy->minorVersion() >= minimumMinorVersion;
}

ExportTable withModuleProtocol(const char* name, const char* (*getModuleName)(),
                               std::int32_t (*setInterpreter)(const ProxyVersion*),
                               std::initializer_list<ExportEntry> entries) {
  ExportTable table{
      name,
      {exportFunction("getModuleName", getModuleName), exportFunction("setInterpreter", setInterpreter)}};
  table.entries.insert(table.entries.end(), entries);
  return table;
}

}  // namespace jexlet
