/*
 * Two lookup paths share one lock, one error code and one semaphore. The older hands a Request to
 * a new thread, which asks the system without the lock, then takes it and publishes its answer
 * only if its ticket is still the newest. The newer runs on the calling thread and keeps its list,
 * cursor and name buffers outside the lock, because the worker never touches them. localAddress
 * and a failed getNameInfo write the shared error too, so status() answers from whichever call
 * wrote it last.
 */
#include <ws2tcpip.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "plugins/SocketPlugin/resolver.h"
#include "plugins/support/win32_handle.h"
#include "plugins/support/win32_report.h"

namespace jexlet::sockets::resolver {
namespace {

constexpr std::size_t nameLimit = 256;

// The older resolver's results, written by the worker that owns the current ticket.
SRWLOCK lock = SRWLOCK_INIT;
// Not recursive: a thread that takes it twice hangs. The image is signalled while it is held, so
// the signal function must not call back into the older resolver.
struct Locked {
  Locked() { AcquireSRWLockExclusive(&lock); }
  ~Locked() { ReleaseSRWLockExclusive(&lock); }
};
// Holds the name asked for while a lookup runs; a successful worker replaces it with the name the
// system reports.
std::string name;
std::uint32_t address;
std::int32_t error;
bool running;
bool nameFound;  // name and address come from one successful name lookup
// Raised by each start and each abort. A worker compares it with the number in its request to
// learn whether its answer is still wanted.
std::uint64_t ticket;
std::int32_t semaphore;
Signal signalImage;

struct Request {
  std::uint64_t ticket;
  std::string name;
  std::uint32_t address;
  bool byName;
};

// Owns the request and frees it on every way out. The system is asked before the lock is taken, so
// a slow name server never holds up status() or abort().
DWORD WINAPI lookUp(void* argument) {
  const std::unique_ptr<Request> request{static_cast<Request*>(argument)};
  const std::uint32_t networkOrder = htonl(request->address);
  const hostent* const found =
      request->byName ? lookups.byName(request->name.c_str())
                      : lookups.byAddress(reinterpret_cast<const char*>(&networkOrder), 4, AF_INET);
  // Read straight after the lookup, since the thread's last error lasts only until another call
  // sets it.
  const std::int32_t code = found ? 0 : WSAGetLastError();
  const Locked locked;
  // An abandoned lookup leaves no trace: no result, no error and no signal.
  if (request->ticket != ticket) return 0;
  if (found) {
    name = found->h_name;
    if (found->h_addr_list[0])
      address = ntohl(*reinterpret_cast<const std::uint32_t*>(found->h_addr_list[0]));
  }
  error = code;
  running = false;
  if (signalImage && semaphore > 0) signalImage(semaphore);
  return 0;
}

// The caller holds the lock. The ticket given in the request is a placeholder, replaced here by a
// fresh number.
void start(Request request) {
  request.ticket = ++ticket;
  auto* const argument = new Request{std::move(request)};
  const HANDLE thread =
      CreateThread(nullptr, 128 * 1024, lookUp, argument, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  // With no thread to take it over, the request is still ours to delete. The image is signalled
  // all the same, since it may be waiting on the semaphore.
  if (!thread) {
    reportLastError("CreateThread() failed");
    delete argument;
    error = WSAENOBUFS;
    nameFound = false;
    if (signalImage && semaphore > 0) signalImage(semaphore);
    return;
  }
  // Set after the thread exists, yet never too late: the worker cannot publish before the caller
  // gives up the lock.
  running = true;
  // Gives up only the handle; the thread runs on.
  CloseHandle(thread);
}

// The cursor points into this list, so both must be reset together. A null cursor means no result,
// or a walk past the last one.
std::unique_ptr<addrinfo, Releaser<freeaddrinfo>> results;
addrinfo* current;

bool nameInfoValid;
char hostInfo[NI_MAXHOST], serviceInfo[NI_MAXSERV];

// The width mask keeps line breaks out of the message. A code the system has no text for prints
// with an empty one.
void complain(const char* what, int code) {
  char text[1024] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                 nullptr, code, 0, text, sizeof text, nullptr);
  jxPrintf("%s: %s\n", what, text);
}

// Gives 0 for a value that is not in the table, so a protocol other than TCP or UDP reads as 0.
std::int32_t mapped(std::int32_t value, std::initializer_list<std::pair<std::int32_t, std::int32_t>> table) {
  for (const auto& [system, image] : table)
    if (value == system) return image;
  return 0;
}

}  // namespace

Lookups lookups{gethostbyname, gethostbyaddr};

void setSemaphore(std::int32_t index, Signal signal) {
  const Locked locked;
  semaphore = index;
  signalImage = signal;
}

Status status() {
  if (session() == 0) return NotStarted;
  const Locked locked;
  return running ? LookingUp : error != 0 ? Failed : Idle;
}

void startNameLookup(std::string_view asked) {
  const Locked locked;
  if (running) return;
  asked = asked.substr(0, nameLimit);
  if (nameFound && error == 0 && name == asked) {
    if (signalImage && semaphore > 0) signalImage(semaphore);
    return;
  }
  name = asked;
  error = 0;
  nameFound = false;
  // The system would look up a shorter name than the one given.
  if (asked.find('\0') != std::string_view::npos) {
    // Fails without starting a worker: "a", a zero byte and "b" would reach the system as plain
    // "a".
    error = WSAHOST_NOT_FOUND;
    if (signalImage && semaphore > 0) signalImage(semaphore);
    return;
  }
  start({0, name, 0, true});
}

void startAddressLookup(std::uint32_t hostOrderAddress) {
  const Locked locked;
  if (running) return;
  nameFound = false;
  start({0, {}, hostOrderAddress, false});
}

std::uint32_t lastAddress() {
  const Locked locked;
  return address;
}

std::string lastName() {
  const Locked locked;
  return name;
}

std::int32_t lastError() {
  const Locked locked;
  return error;
}

// The worker cannot be stopped, so its ticket is outdated instead: if it holds 7 and the counter
// becomes 8, its answer is dropped. A new lookup may start at once.
void abort() {
  const Locked locked;
  if (!running) return;
  ++ticket;
  running = false;
  nameFound = false;
  name.clear();
}

std::optional<std::string> hostName() {
  char local[256];
  if (gethostname(local, sizeof local) != 0) return std::nullopt;
  return local;
}

// Asking the system may mean asking a name server, so the answer is kept for the network session.
std::uint32_t localAddress() {
  // A failure is kept like an answer, and its error is stored again on each call. Without a
  // session nothing is reused and the system is asked every time.
  static std::uint32_t askedIn, answer;
  static std::int32_t answerError;
  if (session() == 0 || askedIn != session()) {
    const std::optional<std::string> local = hostName();
    const hostent* const found = local ? gethostbyname(local->c_str()) : nullptr;
    answerError = found ? 0 : WSAGetLastError();
    answer = found && found->h_addr_list[0]
                 ? ntohl(*reinterpret_cast<const std::uint32_t*>(found->h_addr_list[0]))
                 : 0;
    askedIn = session();
  }
  const Locked locked;
  error = answerError;
  nameFound = false;
  return answer;
}

bool getAddressInfo(std::string_view host, std::string_view service, std::int32_t flags, std::int32_t family,
                    std::int32_t type, std::int32_t protocol) {
  // Dropped before the checks, so a rejected call also ends the walk through the earlier results.
  results.reset();
  current = nullptr;
  if (session() == 0 || host.size() > nameLimit || service.size() > nameLimit || family < 0 || family == 1 ||
      family > 3 || type < 0 || type > 2 || protocol < 0 || protocol > 2)
    return false;
  addrinfo hints{};
  hints.ai_flags = (flags & 1 ? AI_NUMERICHOST : 0) | (flags & 2 ? AI_PASSIVE : 0);
  hints.ai_family = family == 2 ? AF_INET : family == 3 ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = type == 1 ? SOCK_STREAM : type == 2 ? SOCK_DGRAM : 0;
  hints.ai_protocol = protocol == 1 ? IPPROTO_TCP : protocol == 2 ? IPPROTO_UDP : 0;
  const std::string hostText{host}, serviceText{service};
  addrinfo* found = nullptr;
  if (host.find('\0') != std::string_view::npos || service.find('\0') != std::string_view::npos) {
    complain("getaddrinfo", WSAHOST_NOT_FOUND);
  } else if (const int code = getaddrinfo(host.empty() ? nullptr : hostText.c_str(),
                                          service.empty() ? nullptr : serviceText.c_str(), &hints, &found)) {
    // A failed lookup still signals and returns true; the image learns of it by finding no current
    // result.
    complain("getaddrinfo", code);
  } else {
    results.reset(found);
    current = found;
  }
  const Locked locked;
  if (signalImage && semaphore > 0) signalImage(semaphore);
  return true;
}

std::optional<SocketAddress> currentAddress() {
  if (!current || current->ai_addrlen > sizeof(SocketAddress::bytes)) return std::nullopt;
  SocketAddress result;
  std::memcpy(result.bytes, current->ai_addr, current->ai_addrlen);
  result.size = current->ai_addrlen;
  return result;
}

std::optional<std::int32_t> currentFamily() {
  if (!current) return std::nullopt;
  return mapped(current->ai_family, {{AF_INET, 2}, {AF_INET6, 3}});
}

std::optional<std::int32_t> currentType() {
  if (!current) return std::nullopt;
  return mapped(current->ai_socktype, {{SOCK_STREAM, 1}, {SOCK_DGRAM, 2}});
}

std::optional<std::int32_t> currentProtocol() {
  if (!current) return std::nullopt;
  return mapped(current->ai_protocol, {{IPPROTO_TCP, 1}, {IPPROTO_UDP, 2}});
}

bool nextAddress() {
  if (current) current = current->ai_next;
  return current != nullptr;
}

bool getNameInfo(const SocketAddress& asked, bool numeric) {
  nameInfoValid = false;
  if (session() == 0) return false;
  // Numeric asks for digits on both sides, so port 80 comes back as "80" and not as a service
  // name.
  const int flags = NI_NOFQDN | (numeric ? NI_NUMERICHOST | NI_NUMERICSERV : 0);
  if (const int code = getnameinfo(reinterpret_cast<const sockaddr*>(asked.bytes), asked.size, hostInfo,
                                   sizeof hostInfo, serviceInfo, sizeof serviceInfo, flags)) {
    complain("getnameinfo", code);
    const Locked locked;
    error = code;
    return false;
  }
  nameInfoValid = true;
  const Locked locked;
  if (signalImage && semaphore > 0) signalImage(semaphore);
  return true;
}

std::optional<std::string> nameInfoHost() {
  return nameInfoValid ? std::optional<std::string>{hostInfo} : std::nullopt;
}
std::optional<std::string> nameInfoService() {
  return nameInfoValid ? std::optional<std::string>{serviceInfo} : std::nullopt;
}

}  // namespace jexlet::sockets::resolver
