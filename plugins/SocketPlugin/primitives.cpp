// SocketPlugin: TCP and UDP over IPv4 and IPv6. The image holds a 12-byte record of the network
// session's stamp, the socket's type and a key into the table of live sockets; keys are never used
// twice, so a destroyed, copied or saved record finds nothing.

#include <cstring>

#include "plugins/SocketPlugin/resolver.h"
#include "plugins/SocketPlugin/socket_layer.h"
#include "plugins/support/handle_table.h"
#include "plugins/support/security_hook.h"

namespace jexlet {
namespace {

using namespace sockets;

// Laid over the bytes of an object in the image, which can change any field. Lookups therefore
// depend on the stamp and the key, while the type is written here but taken from the live socket
// with typeOf.
struct SocketRecord {
  std::uint32_t sessionID;
  std::int32_t socketType;
  std::uint32_t key;  // 0 after a destroy
};
static_assert(sizeof(SocketRecord) == 12);

// Holds shared ownership of the sockets. Primitives borrow a plain pointer for one call, and
// destroying takes the entry out of the table.
HandleTable<Socket, std::shared_ptr<Socket>> liveSockets;

SecurityHook<std::int32_t()> hasSocketAccess{"secHasSocketAccess"};
SecurityHook<std::int32_t()> disableSocketAccess{"secDisableSocketAccess"};
SecurityHook<std::int32_t(std::int32_t, std::int32_t)> canCreateSocket{"secCanCreateSocketOfType"};
SecurityHook<std::int32_t(std::int32_t, std::int32_t)> canConnect{"secCanConnectToPort"};
// Its first argument is the address of the image's record, not a network address as for
// canConnect.
SecurityHook<std::int32_t(std::int32_t, std::int32_t)> canListen{"secCanListenOnPort"};

// The hooks have different signatures and so different types, which rules out a plain array; the
// generic parameter accepts each in turn. A new hook has to be added here to be looked up at start
// and forgotten with the security module.
void forEachHook(auto action) {
  action(hasSocketAccess), action(disableSocketAccess), action(canCreateSocket), action(canConnect);
  action(canListen);
}

// Given to the socket layer and the resolver as their way to signal a semaphore of the image by
// its index.
bool signal(std::int32_t index) { return synchronizedSignalSemaphoreWithIndex(index); }

// The live socket of a record of this network session, or null after failing the primitive.
Socket* socketArgument(const Arguments& args, std::int32_t index) {
  const SocketRecord* const record = args[index].record<SocketRecord>();
  // Session 0 is tested separately because a zero-filled record would otherwise match while no
  // network is running. The key is looked up only once the stamp agrees.
  Socket* const socket =
      record && session() != 0 && record->sessionID == session() ? liveSockets.find(record->key) : nullptr;
  // The caller gets null and has to test args.failed() before using the pointer.
  require(socket != nullptr);
  return socket;
}

// The socket as the sandbox is asked about it: the address of the image's record of it.
std::int32_t socketQuestion(const Arguments& args, std::int32_t index) {
  return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(args[index].record<SocketRecord>()));
}

std::uint16_t portArgument(const Arguments& args, std::int32_t index) {
  return static_cast<std::uint16_t>(args[index].integerIn(0, 65535));
}

// A 4-byte IPv4 address, most significant byte first.
std::uint32_t ipv4Argument(const Arguments& args, std::int32_t index) {
  const std::span bytes = args[index].bytes().exactly(4);
  return bytes.empty() ? 0 : std::uint32_t{bytes[0]} << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

// The reverse of ipv4Argument: 0x7F000001 becomes the bytes 127, 0, 0, 1.
Oop newIpv4(std::uint32_t address) {
  const std::uint8_t bytes[] = {static_cast<std::uint8_t>(address >> 24),
                                static_cast<std::uint8_t>(address >> 16),
                                static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
  return newByteArray(bytes);
}

// A socket-address record: this session's stamp, the address's length, the address.
std::optional<SocketAddress> addressRecord(Operand operand) {
  const std::span bytes = operand.bytes();
  // The two header fields need 8 bytes before they can be copied out. A bad record gives nothing
  // but does not fail the primitive; callers do that with require.
  if (bytes.size() < 8 || session() == 0) return std::nullopt;
  std::uint32_t stamp;
  std::int32_t length;
  std::memcpy(&stamp, bytes.data(), 4);
  std::memcpy(&length, bytes.data() + 4, 4);
  SocketAddress address;
  // The length comes from the image, so it is held between 16 and the size of the local buffer
  // before it is used for copying. The object has to match exactly: a length of 16 needs 24 bytes,
  // one of 28 needs 36. The signed lower bound also rules out negative lengths.
  if (stamp != session() || length < 16 || length > static_cast<std::int32_t>(sizeof address.bytes) ||
      bytes.size() != static_cast<std::size_t>(length) + 8)
    return std::nullopt;
  std::uint16_t family;
  std::memcpy(&family, bytes.data() + 8, 2);
  // The family is the first field of the address itself. Family 23 takes 28 bytes, and a shorter
  // record would leave the end of the address without data.
  if (family == 23 && length < 28) return std::nullopt;
  std::memcpy(address.bytes, bytes.data() + 8, length);
  address.size = length;
  return address;
}

// Writes the layout that addressRecord reads, stamped with the present session. An empty address
// or an object of any other size gives false with no byte written, so the image first has to ask
// for the size.
bool fillAddressRecord(Operand operand, const SocketAddress& address) {
  const std::span bytes = operand.bytes();
  if (address.size == 0 || bytes.size() != static_cast<std::size_t>(address.size) + 8) return false;
  const std::uint32_t stamp = session();
  std::memcpy(bytes.data(), &stamp, 4);
  std::memcpy(bytes.data() + 4, &address.size, 4);
  std::memcpy(bytes.data() + 8, address.bytes, address.size);
  return true;
}

// The buffer of a send or a receive, with the arguments that hold its 1-based start and its count.
Operand::ElementBytes bufferRange(const Arguments& args, std::int32_t buffer, std::int32_t start,
                                  std::int32_t count) {
  // The parameters are positions in the argument list, not values: a plain send passes 1, 2, 3 and
  // a UDP send 1, 4, 5. The result pairs the bytes with the size of one element, which callers
  // need to turn byte counts back into elements.
  const std::int32_t first = args.integer(start);
  const std::int32_t length = args.integer(count);
  return args[buffer].elementBytes(first, length);
}

void primitiveInitializeNetwork() {
  Arguments args{1};
  const std::int32_t resolverSemaphore = args.integer(0);
  if (args.failed()) return;
  // Read before start, after which the session has a stamp. A repeated call while the network runs
  // succeeds but leaves the resolver with the semaphore it already had.
  const bool started = session() != 0;
  if (!require(start(signal))) return;
  if (!started) resolver::setSemaphore(resolverSemaphore, signal);
  args.answerReceiver();
}

void primitiveHasSocketAccess() { Arguments{0}.answerBoolean(hasSocketAccess.allows()); }

void primitiveDisableSocketAccess() {
  Arguments args{0};
  if (args.failed()) return;
  if (auto* const disable = disableSocketAccess.entry()) disable();
  args.answerReceiver();
}

// Shared by create and accept; a null socket from either fails the primitive.
void answerNewSocket(const Arguments& args, const std::shared_ptr<Socket>& socket, std::int32_t type) {
  if (!require(socket != nullptr)) return;
  const Oop record = newInstance(classByteArray(), sizeof(SocketRecord));
  // Without a record the image could not name or destroy the socket, so it is torn down here. It
  // enters the table only once the record exists, so this path has no entry to remove.
  if (args.failed()) return destroy(socket);
  *firstFixedField<SocketRecord>(record) = {session(), type, liveSockets.add(socket)};
  args.answer(record);
}

void primitiveSocketCreate() {
  // Six arguments pass this range and are turned away by the test below.
  Arguments args = Arguments::between(5, 7);
  const std::int32_t netType = args.integer(0);
  const std::int32_t socketType = args.integer(1);
  // These two are converted for the check alone; their values are dropped.
  args.integer(2);
  args.integer(3);
  const std::int32_t semaphore = args.integer(4);
  const bool three = args.count() == 7;
  // With five arguments one semaphore serves all three purposes; with seven, arguments 4, 5 and 6
  // each give one.
  const Semaphores semaphores{semaphore, three ? args.integer(5) : semaphore,
                              three ? args.integer(6) : semaphore};
  require(args.count() != 6 && (netType == 0 || netType == 2 || netType == 3) &&
          (socketType == 0 || socketType == 1));
  require(session() != 0);
  // The sandbox is asked only about a request that is otherwise valid, since || stops at the first
  // failure.
  if (args.failed() || !require(canCreateSocket.allows(netType, socketType))) return;
  answerNewSocket(args, create(netType == 3, SocketType{socketType}, semaphores), socketType);
}

void primitiveSocketAccept() {
  Arguments args = Arguments::between(4, 6);
  Socket* const listener = socketArgument(args, 0);
  args.integer(1);
  args.integer(2);
  const std::int32_t semaphore = args.integer(3);
  const bool three = args.count() == 6;
  const Semaphores semaphores{semaphore, three ? args.integer(4) : semaphore,
                              three ? args.integer(5) : semaphore};
  require(args.count() != 5);
  if (args.failed()) return;
  // The new socket's record takes its type from the live listener, not from the listener's record,
  // which the image could have altered.
  answerNewSocket(args, accept(*listener, semaphores), static_cast<std::int32_t>(typeOf(*listener)));
}

void primitiveSocketDestroy() {
  Arguments args{1};
  socketArgument(args, 0);
  if (args.failed()) return;
  SocketRecord* const record = args[0].record<SocketRecord>();
  // The entry leaves the table before the socket is destroyed, so no lookup can reach a socket
  // that is being torn down.
  destroy(liveSockets.remove(record->key));
  record->key = 0;
  args.answerReceiver();
}

void primitiveSocketConnectToPort() {
  Arguments args{3};
  Socket* const socket = socketArgument(args, 0);
  const std::uint32_t address = ipv4Argument(args, 1);
  const std::uint16_t port = portArgument(args, 2);
  if (args.failed() || !require(canConnect.allows(static_cast<std::int32_t>(address), port))) return;
  // No outcome is taken from this call: the primitive succeeds once the attempt is handed over,
  // and the image follows it through the socket's status.
  connect(*socket, ipv4Address(address, port));
  args.answerReceiver();
}

void primitiveSocketConnectTo() {
  Arguments args{2};
  Socket* const socket = socketArgument(args, 0);
  const std::optional<SocketAddress> address = addressRecord(args[1]);
  // addressRecord leaves the failing to its caller, so this has to come before the address is
  // dereferenced.
  require(address.has_value());
  if (args.failed() ||
      !require(canConnect.allows(static_cast<std::int32_t>(ipv4Of(*address)), *portOf(*address))))
    return;
  connect(*socket, *address);
  args.answerReceiver();
}

void primitiveSocketConnectionStatus() {
  Arguments args{1};
  Socket* const socket = socketArgument(args, 0);
  // The flags above the low 16 bits are cut off: 0x10002 is answered as 2.
  if (!args.failed()) args.answerInteger(state(*socket) & 0xFFFF);
}

// Common end of the listening primitives that take a port. The caller builds the arguments with
// the count it expects; an absent backlog is passed on as such for listen to deal with, and
// interface 0 is used where the image gives none.
void listenOn(const Arguments& args, std::optional<std::int32_t> backlog, std::uint32_t localInterface) {
  Socket* const socket = socketArgument(args, 0);
  const std::uint16_t port = portArgument(args, 1);
  if (args.failed() || !require(canListen.allows(socketQuestion(args, 0), port))) return;
  require(listen(*socket, ipv4Address(localInterface, port), backlog));
  args.answerReceiver();
}

void primitiveSocketListenOnPort() { listenOn(Arguments{2}, std::nullopt, 0); }

void primitiveSocketListenOnPortBacklog() {
  Arguments args{3};
  const std::int32_t backlog = args.integer(2);
  if (!args.failed()) listenOn(args, backlog, 0);
}

void primitiveSocketListenOnPortBacklogInterface() {
  Arguments args{4};
  const std::int32_t backlog = args.integer(2);
  const std::uint32_t localInterface = ipv4Argument(args, 3);
  if (!args.failed()) listenOn(args, backlog, localInterface);
}

void primitiveSocketListenWithOrWithoutBacklog() {
  // The count is read before an Arguments object exists, because that object has to be built with
  // the count it expects. Counts other than 2 go to the form that expects three.
  if (argumentCount == 2) return primitiveSocketListenOnPort();
  primitiveSocketListenOnPortBacklog();
}

void primitiveSocketListenWithBacklog() {
  Arguments args{2};
  Socket* const socket = socketArgument(args, 0);
  const std::int32_t backlog = args.integer(1);
  // This primitive takes no port, as the socket is bound beforehand, so the sandbox is asked about
  // port 0.
  if (args.failed() || !require(canListen.allows(socketQuestion(args, 0), 0))) return;
  require(listenBound(*socket, backlog));
  args.answerReceiver();
}

void primitiveSocketBindToPort() {
  Arguments args{3};
  Socket* const socket = socketArgument(args, 0);
  const std::uint32_t address = ipv4Argument(args, 1);
  const std::uint16_t port = portArgument(args, 2);
  // Binding is put to the sandbox as the same question as listening.
  if (args.failed() || !require(canListen.allows(socketQuestion(args, 0), port))) return;
  require(bind(*socket, ipv4Address(address, port)));
  args.answerReceiver();
}

void primitiveSocketBindTo() {
  Arguments args{2};
  Socket* const socket = socketArgument(args, 0);
  const std::optional<SocketAddress> address = addressRecord(args[1]);
  require(address.has_value());
  if (args.failed() || !require(canListen.allows(socketQuestion(args, 0), *portOf(*address)))) return;
  require(bind(*socket, *address));
  args.answerReceiver();
}

// Used with close and abort. The record and the table entry stay, so status and error can still be
// asked for until the socket is destroyed.
template <void (*action)(Socket&)>
void primitiveSocketEnd() {
  Arguments args{1};
  Socket* const socket = socketArgument(args, 0);
  if (args.failed()) return;
  action(*socket);
  args.answerReceiver();
}

void primitiveSocketError() {
  Arguments args{1};
  Socket* const socket = socketArgument(args, 0);
  if (!args.failed()) args.answerInteger(error(*socket));
}

// Tests status and flag in one reading of the state. With mask 0x1FFFF and expected 0x10002, the
// state 0x30002 gives 0x10002 and answers true, as flag 0x20000 is masked out; 0x10003 answers
// false because its low bits differ.
template <std::uint32_t mask, std::uint32_t expected>
void primitiveSocketStateTest() {
  Arguments args{1};
  Socket* const socket = socketArgument(args, 0);
  if (!args.failed()) args.answerBoolean((state(*socket) & mask) == expected);
}

void primitiveSocketSendDataBufCount() {
  Arguments args{4};
  Socket* const socket = socketArgument(args, 0);
  const auto [bytes, elementSize] = bufferRange(args, 1, 2, 3);
  if (args.failed()) return;
  // send counts bytes but the image counts elements: 12 bytes of a 4-byte element type are
  // answered as 3.
  args.answerInteger(send(*socket, bytes) / elementSize);
}

void primitiveSocketReceiveDataBufCount() {
  Arguments args{4};
  Socket* const socket = socketArgument(args, 0);
  const auto [buffer, elementSize] = bufferRange(args, 1, 2, 3);
  if (args.failed()) return;
  args.answerInteger(receive(*socket, buffer) / elementSize);
}

void primitiveSocketSendUDPDataBufCount() {
  Arguments args{6};
  Socket* const socket = socketArgument(args, 0);
  const auto [bytes, elementSize] = bufferRange(args, 1, 4, 5);
  const std::uint32_t address = ipv4Argument(args, 2);
  const std::uint16_t port = portArgument(args, 3);
  // A null socket has already failed the primitive; the test is there so that it is not
  // dereferenced.
  require(!socket || typeOf(*socket) == SocketType::UDP);
  // A datagram names its destination with each call, so the sandbox is asked each time, with the
  // same question as for a connection.
  if (args.failed() || !require(canConnect.allows(static_cast<std::int32_t>(address), port))) return;
  args.answerInteger(sendTo(*socket, ipv4Address(address, port), bytes) / elementSize);
}

void primitiveSocketReceiveUDPDataBufCount() {
  Arguments args{4};
  Socket* const socket = socketArgument(args, 0);
  const auto [buffer, elementSize] = bufferRange(args, 1, 2, 3);
  require(!socket || typeOf(*socket) == SocketType::UDP);
  if (args.failed()) return;
  // The receive comes first, so that storedPeer then gives the sender of this datagram.
  const std::int32_t count = receiveFrom(*socket, buffer);
  const SocketAddress sender = storedPeer(*socket);
  args.answer(newArray({integerObjectOf(count / elementSize), newIpv4(ipv4Of(sender)),
                        integerObjectOf(portOf(sender).value_or(0)), falseObject()}));
}

template <bool remote>
void primitiveSocketAddress() {
  Arguments args{1};
  Socket* const socket = socketArgument(args, 0);
  if (args.failed()) return;
  args.answer(newIpv4(ipv4Of(remote ? remoteAddress(*socket) : localAddress(*socket))));
}

template <bool remote>
void primitiveSocketPort() {
  Arguments args{1};
  Socket* const socket = socketArgument(args, 0);
  if (args.failed()) return;
  const SocketAddress address = remote ? remoteAddress(*socket) : localAddress(*socket);
  // A 16-byte address has its port answered even when the address is 0.0.0.0. An address of
  // another size whose IPv4 form is 0 is answered as port 0.
  args.answerInteger(ipv4Of(address) || address.size == 16 ? portOf(address).value_or(0) : 0);
}

void primitiveSocketLocalAddressSize() {
  Arguments args{1};
  Socket* const socket = socketArgument(args, 0);
  if (args.failed()) return;
  const SocketAddress address = localAddress(*socket);
  // Includes the 8-byte header, so 16 address bytes are answered as 24; 0 means there is no
  // address.
  args.answerInteger(address.size ? address.size + 8 : 0);
}

void primitiveSocketLocalAddressResult() {
  Arguments args{2};
  Socket* const socket = socketArgument(args, 0);
  // Called for its check alone, so that an argument without bytes fails before the socket is
  // asked.
  args[1].bytes();
  if (args.failed()) return;
  require(fillAddressRecord(args[1], localAddress(*socket)));
  args.answerReceiver();
}

void primitiveSocketRemoteAddressSize() {
  Arguments args{1};
  Socket* const socket = socketArgument(args, 0);
  // The socket keeps the peer, so that the later result call delivers the same address that was
  // measured here.
  if (!args.failed()) args.answerInteger(rememberPeer(*socket));
}

void primitiveSocketRemoteAddressResult() {
  Arguments args{2};
  Socket* const socket = socketArgument(args, 0);
  args[1].bytes();
  if (args.failed()) return;
  const std::optional<SocketAddress> peer = rememberedPeer(*socket);
  if (!require(peer && fillAddressRecord(args[1], *peer))) return;
  // Reached only after a successful copy, so a wrongly sized object can be followed by another
  // try.
  forgetRememberedPeer(*socket);
  args.answerReceiver();
}

void primitiveSocketAddressGetPort() {
  Arguments args{0};
  const std::optional<SocketAddress> address = addressRecord(args.receiver());
  if (!require(address && portOf(*address))) return;
  args.answerInteger(*portOf(*address));
}

void primitiveSocketAddressSetPort() {
  Arguments args{1};
  std::optional<SocketAddress> address = addressRecord(args.receiver());
  const std::uint16_t port = portArgument(args, 0);
  if (!require(address && portOf(*address)) || args.failed()) return;
  // Changed in a local copy, then written back whole. The copy keeps its length, so it fits the
  // object it came from.
  setPort(*address, port);
  fillAddressRecord(args.receiver(), *address);
  args.answerReceiver();
}

void primitiveSocketGetOptions() {
  Arguments args{2};
  Socket* const socket = socketArgument(args, 0);
  const std::string_view name = args[1].text();
  if (args.failed()) return;
  const std::optional<std::int32_t> value = getOption(*socket, name);
  if (!require(value.has_value())) return;
  // The first element is 0 in every answer, because an option that cannot be read fails the
  // primitive instead.
  args.answer(newArray({integerObjectOf(0), signed32BitIntegerFor(*value)}));
}

void primitiveSocketSetOptions() {
  Arguments args{3};
  Socket* const socket = socketArgument(args, 0);
  const std::string_view name = args[1].text();
  const std::string_view value = args[2].text();
  if (args.failed() || !require(setOption(*socket, name, value))) return;
  // Both elements are fixed; the value now in force is not read back.
  args.answer(newArray({integerObjectOf(0), integerObjectOf(0)}));
}

void primitiveResolverStatus() { Arguments{0}.answerInteger(resolver::status()); }

// With sockets off, no name goes out to be looked up either: a lookup carries what the image chose to
// a server outside.
bool mayLookUp() { return require(hasSocketAccess.allows()); }

void primitiveResolverStartNameLookup() {
  Arguments args{1};
  const std::string_view name = args[0].text();
  // mayLookUp fails the primitive itself, so returning is enough.
  if (args.failed() || !mayLookUp()) return;
  resolver::startNameLookup(name);
  args.answerReceiver();
}

void primitiveResolverStartAddressLookup() {
  Arguments args{1};
  const std::uint32_t address = ipv4Argument(args, 0);
  if (args.failed() || !mayLookUp()) return;
  resolver::startAddressLookup(address);
  args.answerReceiver();
}

void primitiveResolverNameLookupResult() { Arguments{0}.answer(newIpv4(resolver::lastAddress())); }
void primitiveResolverAddressLookupResult() { Arguments{0}.answerString(resolver::lastName()); }
void primitiveResolverError() { Arguments{0}.answerInteger(resolver::lastError()); }

void primitiveResolverAbortLookup() {
  Arguments args{0};
  if (args.failed()) return;
  resolver::abort();
  args.answerReceiver();
}

void primitiveResolverLocalAddress() { Arguments{0}.answer(newIpv4(resolver::localAddress())); }

// Copies a text to the start of a byte object at least as long.
void answerCopied(const Arguments& args, const std::optional<std::string>& text) {
  const std::span buffer = args.bytes(0);
  // The object may be longer than the text; the bytes after it are left alone and no terminator is
  // added, so the image has to know the length from the matching size primitive.
  if (args.failed() || !require(text && buffer.size() >= text->size())) return;
  std::copy(text->begin(), text->end(), buffer.begin());
  args.answerReceiver();
}

template <auto query>
void primitiveTextSize() {
  Arguments args{0};
  const std::optional<std::string> text = query();
  if (!require(text.has_value())) return;
  args.answerInteger(text->size());
}

// The resolver function is fixed at compile time and called afresh here, not remembered from the
// size primitive, so the buffer's length is checked against the text as it is now.
template <auto query>
void primitiveTextResult() {
  answerCopied(Arguments{1}, query());
}

void primitiveResolverGetAddressInfo() {
  Arguments args{6};
  const std::string_view host = args[0].text();
  const std::string_view service = args[1].text();
  const std::int32_t flags = args.integer(2);
  const std::int32_t family = args.integer(3);
  const std::int32_t type = args.integer(4);
  const std::int32_t protocol = args.integer(5);
  if (args.failed() || !mayLookUp()) return;
  require(resolver::getAddressInfo(host, service, flags, family, type, protocol));
  args.answerReceiver();
}

void primitiveResolverGetAddressInfoSize() {
  const std::optional<SocketAddress> address = resolver::currentAddress();
  // -1 stands for no current address, unlike the local address size, which uses 0.
  Arguments{0}.answerInteger(address ? address->size + 8 : -1);
}

void primitiveResolverGetAddressInfoResult() {
  Arguments args{1};
  const std::optional<SocketAddress> address = resolver::currentAddress();
  // A larger object is accepted here, while fillAddressRecord insists on the exact size, so the
  // fields are written out below instead of through it.
  if (!require(address && args[0].bytes().size() >= static_cast<std::size_t>(address->size) + 8)) return;
  const std::span bytes = args[0].bytes();
  const std::uint32_t stamp = session();
  std::memcpy(bytes.data(), &stamp, 4);
  std::memcpy(bytes.data() + 4, &address->size, 4);
  std::memcpy(bytes.data() + 8, address->bytes, address->size);
  args.answerReceiver();
}

template <auto query>
void primitiveAddressInfoCode() {
  Arguments args{0};
  const std::optional<std::int32_t> code = query();
  if (!require(code.has_value())) return;
  args.answerInteger(*code);
}

// Moves on to the next address; the size, result, family, type and protocol primitives read the
// current one.
void primitiveResolverGetAddressInfoNext() { Arguments{0}.answerBoolean(resolver::nextAddress()); }

void primitiveResolverGetNameInfo() {
  Arguments args{2};
  const std::optional<SocketAddress> address = addressRecord(args[0]);
  const std::int32_t flags = args.integer(1);
  if (!require(address.has_value()) || args.failed() || !mayLookUp()) return;
  // Only the lowest bit of the flags is passed on: 3 counts as 1, and 2 as 0.
  require(resolver::getNameInfo(*address, flags & 1));
  args.answerReceiver();
}

std::int32_t initialiseModule() {
  // The entries are fetched for effect and the results dropped, so the hooks are looked up when
  // the module starts.
  forEachHook([](auto& hook) { hook.entry(); });
  return 1;
}

std::int32_t whenModuleUnloaded(const char* moduleName) {
  // Entries into an unloaded module would point at code that is gone. Other modules leave the
  // hooks as they are.
  if (isSecurityModule(moduleName)) forEachHook([](auto& hook) { hook.forget(); });
  return 1;
}

std::int32_t shutdownModule() {
  // The order matters: the lookup is stopped and the sockets let go while the network layer is
  // still up, and shutdown comes last.
  resolver::abort();
  liveSockets.clear();
  shutdown();
  return 1;
}

}  // namespace

// The create and accept names with three semaphores share a function with the plain names, and the
// number of arguments tells the forms apart. The parameter type of primitiveSocketEnd picks the
// overloads of close and abort that take a Socket&.
extern const ExportTable SocketPlugin_exports = builtinModule<"SocketPlugin">({
    exportPrimitive("primitiveInitializeNetwork", primitiveInitializeNetwork),
    exportPrimitive("primitiveHasSocketAccess", primitiveHasSocketAccess),
    exportPrimitive("primitiveDisableSocketAccess", primitiveDisableSocketAccess),
    exportPrimitive("primitiveSocketCreate", primitiveSocketCreate),
    exportPrimitive("primitiveSocketCreate3Semaphores", primitiveSocketCreate),
    exportPrimitive("primitiveSocketDestroy", primitiveSocketDestroy),
    exportPrimitive("primitiveSocketConnectToPort", primitiveSocketConnectToPort),
    exportPrimitive("primitiveSocketConnectTo", primitiveSocketConnectTo),
    exportPrimitive("primitiveSocketConnectionStatus", primitiveSocketConnectionStatus),
    exportPrimitive("primitiveSocketListenOnPort", primitiveSocketListenOnPort),
    exportPrimitive("primitiveSocketListenOnPortBacklog", primitiveSocketListenOnPortBacklog),
    exportPrimitive("primitiveSocketListenOnPortBacklogInterface",
                    primitiveSocketListenOnPortBacklogInterface),
    exportPrimitive("primitiveSocketListenWithBacklog", primitiveSocketListenWithBacklog),
    exportPrimitive("primitiveSocketListenWithOrWithoutBacklog", primitiveSocketListenWithOrWithoutBacklog),
    exportPrimitive("primitiveSocketBindToPort", primitiveSocketBindToPort),
    exportPrimitive("primitiveSocketBindTo", primitiveSocketBindTo),
    exportPrimitive("primitiveSocketAccept", primitiveSocketAccept),
    exportPrimitive("primitiveSocketAccept3Semaphores", primitiveSocketAccept),
    exportPrimitive("primitiveSocketCloseConnection", primitiveSocketEnd<close>),
    exportPrimitive("primitiveSocketAbortConnection", primitiveSocketEnd<abort>),
    exportPrimitive("primitiveSocketError", primitiveSocketError),
    exportPrimitive("primitiveSocketSendDataBufCount", primitiveSocketSendDataBufCount),
    exportPrimitive("primitiveSocketSendDone", primitiveSocketStateTest<0x1FFFF, 0x10002>),
    exportPrimitive("primitiveSocketSendUDPDataBufCount", primitiveSocketSendUDPDataBufCount),
    exportPrimitive("primitiveSocketReceiveDataBufCount", primitiveSocketReceiveDataBufCount),
    exportPrimitive("primitiveSocketReceiveDataAvailable", primitiveSocketStateTest<0x2FFFF, 0x20002>),
    exportPrimitive("primitiveSocketReceiveUDPDataBufCount", primitiveSocketReceiveUDPDataBufCount),
    exportPrimitive("primitiveSocketLocalAddress", primitiveSocketAddress<false>),
    exportPrimitive("primitiveSocketLocalPort", primitiveSocketPort<false>),
    exportPrimitive("primitiveSocketRemoteAddress", primitiveSocketAddress<true>),
    exportPrimitive("primitiveSocketRemotePort", primitiveSocketPort<true>),
    exportPrimitive("primitiveSocketLocalAddressSize", primitiveSocketLocalAddressSize),
    exportPrimitive("primitiveSocketLocalAddressResult", primitiveSocketLocalAddressResult),
    exportPrimitive("primitiveSocketRemoteAddressSize", primitiveSocketRemoteAddressSize),
    exportPrimitive("primitiveSocketRemoteAddressResult", primitiveSocketRemoteAddressResult),
    exportPrimitive("primitiveSocketAddressGetPort", primitiveSocketAddressGetPort),
    exportPrimitive("primitiveSocketAddressSetPort", primitiveSocketAddressSetPort),
    exportPrimitive("primitiveSocketGetOptions", primitiveSocketGetOptions),
    exportPrimitive("primitiveSocketSetOptions", primitiveSocketSetOptions),
    exportPrimitive("primitiveResolverStatus", primitiveResolverStatus),
    exportPrimitive("primitiveResolverStartNameLookup", primitiveResolverStartNameLookup),
    exportPrimitive("primitiveResolverStartAddressLookup", primitiveResolverStartAddressLookup),
    exportPrimitive("primitiveResolverNameLookupResult", primitiveResolverNameLookupResult),
    exportPrimitive("primitiveResolverAddressLookupResult", primitiveResolverAddressLookupResult),
    exportPrimitive("primitiveResolverError", primitiveResolverError),
    exportPrimitive("primitiveResolverAbortLookup", primitiveResolverAbortLookup),
    exportPrimitive("primitiveResolverLocalAddress", primitiveResolverLocalAddress),
    exportPrimitive("primitiveResolverHostNameSize", primitiveTextSize<resolver::hostName>),
    exportPrimitive("primitiveResolverHostNameResult", primitiveTextResult<resolver::hostName>),
    exportPrimitive("primitiveResolverGetAddressInfo", primitiveResolverGetAddressInfo),
    exportPrimitive("primitiveResolverGetAddressInfoSize", primitiveResolverGetAddressInfoSize),
    exportPrimitive("primitiveResolverGetAddressInfoResult", primitiveResolverGetAddressInfoResult),
    exportPrimitive("primitiveResolverGetAddressInfoFamily",
                    primitiveAddressInfoCode<resolver::currentFamily>),
    exportPrimitive("primitiveResolverGetAddressInfoType", primitiveAddressInfoCode<resolver::currentType>),
    exportPrimitive("primitiveResolverGetAddressInfoProtocol",
                    primitiveAddressInfoCode<resolver::currentProtocol>),
    exportPrimitive("primitiveResolverGetAddressInfoNext", primitiveResolverGetAddressInfoNext),
    exportPrimitive("primitiveResolverGetNameInfo", primitiveResolverGetNameInfo),
    exportPrimitive("primitiveResolverGetNameInfoHostSize", primitiveTextSize<resolver::nameInfoHost>),
    exportPrimitive("primitiveResolverGetNameInfoHostResult", primitiveTextResult<resolver::nameInfoHost>),
    exportPrimitive("primitiveResolverGetNameInfoServiceSize", primitiveTextSize<resolver::nameInfoService>),
    exportPrimitive("primitiveResolverGetNameInfoServiceResult",
                    primitiveTextResult<resolver::nameInfoService>),
    exportFunction("initialiseModule", initialiseModule),
    exportFunction("moduleUnloaded", whenModuleUnloaded),
    exportFunction("shutdownModule", shutdownModule),
});

}  // namespace jexlet
