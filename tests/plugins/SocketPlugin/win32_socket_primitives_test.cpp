/*
 * Exercises the SocketPlugin primitives as the interpreter calls them, with integers, strings and
 * byte arrays as objects. Sockets and addresses travel as byte records, which the primitives check
 * on each use, so many tests pass an altered or outdated record and expect a failure. The network
 * must be initialised before a socket can be created. Connections and name lookups finish later,
 * so the helpers poll a status for them.
 */
#include <windows.h>

#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

class SocketPrimitives : public PrimitiveTest {
 protected:
  SocketPrimitives() : PrimitiveTest{"SocketPlugin"} {}
  // Shutting the module down after each test ends its network session, so the next test can start
  // from an uninitialised network.
  ~SocketPrimitives() override { moduleFunction<std::int32_t()>("shutdownModule", "SocketPlugin")(); }

  static Oop integer(std::int32_t value) { return integerObjectOf(value); }
  static Oop ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return newBytes({a, b, c, d});
  }

  void initialise() { answerOf("primitiveInitializeNetwork", nilObject(), {integer(9)}); }

  Oop newSocket(std::int32_t netType = 0, std::int32_t socketType = 0) {
    return answerOf("primitiveSocketCreate", nilObject(),
                    {integer(netType), integer(socketType), integer(0), integer(0), integer(1)});
  }

  std::int32_t status(Oop socket) {
    return integerValueOf(answerOf("primitiveSocketConnectionStatus", nilObject(), {socket}));
  }

  // Makes up to 3000 attempts a millisecond apart, then asks once more, so the answer is the state
  // at the end.
  bool becomes(Oop socket, std::int32_t expected) {
    for (int i = 0; i < 3000 && status(socket) != expected; ++i) Sleep(1);
    return status(socket) == expected;
  }

  // A listener with a queue on a free port of every address, and a client connected to it.
  std::pair<Oop, Oop> connectedPair() {
    const Oop listener = newSocket();
    answerOf("primitiveSocketListenOnPortBacklog", nilObject(), {listener, integer(0), integer(4)});
    const Oop port = answerOf("primitiveSocketLocalPort", nilObject(), {listener});
    const Oop client = newSocket();
    answerOf("primitiveSocketConnectToPort", nilObject(), {client, ipv4(127, 0, 0, 1), port});
    EXPECT_TRUE(becomes(client, 2));
    // The client can be connected before the listener has queued the connection, and the accept
    // below needs it in the queue, so both are awaited.
    EXPECT_TRUE(becomes(listener, 2));
    const Oop server =
        answerOf("primitiveSocketAccept", nilObject(), {listener, integer(0), integer(0), integer(2)});
    return {client, server};
  }
};

TEST_F(SocketPrimitives, CarriesBytesBetweenTwoEnds) {
  EXPECT_EQ(answerOf("primitiveResolverStatus", nilObject()), integer(0));
  // The network has not been initialised yet, so no socket can be made.
  EXPECT_TRUE(fails("primitiveSocketCreate", nilObject(),
                    {integer(0), integer(0), integer(0), integer(0), integer(1)}));
  initialise();
  EXPECT_EQ(answerOf("primitiveResolverStatus", nilObject()), integer(1));
  const auto [client, server] = connectedPair();
  ASSERT_EQ(byteSizeOf(server), 12u);

  // Positions count from 1: starting at 2 and taking 5 bytes of "xhellox" sends "hello".
  EXPECT_EQ(answerOf("primitiveSocketSendDataBufCount", nilObject(),
                     {client, newString("xhellox"), integer(2), integer(5)}),
            integer(5));
  const Oop buffer = newBytes(std::vector<std::uint8_t>(8));
  std::int32_t received = 0;
  for (int i = 0; i < 3000 && received == 0; ++i) {
    // A count of 0 means that nothing has arrived yet, so the call is repeated.
    received = integerValueOf(answerOf("primitiveSocketReceiveDataBufCount", nilObject(),
                                       {server, buffer, integer(1), integer(8)}));
    if (received == 0) Sleep(1);
  }
  EXPECT_EQ(received, 5);
  EXPECT_EQ(textOf(buffer).substr(0, 5), "hello");
  // Eight bytes from position 2 would end at 9, one past the buffer.
  EXPECT_TRUE(
      fails("primitiveSocketReceiveDataBufCount", nilObject(), {server, buffer, integer(2), integer(8)}));
  EXPECT_TRUE(
      fails("primitiveSocketSendDataBufCount", nilObject(), {server, buffer, integer(1), integer(-1)}));

  EXPECT_EQ(answerOf("primitiveSocketRemoteAddress", nilObject(), {server}) != nilObject(), true);
  EXPECT_EQ(contentsOf(answerOf("primitiveSocketRemoteAddress", nilObject(), {server})),
            (std::vector<std::uint8_t>{127, 0, 0, 1}));
  const Oop options =
      answerOf("primitiveSocketSetOptions", nilObject(), {client, newString("TCP_NODELAY"), newString("1")});
  // The answer is a pair: the error code comes first, 0 for success, and the option's value
  // second.
  EXPECT_EQ(fetchPointerofObject(0, options), integer(0));
  EXPECT_EQ(fetchPointerofObject(
                1, answerOf("primitiveSocketGetOptions", nilObject(), {client, newString("TCP_NODELAY")})),
            integer(1));
  EXPECT_TRUE(
      fails("primitiveSocketSetOptions", nilObject(), {client, newString("tcp_nodelay"), newString("1")}));

  const std::int32_t size =
      integerValueOf(answerOf("primitiveSocketRemoteAddressSize", nilObject(), {server}));
  // A header of 8 bytes is followed by a sockaddr_in of 16.
  EXPECT_EQ(size, 24);
  const Oop record = newBytes(std::vector<std::uint8_t>(size));
  answerOf("primitiveSocketRemoteAddressResult", nilObject(), {server, record});
  // The result can be fetched once for the size asked above; a second fetch fails.
  EXPECT_TRUE(fails("primitiveSocketRemoteAddressResult", nilObject(), {server, record}));

  answerOf("primitiveSocketDestroy", nilObject(), {client});
  // The client's record is still a valid byte array, but the socket it stood for is gone.
  EXPECT_TRUE(fails("primitiveSocketConnectionStatus", nilObject(), {client}));
  std::vector<std::uint8_t> forged = contentsOf(server);
  // Changing one byte of the 12 is enough for the record to be refused, although the server socket
  // itself is still open.
  forged[8] ^= 0xFF;
  EXPECT_TRUE(fails("primitiveSocketConnectionStatus", nilObject(), {newBytes(forged)}));
}

TEST_F(SocketPrimitives, ResolvesAndConnectsThroughAddressRecords) {
  initialise();
  const Oop listener = newSocket();
  answerOf("primitiveSocketListenOnPortBacklog", nilObject(), {listener, integer(0), integer(4)});
  const Oop port = answerOf("primitiveSocketLocalPort", nilObject(), {listener});

  answerOf("primitiveResolverGetAddressInfo", nilObject(),
           {newString("localhost"), newString("80"), integer(0), integer(2), integer(1), integer(1)});
  EXPECT_EQ(answerOf("primitiveResolverGetAddressInfoFamily", nilObject()), integer(2));
  EXPECT_EQ(answerOf("primitiveResolverGetAddressInfoType", nilObject()), integer(1));
  EXPECT_EQ(answerOf("primitiveResolverGetAddressInfoProtocol", nilObject()), integer(1));
  const std::int32_t size = integerValueOf(answerOf("primitiveResolverGetAddressInfoSize", nilObject()));
  ASSERT_EQ(size, 24);
  const Oop record = newBytes(std::vector<std::uint8_t>(size));
  answerOf("primitiveResolverGetAddressInfoResult", nilObject(), {record});
  // The port comes from the service text "80"; it is then replaced by the listener's port, so that
  // the same record can be used to connect.
  EXPECT_EQ(answerOf("primitiveSocketAddressGetPort", record), integer(80));
  answerOf("primitiveSocketAddressSetPort", record, {port});
  // A header whose length leaves no room for a port and an address.
  std::vector<std::uint8_t> shortRecord = contentsOf(record);
  // The 8 byte header remains with 4 bytes after it, and byte 4, the length field, is set to
  // agree. The record is thus consistent in itself and refused for being too short.
  shortRecord.resize(12);
  shortRecord[4] = 4;
  EXPECT_TRUE(fails("primitiveSocketAddressGetPort", newBytes(shortRecord)));
  std::vector<std::uint8_t> wrongFamily = contentsOf(record);
  // Byte 8 is the low byte of the address family. 23 is AF_INET6 on Windows, which does not go
  // with a 16 byte address.
  wrongFamily[8] = 23;
  EXPECT_TRUE(fails("primitiveSocketAddressGetPort", newBytes(wrongFamily)));

  answerOf("primitiveResolverGetNameInfo", nilObject(), {record, integer(1)});
  // The size is asked first, because the caller supplies an array of exactly that length for the
  // result.
  const Oop host = newBytes(std::vector<std::uint8_t>(
      integerValueOf(answerOf("primitiveResolverGetNameInfoHostSize", nilObject()))));
  answerOf("primitiveResolverGetNameInfoHostResult", nilObject(), {host});
  // The address comes back in digits, not as the name it was resolved from.
  EXPECT_EQ(textOf(host), "127.0.0.1");

  const Oop client = newSocket();
  answerOf("primitiveSocketConnectTo", nilObject(), {client, record});
  EXPECT_TRUE(becomes(client, 2));
  // The lookup gave a single address. Stepping past it answers false, after which the size is -1
  // and the other queries fail.
  EXPECT_EQ(answerOf("primitiveResolverGetAddressInfoNext", nilObject()), falseObject());
  EXPECT_EQ(answerOf("primitiveResolverGetAddressInfoSize", nilObject()), integer(-1));
  EXPECT_TRUE(fails("primitiveResolverGetAddressInfoType", nilObject()));
  EXPECT_TRUE(fails("primitiveResolverGetAddressInfo", nilObject(),
                    {newString("localhost"), newString(""), integer(0), integer(1), integer(0), integer(0)}));

  answerOf("primitiveResolverStartNameLookup", nilObject(), {newString("localhost")});
  // Status 2 means that the lookup is still running; it becomes 1 when a result is ready.
  for (int i = 0; i < 3000 && answerOf("primitiveResolverStatus", nilObject()) == integer(2); ++i) Sleep(1);
  EXPECT_EQ(answerOf("primitiveResolverStatus", nilObject()), integer(1));
  EXPECT_EQ(contentsOf(answerOf("primitiveResolverNameLookupResult", nilObject())),
            (std::vector<std::uint8_t>{127, 0, 0, 1}));

  // A name with a zero byte in it is no name the system could be asked about.
  answerOf("primitiveResolverStartNameLookup", nilObject(),
           {newString(std::string{"localhost\0.example", 17})});
  // The call itself does not fail; the unsuccessful lookup is reported through status 3.
  EXPECT_EQ(answerOf("primitiveResolverStatus", nilObject()), integer(3));
  answerOf("primitiveResolverGetAddressInfo", nilObject(),
           {newString(std::string{"localhost\0x", 11}), newString(""), integer(0), integer(0), integer(0),
            integer(0)});
  // Here too the primitive succeeds, and the size of -1 says that there is no result.
  EXPECT_EQ(answerOf("primitiveResolverGetAddressInfoSize", nilObject()), integer(-1));
}

TEST_F(SocketPrimitives, ARestartedNetworkRefusesTheOldSessionsRecords) {
  initialise();
  const Oop socket = newSocket();
  moduleFunction<std::int32_t()>("shutdownModule", "SocketPlugin")();
  initialise();
  // The record's bytes have not changed, but they belong to the session that was shut down, so the
  // new one does not accept them.
  EXPECT_TRUE(fails("primitiveSocketConnectionStatus", nilObject(), {socket}));
}

TEST_F(SocketPrimitives, WithSocketsOffNothingGetsOut) {
  initialise();
  // Created while access is still on, so that the failures below come from the switch and not from
  // a missing socket.
  const Oop udp = newSocket(0, 1);
  EXPECT_EQ(answerOf("primitiveHasSocketAccess", nilObject()), trueObject());
  answerOf("primitiveDisableSocketAccess", nilObject());
  EXPECT_EQ(answerOf("primitiveHasSocketAccess", nilObject()), falseObject());
  EXPECT_TRUE(fails("primitiveSocketCreate", nilObject(),
                    {integer(0), integer(0), integer(0), integer(0), integer(1)}));
  EXPECT_TRUE(fails("primitiveSocketSendUDPDataBufCount", nilObject(),
                    {udp, newString("x"), ipv4(127, 0, 0, 1), integer(9), integer(1), integer(1)}));
  // Taking in connections is refused as well, not just sending.
  EXPECT_TRUE(fails("primitiveSocketListenOnPort", nilObject(), {udp, integer(0)}));
  EXPECT_TRUE(fails("primitiveSocketConnectToPort", nilObject(), {udp, ipv4(127, 0, 0, 1), integer(9)}));
  // Nor does a name go out to be looked up.
  EXPECT_TRUE(fails("primitiveResolverStartNameLookup", nilObject(), {newString("localhost")}));
  EXPECT_TRUE(fails("primitiveResolverStartAddressLookup", nilObject(), {ipv4(127, 0, 0, 1)}));
  EXPECT_TRUE(fails("primitiveResolverGetAddressInfo", nilObject(),
                    {newString("localhost"), newString(""), integer(0), integer(0), integer(0), integer(0)}));
}

}  // namespace
}  // namespace jexlet
