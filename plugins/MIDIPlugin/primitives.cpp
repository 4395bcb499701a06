// MIDIPlugin: the system's MIDI devices as numbered ports, written and read as bytes.

#include "plugins/MIDIPlugin/midi_ports.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

bool signal(std::int32_t index) { return synchronizedSignalSemaphoreWithIndex(index); }

void primitiveMIDIGetPortCount() { Arguments{0}.answerInteger(midi::portCount()); }

void primitiveMIDIGetPortName() {
  Arguments args{1};
  const std::int32_t port = args.integer(0);
  if (args.failed()) return;
  const std::optional<std::string> name = midi::portName(port);
  if (!require(name.has_value())) return;
  args.answerString(name->substr(0, 255));
}

void primitiveMIDIGetPortDirectionality() {
  Arguments args{1};
  const std::int32_t port = args.integer(0);
  if (args.failed()) return;
  const std::int32_t direction = midi::directionality(port);
  if (!require(direction != 0)) return;
  args.answerInteger(direction);
}

void primitiveMIDIOpenPort() {
  Arguments args{3};
  const std::int32_t port = args.integer(0);
  const std::int32_t semaphoreIndex = args.integer(1);
  args.integer(2);
  if (args.failed()) return;
  require(midi::open(port, semaphoreIndex));
  args.answerReceiver();
}

void primitiveMIDIClosePort() {
  Arguments args{1};
  const std::int32_t port = args.integer(0);
  if (args.failed()) return;
  require(midi::close(port));
  args.answerReceiver();
}

void primitiveMIDIWrite() {
  Arguments args{3};
  const std::int32_t port = args.integer(0);
  const std::span bytes = args.bytes(1);
  const std::int32_t delay = args.integer(2);
  if (args.failed()) return;
  const std::optional<std::uint32_t> taken = midi::write(port, bytes, delay);
  if (!require(taken.has_value())) return;
  args.answerInteger(*taken);
}

void primitiveMIDIRead() {
  Arguments args{2};
  const std::int32_t port = args.integer(0);
  const std::span buffer = args.bytes(1).atLeast(5);
  if (args.failed()) return;
  const std::optional<std::uint32_t> stored = midi::read(port, buffer);
  if (!require(stored.has_value())) return;
  args.answerInteger(*stored);
}

void primitiveMIDIGetClock() { Arguments{0}.answerInteger(midi::clock()); }

void primitiveMIDIParameterGet() {
  Arguments args{1};
  const std::int32_t which = args.integer(0);
  if (args.failed()) return;
  const std::optional<std::int32_t> value = midi::parameter(which);
  if (!require(value.has_value())) return;
  args.answerInteger(*value);
}

void primitiveMIDIParameterSet() {
  Arguments args{2};
  const std::int32_t which = args.integer(0);
  const std::int32_t value = args.integer(1);
  if (args.failed()) return;
  require(midi::setParameter(which, value));
  args.answerReceiver();
}

void primitiveMIDIParameterGetOrSet() {
  if (argumentCount == 1) return primitiveMIDIParameterGet();
  primitiveMIDIParameterSet();
}

std::int32_t initialiseModule() { return midi::init(signal); }

std::int32_t shutdownModule() {
  midi::shutdown();
  return 1;
}

}  // namespace

extern const ExportTable MIDIPlugin_exports = builtinModule<"MIDIPlugin">({
    exportPrimitive("primitiveMIDIGetPortCount", primitiveMIDIGetPortCount),
    exportPrimitive("primitiveMIDIGetPortName", primitiveMIDIGetPortName),
    exportPrimitive("primitiveMIDIGetPortDirectionality", primitiveMIDIGetPortDirectionality),
    exportPrimitive("primitiveMIDIOpenPort", primitiveMIDIOpenPort),
    exportPrimitive("primitiveMIDIClosePort", primitiveMIDIClosePort),
    exportPrimitive("primitiveMIDIWrite", primitiveMIDIWrite),
    exportPrimitive("primitiveMIDIRead", primitiveMIDIRead),
    exportPrimitive("primitiveMIDIGetClock", primitiveMIDIGetClock),
    exportPrimitive("primitiveMIDIParameterGet", primitiveMIDIParameterGet),
    exportPrimitive("primitiveMIDIParameterSet", primitiveMIDIParameterSet),
    exportPrimitive("primitiveMIDIParameterGetOrSet", primitiveMIDIParameterGetOrSet),
    exportFunction("initialiseModule", initialiseModule),
    exportFunction("shutdownModule", shutdownModule),
});

}  // namespace jexlet
