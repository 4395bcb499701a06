// The record behind each socket, and what the operations and the poller share about it. One lock,
// the network's, guards every record's status, flags, error, sides and queue, and the list of
// records. The image is told of changes through the semaphores that the record names.
#pragma once

#include <winsock2.h>

#include <deque>
#include <memory>
#include <vector>

#include "plugins/SocketPlugin/socket_layer.h"

namespace jexlet::sockets {

// What the poller does when a side of the socket becomes ready.
enum class Op { None, Data, Connect, CloseWait, AcceptQueue, AcceptReplace };

// One direction of a socket, as the poller and the transfers see it.
struct Side {
  Op op = Op::None;
  // Whether the poller watches this side; it stops after reporting readiness until a transfer finds
  // the side not ready again.
  bool watched = false;
  // Whether the side is in the set that its poller is selecting on now.
  bool inSelect = false;
  // Counts the transfers, so that the poller can tell a readiness it saw before one.
  std::uint32_t transfers = 0;
};

class Poller;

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
  Side reading, writing;
  std::deque<Accepted> queued;  // newest first
  bool destroyed = false;
  Poller* poller = nullptr;  // the one that watches it, from its entry until it is destroyed
  // After a failed accept the listener rests a little before it tries again, and signals once.
  DWORD retryAt = 0;
  bool failing = false;
};

inline void watch(Side& side, Op op) {
  side.op = op;
  side.watched = true;
}
inline Side& sideOf(Socket& socket, bool forWriting) { return forWriting ? socket.writing : socket.reading; }
constexpr std::uint32_t readyFlag(bool forWriting) { return forWriting ? writableFlag : readableFlag; }
inline void setStatus(Socket& socket, std::uint32_t status) {
  socket.state = (socket.state & ~0xFFFFu) | status;
}

inline SRWLOCK networkLock = SRWLOCK_INIT;
struct Locked {
  Locked() { AcquireSRWLockExclusive(&networkLock); }
  ~Locked() { ReleaseSRWLockExclusive(&networkLock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

inline Signal signalImage;
inline void signalSemaphore(std::int32_t index) {
  if (index > 0) signalImage(index);
}

// Every socket of the module, its own included: it never blocks, and children do not inherit it.
bool keepPrivate(SOCKET handle);

// The pollers, and the rules for closing a handle that one may be watching. All but the last under
// the lock.
// Gives the socket to a poller with room, starting one when all are full; false when none can start.
bool join(const std::shared_ptr<Socket>& socket);
void leave(const std::shared_ptr<Socket>& socket);
void forEachRecord(void (*action)(Socket& socket));
// After a change to the socket that its poller must see before it next selects.
void wakePoller(Socket& socket);
// Closes the socket's handle once its poller is not selecting on it.
int closeHandle(Socket& socket);
// The same, with a reset instead of a graceful end.
void hardClose(Socket& socket);
// A handle that no poller has been given (a queued connection) closes at once, with a reset.
void hardCloseUnwatched(SOCKET handle);
// After every record has been aborted, under no lock: ends every poller.
void stopPollers();
// Asks the system whether a transfer on that side could proceed now.
bool ready(SOCKET handle, bool forWriting);

// The address as the system gives it, with size 0 when it cannot.
SocketAddress askedAddress(SOCKET handle, bool remote);

}  // namespace jexlet::sockets
