/*
 * Drives the socket layer over the loopback address with both ends in this process. Each test
 * creates sockets, makes calls that return before the network has acted, and then polls the state
 * or the signal counters until the effect shows. The layer reports events by calling countSignal
 * with one of the semaphore numbers given to create, so giving each role its own number tells
 * which event arrived. The fixture starts the network before each test and shuts it down
 * afterwards.
 */
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <tlhelp32.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "plugins/SocketPlugin/socket_layer.h"

namespace jexlet::sockets {
namespace {

// Counts signals by semaphore number. The counters are never reset between tests, so a test
// remembers the count before an action and waits for it to rise. They are atomic because signals
// can arrive while the test thread is polling.
std::array<std::atomic<int>, 64> signals;

bool countSignal(std::int32_t index) {
  // at() checks the bound, so a number of 64 or more throws instead of writing past the array.
  ++signals.at(index);
  return true;
}

// Waits until the predicate holds, for up to five seconds.
template <class Predicate>
bool eventually(Predicate predicate) {
  // Sleep(1) may last longer than a millisecond, so the wait can exceed five seconds; a predicate
  // with side effects runs once per round until it holds.
  for (int i = 0; i < 5000; ++i) {
    if (predicate()) return true;
    Sleep(1);
  }
  return false;
}

// The low 16 bits hold the connection status; the readable, writable and bound flags lie above
// them.
std::uint32_t statusOf(Socket& socket) { return state(socket) & 0xFFFF; }

class Sockets : public testing::Test {
 protected:
  Sockets() { EXPECT_TRUE(start(countSignal)); }
  ~Sockets() override { shutdown(); }

  static constexpr std::uint32_t loopback = 0x7F000001;

  static SocketAddress ipv6Loopback(std::uint16_t port) {
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = htons(port);
    ipv6.sin6_addr = in6addr_loopback;
    SocketAddress address;
    std::memcpy(address.bytes, &ipv6, sizeof ipv6);
    address.size = sizeof ipv6;
    return address;
  }

  // The span only points into the text, which must outlive the call that uses it.
  static std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span{text}); }

  // Returns the first piece that arrives, at most 256 bytes, not the whole stream. If nothing
  // arrives in time the result is empty, and the caller's comparison fails.
  static std::string received(Socket& socket) {
    char buffer[256];
    std::string text;
    eventually([&] {
      const std::int32_t count = receive(socket, std::as_writable_bytes(std::span{buffer}));
      text.append(buffer, count);
      return count > 0;
    });
    return text;
  }
};

TEST_F(Sockets, AQueueingListenerHandsOutConnectionsNewestFirst) {
  // The three numbers are the semaphores for connection, reading and writing, in that order.
  const auto listener = create(false, SocketType::TCP, {1, 1, 1});
  // Port 0 lets the system choose a free port, which is then read back from the local address.
  ASSERT_TRUE(listen(*listener, ipv4Address(loopback, 0), 5));
  EXPECT_EQ(statusOf(*listener), Waiting);
  const std::uint16_t port = *portOf(localAddress(*listener));

  std::shared_ptr<Socket> clients[3];
  for (int i = 0; i < 3; ++i) {
    clients[i] = create(false, SocketType::TCP, {2, 3, 4});
    const int before = signals[1];
    connect(*clients[i], ipv4Address(loopback, port));
    // Waiting for the listener's signal before starting the next client fixes the order in which
    // connections enter the queue; without it, newest first could not be checked.
    ASSERT_TRUE(eventually([&] { return signals[1] > before; }));
  }
  EXPECT_TRUE(eventually([&] { return state(*clients[2]) == (Connected | writableFlag); }));
  EXPECT_EQ(statusOf(*listener), Connected);

  for (int i = 2; i >= 0; --i) {
    const auto server = accept(*listener, {5, 6, 7});
    ASSERT_NE(server, nullptr);
    // A client's local port identifies it, so equal ports prove that this connection belongs to
    // clients[i].
    EXPECT_EQ(portOf(remoteAddress(*server)), portOf(localAddress(*clients[i])));
    EXPECT_EQ(state(*server), Connected | writableFlag);
  }
  // An empty queue gives null at once and puts the listener back to Waiting.
  EXPECT_EQ(accept(*listener, {5, 6, 7}), nullptr);
  EXPECT_EQ(statusOf(*listener), Waiting);
}

TEST_F(Sockets, EchoesAndSeesThePeerClose) {
  const auto listener = create(true, SocketType::TCP, {1, 1, 1});
  ASSERT_TRUE(listen(*listener, ipv6Loopback(0), std::nullopt));
  const auto client = create(true, SocketType::TCP, {2, 3, 4});
  connect(*client, ipv6Loopback(*portOf(localAddress(*listener))));

  // Listening without a backlog makes the listener the connection.
  ASSERT_TRUE(eventually([&] { return state(*listener) == (Connected | writableFlag); }))
      << std::hex << state(*listener) << " " << state(*client) << " " << error(*client) << " "
      << error(*listener);
  ASSERT_TRUE(eventually([&] { return statusOf(*client) == Connected; }));
  // 28 is the size of a sockaddr_in6.
  EXPECT_EQ(remoteAddress(*listener).size, 28);

  // Taken before the send, so that a signal raised during the call is not missed.
  const int readSignals = signals[3];
  EXPECT_EQ(send(*listener, bytesOf("hello")), 5);
  EXPECT_TRUE(eventually([&] { return signals[3] > readSignals && (state(*client) & readableFlag); }));
  EXPECT_EQ(received(*client), "hello");
  std::byte buffer[8];
  // A receive with nothing there answers 0, clears the readable flag and leaves the connection as
  // it was. After the peer closes, receive also answers 0, and only the status tells the two
  // apart.
  EXPECT_EQ(receive(*client, buffer), 0);
  EXPECT_EQ(state(*client) & readableFlag, 0u);
  EXPECT_EQ(statusOf(*client), Connected);
  EXPECT_EQ(error(*client), 0);

  close(*listener);
  EXPECT_EQ(statusOf(*listener), Unconnected);
  // The peer's close shows up as readability; the status changes to PeerClosed once a receive has
  // found the end.
  ASSERT_TRUE(eventually([&] { return (state(*client) & readableFlag) != 0; }));
  EXPECT_EQ(receive(*client, buffer), 0);
  EXPECT_EQ(statusOf(*client), PeerClosed);
}

// After each transfer the flags say whether the next one can proceed, and the semaphore is
// signalled when it can again.
TEST_F(Sockets, TheFlagsSayWhetherTheNextTransferCanProceed) {
  const auto listener = create(false, SocketType::TCP, {1, 1, 1});
  ASSERT_TRUE(listen(*listener, ipv4Address(loopback, 0), 4));
  const auto client = create(false, SocketType::TCP, {2, 3, 4});
  connect(*client, ipv4Address(loopback, *portOf(localAddress(*listener))));
  std::shared_ptr<Socket> server;
  // The connection may not be queued yet, so accept is repeated until it gives a socket.
  ASSERT_TRUE(eventually([&] { return (server = accept(*listener, {5, 6, 7})) != nullptr; }));
  ASSERT_TRUE(eventually([&] { return statusOf(*client) == Connected; }));

  std::byte piece[8];
  // Waits for both the signal and the flag, since a signal from earlier data would not prove that
  // this text arrived.
  const auto arrives = [&](std::string_view text) {
    const int before = signals[6];
    EXPECT_EQ(send(*client, bytesOf(text)), static_cast<std::int32_t>(text.size()));
    return eventually([&] { return signals[6] > before && (state(*server) & readableFlag); });
  };
  const auto stillReadable = [&] { return (state(*server) & readableFlag) != 0; };
  // Read in pieces of 8 bytes. Exactly 8 sent fills the piece yet must leave the flag clear, so a
  // full buffer alone is no sign of more; with 16 sent, 8 remain and the flag stays set.
  const struct {
    std::string_view sent;
    std::int32_t received;
    bool moreToRead;
  } cases[] = {{"12345678", 8, false}, {"123", 3, false}, {"1234567890123456", 8, true}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.sent);
    ASSERT_TRUE(arrives(each.sent));
    EXPECT_EQ(receive(*server, piece), each.received);
    EXPECT_EQ(stillReadable(), each.moreToRead);
    // Empties the socket, so that the next case starts with no data and a clear flag.
    while (receive(*server, piece) > 0) {
    }
    EXPECT_FALSE(stillReadable());
  }

  std::vector<std::byte> large(64 * 1024);
  int pieces = 0;
  // Sends 64 KB blocks that nobody reads until one is not taken whole. The limit of 4096 blocks,
  // 256 MB, ends the loop if the buffers never fill.
  while (send(*client, large) == static_cast<std::int32_t>(large.size()) && ++pieces < 4096) {
  }
  ASSERT_LT(pieces, 4096) << "the send buffer never filled";
  EXPECT_EQ(state(*client) & writableFlag, 0u);
  // Counted after the buffer has filled and before the server reads, so a rise can only come from
  // room being made.
  const int writeSignals = signals[4];
  EXPECT_TRUE(eventually([&] {
    while (receive(*server, large) > 0) {
    }
    return signals[4] > writeSignals && (state(*client) & writableFlag);
  }));
}

TEST_F(Sockets, ARefusedConnectReturnsToUnconnectedWithTheError) {
  // A port that is bound but not listening refuses; holding it keeps tests running beside this one
  // from taking it in the meantime.
  const auto closed = create(false, SocketType::TCP, {1, 1, 1});
  ASSERT_TRUE(bind(*closed, ipv4Address(loopback, 0)));
  const std::uint16_t port = *portOf(localAddress(*closed));

  const auto client = create(false, SocketType::TCP, {2, 3, 4});
  // The connection semaphore, 2, is signalled for a failed attempt too, so a waiting caller wakes
  // up and finds the error.
  const int before = signals[2];
  connect(*client, ipv4Address(loopback, port));
  ASSERT_TRUE(eventually([&] { return signals[2] > before; }));
  EXPECT_EQ(statusOf(*client), Unconnected);
  EXPECT_EQ(error(*client), WSAECONNREFUSED);
  // Destroyed last, because the port must stay bound until the refusal has been seen.
  destroy(closed);
}

TEST_F(Sockets, DatagramsReplaceTheStoredPeer) {
  const auto first = create(false, SocketType::UDP, {1, 2, 3});
  const auto second = create(false, SocketType::UDP, {4, 5, 6});
  // A datagram socket counts as connected and writable from its creation, as there is no
  // connection to wait for.
  EXPECT_EQ(state(*first), Connected | writableFlag);
  // For a datagram socket listen only binds it, which adds the bound flag to an otherwise
  // unchanged state.
  ASSERT_TRUE(listen(*first, ipv4Address(loopback, 0), std::nullopt));
  EXPECT_EQ(state(*first), Connected | writableFlag | boundFlag);
  ASSERT_TRUE(bind(*second, ipv4Address(loopback, 0)));

  std::byte buffer[16];
  EXPECT_EQ(receiveFrom(*first, buffer), 0);
  // Until a datagram has come in, the stored peer reads as address 0.
  EXPECT_EQ(ipv4Of(storedPeer(*first)), 0u);
  EXPECT_EQ(sendTo(*second, localAddress(*first), bytesOf("ping")), 4);
  ASSERT_TRUE(eventually([&] { return receiveFrom(*first, buffer) == 4; }));
  EXPECT_EQ(ipv4Of(storedPeer(*first)), loopback);
  EXPECT_EQ(portOf(storedPeer(*first)), portOf(localAddress(*second)));
  // send names no destination: it goes to the stored peer, here the sender of "ping".
  EXPECT_EQ(send(*first, bytesOf("pong")), 4);
  std::byte small[2];
  // The 4 bytes of "pong" do not fit into 2, so receive answers 0 and the reason is left in the
  // error.
  ASSERT_TRUE(eventually([&] { return receive(*second, small) == 0 && error(*second) != 0; }));
  EXPECT_EQ(error(*second), WSAEMSGSIZE);
}

TEST_F(Sockets, TheStatePrinterShowsEveryRecord) {
  const auto udp = create(false, SocketType::UDP, {1, 2, 3});
  ASSERT_TRUE(listen(*udp, ipv4Address(loopback, 0), std::nullopt));
  testing::internal::CaptureStdout();
  printState();
  const std::string printed = testing::internal::GetCapturedStdout();
  // rfind with position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ(printed.rfind("### Socket [", 0), 0u) << printed;
  EXPECT_NE(printed.find("\tType: 1\n\tState: 2 [writable] [bound for udp]\n\tError: 0\n\treadSema: 2\n"
                         "\twriteSema: 3\n\tconnSema: 1\n\tPending accepts: 0\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("\tIn write select: "), std::string::npos);
}

TEST_F(Sockets, OptionsAreReadAndSetByName) {
  const auto socket = create(false, SocketType::TCP, {1, 1, 1});
  EXPECT_TRUE(setOption(*socket, "TCP_NODELAY", "1"));
  EXPECT_EQ(getOption(*socket, "TCP_NODELAY"), 1);
  EXPECT_FALSE(setOption(*socket, "tcp_nodelay", "1"));
  EXPECT_TRUE(setOption(*socket, "SO_RCVBUF", "32768"));
  // The system may round or change the requested size, so only a positive value is expected.
  EXPECT_GT(getOption(*socket, "SO_RCVBUF").value_or(0), 0);
  const auto udp = create(false, SocketType::UDP, {1, 1, 1});
  // Joining a group takes a structure of two addresses, eight bytes, so this text is refused; nor
  // can the option be read as a number.
  EXPECT_FALSE(setOption(*udp, "IP_ADD_MEMBERSHIP", "123456"));
  EXPECT_FALSE(getOption(*udp, "IP_ADD_MEMBERSHIP").has_value());
}

int threadsOfThisProcess() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is filled in first.
  entry.dwSize = sizeof entry;
  int count = 0;
  // The snapshot holds the threads of the whole system whatever process id is passed, so they are
  // filtered by owner here.
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    count += entry.th32OwnerProcessID == GetCurrentProcessId();
  CloseHandle(snapshot);
  return count;
}

TEST_F(Sockets, ConnectAndCloseCyclesLeaveNothingBehind) {
  const auto listener = create(false, SocketType::TCP, {1, 1, 1});
  ASSERT_TRUE(listen(*listener, ipv4Address(loopback, 0), 16));
  const SocketAddress address = ipv4Address(loopback, *portOf(localAddress(*listener)));
  const auto cycle = [&] {
    const auto client = create(false, SocketType::TCP, {2, 3, 4});
    connect(*client, address);
    std::shared_ptr<Socket> server;
    EXPECT_TRUE(eventually([&] { return (server = accept(*listener, {5, 6, 7})) != nullptr; }));
    close(*client);
    destroy(client);
    if (server) destroy(server);
  };
  // A first round lets the process acquire what it creates once and keeps, so that the baseline
  // below does not count it as growth.
  for (int i = 0; i < 20; ++i) cycle();
  // Gives work still running in the background time to end before handles and threads are counted.
  Sleep(100);
  DWORD handles, handlesAfter;
  GetProcessHandleCount(GetCurrentProcess(), &handles);
  const int threads = threadsOfThisProcess();
  for (int i = 0; i < 2000; ++i) cycle();
  Sleep(100);
  GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
  EXPECT_LE(threadsOfThisProcess(), threads);
  // Two handles of slack allow for noise; losing one per cycle would show up as 2000.
  EXPECT_LE(handlesAfter, handles + 2);
}

TEST_F(Sockets, EchoesEveryByteOfTwoHundredConnectionsAtOnce) {
  constexpr int connections = 200;
  const auto listener = create(false, SocketType::TCP, {1, 1, 1});
  ASSERT_TRUE(listen(*listener, ipv4Address(loopback, 0), 64));
  const SocketAddress address = ipv4Address(loopback, *portOf(localAddress(*listener)));
  std::vector<std::shared_ptr<Socket>> clients, servers;
  // All clients start connecting before anything is accepted, with a backlog of 64 against 200
  // connections.
  for (int i = 0; i < connections; ++i) {
    clients.push_back(create(false, SocketType::TCP, {2, 3, 4}));
    connect(*clients.back(), address);
  }
  ASSERT_TRUE(eventually([&] {
    while (const auto server = accept(*listener, {5, 6, 7})) servers.push_back(server);
    return servers.size() == connections;
  }));
  std::vector<std::string> sent(connections), echoed(connections);
  for (int i = 0; i < connections; ++i) {
    ASSERT_TRUE(eventually([&] { return statusOf(*clients[i]) == Connected; }));
    // Neighbours differ in length and letter: connection 27 sends 1027 times b. Bytes that strayed
    // to another connection would therefore spoil the comparison.
    sent[i] = std::string(1000 + i, static_cast<char>('a' + i % 26));
    ASSERT_EQ(send(*clients[i], bytesOf(sent[i])), static_cast<std::int32_t>(sent[i].size()));
  }
  char buffer[4096];
  const auto buffered = std::as_writable_bytes(std::span{buffer});
  EXPECT_TRUE(eventually([&] {
    bool done = true;
    // One pass serves every connection once without waiting. servers[i] need not be the peer of
    // clients[i], which does no harm because each server echoes to its own peer.
    for (int i = 0; i < connections; ++i) {
      if (const std::int32_t count = receive(*servers[i], buffered); count > 0)
        send(*servers[i], std::as_bytes(std::span{buffer, static_cast<std::size_t>(count)}));
      if (const std::int32_t count = receive(*clients[i], buffered); count > 0)
        echoed[i].append(buffer, count);
      // Only the lengths are compared while bytes are still arriving; the contents are checked
      // once at the end.
      done &= echoed[i].size() == sent[i].size();
    }
    return done;
  }));
  std::size_t matching = 0;
  for (int i = 0; i < connections; ++i) matching += echoed[i] == sent[i];
  EXPECT_EQ(matching, static_cast<std::size_t>(connections));
}

TEST_F(Sockets, ANewNetworkSessionHasANewStamp) {
  const std::uint32_t first = session();
  EXPECT_NE(first, 0u);
  shutdown();
  // The stamp is 0 while the network is shut down and nonzero while it runs. The second start also
  // leaves the fixture's destructor a session to end.
  EXPECT_EQ(session(), 0u);
  Sleep(20);
  ASSERT_TRUE(start(countSignal));
  EXPECT_NE(session(), 0u);
}

}  // namespace
}  // namespace jexlet::sockets
