#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <vector>

#include "plugins/MIDIPlugin/midi_input.h"
#include "plugins/MIDIPlugin/midi_output.h"
#include "plugins/MIDIPlugin/midi_ports.h"
#include "plugins/MIDIPlugin/midi_schedule.h"
#include "plugins/support/vm_services.h"
#include "plugins/support/win32_handle.h"
#include "plugins/support/win32_report.h"

namespace jexlet::midi {
namespace {

struct LockedShared {
  explicit LockedShared(SRWLOCK& lock) : lock{lock} { AcquireSRWLockShared(&lock); }
  ~LockedShared() { ReleaseSRWLockShared(&lock); }
  SRWLOCK& lock;
};
struct LockedExclusive {
  explicit LockedExclusive(SRWLOCK& lock) : lock{lock} { AcquireSRWLockExclusive(&lock); }
  ~LockedExclusive() { ReleaseSRWLockExclusive(&lock); }
  SRWLOCK& lock;
};

std::atomic<bool> controllerCaching;
std::int32_t echoEnabled;

// A block handed to the device for a long message; it goes back to the pool once the device is done.
struct LongMessage {
  MIDIHDR header{};
  std::vector<char> data;
};

class Port final : public MessageSink {
 public:
  bool isOutput = false;
  HMIDIOUT out = nullptr;
  HMIDIIN in = nullptr;
  std::string name;
  std::int32_t semaphore = 0;

  // Output.
  OutputStream stream;
  Schedule schedule;
  SRWLOCK scheduleLock = SRWLOCK_INIT;
  UniqueHandle event;
  UniqueHandle scheduler;
  std::atomic<bool> stopping = false;
  std::list<LongMessage> longMessages;

  // Input.
  InputRing ring;

  bool shortMessage(std::uint32_t message, std::uint32_t due) override {
    if (static_cast<std::int32_t>(due - system.time()) <= 0)
      return system.outShortMessage(out, message) == MMSYSERR_NOERROR;
    const LockedExclusive locked{scheduleLock};
    const std::optional<std::uint32_t> earliest = schedule.earliestDue();
    if (!schedule.add(message, due)) return false;
    if (!earliest || static_cast<std::int32_t>(due - *earliest) < 0) SetEvent(event.get());
    return true;
  }

  bool longMessage(std::span<const std::uint8_t> message) override {
    auto reusable = std::ranges::find_if(longMessages, [](const LongMessage& block) {
      return (block.header.dwFlags & MHDR_DONE) != 0 || (block.header.dwFlags & MHDR_PREPARED) == 0;
    });
    if (reusable == longMessages.end()) reusable = longMessages.emplace(longMessages.end());
    LongMessage& block = *reusable;
    if (block.header.dwFlags & MHDR_PREPARED)
      system.outUnprepareHeader(out, &block.header, sizeof block.header);
    block.data.assign(message.begin(), message.end());
    block.header = {};
    block.header.lpData = block.data.data();
    block.header.dwBufferLength = block.data.size();
    if (system.outPrepareHeader(out, &block.header, sizeof block.header) != MMSYSERR_NOERROR) return false;
    if (system.outLongMessage(out, &block.header, sizeof block.header) == MMSYSERR_NOERROR) return true;
    system.outUnprepareHeader(out, &block.header, sizeof block.header);
    return false;
  }

  static DWORD WINAPI schedule_(void* argument) {
    Port& port = *static_cast<Port*>(argument);
    while (!port.stopping) {
      std::optional<std::uint32_t> earliest;
      {
        const LockedShared locked{port.scheduleLock};
        earliest = port.schedule.earliestDue();
      }
      const std::int32_t wait = earliest ? static_cast<std::int32_t>(*earliest - system.time()) : INT32_MAX;
      if (wait > 0) WaitForSingleObject(port.event.get(), earliest ? wait : INFINITE);
      if (port.stopping) break;
      const LockedExclusive locked{port.scheduleLock};
      while (const std::optional<std::uint32_t> message = port.schedule.takeDue(system.time()))
        system.outShortMessage(port.out, *message);
    }
    return 0;
  }

  bool startScheduler() {
    event = UniqueHandle{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    scheduler = UniqueHandle{
        CreateThread(nullptr, 128 * 1024, schedule_, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)};
    if (!scheduler) reportLastError("CreateThread() failed");
    if (!event || !scheduler) return false;
    if (!SetThreadPriority(scheduler.get(), THREAD_PRIORITY_TIME_CRITICAL))
      reportLastError("SetThreadPriority() failed");
    return true;
  }

  void stopScheduler() {
    if (!scheduler) return;
    stopping = true;
    SetEvent(event.get());
    WaitForSingleObject(scheduler.get(), INFINITE);
    scheduler.reset();
  }

  void resetOutput() {
    {
      const LockedExclusive locked{scheduleLock};
      schedule.clear();
    }
    system.outReset(out);
  }

  ~Port() {
    if (isOutput) {
      stopScheduler();
      if (out) {
        system.outReset(out);
        for (LongMessage& block : longMessages)
          if (block.header.dwFlags & MHDR_PREPARED)
            system.outUnprepareHeader(out, &block.header, sizeof block.header);
        system.outClose(out);
      }
    } else if (in) {
      system.inStop(in);
      system.inReset(in);
      system.inClose(in);
    }
  }
};

std::unique_ptr<Port> ports[portLimit];
SRWLOCK portsLock = SRWLOCK_INIT;  // the notify thread reads the table under it
std::int32_t outputPorts, inputPorts;
Signal signalImage;
UniqueHandle inputEvent, notifier;
std::atomic<bool> notifierStopping;

void CALLBACK receive(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR data, DWORD_PTR stamp) {
  if (message != MIM_DATA) return;
  Port& port = *reinterpret_cast<Port*>(instance);
  const std::uint8_t kind = data & 0xF0;
  if (controllerCaching && (kind == 0xB0 || kind == 0xA0 || kind == 0xD0 || kind == 0xE0)) return;
  if (port.ring.add(data, stamp) && inputLength(data & 0xFF) != 0 && port.semaphore != 0)
    SetEvent(inputEvent.get());
}

DWORD WINAPI notify(void*) {
  for (;;) {
    WaitForSingleObject(inputEvent.get(), INFINITE);
    if (notifierStopping) return 0;
    const LockedShared locked{portsLock};
    for (const std::unique_ptr<Port>& port : ports)
      if (port && !port->isOutput && port->semaphore != 0 && port->ring.hasMessages())
        signalImage(port->semaphore);
  }
}

bool isPort(std::int32_t port) { return port >= 0 && port < outputPorts + inputPorts; }

}  // namespace

System system{midiOutGetNumDevs, midiOutGetDevCapsA, midiOutOpen,          midiOutClose,
              midiOutReset,      midiOutShortMsg,    midiOutPrepareHeader, midiOutUnprepareHeader,
              midiOutLongMsg,    midiInGetNumDevs,   midiInGetDevCapsA,    midiInOpen,
              midiInStart,       midiInStop,         midiInReset,          midiInClose,
              timeGetTime};

bool init(Signal signal) {
  signalImage = signal;
  const std::int32_t outputs = system.outDevices();
  outputPorts = outputs > 0 ? std::min(outputs + 1, 16) : 0;
  inputPorts = std::min<std::int32_t>(system.inDevices(), 16);
  notifierStopping = false;
  inputEvent = UniqueHandle{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  notifier = UniqueHandle{
      CreateThread(nullptr, 128 * 1024, notify, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)};
  return inputEvent && notifier;
}

void shutdown() {
  for (std::int32_t port = 0; port < portLimit; ++port) close(port);
  if (notifier) {
    notifierStopping = true;
    SetEvent(inputEvent.get());
    WaitForSingleObject(notifier.get(), INFINITE);
    notifier.reset();
  }
  inputEvent.reset();
}

std::int32_t portCount() { return outputPorts + inputPorts; }

std::int32_t directionality(std::int32_t port) { return !isPort(port) ? 0 : port < outputPorts ? 2 : 1; }

std::optional<std::string> portName(std::int32_t port) {
  if (!isPort(port)) return std::nullopt;
  if (port < outputPorts) {
    MIDIOUTCAPSA capabilities{};
    system.outCapabilities(port == 0 ? MIDI_MAPPER : port - 1, &capabilities, sizeof capabilities);
    return std::string{capabilities.szPname, strnlen(capabilities.szPname, sizeof capabilities.szPname)};
  }
  MIDIINCAPSA capabilities{};
  system.inCapabilities(port - outputPorts, &capabilities, sizeof capabilities);
  return std::string{capabilities.szPname, strnlen(capabilities.szPname, sizeof capabilities.szPname)};
}

bool open(std::int32_t port, std::int32_t semaphoreIndex) {
  if (!isPort(port)) return false;
  if (ports[port]) return true;
  auto record = std::make_unique<Port>();
  record->name = portName(port).value_or("");
  record->isOutput = port < outputPorts;
  MMRESULT result;
  if (record->isOutput) {
    result = system.outOpen(&record->out, port == 0 ? MIDI_MAPPER : port - 1, 0, 0, CALLBACK_NULL);
    if (result == MMSYSERR_NOERROR && !record->startScheduler()) return false;
  } else {
    record->semaphore = semaphoreIndex;
    result = system.inOpen(&record->in, port - outputPorts, reinterpret_cast<DWORD_PTR>(receive),
                           reinterpret_cast<DWORD_PTR>(record.get()), CALLBACK_FUNCTION);
    if (result == MMSYSERR_NOERROR) system.inStart(record->in);
  }
  if (result != MMSYSERR_NOERROR) {
    char reason[255] = "";
    if (record->isOutput)
      midiOutGetErrorTextA(result, reason, sizeof reason);
    else
      midiInGetErrorTextA(result, reason, sizeof reason);
    jxPrintf(record->isOutput ? "Failed to open MIDI output device %s:\n%s\n"
                              : "Failed to open MIDI input device %s:\n%s\n",
             record->name.c_str(), reason);
    record->out = nullptr;
    record->in = nullptr;
    return false;
  }
  const LockedExclusive locked{portsLock};
  ports[port] = std::move(record);
  return true;
}

bool close(std::int32_t port) {
  if (port < 0 || port >= portLimit) return false;
  std::unique_ptr<Port> record;
  {
    const LockedExclusive locked{portsLock};
    record = std::move(ports[port]);
  }
  return true;
}

std::optional<std::uint32_t> write(std::int32_t port, std::span<const std::uint8_t> bytes,
                                   std::int32_t delay) {
  if (port < 0 || port >= portLimit || !ports[port] || !ports[port]->isOutput) return std::nullopt;
  Port& output = *ports[port];
  return output.stream.write(bytes, system.time() + std::max(delay, 0), output);
}

std::optional<std::uint32_t> read(std::int32_t port, std::span<std::uint8_t> buffer) {
  if (port < 0 || port >= portLimit || !ports[port]) return std::nullopt;
  return ports[port]->isOutput ? 0 : ports[port]->ring.read(buffer);
}

std::uint32_t clock() { return system.time() & 0xFFFFFFF; }

std::optional<std::int32_t> parameter(std::int32_t which) {
  switch (which) {
    case 1:
    case 3:
    case 6:
    case 12: return 1;
    case 2: return 100;
    case 4:
    case 5:
    case 7:
    case 10: return 0;
    case 8: return controllerCaching ? 1 : 0;
    case 9:
      return std::ranges::any_of(ports, [](const std::unique_ptr<Port>& port) {
        return port && !port->isOutput && port->ring.hasInput();
      });
    case 11: return 1000;
    default: return std::nullopt;
  }
}

bool setParameter(std::int32_t which, std::int32_t value) {
  switch (which) {
    case 7: echoEnabled = value != 0; return true;
    case 8: controllerCaching = value != 0; return true;
    case 10:
      for (const std::unique_ptr<Port>& port : ports) {
        if (!port) continue;
        if (port->isOutput) {
          port->resetOutput();
        } else {
          system.inStop(port->in);
          system.inReset(port->in);
          system.inStart(port->in);
          port->ring.clear();
        }
      }
      return true;
    default: return false;
  }
}

}  // namespace jexlet::midi
