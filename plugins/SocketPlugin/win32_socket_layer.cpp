// Every socket in one select: the set is made large enough for a few thousand sockets.
#define FD_SETSIZE 4096
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "plugins/SocketPlugin/socket_layer.h"
#include "plugins/support/vm_services.h"
#include "plugins/support/win32_report.h"

namespace jexlet::sockets {

enum class Op { None, Data, Connect, CloseWait, AcceptQueue, AcceptReplace };

struct Accepted {
  SOCKET handle;
  SocketAddress peer;
};

class Socket {
 public:
  SOCKET handle = INVALID_SOCKET;
  SocketType type = SocketType::TCP;
  std::uint32_t state = Unconnected;
  std::int32_t error = 0;
  Semaphores semaphores{};
  SocketAddress peer;
  SocketAddress rememberedPeer;
  Op readOp = Op::None, writeOp = Op::None;
  // Whether the poller watches that side; it stops after reporting readiness until re-armed.
  bool readArmed = false, writeArmed = false;
  // Counts the re-armings after transfers, so that the poller can tell a readiness it saw before one.
  std::uint32_t rearmings = 0;
  std::deque<Accepted> queued;  // newest first
  bool destroyed = false;
  // After a failed accept the listener rests a little before it tries again, and signals once.
  DWORD retryAt = 0;
  bool failing = false;
};

namespace {

SRWLOCK lock = SRWLOCK_INIT;
struct Locked {
  Locked() { AcquireSRWLockExclusive(&lock); }
  ~Locked() { ReleaseSRWLockExclusive(&lock); }
};

std::uint32_t thisSession;
Signal signalImage;
std::vector<std::shared_ptr<Socket>> sockets;  // under the lock
HANDLE poller;
std::atomic<bool> stopping;
SOCKET waker = INVALID_SOCKET;
sockaddr_in wakerAddress;
// Wine's server can fail when a socket closes while another thread's select waits on it, and every
// program it serves then hangs. So no socket closes from the time the poller takes its set, under
// the lock, until it has left select: a closer, who holds the lock, wakes it and waits.
std::atomic<bool> selecting;
HANDLE leftSelect;  // reset as the poller takes its set, set as it leaves select

void signal(std::int32_t index) {
  if (index > 0) signalImage(index);
}

void wake() {
  const char byte = 0;
  sendto(waker, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&wakerAddress), sizeof wakerAddress);
}

// Under the lock.
int closeHandle(SOCKET handle) {
  if (selecting) {
    wake();
    WaitForSingleObject(leftSelect, INFINITE);
  }
  return closesocket(handle);
}

void hardClose(SOCKET handle) {
  const linger now{1, 0};
  setsockopt(handle, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
  closeHandle(handle);
}

// The settings of every socket: reused addresses, no blocking, not inherited by children.
bool prepare(SOCKET handle) {
  const BOOL one = TRUE;
  u_long nonBlocking = 1;
  setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
  return ioctlsocket(handle, FIONBIO, &nonBlocking) == 0;
}

std::int32_t socketError(SOCKET handle) {
  int code = 0;
  int size = sizeof code;
  getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size);
  return code;
}

bool ready(SOCKET handle, bool forWriting) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(handle, &set);
  timeval now{0, 0};
  return select(0, forWriting ? nullptr : &set, forWriting ? &set : nullptr, nullptr, &now) == 1;
}

void setStatus(Socket& socket, std::uint32_t status) { socket.state = (socket.state & ~0xFFFFu) | status; }

constexpr DWORD acceptRest = 50;  // ms

// Keeps the accept op; the first of a run of failures is told.
void acceptFailed(Socket& listener) {
  listener.error = WSAGetLastError();
  listener.readArmed = false;
  listener.retryAt = GetTickCount() + acceptRest;
  if (!listener.failing) signal(listener.semaphores.connection);
  listener.failing = true;
}

void acceptInto(Socket& listener) {
  Accepted entry{};
  int size = sizeof entry.peer.bytes;
  entry.handle = ::accept(listener.handle, reinterpret_cast<sockaddr*>(entry.peer.bytes), &size);
  if (entry.handle == INVALID_SOCKET) return acceptFailed(listener);
  listener.failing = false;
  entry.peer.size = size;
  prepare(entry.handle);
  listener.queued.push_front(entry);
  setStatus(listener, Connected);
  signal(listener.semaphores.connection);
}

void replaceListener(Socket& listener) {
  const SOCKET connection = ::accept(listener.handle, nullptr, nullptr);
  if (connection == INVALID_SOCKET) return acceptFailed(listener);
  listener.failing = false;
  prepare(connection);
  hardClose(listener.handle);
  listener.handle = connection;
  listener.state = Connected | writableFlag;
  listener.readOp = listener.writeOp = Op::Data;
  listener.readArmed = listener.writeArmed = true;
  signal(listener.semaphores.connection);
}

void onReadable(Socket& socket) {
  switch (socket.readOp) {
    case Op::Data:
      socket.state |= readableFlag;
      socket.readArmed = false;
      signal(socket.semaphores.read);
      break;
    case Op::CloseWait:
      closeHandle(socket.handle);
      setStatus(socket, Unconnected);
      socket.readOp = Op::None;
      socket.readArmed = false;
      socket.handle = INVALID_SOCKET;
      signal(socket.semaphores.connection);
      break;
    case Op::AcceptQueue: acceptInto(socket); break;
    case Op::AcceptReplace: replaceListener(socket); break;
    default: break;
  }
}

void onWritable(Socket& socket) {
  if (socket.writeOp == Op::Connect) {
    socket.state = Connected | writableFlag;
    socket.readOp = socket.writeOp = Op::Data;
    socket.readArmed = true;
    socket.writeArmed = false;
    signal(socket.semaphores.connection);
    signal(socket.semaphores.write);
  } else if (socket.writeOp == Op::Data) {
    socket.state |= writableFlag;
    socket.writeArmed = false;
    signal(socket.semaphores.write);
  }
}

void onException(Socket& socket) {
  if (socket.writeOp == Op::Connect) {
    setStatus(socket, Unconnected);
    socket.error = socketError(socket.handle);
    signal(socket.semaphores.connection);
  } else {
    socket.error = socketError(socket.handle);
    signal(socket.semaphores.write);
  }
  socket.writeOp = Op::None;
  socket.writeArmed = false;
}

void onFailure(Socket& socket, std::int32_t code) {
  setStatus(socket, PeerClosed);
  socket.error = code;
  socket.readArmed = socket.writeArmed = false;
  signal(socket.semaphores.connection);
}

struct Watched {
  std::shared_ptr<Socket> socket;
  SOCKET handle;
  std::uint32_t rearmings;
  bool read, write;
};

DWORD WINAPI poll(void*) {
  static fd_set readable, writable, failed;
  std::vector<Watched> watched;
  while (!stopping) {
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(waker, &readable);
    watched.clear();
    bool resting = false;
    {
      const Locked locked;
      const DWORD now = GetTickCount();
      for (const std::shared_ptr<Socket>& socket : sockets) {
        if (socket->retryAt != 0 && static_cast<std::int32_t>(now - socket->retryAt) >= 0) {
          socket->retryAt = 0;
          socket->readArmed = true;
        }
        resting |= socket->retryAt != 0;
        const bool read = socket->readArmed && socket->readOp != Op::None;
        const bool write = socket->writeArmed && socket->writeOp != Op::None;
        if (socket->handle == INVALID_SOCKET || !(read || write) || watched.size() + 1 >= FD_SETSIZE)
          continue;
        watched.push_back({socket, socket->handle, socket->rearmings, read, write});
        if (read) FD_SET(socket->handle, &readable);
        if (write) {
          FD_SET(socket->handle, &writable);
          FD_SET(socket->handle, &failed);
        }
      }
      ResetEvent(leftSelect);
      selecting = true;
    }
    timeval rest{0, static_cast<long>(acceptRest * 1000)};
    const int count = select(0, &readable, &writable, &failed, resting ? &rest : nullptr);
    selecting = false;
    SetEvent(leftSelect);
    if (FD_ISSET(waker, &readable)) {
      char drain[64];
      while (recv(waker, drain, sizeof drain, 0) > 0) {
      }
    }
    const Locked locked;
    for (const Watched& entry : watched) {
      Socket& socket = *entry.socket;
      // The socket may have been closed, replaced or re-armed meanwhile. A re-armed one has been
      // read or written since the select, which may have taken all there was: it is watched again.
      if (socket.destroyed || socket.handle != entry.handle || socket.rearmings != entry.rearmings) continue;
      if (count == SOCKET_ERROR) {
        if (ready(entry.handle, false) || ready(entry.handle, true)) continue;
        const std::int32_t code = WSAGetLastError();
        if (code != 0) onFailure(socket, code);
        continue;
      }
      if (entry.write && FD_ISSET(entry.handle, &failed)) {
        onException(socket);
      } else if (entry.write && FD_ISSET(entry.handle, &writable)) {
        onWritable(socket);
      }
      if (entry.read && FD_ISSET(entry.handle, &readable) && socket.handle == entry.handle)
        onReadable(socket);
    }
    if (count == SOCKET_ERROR) Sleep(1);
  }
  return 0;
}

void closeQueued(Socket& socket) {
  for (const Accepted& entry : socket.queued) hardClose(entry.handle);
  socket.queued.clear();
}

void abortLocked(Socket& socket) {
  if (socket.handle != INVALID_SOCKET) hardClose(socket.handle);
  socket.handle = INVALID_SOCKET;
  socket.state = Unconnected;
  socket.readOp = socket.writeOp = Op::None;
  socket.readArmed = socket.writeArmed = false;
}

std::shared_ptr<Socket> enter(SOCKET handle, SocketType type, Semaphores semaphores, std::uint32_t state) {
  auto socket = std::make_shared<Socket>();
  socket->handle = handle;
  socket->type = type;
  socket->semaphores = semaphores;
  socket->state = state;
  socket->peer = ipv4Address(0, 0);
  if (state & writableFlag) {
    socket->readOp = socket->writeOp = Op::Data;
    socket->readArmed = socket->writeArmed = true;
  }
  const Locked locked;
  sockets.push_back(socket);
  return socket;
}

// After a transfer: watch that side again once it is not ready.
void rearm(Socket& socket, bool forWriting) {
  if (socket.handle == INVALID_SOCKET || ready(socket.handle, forWriting)) return;
  ++socket.rearmings;
  if (forWriting) {
    socket.state &= ~writableFlag;
    socket.writeOp = Op::Data;
    socket.writeArmed = true;
  } else {
    socket.state &= ~readableFlag;
    socket.readOp = Op::Data;
    socket.readArmed = true;
  }
  wake();
}

std::int32_t transferred(Socket& socket, int result, bool forWriting) {
  const Locked locked;
  std::int32_t answer = result > 0 ? result : 0;
  if (result == 0 && socket.type == SocketType::TCP) setStatus(socket, PeerClosed);
  if (result == SOCKET_ERROR) {
    const std::int32_t code = WSAGetLastError();
    if (code != WSAEWOULDBLOCK) {
      socket.error = code;
      if (socket.type == SocketType::TCP) {
        setStatus(socket, PeerClosed);
        signal(socket.semaphores.connection);
      }
    }
  }
  rearm(socket, forWriting);
  return answer;
}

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

const Option* findOption(std::string_view name) {
  for (const Option& option : options)
    if (name == option.name) return &option;
  return nullptr;
}

SocketAddress askedAddress(SOCKET handle, bool remote) {
  SocketAddress address;
  int size = sizeof address.bytes;
  const int result = remote ? getpeername(handle, reinterpret_cast<sockaddr*>(address.bytes), &size)
                            : getsockname(handle, reinterpret_cast<sockaddr*>(address.bytes), &size);
  address.size = result == 0 && size <= static_cast<int>(sizeof address.bytes) ? size : 0;
  return address;
}

std::uint16_t familyOf(const SocketAddress& address) {
  std::uint16_t family;
  std::memcpy(&family, address.bytes, 2);
  return family;
}

}  // namespace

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

std::optional<std::uint16_t> portOf(const SocketAddress& address) {
  if (address.size < 4 || (familyOf(address) != AF_INET && familyOf(address) != AF_INET6))
    return std::nullopt;
  std::uint16_t port;
  std::memcpy(&port, address.bytes + 2, 2);
  return ntohs(port);
}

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

bool start(Signal signal) {
  if (thisSession != 0) return true;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  waker = socket(AF_INET, SOCK_DGRAM, 0);
  wakerAddress = {};
  wakerAddress.sin_family = AF_INET;
  wakerAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof wakerAddress;
  u_long nonBlocking = 1;
  if (waker == INVALID_SOCKET || bind(waker, reinterpret_cast<sockaddr*>(&wakerAddress), size) != 0 ||
      getsockname(waker, reinterpret_cast<sockaddr*>(&wakerAddress), &size) != 0 ||
      ioctlsocket(waker, FIONBIO, &nonBlocking) != 0) {
    if (waker != INVALID_SOCKET) closesocket(waker);
    WSACleanup();
    return false;
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(waker), HANDLE_FLAG_INHERIT, 0);
  signalImage = signal;
  stopping = false;
  leftSelect = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  poller = leftSelect
               ? CreateThread(nullptr, 128 * 1024, poll, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)
               : nullptr;
  if (!poller) {
    reportLastError(leftSelect ? "CreateThread() failed" : "CreateEvent() failed");
    if (leftSelect) CloseHandle(leftSelect);
    closesocket(waker);
    WSACleanup();
    return false;
  }
  if (!SetThreadPriority(poller, THREAD_PRIORITY_HIGHEST)) reportLastError("SetThreadPriority() failed");
  // Never 0, and never the number of the session before, so that no earlier handle passes.
  static std::uint32_t lastSession;
  std::uint32_t stamp = GetTickCount();
  while (stamp == 0 || stamp == lastSession) ++stamp;
  thisSession = lastSession = stamp;
  return true;
}

void shutdown() {
  if (thisSession == 0) return;
  {
    const Locked locked;
    for (const std::shared_ptr<Socket>& socket : sockets) {
      abortLocked(*socket);
      closeQueued(*socket);
      socket->destroyed = true;
    }
    sockets.clear();
  }
  stopping = true;
  wake();
  WaitForSingleObject(poller, INFINITE);
  CloseHandle(poller);
  CloseHandle(leftSelect);
  closesocket(waker);
  thisSession = 0;
  WSACleanup();
}

std::uint32_t session() { return thisSession; }

std::shared_ptr<Socket> create(bool ipv6, SocketType type, Semaphores semaphores) {
  const SOCKET handle =
      ::socket(ipv6 ? AF_INET6 : AF_INET, type == SocketType::TCP ? SOCK_STREAM : SOCK_DGRAM, 0);
  if (handle == INVALID_SOCKET) return nullptr;
  if (!prepare(handle)) {
    closesocket(handle);
    return nullptr;
  }
  const std::shared_ptr<Socket> socket =
      enter(handle, type, semaphores, type == SocketType::UDP ? Connected | writableFlag : Unconnected);
  if (type == SocketType::UDP) wake();
  return socket;
}

std::shared_ptr<Socket> accept(Socket& listener, Semaphores semaphores) {
  Accepted entry;
  {
    const Locked locked;
    if (listener.queued.empty()) return nullptr;
    entry = listener.queued.front();
    listener.queued.pop_front();
    if (listener.queued.empty()) {
      setStatus(listener, Waiting);
      listener.readOp = Op::AcceptQueue;
      listener.readArmed = true;
    }
  }
  wake();
  const std::shared_ptr<Socket> socket =
      enter(entry.handle, listener.type, semaphores, Connected | writableFlag);
  socket->peer = entry.peer;
  wake();
  return socket;
}

void destroy(const std::shared_ptr<Socket>& socket) {
  const Locked locked;
  abortLocked(*socket);
  closeQueued(*socket);
  socket->destroyed = true;
  std::erase(sockets, socket);
}

SocketType typeOf(const Socket& socket) { return socket.type; }
std::uint32_t state(const Socket& socket) {
  const Locked locked;
  return socket.state;
}
std::int32_t error(const Socket& socket) {
  const Locked locked;
  return socket.error;
}

void printState() {
  const Locked locked;
  for (const std::shared_ptr<Socket>& record : sockets) {
    const Socket& socket = *record;
    jxPrintf("### Socket [%x]\n\tHandle: %x\n\tType: %d\n\tState: %x",
             static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&socket)),
             static_cast<unsigned>(socket.handle), static_cast<int>(socket.type),
             static_cast<unsigned>(socket.state & 0xFFFF));
    if (socket.state & readableFlag) jxPrintf(" [readable]");
    if (socket.state & writableFlag) jxPrintf(" [writable]");
    if (socket.state & boundFlag) jxPrintf(" [bound for udp]");
    jxPrintf("\n\tError: %x\n\treadSema: %d\n\twriteSema: %d\n\tconnSema: %d\n\tPending accepts: %d\n",
             static_cast<unsigned>(socket.error), static_cast<int>(socket.semaphores.read),
             static_cast<int>(socket.semaphores.write), static_cast<int>(socket.semaphores.connection),
             static_cast<int>(socket.queued.size()));
    jxPrintf(
        "\tRead Watcher Op: %d\n\tWrite Watcher Op: %d\n\tClose pending: %d\n\tIn read select: %d\n"
        "\tIn write select: %d\n",
        static_cast<int>(socket.readOp), static_cast<int>(socket.writeOp), socket.destroyed ? 1 : 0,
        socket.readArmed ? 1 : 0, socket.writeArmed ? 1 : 0);
  }
}

void connect(Socket& socket, const SocketAddress& address) {
  const Locked locked;
  socket.peer = address;
  if (socket.type == SocketType::UDP) return;
  if (::connect(socket.handle, reinterpret_cast<const sockaddr*>(address.bytes), address.size) == 0) {
    socket.state = Connected | writableFlag;
    socket.readOp = socket.writeOp = Op::Data;
    socket.readArmed = true;
    signal(socket.semaphores.connection);
    signal(socket.semaphores.write);
  } else if (const std::int32_t code = WSAGetLastError(); code == WSAEWOULDBLOCK) {
    setStatus(socket, Waiting);
    socket.writeOp = Op::Connect;
    socket.writeArmed = true;
  } else {
    setStatus(socket, Unconnected);
    socket.error = code;
    signal(socket.semaphores.connection);
  }
  wake();
}

bool bind(Socket& socket, const SocketAddress& local) {
  const Locked locked;
  if (::bind(socket.handle, reinterpret_cast<const sockaddr*>(local.bytes), local.size) == 0) return true;
  socket.error = WSAGetLastError();
  return false;
}

bool listenBound(Socket& socket, std::int32_t backlog) {
  const Locked locked;
  if (socket.type == SocketType::UDP) {
    socket.state = (socket.state & readableFlag) | Connected | writableFlag | boundFlag;
    return true;
  }
  if (::listen(socket.handle, backlog) != 0) {
    socket.error = WSAGetLastError();
    return false;
  }
  setStatus(socket, Waiting);
  socket.readOp = Op::AcceptQueue;
  socket.readArmed = true;
  wake();
  return true;
}

bool listen(Socket& socket, const SocketAddress& local, std::optional<std::int32_t> backlog) {
  if (!bind(socket, local)) return false;
  if (backlog || socket.type == SocketType::UDP) return listenBound(socket, backlog.value_or(1));
  const Locked locked;
  if (::listen(socket.handle, 1) != 0) return false;
  setStatus(socket, Waiting);
  socket.readOp = Op::AcceptReplace;
  socket.readArmed = true;
  wake();
  return true;
}

void close(Socket& socket) {
  const Locked locked;
  const int result = socket.handle == INVALID_SOCKET ? 0 : closeHandle(socket.handle);
  const std::int32_t code = result == 0 ? 0 : WSAGetLastError();
  socket.readOp = socket.writeOp = Op::None;
  socket.readArmed = socket.writeArmed = false;
  if (code == WSAEWOULDBLOCK) {
    setStatus(socket, ClosedHere);
    socket.readOp = Op::CloseWait;
    socket.readArmed = true;
  } else {
    socket.handle = INVALID_SOCKET;
    setStatus(socket, Unconnected);
    if (code != 0) socket.error = code;
    signal(socket.semaphores.connection);
  }
  closeQueued(socket);
  wake();
}

void abort(Socket& socket) {
  const Locked locked;
  abortLocked(socket);
  closeQueued(socket);
}

std::int32_t receive(Socket& socket, std::span<std::byte> buffer) {
  if (buffer.empty()) return 0;
  if (socket.type == SocketType::UDP) {
    int size = sizeof socket.peer.bytes;
    const int result = recvfrom(socket.handle, reinterpret_cast<char*>(buffer.data()), buffer.size(), 0,
                                reinterpret_cast<sockaddr*>(socket.peer.bytes), &size);
    if (result >= 0) socket.peer.size = size;
    return transferred(socket, result, false);
  }
  return transferred(socket, recv(socket.handle, reinterpret_cast<char*>(buffer.data()), buffer.size(), 0),
                     false);
}

std::int32_t send(Socket& socket, std::span<const std::byte> bytes) {
  if (bytes.empty()) return 0;
  const char* const data = reinterpret_cast<const char*>(bytes.data());
  const int result = socket.type == SocketType::UDP
                         ? sendto(socket.handle, data, bytes.size(), 0,
                                  reinterpret_cast<const sockaddr*>(socket.peer.bytes), socket.peer.size)
                         : ::send(socket.handle, data, bytes.size(), 0);
  return transferred(socket, result, true);
}

std::int32_t receiveFrom(Socket& socket, std::span<std::byte> buffer) {
  socket.peer = ipv4Address(0, 0);
  const std::int32_t count = receive(socket, buffer);
  if (count == 0) socket.peer = ipv4Address(0, 0);
  return count;
}

std::int32_t sendTo(Socket& socket, const SocketAddress& destination, std::span<const std::byte> bytes) {
  connect(socket, destination);
  return send(socket, bytes);
}

SocketAddress storedPeer(const Socket& socket) { return socket.peer; }

SocketAddress localAddress(const Socket& socket) { return askedAddress(socket.handle, false); }

SocketAddress remoteAddress(const Socket& socket) {
  return socket.type == SocketType::UDP ? socket.peer : askedAddress(socket.handle, true);
}

std::int32_t rememberPeer(Socket& socket) {
  if (socket.type == SocketType::TCP) socket.rememberedPeer = askedAddress(socket.handle, true);
  return socket.rememberedPeer.size ? socket.rememberedPeer.size + 8 : -1;
}

std::optional<SocketAddress> takeRememberedPeer(Socket& socket) {
  if (socket.rememberedPeer.size == 0) return std::nullopt;
  return std::exchange(socket.rememberedPeer, SocketAddress{});
}

bool setOption(Socket& socket, std::string_view name, std::string_view value) {
  const Option* const option = findOption(name);
  if (!option || value.size() > 255) return false;
  if (option->isInteger) {
    const int number = std::atoi(std::string{value}.c_str());
    return setsockopt(socket.handle, option->level, option->option, reinterpret_cast<const char*>(&number),
                      sizeof number) == 0;
  }
  if (value.size() != 4 && value.size() != 8) return false;
  char bytes[8]{};
  std::memcpy(bytes, value.data(), value.size());
  return setsockopt(socket.handle, option->level, option->option, bytes, sizeof bytes) == 0;
}

std::optional<std::int32_t> getOption(const Socket& socket, std::string_view name) {
  const Option* const option = findOption(name);
  if (!option || !option->isInteger) return std::nullopt;
  std::int32_t number = 0;
  int size = sizeof number;
  if (getsockopt(socket.handle, option->level, option->option, reinterpret_cast<char*>(&number), &size) !=
          0 ||
      size < 1 || size > 4)
    return std::nullopt;
  return number;
}

}  // namespace jexlet::sockets
