// UUIDPlugin: fills a 16-byte object with a new unique identifier.

#include "plugins/UUIDPlugin/uuid.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

void primitiveMakeUUID() {
  Arguments args{0};
  const std::span bytes = args.receiver().bytes().exactly(16);
  if (args.failed()) return;
  require(uuid::makeUUID(std::as_writable_bytes(std::span<std::uint8_t, 16>{bytes.data(), 16})));
  args.answerReceiver();
}

std::int32_t initialiseModule() { return 1; }
std::int32_t shutdownModule() { return 1; }

}  // namespace

extern const ExportTable UUIDPlugin_exports = builtinModule<"UUIDPlugin">({
    exportPrimitive("primitiveMakeUUID", primitiveMakeUUID),
    exportFunction("initialiseModule", initialiseModule),
    exportFunction("shutdownModule", shutdownModule),
});

}  // namespace jexlet
