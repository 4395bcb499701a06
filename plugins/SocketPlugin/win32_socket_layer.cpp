// The operations on sockets: the network's start and end, creation and accept, connect, listen and
// close, and the transfers with what they tell of each side's readiness.
#include <ws2tcpip.h>

#include <algorithm>

#include "plugins/SocketPlugin/win32_socket_record.h"
#include "plugins/support/vm_services.h"

namespace jexlet::sockets {

namespace {

// 0 while the network is down. The resolver compares it too, to notice that an answer belongs to
// an earlier session.
std::uint32_t thisSession;
// From Vista on, a new stream's receive buffer is set to 64 KB.
bool runningVista;

// The settings of every socket the image makes.
bool prepare(SOCKET handle, SocketType type) {
  // Refused options are ignored here; only a socket that cannot be made non-blocking is turned
  // down, because a blocking one could halt the VM thread.
  const BOOL one = TRUE;
  setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  if (type == SocketType::TCP && runningVista) {
    const int receiveBuffer = 65536;
    setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
               sizeof receiveBuffer);
  }
  return keepPrivate(handle);
}

// Connections that wait here have no record of their own yet, so their handles must be closed
// through the listener.
void closeQueued(Socket& socket) {
  for (const Accepted& entry : socket.queued) hardCloseUnwatched(entry.handle);
  socket.queued.clear();
}

// Needs the lock. It may be called again on a socket already aborted, as the handle is checked
// first. Connections still queued are left to closeQueued.
void abortLocked(Socket& socket) {
  if (socket.handle != INVALID_SOCKET) hardClose(socket);
  socket.handle = INVALID_SOCKET;
  socket.state = Unconnected;
  socket.reading.op = socket.writing.op = Op::None;
  socket.reading.watched = socket.writing.watched = false;
}

// Takes over the handle: if the record cannot join the others, the handle is closed here and the
// caller must not close it again.
std::shared_ptr<Socket> enter(SOCKET handle, SocketType type, Semaphores semaphores, std::uint32_t state) {
  auto socket = std::make_shared<Socket>();
  socket->handle = handle;
  socket->type = type;
  socket->semaphores = semaphores;
  socket->state = state;
  socket->peer = ipv4Address(0, 0);
  // A socket that starts writable is known to be, so its write semaphore is signalled at once rather
  // than after a select; its reading side is watched.
  if (state & writableFlag) {
    watch(socket->reading, Op::Data);
    socket->writing.op = Op::Data;
  }
  const Locked locked;
  if (!join(socket)) {
    hardCloseUnwatched(handle);
    return nullptr;
  }
  if (state & writableFlag) signalSemaphore(semaphores.write);
  return socket;
}

// Under the lock: a transfer on that side cannot proceed now, so the image is told so and the poller
// watches the side until it can.
void watchAgain(Socket& socket, bool forWriting) {
  socket.state &= ~readyFlag(forWriting);
  Side& side = sideOf(socket, forWriting);
  // The poller already watches for this, so waking it would gain nothing.
  if (side.watched && side.op == Op::Data) return;
  watch(side, Op::Data);
  wakePoller(socket);
}

// Under the lock: asks the system whether that side can proceed, and watches it again when not.
void settle(Socket& socket, bool forWriting) {
  // A side that can proceed keeps its flag and stays unwatched.
  if (socket.handle != INVALID_SOCKET && !ready(socket.handle, forWriting)) watchAgain(socket, forWriting);
}

// After every transfer the flag of its side says whether the next one can proceed, and when it
// cannot the poller watches the side again, so that the image is signalled once it can. A stream
// that moved less than asked is known not to be ready (nothing more was there, or no more room);
// any other outcome is asked of the system.
std::int32_t transferred(Socket& socket, int result, std::size_t asked, bool forWriting) {
  // Taken only after the system call, so the transfer itself never holds up the poller.
  const Locked locked;
  ++sideOf(socket, forWriting).transfers;
  const bool stream = socket.type == SocketType::TCP;
  if (result > 0) {
    // Receiving 1000 bytes into room for 4096 proves a stream drained, while a full 4096 leaves it
    // open. A short datagram says nothing about the next one, so UDP always asks the system.
    if (stream && static_cast<std::size_t>(result) < asked) {
      watchAgain(socket, forWriting);
    } else {
      settle(socket, forWriting);
    }
    return result;
  }
  // On a stream this is the peer's orderly end; for UDP it is an empty datagram, which changes no
  // status. It cannot come from an empty request, because receive and send return early on those.
  if (result == 0) {
    if (stream) setStatus(socket, PeerClosed);
    settle(socket, forWriting);
    return 0;
  }
  const std::int32_t code = WSAGetLastError();
  if (code == WSAEWOULDBLOCK) {
    watchAgain(socket, forWriting);
    return 0;
  }
  // A failed datagram leaves the socket usable, so only the error is kept. A stream is taken as
  // broken, and whoever waits on its connection is woken.
  socket.error = code;
  if (stream) {
    setStatus(socket, PeerClosed);
    signalSemaphore(socket.semaphores.connection);
  }
  settle(socket, forWriting);
  return 0;
}

}  // namespace

// Also keeps child processes from inheriting the socket, which would hold the connection open
// after it is closed here. Only the switch to non-blocking decides the result.
bool keepPrivate(SOCKET handle) {
  u_long nonBlocking = 1;
  SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
  return ioctlsocket(handle, FIONBIO, &nonBlocking) == 0;
}

bool start(Signal signal) {
  // The signal function given to a repeated start is ignored; the first one stays in use.
  if (thisSession != 0) return true;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  signalImage = signal;
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  // Major version 6 is Vista, so 5.1 (XP) gives false and 6.0 gives true.
  runningVista = GetVersionExA(&version) && version.dwMajorVersion > 5;
  // Never 0, and never the number of the session before, so that no earlier handle passes.
  static std::uint32_t lastSession;
  // If the last session was 5000 and the clock still reads 5000, the new stamp is 5001.
  std::uint32_t stamp = GetTickCount();
  while (stamp == 0 || stamp == lastSession) ++stamp;
  thisSession = lastSession = stamp;
  return true;
}

void shutdown() {
  if (thisSession == 0) return;
  {
    // The lock is released before the pollers are stopped, because a poller thread may need it to
    // finish its round. Winsock goes last, since closing the handles still depends on it.
    const Locked locked;
    forEachRecord([](Socket& socket) {
      abortLocked(socket);
      closeQueued(socket);
      socket.destroyed = true;
    });
  }
  stopPollers();
  thisSession = 0;
  WSACleanup();
}

std::uint32_t session() { return thisSession; }

std::shared_ptr<Socket> create(bool ipv6, SocketType type, Semaphores semaphores) {
  const SOCKET handle =
      ::socket(ipv6 ? AF_INET6 : AF_INET, type == SocketType::TCP ? SOCK_STREAM : SOCK_DGRAM, 0);
  if (handle == INVALID_SOCKET) return nullptr;
  // No record exists yet, so the bare handle is closed directly.
  if (!prepare(handle, type)) {
    closesocket(handle);
    return nullptr;
  }
  return enter(handle, type, semaphores, type == SocketType::UDP ? Connected | writableFlag : Unconnected);
}

std::shared_ptr<Socket> accept(Socket& listener, Semaphores semaphores) {
  Accepted entry;
  {
    const Locked locked;
    if (listener.queued.empty()) return nullptr;
    entry = listener.queued.front();
    listener.queued.pop_front();
    // Only an emptied queue puts the listener back to Waiting and has it watched again. While
    // others are queued, its status keeps telling the image that there is more to accept.
    if (listener.queued.empty()) {
      setStatus(listener, Waiting);
      watch(listener.reading, Op::AcceptQueue);
      wakePoller(listener);
    }
  }
  const std::shared_ptr<Socket> socket =
      enter(entry.handle, listener.type, semaphores, Connected | writableFlag);
  socket->peer = entry.peer;
  return socket;
}

// The record itself lives until its last shared owner lets go, so it is marked as destroyed before
// it leaves the others.
void destroy(const std::shared_ptr<Socket>& socket) {
  const Locked locked;
  abortLocked(*socket);
  closeQueued(*socket);
  socket->destroyed = true;
  leave(socket);
}

// Needs no lock: the type is set before the record joins the others, and nothing here changes it
// later.
SocketType typeOf(const Socket& socket) { return socket.type; }

// Locked because the poller thread writes the state too.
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
  forEachRecord([](Socket& socket) {
    jxPrintf("### Socket [%x]\n\tHandle: %x\n\tType: %d\n\tState: %x",
             static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&socket)),
             static_cast<unsigned>(socket.handle), static_cast<int>(socket.type),
             static_cast<unsigned>(socket.state & 0xFFFF));
    // The status sits in the low 16 bits and the flags above them: 0x30002 prints as state 2,
    // readable and writable.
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
        static_cast<int>(socket.reading.op), static_cast<int>(socket.writing.op), socket.destroyed ? 1 : 0,
        socket.reading.inSelect ? 1 : 0, socket.writing.inSelect ? 1 : 0);
  });
}

void connect(Socket& socket, const SocketAddress& address) {
  const Locked locked;
  socket.peer = address;
  if (socket.type == SocketType::UDP) return;
  if (::connect(socket.handle, reinterpret_cast<const sockaddr*>(address.bytes), address.size) == 0) {
    // The connection stood at once, so no poller will report it; both semaphores are signalled
    // here instead.
    socket.state = Connected | writableFlag;
    watch(socket.reading, Op::Data);
    socket.writing.op = Op::Data;
    signalSemaphore(socket.semaphores.connection);
    signalSemaphore(socket.semaphores.write);
  } else if (const std::int32_t code = WSAGetLastError(); code == WSAEWOULDBLOCK) {
    setStatus(socket, Waiting);
    // Select reports a finished connect on the writing side, so that side is watched until the
    // outcome is known.
    watch(socket.writing, Op::Connect);
  } else {
    // An immediate refusal also signals the connection semaphore, or the image would wait for an
    // answer that never comes.
    setStatus(socket, Unconnected);
    socket.error = code;
    signalSemaphore(socket.semaphores.connection);
  }
  wakePoller(socket);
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
    // Only the readable flag survives from the old state; status and other flags are set anew. A
    // readable socket ends up as 0x70002.
    socket.state = (socket.state & readableFlag) | Connected | writableFlag | boundFlag;
    return true;
  }
  if (::listen(socket.handle, backlog) != 0) {
    socket.error = WSAGetLastError();
    return false;
  }
  setStatus(socket, Waiting);
  watch(socket.reading, Op::AcceptQueue);
  wakePoller(socket);
  return true;
}

bool listen(Socket& socket, const SocketAddress& local, std::optional<std::int32_t> backlog) {
  if (!bind(socket, local)) return false;
  // For UDP the 1 merely fills the parameter, as listenBound returns before using it.
  if (backlog || socket.type == SocketType::UDP) return listenBound(socket, backlog.value_or(1));
  const Locked locked;
  if (::listen(socket.handle, 1) != 0) return false;
  setStatus(socket, Waiting);
  // Both kinds of listener have the status Waiting; this operation is what tells the poller which
  // kind it has.
  watch(socket.reading, Op::AcceptReplace);
  wakePoller(socket);
  return true;
}

void close(Socket& socket) {
  const Locked locked;
  // Closing a socket that has no handle counts as a success and still signals the connection
  // semaphore.
  const int result = socket.handle == INVALID_SOCKET ? 0 : closeHandle(socket);
  const std::int32_t code = result == 0 ? 0 : WSAGetLastError();
  // Cleared before the close is watched, so that no earlier interest in data or connections
  // outlives it.
  socket.reading.op = socket.writing.op = Op::None;
  socket.reading.watched = socket.writing.watched = false;
  // The system is not done closing. The handle is kept and the reading side watched for the end;
  // in the other case the handle is gone and the image is signalled now.
  if (code == WSAEWOULDBLOCK) {
    setStatus(socket, ClosedHere);
    watch(socket.reading, Op::CloseWait);
  } else {
    socket.handle = INVALID_SOCKET;
    setStatus(socket, Unconnected);
    if (code != 0) socket.error = code;
    signalSemaphore(socket.semaphores.connection);
  }
  // Queued connections go at once, even when the listener's own close is still pending.
  closeQueued(socket);
  wakePoller(socket);
}

void abort(Socket& socket) {
  const Locked locked;
  abortLocked(socket);
  closeQueued(socket);
}

std::int32_t receive(Socket& socket, std::span<std::byte> buffer) {
  // Without this, the 0 from an empty read would be taken for the peer's end of the stream.
  if (buffer.empty()) return 0;
  if (socket.type == SocketType::UDP) {
    int size = sizeof socket.peer.bytes;
    const int result = recvfrom(socket.handle, reinterpret_cast<char*>(buffer.data()), buffer.size(), 0,
                                reinterpret_cast<sockaddr*>(socket.peer.bytes), &size);
    // On failure the stored size stays as it was.
    if (result >= 0) socket.peer.size = size;
    return transferred(socket, result, buffer.size(), false);
  }
  const int result = recv(socket.handle, reinterpret_cast<char*>(buffer.data()), buffer.size(), 0);
  return transferred(socket, result, buffer.size(), false);
}

std::int32_t send(Socket& socket, std::span<const std::byte> bytes) {
  // Nothing reaches the system for empty input, so an empty datagram cannot be sent this way.
  if (bytes.empty()) return 0;
  const char* const data = reinterpret_cast<const char*>(bytes.data());
  const int result = socket.type == SocketType::UDP
                         ? sendto(socket.handle, data, bytes.size(), 0,
                                  reinterpret_cast<const sockaddr*>(socket.peer.bytes), socket.peer.size)
                         : ::send(socket.handle, data, bytes.size(), 0);
  return transferred(socket, result, bytes.size(), true);
}

std::int32_t receiveFrom(Socket& socket, std::span<std::byte> buffer) {
  // Cleared first, so that an earlier sender is not mistaken for the new one. The second reset
  // covers an empty datagram or a failure, which both count 0.
  socket.peer = ipv4Address(0, 0);
  const std::int32_t count = receive(socket, buffer);
  if (count == 0) socket.peer = ipv4Address(0, 0);
  return count;
}

std::int32_t sendTo(Socket& socket, const SocketAddress& destination, std::span<const std::byte> bytes) {
  // For UDP this makes no system call and only stores the destination, which then also serves
  // later plain sends.
  connect(socket, destination);
  return send(socket, bytes);
}

}  // namespace jexlet::sockets
