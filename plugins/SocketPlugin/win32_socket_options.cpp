// Socket options by the names the image uses: most are one integer, the two multicast memberships
// are a 4- or 8-byte request given as bytes.
#include <ws2tcpip.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "plugins/SocketPlugin/win32_socket_record.h"

namespace jexlet::sockets {

namespace {

// A false isInteger marks the membership requests, which setOption passes on as raw bytes and
// getOption declines to read.
struct Option {
  const char* name;
  int level, option;
  bool isInteger;
};
// The IP_ options have Winsock 2's numbers; the older header gives the same names 2 to 6.
static_assert(IP_MULTICAST_IF == 9 && IP_DROP_MEMBERSHIP == 13);
constexpr Option options[] = {
    {"SO_DEBUG", SOL_SOCKET, SO_DEBUG, true},
    {"SO_REUSEADDR", SOL_SOCKET, SO_REUSEADDR, true},
    {"SO_DONTROUTE", SOL_SOCKET, SO_DONTROUTE, true},
    {"SO_BROADCAST", SOL_SOCKET, SO_BROADCAST, true},
    {"SO_SNDBUF", SOL_SOCKET, SO_SNDBUF, true},
    {"SO_RCVBUF", SOL_SOCKET, SO_RCVBUF, true},
    {"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, true},
    {"SO_OOBINLINE", SOL_SOCKET, SO_OOBINLINE, true},
    {"SO_LINGER", SOL_SOCKET, SO_LINGER, true},
    {"IP_MULTICAST_IF", IPPROTO_IP, IP_MULTICAST_IF, true},
    {"IP_MULTICAST_TTL", IPPROTO_IP, IP_MULTICAST_TTL, true},
    {"IP_MULTICAST_LOOP", IPPROTO_IP, IP_MULTICAST_LOOP, true},
    {"TCP_NODELAY", IPPROTO_TCP, TCP_NODELAY, true},
    {"SO_RCVLOWAT", SOL_SOCKET, SO_RCVLOWAT, true},
    {"SO_SNDLOWAT", SOL_SOCKET, SO_SNDLOWAT, true},
    {"IP_ADD_MEMBERSHIP", IPPROTO_IP, IP_ADD_MEMBERSHIP, false},
    {"IP_DROP_MEMBERSHIP", IPPROTO_IP, IP_DROP_MEMBERSHIP, false},
};

// The match is exact, case included. Null means an unknown name, which both callers turn into
// failure before they touch the socket.
const Option* findOption(std::string_view name) {
  for (const Option& option : options)
    if (name == option.name) return &option;
  return nullptr;
}

}  // namespace

bool setOption(Socket& socket, std::string_view name, std::string_view value) {
  const Option* const option = findOption(name);
  if (!option || value.size() > 255) return false;
  if (option->isInteger) {
    // The copy gives atoi the terminating zero that a string_view lacks. Text that does not start
    // with a number counts as 0. For SO_LINGER, Winsock reads these four bytes as two 16-bit
    // fields, on/off and then seconds, so 327681 (5 * 65536 + 1) means on with 5 seconds.
    const int number = std::atoi(std::string{value}.c_str());
    return setsockopt(socket.handle, option->level, option->option, reinterpret_cast<const char*>(&number),
                      sizeof number) == 0;
  }
  if (value.size() != 4 && value.size() != 8) return false;
  // A 4-byte value holds only the group address; the zeros after it name no interface, so the
  // system picks the default one.
  char bytes[8]{};
  std::memcpy(bytes, value.data(), value.size());
  return setsockopt(socket.handle, option->level, option->option, bytes, sizeof bytes) == 0;
}

std::optional<std::int32_t> getOption(const Socket& socket, std::string_view name) {
  const Option* const option = findOption(name);
  if (!option || !option->isInteger) return std::nullopt;
  // Starts at zero because the system may write fewer than four bytes: a one-byte 1 then still
  // reads as 1, since the low byte comes first.
  std::int32_t number = 0;
  int size = sizeof number;
  if (getsockopt(socket.handle, option->level, option->option, reinterpret_cast<char*>(&number), &size) !=
          0 ||
      size < 1 || size > 4)
    return std::nullopt;
  return number;
}

}  // namespace jexlet::sockets
