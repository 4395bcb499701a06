// The pollers: each thread selects on every side of the sockets it was given that has something to
// watch, acts on what becomes ready under the network's lock and signals the image. A select takes at
// most FD_SETSIZE sockets, and under Wine each select, like every socket call, is a round trip through
// the one server thread that costs as much as its set is long. So sockets are spread over as many
// pollers as they need, 63 each, and a change wakes only the poller of its socket, one datagram at a
// time: a thousand sockets cost sixteen threads, and a new socket costs one short select. A poller,
// once started, lasts until the network ends; later sockets fill the room that destroyed ones left.

// The set of one poller: its sockets and its waker.
#define FD_SETSIZE 64
#include <winsock2.h>

#include <atomic>
#include <unordered_map>

#include "plugins/SocketPlugin/win32_socket_record.h"
#include "plugins/support/win32_report.h"

namespace jexlet::sockets {

namespace {

constexpr std::size_t socketsPerPoller = FD_SETSIZE - 1;
constexpr DWORD acceptRest = 50;  // ms

bool stopping;  // under the lock

std::int32_t socketError(SOCKET handle) {
  int code = 0;
  int size = sizeof code;
  getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size);
  return code;
}

// Keeps the accept op; the first of a run of failures is told.
void acceptFailed(Socket& listener) {
  listener.error = WSAGetLastError();
  listener.reading.watched = false;
  listener.retryAt = GetTickCount() + acceptRest;
  if (!listener.failing) signalSemaphore(listener.semaphores.connection);
  listener.failing = true;
}

void acceptInto(Socket& listener) {
  Accepted entry{};
  int size = sizeof entry.peer.bytes;
  entry.handle = ::accept(listener.handle, reinterpret_cast<sockaddr*>(entry.peer.bytes), &size);
  if (entry.handle == INVALID_SOCKET) return acceptFailed(listener);
  listener.failing = false;
  entry.peer.size = size;
  keepPrivate(entry.handle);
  listener.queued.push_front(entry);
  setStatus(listener, Connected);
  signalSemaphore(listener.semaphores.connection);
}

void replaceListener(Socket& listener) {
  const SOCKET connection = ::accept(listener.handle, nullptr, nullptr);
  if (connection == INVALID_SOCKET) return acceptFailed(listener);
  listener.failing = false;
  keepPrivate(connection);
  hardClose(listener);
  listener.handle = connection;
  listener.state = Connected | writableFlag;
  watch(listener.reading, Op::Data);
  watch(listener.writing, Op::Data);
  signalSemaphore(listener.semaphores.connection);
}

void onReadable(Socket& socket) {
  switch (socket.reading.op) {
    case Op::Data:
      socket.state |= readableFlag;
      socket.reading.watched = false;
      signalSemaphore(socket.semaphores.read);
      break;
    case Op::CloseWait:
      closeHandle(socket);
      setStatus(socket, Unconnected);
      socket.reading.op = Op::None;
      socket.reading.watched = false;
      socket.handle = INVALID_SOCKET;
      signalSemaphore(socket.semaphores.connection);
      break;
    case Op::AcceptQueue: acceptInto(socket); break;
    case Op::AcceptReplace: replaceListener(socket); break;
    default: break;
  }
}

void onWritable(Socket& socket) {
  if (socket.writing.op == Op::Connect) {
    socket.state = Connected | writableFlag;
    watch(socket.reading, Op::Data);
    socket.writing.op = Op::Data;
    socket.writing.watched = false;
    signalSemaphore(socket.semaphores.connection);
    signalSemaphore(socket.semaphores.write);
  } else if (socket.writing.op == Op::Data) {
    socket.state |= writableFlag;
    socket.writing.watched = false;
    signalSemaphore(socket.semaphores.write);
  }
}

void onException(Socket& socket) {
  if (socket.writing.op == Op::Connect) {
    setStatus(socket, Unconnected);
    socket.error = socketError(socket.handle);
    signalSemaphore(socket.semaphores.connection);
  } else {
    socket.error = socketError(socket.handle);
    signalSemaphore(socket.semaphores.write);
  }
  socket.writing.op = Op::None;
  socket.writing.watched = false;
}

// The next close resets the connection rather than ending it gracefully.
void lingerNot(SOCKET handle) {
  const linger now{1, 0};
  setsockopt(handle, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
}

void onFailure(Socket& socket, std::int32_t code) {
  setStatus(socket, PeerClosed);
  socket.error = code;
  socket.reading.watched = socket.writing.watched = false;
  signalSemaphore(socket.semaphores.connection);
}

// What select found of one handle.
enum Found : std::uint8_t { readableFound = 1, writableFound = 2, failedFound = 4 };

// A side in the set, as it was when the set was taken.
struct Watched {
  std::shared_ptr<Socket> socket;
  SOCKET handle;
  std::uint32_t readTransfers, writeTransfers;
  bool read, write;
  std::uint8_t found;
};

// Under the lock. The socket may have been closed or replaced meanwhile, and a side that has been
// transferred on since the select may have lost its readiness to that transfer: it is watched again.
void report(const Watched& entry, bool selectFailed) {
  Socket& socket = *entry.socket;
  if (socket.destroyed || socket.handle != entry.handle) return;
  if (selectFailed) {
    if (ready(entry.handle, false) || ready(entry.handle, true)) return;
    const std::int32_t code = WSAGetLastError();
    if (code != 0) onFailure(socket, code);
    return;
  }
  if (entry.write && socket.writing.transfers == entry.writeTransfers) {
    if (entry.found & failedFound) {
      onException(socket);
    } else if (entry.found & writableFound) {
      onWritable(socket);
    }
  }
  if (entry.read && socket.reading.transfers == entry.readTransfers && socket.handle == entry.handle &&
      (entry.found & readableFound))
    onReadable(socket);
}

}  // namespace

// A thread, the sockets it watches and the datagram socket that wakes it from its select.
class Poller {
 public:
  // Under the lock; null when the thread or its waker cannot be made.
  static Poller* start();
  // Under the lock: makes the poller take its set again, if it is selecting.
  void wake() {
    if (selecting && !wakeSent.exchange(true)) {
      const char byte = 0;
      sendto(waker, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&wakerAddress), sizeof wakerAddress);
    }
  }
  // Under the lock: returns once the poller is not selecting.
  void awaitOutOfSelect() {
    if (!selecting) return;
    wake();
    WaitForSingleObject(leftSelect, INFINITE);
  }
  // After `stopping` is set and the poller woken, under no lock.
  void join() {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(leftSelect);
    closesocket(waker);
  }

  std::vector<std::shared_ptr<Socket>> members;  // under the lock

 private:
  static DWORD WINAPI run(void* poller) { return static_cast<Poller*>(poller)->poll(); }
  DWORD poll();
  bool takeSet(bool& resting);
  void markFound(const fd_set& set, Found found);

  HANDLE thread = nullptr;
  SOCKET waker = INVALID_SOCKET;
  sockaddr_in wakerAddress{};
  // Whether a wake-up datagram is waiting for the poller, which takes it as it leaves select.
  std::atomic<bool> wakeSent = false;
  // Wine's server can fail when a socket closes while another thread's select waits on it, and every
  // program it serves then hangs. So none of this poller's sockets closes from the time it takes its
  // set, under the lock, until it has left select: a closer, who holds the lock, wakes it and waits.
  std::atomic<bool> selecting = false;
  HANDLE leftSelect = nullptr;  // reset as the poller takes its set, set as it leaves select

  // The poller thread's own.
  fd_set readable, writable, failed;
  std::vector<Watched> watched;
  std::unordered_map<SOCKET, std::size_t> watchedAt;
};

namespace {

std::vector<std::unique_ptr<Poller>> pollers;  // under the lock

}  // namespace

Poller* Poller::start() {
  auto poller = std::make_unique<Poller>();
  const SOCKET waker = socket(AF_INET, SOCK_DGRAM, 0);
  poller->waker = waker;
  poller->wakerAddress.sin_family = AF_INET;
  poller->wakerAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof poller->wakerAddress;
  sockaddr* const address = reinterpret_cast<sockaddr*>(&poller->wakerAddress);
  if (waker == INVALID_SOCKET || !keepPrivate(waker) || ::bind(waker, address, size) != 0 ||
      getsockname(waker, address, &size) != 0) {
    if (waker != INVALID_SOCKET) closesocket(waker);
    return nullptr;
  }
  poller->leftSelect = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  poller->thread = poller->leftSelect ? CreateThread(nullptr, 128 * 1024, run, poller.get(),
                                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)
                                      : nullptr;
  if (!poller->thread) {
    reportLastError(poller->leftSelect ? "CreateThread() failed" : "CreateEvent() failed");
    if (poller->leftSelect) CloseHandle(poller->leftSelect);
    closesocket(waker);
    return nullptr;
  }
  if (!SetThreadPriority(poller->thread, THREAD_PRIORITY_HIGHEST))
    reportLastError("SetThreadPriority() failed");
  return pollers.emplace_back(std::move(poller)).get();
}

// Under the lock. False when the poller is to stop.
bool Poller::takeSet(bool& resting) {
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(waker, &readable);
  watched.clear();
  watchedAt.clear();
  resting = false;
  if (stopping) return false;
  const DWORD now = GetTickCount();
  for (const std::shared_ptr<Socket>& socket : members) {
    if (socket->retryAt != 0 && static_cast<std::int32_t>(now - socket->retryAt) >= 0) {
      socket->retryAt = 0;
      socket->reading.watched = true;
    }
    resting |= socket->retryAt != 0;
    const bool read = socket->reading.watched && socket->reading.op != Op::None;
    const bool write = socket->writing.watched && socket->writing.op != Op::None;
    if (socket->handle == INVALID_SOCKET || !(read || write)) continue;
    watchedAt[socket->handle] = watched.size();
    watched.push_back(
        {socket, socket->handle, socket->reading.transfers, socket->writing.transfers, read, write, 0});
    socket->reading.inSelect = read;
    socket->writing.inSelect = write;
    if (read) FD_SET(socket->handle, &readable);
    if (write) {
      FD_SET(socket->handle, &writable);
      FD_SET(socket->handle, &failed);
    }
  }
  ResetEvent(leftSelect);
  selecting = true;
  return true;
}

// A set that select answered holds only the handles that are ready.
void Poller::markFound(const fd_set& set, Found found) {
  for (u_int i = 0; i < set.fd_count; ++i)
    if (const auto entry = watchedAt.find(set.fd_array[i]); entry != watchedAt.end())
      watched[entry->second].found |= found;
}

DWORD Poller::poll() {
  for (;;) {
    bool resting;
    {
      const Locked locked;
      if (!takeSet(resting)) return 0;
    }
    timeval rest{0, static_cast<long>(acceptRest * 1000)};
    const int count = select(0, &readable, &writable, &failed, resting ? &rest : nullptr);
    selecting = false;
    SetEvent(leftSelect);
    const bool selectFailed = count == SOCKET_ERROR;
    if (!selectFailed) {
      if (FD_ISSET(waker, &readable)) {
        wakeSent = false;
        char datagram[16];
        recv(waker, datagram, sizeof datagram, 0);
      }
      markFound(readable, readableFound);
      markFound(writable, writableFound);
      markFound(failed, failedFound);
    }
    {
      const Locked locked;
      for (const Watched& entry : watched)
        entry.socket->reading.inSelect = entry.socket->writing.inSelect = false;
      for (const Watched& entry : watched)
        if (selectFailed || entry.found) report(entry, selectFailed);
    }
    if (selectFailed) Sleep(1);
  }
}

bool join(const std::shared_ptr<Socket>& socket) {
  Poller* poller = nullptr;
  for (const std::unique_ptr<Poller>& each : pollers)
    if (each->members.size() < socketsPerPoller) {
      poller = each.get();
      break;
    }
  if (!poller && !(poller = Poller::start())) return false;
  poller->members.push_back(socket);
  socket->poller = poller;
  if (socket->reading.watched || socket->writing.watched) wakePoller(*socket);
  return true;
}

void leave(const std::shared_ptr<Socket>& socket) {
  if (socket->poller) std::erase(socket->poller->members, socket);
  socket->poller = nullptr;
}

void forEachRecord(void (*action)(Socket& socket)) {
  for (const std::unique_ptr<Poller>& poller : pollers)
    for (const std::shared_ptr<Socket>& socket : poller->members) action(*socket);
}

void wakePoller(Socket& socket) {
  if (socket.poller) socket.poller->wake();
}

int closeHandle(Socket& socket) {
  if (socket.poller) socket.poller->awaitOutOfSelect();
  return closesocket(socket.handle);
}

void hardClose(Socket& socket) {
  lingerNot(socket.handle);
  closeHandle(socket);
}

void hardCloseUnwatched(SOCKET handle) {
  lingerNot(handle);
  closesocket(handle);
}

bool ready(SOCKET handle, bool forWriting) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(handle, &set);
  timeval now{0, 0};
  return select(0, forWriting ? nullptr : &set, forWriting ? &set : nullptr, nullptr, &now) == 1;
}

void stopPollers() {
  {
    const Locked locked;
    stopping = true;
    for (const std::unique_ptr<Poller>& poller : pollers) poller->wake();
  }
  for (const std::unique_ptr<Poller>& poller : pollers) poller->join();
  const Locked locked;
  for (const std::unique_ptr<Poller>& poller : pollers)
    for (const std::shared_ptr<Socket>& socket : poller->members) socket->poller = nullptr;
  pollers.clear();
  stopping = false;
}

}  // namespace jexlet::sockets
