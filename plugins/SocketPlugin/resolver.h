// Host names, in two generations. The older resolver looks up one IPv4 name or address at a time on
// a thread of its own and signals when it is done; an abort or a newer start leaves a running lookup
// to finish alone, and its result is then dropped. The newer one asks getaddrinfo and getnameinfo on
// the calling thread and keeps their results for the image to walk.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/SocketPlugin/socket_layer.h"

namespace jexlet::sockets::resolver {

enum Status : std::int32_t { NotStarted, Idle, LookingUp, Failed };

// The system's lookups by name and by address, which a test may replace. They run on a worker.
struct Lookups {
  hostent*(WSAAPI* byName)(const char* name);
  hostent*(WSAAPI* byAddress)(const char* address, int length, int type);
};
extern Lookups lookups;

void setSemaphore(std::int32_t index, Signal signal);
Status status();
// Ignored while a lookup runs. A name is looked up as its first 256 bytes.
void startNameLookup(std::string_view name);
void startAddressLookup(std::uint32_t hostOrderAddress);
std::uint32_t lastAddress();
std::string lastName();
std::int32_t lastError();
void abort();

std::uint32_t localAddress();
std::optional<std::string> hostName();

// Codes as the image gives them: flags bit 0 numeric host, bit 1 passive; family 0 any, 2 IPv4,
// 3 IPv6; type and protocol 0 any, 1 stream or TCP, 2 datagram or UDP. False for codes out of range.
bool getAddressInfo(std::string_view host, std::string_view service, std::int32_t flags, std::int32_t family,
                    std::int32_t type, std::int32_t protocol);
// The current result, or nothing.
std::optional<SocketAddress> currentAddress();
std::optional<std::int32_t> currentFamily();
std::optional<std::int32_t> currentType();
std::optional<std::int32_t> currentProtocol();
bool nextAddress();

// False, with both names gone, when the system cannot name the address.
bool getNameInfo(const SocketAddress& address, bool numeric);
std::optional<std::string> nameInfoHost();
std::optional<std::string> nameInfoService();

}  // namespace jexlet::sockets::resolver
