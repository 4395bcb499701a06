// The poller: one thread selects on every side of every socket that has something to watch, acts on
// what becomes ready under the network's lock and signals the image. Under Wine each select, like
// every socket call, is a round trip through the one server thread, so the poller is woken only when
// a change concerns the set it is selecting on, and one datagram at a time does so.

// Every socket in one select: the set is made large enough for a few thousand sockets.
#define FD_SETSIZE 4096
#include <winsock2.h>

#include <atomic>

#include "plugins/SocketPlugin/win32_socket_record.h"
#include "plugins/support/win32_report.h"

namespace jexlet::sockets {

namespace {

HANDLE poller;
bool stopping;  // under the lock
SOCKET waker = INVALID_SOCKET;
sockaddr_in wakerAddress;
// Whether a wake-up datagram is waiting for the poller, which takes it as it leaves select.
std::atomic<bool> wakeSent;
// Wine's server can fail when a socket closes while another thread's select waits on it, and every
// program it serves then hangs. So no socket closes from the time the poller takes its set, under
// the lock, until it has left select: a closer, who holds the lock, wakes it and waits.
std::atomic<bool> selecting;
HANDLE leftSelect;  // reset as the poller takes its set, set as it leaves select

constexpr DWORD acceptRest = 50;  // ms

std::int32_t socketError(SOCKET handle) {
  int code = 0;
  int size = sizeof code;
  getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size);
  return code;
}

void sendWakeUp() {
  if (wakeSent.exchange(true)) return;
  const char byte = 0;
  sendto(waker, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&wakerAddress), sizeof wakerAddress);
}

void takeWakeUp() {
  wakeSent = false;
  char datagram[16];
  recv(waker, datagram, sizeof datagram, 0);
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
  prepare(entry.handle);
  listener.queued.push_front(entry);
  setStatus(listener, Connected);
  signalSemaphore(listener.semaphores.connection);
}

void replaceListener(Socket& listener) {
  const SOCKET connection = ::accept(listener.handle, nullptr, nullptr);
  if (connection == INVALID_SOCKET) return acceptFailed(listener);
  listener.failing = false;
  prepare(connection);
  hardClose(listener.handle);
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
      closeHandle(socket.handle);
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

void onFailure(Socket& socket, std::int32_t code) {
  setStatus(socket, PeerClosed);
  socket.error = code;
  socket.reading.watched = socket.writing.watched = false;
  signalSemaphore(socket.semaphores.connection);
}

// A side in the set, as it was when the set was taken.
struct Watched {
  std::shared_ptr<Socket> socket;
  SOCKET handle;
  std::uint32_t readTransfers, writeTransfers;
  bool read, write;
};

struct Sets {
  fd_set readable, writable, failed;
};

// Under the lock. False when the poller is to stop.
bool takeSet(Sets& sets, std::vector<Watched>& watched, bool& resting) {
  FD_ZERO(&sets.readable);
  FD_ZERO(&sets.writable);
  FD_ZERO(&sets.failed);
  FD_SET(waker, &sets.readable);
  watched.clear();
  resting = false;
  if (stopping) return false;
  const DWORD now = GetTickCount();
  for (const std::shared_ptr<Socket>& socket : records) {
    if (socket->retryAt != 0 && static_cast<std::int32_t>(now - socket->retryAt) >= 0) {
      socket->retryAt = 0;
      socket->reading.watched = true;
    }
    resting |= socket->retryAt != 0;
    const bool read = socket->reading.watched && socket->reading.op != Op::None;
    const bool write = socket->writing.watched && socket->writing.op != Op::None;
    if (socket->handle == INVALID_SOCKET || !(read || write) || watched.size() + 1 >= FD_SETSIZE) continue;
    watched.push_back(
        {socket, socket->handle, socket->reading.transfers, socket->writing.transfers, read, write});
    if (read) FD_SET(socket->handle, &sets.readable);
    if (write) {
      FD_SET(socket->handle, &sets.writable);
      FD_SET(socket->handle, &sets.failed);
    }
  }
  ResetEvent(leftSelect);
  selecting = true;
  return true;
}

// Under the lock. The socket may have been closed or replaced meanwhile, and a side that has been
// transferred on since the select may have lost its readiness to that transfer: it is watched again.
void report(const Watched& entry, const Sets& sets, int count) {
  Socket& socket = *entry.socket;
  if (socket.destroyed || socket.handle != entry.handle) return;
  if (count == SOCKET_ERROR) {
    if (ready(entry.handle, false) || ready(entry.handle, true)) return;
    const std::int32_t code = WSAGetLastError();
    if (code != 0) onFailure(socket, code);
    return;
  }
  if (entry.write && socket.writing.transfers == entry.writeTransfers) {
    if (FD_ISSET(entry.handle, &sets.failed)) {
      onException(socket);
    } else if (FD_ISSET(entry.handle, &sets.writable)) {
      onWritable(socket);
    }
  }
  if (entry.read && socket.reading.transfers == entry.readTransfers && socket.handle == entry.handle &&
      FD_ISSET(entry.handle, &sets.readable))
    onReadable(socket);
}

DWORD WINAPI poll(void*) {
  static Sets sets;
  std::vector<Watched> watched;
  for (;;) {
    bool resting;
    {
      const Locked locked;
      if (!takeSet(sets, watched, resting)) return 0;
    }
    timeval rest{0, static_cast<long>(acceptRest * 1000)};
    const int count = select(0, &sets.readable, &sets.writable, &sets.failed, resting ? &rest : nullptr);
    selecting = false;
    SetEvent(leftSelect);
    if (count != SOCKET_ERROR && FD_ISSET(waker, &sets.readable)) takeWakeUp();
    {
      const Locked locked;
      for (const Watched& entry : watched) report(entry, sets, count);
    }
    if (count == SOCKET_ERROR) Sleep(1);
  }
}

}  // namespace

void wakePoller() {
  if (selecting) sendWakeUp();
}

int closeHandle(SOCKET handle) {
  if (selecting) {
    sendWakeUp();
    WaitForSingleObject(leftSelect, INFINITE);
  }
  return closesocket(handle);
}

void hardClose(SOCKET handle) {
  const linger now{1, 0};
  setsockopt(handle, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
  closeHandle(handle);
}

bool ready(SOCKET handle, bool forWriting) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(handle, &set);
  timeval now{0, 0};
  return select(0, forWriting ? nullptr : &set, forWriting ? &set : nullptr, nullptr, &now) == 1;
}

bool startPoller() {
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
    return false;
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(waker), HANDLE_FLAG_INHERIT, 0);
  stopping = false;
  wakeSent = false;
  leftSelect = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  poller = leftSelect
               ? CreateThread(nullptr, 128 * 1024, poll, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)
               : nullptr;
  if (!poller) {
    reportLastError(leftSelect ? "CreateThread() failed" : "CreateEvent() failed");
    if (leftSelect) CloseHandle(leftSelect);
    closesocket(waker);
    return false;
  }
  if (!SetThreadPriority(poller, THREAD_PRIORITY_HIGHEST)) reportLastError("SetThreadPriority() failed");
  return true;
}

void stopPoller() {
  {
    const Locked locked;
    stopping = true;
    wakePoller();
  }
  WaitForSingleObject(poller, INFINITE);
  CloseHandle(poller);
  CloseHandle(leftSelect);
  closesocket(waker);
}

}  // namespace jexlet::sockets
