// Loopback TCP in 64 KB pieces through the socket module's layer, against blocking sockets on the
// system's own calls. The layer never blocks: each side transfers until a transfer answers 0, then
// waits for the poller's signal, as a process of the image waits on the socket's semaphore.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <thread>
#include <vector>

#include "bench/support/figure.h"
#include "plugins/SocketPlugin/socket_layer.h"

namespace {

using namespace jexlet;

constexpr std::size_t pieceBytes = 64 * 1024;
constexpr std::uint64_t totalBytes = 256ull << 20;
constexpr double megabytes = totalBytes / double{1 << 20};

// The semaphores of the image, as events: connection, read and write of the client, then the same
// of the server.
enum Semaphore {
  none,
  clientConnection,
  clientRead,
  clientWritten,
  serverConnection,
  serverRead,
  serverWritten
};
HANDLE semaphores[serverWritten + 1];

bool signal(std::int32_t index) { return SetEvent(semaphores[index]); }

// A signal that never came shows as a slow figure rather than a benchmark that never ends.
void awaitSignal(Semaphore semaphore) { WaitForSingleObject(semaphores[semaphore], 1000); }

void throughLayer() {
  using namespace sockets;
  const auto listener =
      create(false, SocketType::TCP, {serverConnection, serverConnection, serverConnection});
  listen(*listener, ipv4Address(0x7F000001, 0), 4);
  const auto client = create(false, SocketType::TCP, {clientConnection, clientRead, clientWritten});
  connect(*client, ipv4Address(0x7F000001, *portOf(localAddress(*listener))));
  std::shared_ptr<Socket> server;
  while (!(server = accept(*listener, {serverConnection, serverRead, serverWritten})))
    awaitSignal(serverConnection);
  while ((state(*client) & 0xFFFF) != Connected) awaitSignal(clientConnection);
  std::thread sender{[&] {
    std::vector<std::byte> piece(pieceBytes);
    for (std::uint64_t sent = 0; sent < totalBytes;) {
      const std::int32_t count =
          send(*client, std::span{piece}.first(std::min<std::uint64_t>(pieceBytes, totalBytes - sent)));
      if (count == 0) awaitSignal(clientWritten);
      sent += count;
    }
  }};
  std::vector<std::byte> piece(pieceBytes);
  for (std::uint64_t received = 0; received < totalBytes;) {
    const std::int32_t count = receive(*server, piece);
    if (count == 0) awaitSignal(serverRead);
    received += count;
  }
  sender.join();
  destroy(client);
  destroy(server);
  destroy(listener);
}

void throughSystem() {
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  bind(listener, reinterpret_cast<sockaddr*>(&address), size);
  listen(listener, 4);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
  connect(client, reinterpret_cast<sockaddr*>(&address), size);
  const SOCKET server = accept(listener, nullptr, nullptr);
  std::thread sender{[&] {
    std::vector<char> piece(pieceBytes);
    for (std::uint64_t sent = 0; sent < totalBytes;) {
      const int count = send(client, piece.data(), std::min<std::uint64_t>(pieceBytes, totalBytes - sent), 0);
      if (count <= 0) break;
      sent += count;
    }
  }};
  std::vector<char> piece(pieceBytes);
  for (std::uint64_t received = 0; received < totalBytes;) {
    const int count = recv(server, piece.data(), piece.size(), 0);
    if (count <= 0) break;
    received += count;
  }
  sender.join();
  closesocket(client);
  closesocket(server);
  closesocket(listener);
}

}  // namespace

int main() {
  for (HANDLE& semaphore : semaphores) semaphore = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  sockets::start(signal);
  bench::Report report;
  const double system = bench::bestSeconds(throughSystem, 3);
  const double layer = bench::bestSeconds(throughLayer, 3);
  report.figure("loopback TCP, 64 KB pieces", megabytes / layer, "MB/s", "blocking system sockets",
                megabytes / system, bench::atLeast(0.5));
  sockets::shutdown();
  return report.exitCode();
}
