// The network half of the socket module. Sockets are non-blocking and nothing here waits on the
// network: one poller thread selects on every socket that has something to watch, updates its status
// under the network's lock and signals the image's semaphores. After reporting that a socket is
// readable or writable it stops watching that side until a transfer finds it not ready again, so an
// idle connection costs nothing; each transfer asks the system whether its side can still proceed,
// so that no data arriving after it goes unsignalled. Only the VM thread calls these, except where a
// comment says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace jexlet::sockets {

// How the poller tells the image; called from the poller thread.
using Signal = bool (*)(std::int32_t semaphoreIndex);

enum Status : std::uint32_t { Unconnected, Waiting, Connected, PeerClosed, ClosedHere };
inline constexpr std::uint32_t writableFlag = 0x10000;
inline constexpr std::uint32_t readableFlag = 0x20000;
inline constexpr std::uint32_t boundFlag = 0x40000;

enum class SocketType : std::int32_t { TCP, UDP };

// A socket address in the system's layout: family, port in network order, address.
struct SocketAddress {
  std::uint8_t bytes[28]{};
  std::int32_t size = 0;  // 0 when unknown
};
SocketAddress ipv4Address(std::uint32_t hostOrderAddress, std::uint16_t port);
std::optional<std::uint16_t> portOf(const SocketAddress& address);
void setPort(SocketAddress& address, std::uint16_t port);
// The IPv4 address in host order, or 0 for anything else.
std::uint32_t ipv4Of(const SocketAddress& address);

// Starts the network and its poller; the session stamp is never 0 while it runs. Starting again
// changes nothing. False when the system's sockets cannot be started.
bool start(Signal signal);
// Aborts every socket and stops the poller; the stamp goes back to 0.
void shutdown();
std::uint32_t session();

class Socket;
struct Semaphores {
  std::int32_t connection, read, write;
};

// Null when the system refuses. A UDP socket starts connected and writable.
std::shared_ptr<Socket> create(bool ipv6, SocketType type, Semaphores semaphores);
// The connection queued last, or null when none waits.
std::shared_ptr<Socket> accept(Socket& listener, Semaphores semaphores);
// Ends the socket: it is aborted and forgotten by the poller.
void destroy(const std::shared_ptr<Socket>& socket);

SocketType typeOf(const Socket& socket);
std::uint32_t state(const Socket& socket);
std::int32_t error(const Socket& socket);

// A connect finishes later; a UDP socket only keeps the address as its peer.
void connect(Socket& socket, const SocketAddress& address);
// Binds, then listens: without a backlog for one connection that then takes the listener's place,
// with one for a queue. A UDP socket is only bound. False, with the error stored, on failure.
bool listen(Socket& socket, const SocketAddress& local, std::optional<std::int32_t> backlog);
bool listenBound(Socket& socket, std::int32_t backlog);
bool bind(Socket& socket, const SocketAddress& local);
void close(Socket& socket);
void abort(Socket& socket);

// Bytes moved; 0 when the transfer would block.
std::int32_t receive(Socket& socket, std::span<std::byte> buffer);
std::int32_t send(Socket& socket, std::span<const std::byte> bytes);
// UDP: the sender replaces the stored peer, which is 0.0.0.0 port 0 when nothing came.
std::int32_t receiveFrom(Socket& socket, std::span<std::byte> buffer);
std::int32_t sendTo(Socket& socket, const SocketAddress& destination, std::span<const std::byte> bytes);
SocketAddress storedPeer(const Socket& socket);

SocketAddress localAddress(const Socket& socket);
// Asked of the system for TCP, the stored peer for UDP.
SocketAddress remoteAddress(const Socket& socket);
// The peer that the address-size query found and the result query hands over once.
std::int32_t rememberPeer(Socket& socket);
std::optional<SocketAddress> rememberedPeer(const Socket& socket);
void forgetRememberedPeer(Socket& socket);

// Options by name; false for an unknown name, a value of the wrong form, or a refusal.
bool setOption(Socket& socket, std::string_view name, std::string_view value);
std::optional<std::int32_t> getOption(const Socket& socket, std::string_view name);

// Prints every socket's record through the VM's output, for a person debugging the network.
void printState();

}  // namespace jexlet::sockets
