// SerialPlugin: COM ports opened, read and written by number or by name.

#include "plugins/SerialPlugin/serial_ports.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace serial;

// A port number, or a name that gives one; 0 after failing the primitive.
std::int32_t portArgument(const Arguments& args, bool byName) {
  if (!byName) return args.integer(0);
  // A name that does not begin like a port name fails the primitive here. "COMx" gives 0 instead,
  // which open, read and write refuse as outside 1 to 256.
  const std::optional<std::int32_t> port = portNumberForName(args[0].text());
  return require(port.has_value()) ? *port : 0;
}

template <bool byName>
void primitiveSerialPortOpen() {
  Arguments args{9};
  const std::int32_t port = portArgument(args, byName);
  // Arguments 1 to 8 follow the order of the fields of Settings, so reordering that struct would
  // silently swap settings.
  const Settings settings{args.integer(1), args.integer(2), args.integer(3), args.integer(4),
                          args.integer(5), args.integer(6), args.integer(7), args.integer(8)};
  // Argument failures are gathered and tested once, before the device is touched.
  if (args.failed()) return;
  require(open(port, settings));
  args.answerReceiver();
}

void primitiveSerialPortClose() {
  Arguments args{1};
  const std::int32_t port = args.integer(0);
  if (args.failed()) return;
  // Fails for a number outside 1 to 256; closing a port that is not open counts as success.
  require(close(port));
  args.answerReceiver();
}

// Takes the object in argument 1 with the start and count in arguments 2 and 3, so a transfer
// works directly on the bytes of the image's object.
std::span<std::byte> transferRange(const Arguments& args) {
  const std::int32_t start = args.integer(2);
  const std::int32_t count = args.integer(3);
  return std::as_writable_bytes(std::span{args.bytes(1).range(start, count)});
}

template <bool byName>
void primitiveSerialPortRead() {
  Arguments args{4};
  const std::int32_t port = portArgument(args, byName);
  const std::span buffer = transferRange(args);
  if (args.failed()) return;
  const std::optional<std::uint32_t> count = read(port, buffer);
  // A count of 0 is a success, meaning that nothing was read; an absent count fails the primitive.
  if (!require(count.has_value())) return;
  args.answerInteger(*count);
}

template <bool byName>
void primitiveSerialPortWrite() {
  Arguments args{4};
  const std::int32_t port = portArgument(args, byName);
  const std::span bytes = transferRange(args);
  if (args.failed()) return;
  const std::optional<std::uint32_t> count = write(port, bytes);
  if (!require(count.has_value())) return;
  args.answerInteger(*count);
}

std::int32_t initialiseModule() { return 1; }

std::int32_t shutdownModule() {
  closeAll();
  return 1;
}

}  // namespace

// A const at namespace scope is private to its file unless declared extern, which lets other files
// refer to this table.
extern const ExportTable SerialPlugin_exports = builtinModule<"SerialPlugin">({
    exportPrimitive("primitiveSerialPortOpen", primitiveSerialPortOpen<false>),
    exportPrimitive("primitiveSerialPortOpenByName", primitiveSerialPortOpen<true>),
    exportPrimitive("primitiveSerialPortClose", primitiveSerialPortClose),
    exportPrimitive("primitiveSerialPortRead", primitiveSerialPortRead<false>),
    exportPrimitive("primitiveSerialPortReadByName", primitiveSerialPortRead<true>),
    exportPrimitive("primitiveSerialPortWrite", primitiveSerialPortWrite<false>),
    exportPrimitive("primitiveSerialPortWriteByName", primitiveSerialPortWrite<true>),
    exportFunction("initialiseModule", initialiseModule),
    exportFunction("shutdownModule", shutdownModule),
});

}  // namespace jexlet
