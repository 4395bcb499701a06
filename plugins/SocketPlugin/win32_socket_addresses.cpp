// Socket addresses in the system's layout, and the addresses of a socket as the system or its record
// knows them.
#include <ws2tcpip.h>

#include <cstring>

#include "plugins/SocketPlugin/win32_socket_record.h"

namespace jexlet::sockets {

namespace {

std::uint16_t familyOf(const SocketAddress& address) {
  std::uint16_t family;
  std::memcpy(&family, address.bytes, 2);
  return family;
}

}  // namespace

// The gap after the address stays zero. For 0x7F000001 and port 80 the bytes begin 02 00 00 50 7F
// 00 00 01, and the size is 16.
SocketAddress ipv4Address(std::uint32_t hostOrderAddress, std::uint16_t port) {
  sockaddr_in ipv4{};
  ipv4.sin_family = AF_INET;
  ipv4.sin_port = htons(port);
  ipv4.sin_addr.s_addr = htonl(hostOrderAddress);
  SocketAddress address;
  std::memcpy(address.bytes, &ipv4, sizeof ipv4);
  address.size = sizeof ipv4;
  return address;
}

// IPv4 and IPv6 both keep the port in bytes 2 and 3, so four bytes are enough to read it from
// either.
std::optional<std::uint16_t> portOf(const SocketAddress& address) {
  if (address.size < 4 || (familyOf(address) != AF_INET && familyOf(address) != AF_INET6))
    return std::nullopt;
  std::uint16_t port;
  std::memcpy(&port, address.bytes + 2, 2);
  return ntohs(port);
}

// Writes the port bytes without looking at the family or size, which the caller must have settled.
void setPort(SocketAddress& address, std::uint16_t port) {
  const std::uint16_t networkOrder = htons(port);
  std::memcpy(address.bytes + 2, &networkOrder, 2);
}

std::uint32_t ipv4Of(const SocketAddress& address) {
  if (address.size < static_cast<int>(sizeof(sockaddr_in)) || familyOf(address) != AF_INET) return 0;
  sockaddr_in ipv4;
  std::memcpy(&ipv4, address.bytes, sizeof ipv4);
  return ntohl(ipv4.sin_addr.s_addr);
}

// A refusal, such as asking for the peer of an unconnected socket, gives size 0. So does an
// address longer than the buffer, which would be cut short.
SocketAddress askedAddress(SOCKET handle, bool remote) {
  SocketAddress address;
  int size = sizeof address.bytes;
  const int result = remote ? getpeername(handle, reinterpret_cast<sockaddr*>(address.bytes), &size)
                            : getsockname(handle, reinterpret_cast<sockaddr*>(address.bytes), &size);
  address.size = result == 0 && size <= static_cast<int>(sizeof address.bytes) ? size : 0;
  return address;
}

SocketAddress storedPeer(const Socket& socket) { return socket.peer; }

SocketAddress localAddress(const Socket& socket) { return askedAddress(socket.handle, false); }

SocketAddress remoteAddress(const Socket& socket) {
  return socket.type == SocketType::UDP ? socket.peer : askedAddress(socket.handle, true);
}

// The answer is the address size plus 8, so an IPv4 peer of 16 bytes gives 24, or -1 when no peer
// is known. A TCP peer is asked for afresh on each call.
std::int32_t rememberPeer(Socket& socket) {
  if (socket.type == SocketType::TCP) socket.rememberedPeer = askedAddress(socket.handle, true);
  return socket.rememberedPeer.size ? socket.rememberedPeer.size + 8 : -1;
}

std::optional<SocketAddress> rememberedPeer(const Socket& socket) {
  if (socket.rememberedPeer.size == 0) return std::nullopt;
  return socket.rememberedPeer;
}

void forgetRememberedPeer(Socket& socket) { socket.rememberedPeer = SocketAddress{}; }

}  // namespace jexlet::sockets
