/*
 * Keeps one handle per COM port in a table, where a filled slot is what makes a port count as
 * open. Opening sets up the device completely before it stores the handle; reading and writing
 * then use that slot with synchronous Win32 calls, and closing empties it. Port n lives at index n
 * - 1, so the range test has to come before any use of the table.
 */
#include <string>

#include "plugins/SerialPlugin/serial_ports.h"
#include "plugins/support/win32_handle.h"
#include "plugins/support/win32_report.h"

namespace jexlet::serial {
namespace {

UniqueHandle ports[portCount];

bool isPort(std::int32_t port) { return port >= 1 && port <= portCount; }

constexpr DWORD purgeEverything = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

}  // namespace

bool configure(DCB& control, const Settings& settings) {
  constexpr BYTE stopBits[] = {ONE5STOPBITS, ONESTOPBIT, TWOSTOPBITS};
  constexpr BYTE parities[] = {NOPARITY, ODDPARITY, EVENPARITY};
  // Both types index the tables above, so they are checked first; on false the control block is
  // still unchanged.
  if (settings.stopBitsType < 0 || settings.stopBitsType > 2 || settings.parityType < 0 ||
      settings.parityType > 2)
    return false;
  control.BaudRate = settings.baudRate;
  control.ByteSize = settings.dataBits;
  control.XonChar = static_cast<char>(settings.xOnCharacter);
  control.XoffChar = static_cast<char>(settings.xOffCharacter);
  control.StopBits = stopBits[settings.stopBitsType];
  control.Parity = parities[settings.parityType];
  control.fInX = settings.inputFlowType == 1;
  control.fOutX = settings.outputFlowType == 1;
  control.fOutxCtsFlow = settings.outputFlowType == 2;
  control.fDtrControl = settings.inputFlowType == 2 ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  return true;
}

bool open(std::int32_t port, const Settings& settings) {
  if (!isPort(port) || ports[port - 1]) return false;
  // The device prefix is needed for ports above 9: CreateFile does not find a plain "COM10".
  const std::string name = "\\\\.\\COM" + std::to_string(port);
  UniqueHandle handle{
      CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)};
  if (!handle) {
    reportLastError("OpenComm failed");
    return false;
  }
  PurgeComm(handle.get(), purgeEverything);
  SetupComm(handle.get(), 4096, 4096);
  COMMTIMEOUTS timeouts{};
  // With the other timeouts left at 0, this value makes ReadFile return at once with whatever is
  // buffered, even nothing, while WriteFile has no time limit.
  timeouts.ReadIntervalTimeout = MAXDWORD;
  SetCommTimeouts(handle.get(), &timeouts);
  DCB control{};
  control.DCBlength = sizeof control;
  // Starting from the device's present state keeps the fields that configure does not set.
  if (!GetCommState(handle.get(), &control) || !configure(control, settings)) return false;
  if (!SetCommState(handle.get(), &control)) {
    reportLastError("Comm configuration failed");
    return false;
  }
  ports[port - 1] = std::move(handle);
  return true;
}

bool close(std::int32_t port) {
  if (!isPort(port)) return false;
  if (ports[port - 1]) {
    PurgeComm(ports[port - 1].get(), purgeEverything);
    // The slot gives up its handle first, so it is empty even if CloseHandle fails.
    if (!CloseHandle(ports[port - 1].release())) reportLastError("CloseHandle failed");
  }
  return true;
}

std::optional<std::uint32_t> read(std::int32_t port, std::span<std::byte> buffer) {
  if (!isPort(port) || !ports[port - 1]) return std::nullopt;
  DWORD count = 0;
  if (!ReadFile(ports[port - 1].get(), buffer.data(), buffer.size(), &count, nullptr)) {
    reportLastError("ReadComm failed");
    return std::nullopt;
  }
  return count;
}

std::optional<std::uint32_t> write(std::int32_t port, std::span<const std::byte> bytes) {
  if (!isPort(port) || !ports[port - 1]) return std::nullopt;
  DWORD count = 0;
  if (!WriteFile(ports[port - 1].get(), bytes.data(), bytes.size(), &count, nullptr)) {
    reportLastError("WriteComm failed");
    return std::nullopt;
  }
  return count;
}

void closeAll() {
  for (std::int32_t port = 1; port <= portCount; ++port) close(port);
}

}  // namespace jexlet::serial
