/*
 * Tests the schedule of delayed messages and the input ring alone, then the ports built on them,
 * with fake device functions in place of the system's. The fakes record what is sent, and the
 * input callback they are given, in variables at file level, which the fixture empties or which
 * the next open overwrites. The fake clock stands still until a test moves it, so a delayed
 * message becomes due when the test decides. The last test puts the real Windows functions back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "plugins/MIDIPlugin/midi_input.h"
#include "plugins/MIDIPlugin/midi_ports.h"
#include "plugins/MIDIPlugin/midi_schedule.h"
#include "tests/support/win32_signals.h"

namespace jexlet::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MidiSchedule, LeavesEarliestFirstAndEqualTimesInTheirOrder) {
  Schedule schedule;
  schedule.add(1, 100);
  schedule.add(2, 50);
  // Seven messages share time 70 and must leave as 3 to 9, so equal times need an order of their
  // own in the schedule.
  for (std::uint32_t message = 3; message < 10; ++message) schedule.add(message, 70);
  schedule.add(10, 0xFFFFFFF0);  // before 50, once the clock wraps
  std::vector<std::uint32_t> sent;
  // Times are compared across the wrap of the 32-bit clock. At 0xFFFFFF00 message 10 is still 240
  // ticks ahead and time 50 lies further on, although 50 is the smaller plain number.
  EXPECT_FALSE(schedule.takeDue(0xFFFFFF00).has_value());
  while (const auto message = schedule.takeDue(200)) sent.push_back(*message);
  EXPECT_EQ(sent, (std::vector<std::uint32_t>{10, 2, 3, 4, 5, 6, 7, 8, 9, 1}));
  // The loop above has emptied the schedule, so exactly capacity messages fit, and one more is
  // refused instead of replacing another.
  for (std::size_t i = 0; i < Schedule::capacity; ++i) EXPECT_TRUE(schedule.add(1, 5));
  EXPECT_FALSE(schedule.add(1, 5));
}

TEST(MidiInput, ReadsStampThenBytesAndKeepsWhatDidNotFit) {
  InputRing ring;
  // The lowest byte is the status, so 0x403C90 is read as 90 3C 40.
  ring.add(0x403C90, 7);
  ring.add(0x003C80, 9);
  std::uint8_t buffer[6];
  const auto stampOf = [&] {
    std::uint32_t stamp;
    std::memcpy(&stamp, buffer, 4);
    return stamp;
  };
  // Six bytes hold the 4-byte stamp and two message bytes. The first read takes 90 3C. The second
  // repeats stamp 7 for the remaining 40 and goes straight on with 80 from the next message, whose
  // own stamp 9 shows up in the third read.
  EXPECT_EQ(ring.read(buffer), 6u);
  EXPECT_EQ(stampOf(), 7u);
  EXPECT_EQ(Bytes(buffer + 4, buffer + 6), (Bytes{0x90, 0x3C}));
  EXPECT_EQ(ring.read(buffer), 6u);
  EXPECT_EQ(stampOf(), 7u);
  EXPECT_EQ(Bytes(buffer + 4, buffer + 6), (Bytes{0x40, 0x80}));
  EXPECT_EQ(ring.read(buffer), 6u);
  EXPECT_EQ(stampOf(), 9u);
  EXPECT_EQ(Bytes(buffer + 4, buffer + 6), (Bytes{0x3C, 0x00}));
  EXPECT_EQ(ring.read(buffer), 0u);

  // A C0 message has one data byte, so each adds two bytes. The ring holds one message less than
  // its slots; stamp 0 at the front shows that the oldest are kept and later ones dropped.
  for (int i = 0; i < 2000; ++i) ring.add(0x0005C0, i);
  std::uint8_t large[8192];
  EXPECT_EQ(ring.read(large), 4 + 2 * (InputRing::slots - 1));
  EXPECT_EQ(std::memcmp(large, "\0\0\0\0", 4), 0);
}

// A system with one output and one input device, and a clock the test moves.
std::mutex sentLock;
// Delayed messages arrive here while the test thread sleeps, which is why sendShort and sentSoFar
// take sentLock.
std::vector<std::uint32_t> shortSent;
std::vector<Bytes> longSent;
std::atomic<DWORD> now = 1000;
bool prepareFails;
DWORD_PTR inputCallback, inputInstance;

UINT WINAPI oneDevice() { return 1; }
MMRESULT WINAPI outCapabilities(UINT_PTR device, MIDIOUTCAPSA* capabilities, UINT) {
  *capabilities = {};
  std::strcpy(capabilities->szPname, device == MIDI_MAPPER ? "Mapper" : "Synth");
  return MMSYSERR_NOERROR;
}
// The handle is a made-up value that is not null; the fakes never look at it.
MMRESULT WINAPI outOpen(HMIDIOUT* out, UINT, DWORD_PTR, DWORD_PTR, DWORD) {
  *out = reinterpret_cast<HMIDIOUT>(1);
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI succeed(HMIDIOUT) { return MMSYSERR_NOERROR; }
MMRESULT WINAPI sendShort(HMIDIOUT, DWORD message) {
  const std::lock_guard locked{sentLock};
  shortSent.push_back(message);
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI prepare(HMIDIOUT, MIDIHDR* header, UINT) {
  if (prepareFails) return MMSYSERR_NOMEM;
  header->dwFlags |= MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI unprepare(HMIDIOUT, MIDIHDR* header, UINT) {
  // A buffer that is queued but not done cannot be unprepared, as in Windows. sendLong marks its
  // header done at once, so a message sent through these fakes never meets this.
  if (!(header->dwFlags & MHDR_DONE) && (header->dwFlags & MHDR_INQUEUE)) return MIDIERR_STILLPLAYING;
  header->dwFlags &= ~MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI sendLong(HMIDIOUT, MIDIHDR* header, UINT) {
  EXPECT_TRUE(header->dwFlags & MHDR_PREPARED);
  // The bytes are copied, because the header's buffer belongs to the caller and may be used again
  // after the call.
  longSent.emplace_back(header->lpData, header->lpData + header->dwBufferLength);
  header->dwFlags |= MHDR_DONE;
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI inCapabilities(UINT_PTR, MIDIINCAPSA* capabilities, UINT) {
  *capabilities = {};
  std::strcpy(capabilities->szPname, "Keys");
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI inOpen(HMIDIIN* in, UINT, DWORD_PTR callback, DWORD_PTR instance, DWORD) {
  *in = reinterpret_cast<HMIDIIN>(2);
  // Kept so that MidiPorts::receive can later play the part of the driver.
  inputCallback = callback;
  inputInstance = instance;
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI inSucceed(HMIDIIN) { return MMSYSERR_NOERROR; }
DWORD WINAPI clockNow() { return now; }

using namespace test;

class MidiPorts : public testing::Test {
 protected:
  // The fakes must be in place before init runs. What an earlier test left in shortSent and
  // longSent is thrown away afterwards, since those variables outlive the fixture.
  MidiPorts() {
    system = {oneDevice, outCapabilities, outOpen,   succeed,   succeed,        sendShort,
              prepare,   unprepare,       sendLong,  oneDevice, inCapabilities, inOpen,
              inSucceed, inSucceed,       inSucceed, inSucceed, clockNow};
    EXPECT_TRUE(init(countSignal));
    sentSoFar();
    longSent.clear();
  }
  ~MidiPorts() override { shutdown(); }

  static std::vector<std::uint32_t> sentSoFar() {
    const std::lock_guard locked{sentLock};
    return std::exchange(shortSent, {});
  }

  static std::optional<std::uint32_t> written(const Bytes& bytes, std::int32_t delay = 0) {
    return write(1, bytes, delay);
  }

  // Calls the stored callback as the driver does for a short message. An input port must have been
  // opened first, because inOpen is what stores the callback.
  static void receive(DWORD message, DWORD stamp) {
    reinterpret_cast<void(CALLBACK*)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)>(inputCallback)(
        nullptr, MIM_DATA, inputInstance, message, stamp);
  }
};

TEST_F(MidiPorts, NumbersOutputPortsFromTheMapperThenInputPorts) {
  EXPECT_EQ(portCount(), 3);
  EXPECT_EQ(directionality(0), 2);
  EXPECT_EQ(directionality(1), 2);
  EXPECT_EQ(directionality(2), 1);
  EXPECT_EQ(directionality(3), 0);
  EXPECT_EQ(portName(0), "Mapper");
  EXPECT_EQ(portName(2), "Keys");
  // Port 3 has no device and cannot be opened. Closing is more lenient: 5 succeeds although there
  // is no such port, while 32 fails. Writing to port 1 fails because it was never opened.
  EXPECT_FALSE(open(3, 0));
  EXPECT_FALSE(close(32));
  EXPECT_TRUE(close(5));
  EXPECT_FALSE(write(1, Bytes{0x90}, 0).has_value());
}

TEST_F(MidiPorts, SendsShortMessagesWholeAndInTheirLength) {
  ASSERT_TRUE(open(1, 0));
  EXPECT_EQ(written({0x90, 0x3C, 0x40}), 3u);
  // An unfinished message counts as written but is held back; the 0x40 that begins the next write
  // completes it.
  EXPECT_EQ(written({0x90, 0x3C}), 2u);
  EXPECT_EQ(sentSoFar(), (std::vector<std::uint32_t>{0x403C90}));
  // After 0x40 has ended the held message, 3E 40 has no status byte and takes over 0x90. In the
  // same way C0 05 06 07 becomes three messages of one data byte each.
  EXPECT_EQ(written({0x40, 0x3E, 0x40}), 3u);
  EXPECT_EQ(written({0xC0, 0x05, 0x06, 0x07}), 4u);
  EXPECT_EQ(sentSoFar(), (std::vector<std::uint32_t>{0x403C90, 0x403E90, 0x05C0, 0x06C0, 0x07C0}));
}

TEST_F(MidiPorts, CollectsSystemExclusiveMessagesAcrossWrites) {
  ASSERT_TRUE(open(1, 0));
  EXPECT_EQ(written({0xF0, 0x43, 0x12, 0x00, 0xF7}), 5u);
  EXPECT_EQ(written({0xF0, 0x43}), 2u);
  // 12 F7 finishes the F0 43 of the write before, and the bytes after F7 are read as short
  // messages again.
  EXPECT_EQ(written({0x12, 0xF7, 0x90, 0x3C, 0x40}), 5u);
  EXPECT_EQ(longSent, (std::vector<Bytes>{{0xF0, 0x43, 0x12, 0x00, 0xF7}, {0xF0, 0x43, 0x12, 0xF7}}));
  EXPECT_EQ(sentSoFar(), (std::vector<std::uint32_t>{0x403C90}));

  // 600 bytes without a closing F7 are more than the port can collect, so the write fails. The
  // last write of the test shows that neither this failure nor that of prepare blocks later
  // messages.
  Bytes tooLong(600, 0x01);
  tooLong.front() = 0xF0;
  EXPECT_FALSE(written(tooLong).has_value());
  prepareFails = true;
  EXPECT_FALSE(written({0xF0, 0x01, 0xF7}).has_value());
  prepareFails = false;
  EXPECT_EQ(written({0x80, 0x3C, 0x00}), 3u);
}

TEST_F(MidiPorts, DelayedMessagesLeaveInTheOrderWrittenOrNotAtAll) {
  ASSERT_TRUE(open(1, 0));
  EXPECT_EQ(written({0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00}, 30), 6u);
  // Real time passes but the fake clock does not, so the messages due in 30 must stay. Moving the
  // clock by 40 then releases both, in the order written.
  Sleep(50);
  EXPECT_TRUE(sentSoFar().empty());
  now += 40;
  for (int i = 0; i < 2000 && shortSent.size() < 2; ++i) Sleep(1);
  EXPECT_EQ(sentSoFar(), (std::vector<std::uint32_t>{0x403C90, 0x3C80}));

  EXPECT_EQ(written({0x90, 0x3C, 0x40}, 30), 3u);
  // Setting parameter 10 discards what is waiting: even after the clock has passed the due time
  // nothing may be sent.
  EXPECT_TRUE(setParameter(10, 0));
  now += 40;
  Sleep(60);
  const std::vector<std::uint32_t> late = sentSoFar();
  EXPECT_TRUE(late.empty()) << std::hex << (late.empty() ? 0 : late.front()) << " " << late.size();
}

TEST_F(MidiPorts, InputReachesTheRingUnlessCached) {
  ASSERT_TRUE(open(2, 4));
  std::uint8_t buffer[16];
  EXPECT_EQ(read(2, buffer), 0u);
  // With parameter 8 set, the controller message B0 does not reach the ring and parameter 9 stays
  // 0. The note 90 does, and the later read gives 4 stamp bytes and 3 message bytes.
  EXPECT_TRUE(setParameter(8, 1));
  receive(0x0507B0, 1);
  EXPECT_EQ(parameter(9), 0);
  // Taken before the message arrives, so that a signal raised inside receive is not missed.
  const int before = signals;
  receive(0x403C90, 2);
  EXPECT_EQ(parameter(9), 1);
  EXPECT_TRUE(awaitSignal(before));
  EXPECT_EQ(read(2, buffer), 7u);
  EXPECT_EQ(buffer[4], 0x90);
  EXPECT_EQ(parameter(9), 0);
}

MMRESULT WINAPI outOpenAllocated(HMIDIOUT*, UINT, DWORD_PTR, DWORD_PTR, DWORD) { return MMSYSERR_ALLOCATED; }
MMRESULT WINAPI inOpenAllocated(HMIDIIN*, UINT, DWORD_PTR, DWORD_PTR, DWORD) { return MMSYSERR_ALLOCATED; }

// A device that refuses to open is named with the system's reason, and its port stays closed.
TEST_F(MidiPorts, APortThatCannotOpenSaysWhyAndStaysClosed) {
  // The expected text comes from the system itself, so the test holds in whatever language Windows
  // runs. An empty text would prove nothing and ends the test.
  char reason[255] = "";
  midiOutGetErrorTextA(MMSYSERR_ALLOCATED, reason, sizeof reason);
  ASSERT_NE(std::string{reason}, "");
  system.outOpen = outOpenAllocated;
  system.inOpen = inOpenAllocated;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(open(1, 0));
  EXPECT_FALSE(open(2, 0));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Failed to open MIDI output device Synth:\n" + std::string{reason} +
                "\nFailed to open MIDI input device Keys:\n" + std::string{reason} + "\n");
  EXPECT_FALSE(write(1, Bytes{0x90, 0x3C, 0x40}, 0).has_value());
  // With the working functions back both ports open, so a failed attempt leaves nothing behind
  // that blocks the next.
  system.outOpen = outOpen;
  system.inOpen = inOpen;
  EXPECT_TRUE(open(1, 0));
  EXPECT_TRUE(open(2, 0));
}

// Needs a machine without MIDI devices. Without an output device the mapper is not counted either,
// so there is no port 0. The clock's value stays within 28 bits.
TEST(MidiSystem, HasNoDevicesHere) {
  system = {midiOutGetNumDevs, midiOutGetDevCapsA, midiOutOpen,          midiOutClose,
            midiOutReset,      midiOutShortMsg,    midiOutPrepareHeader, midiOutUnprepareHeader,
            midiOutLongMsg,    midiInGetNumDevs,   midiInGetDevCapsA,    midiInOpen,
            midiInStart,       midiInStop,         midiInReset,          midiInClose,
            timeGetTime};
  ASSERT_TRUE(init(countSignal));
  EXPECT_EQ(portCount(), 0);
  EXPECT_FALSE(open(0, 0));
  EXPECT_LE(clock(), 0xFFFFFFFu);
  shutdown();
}

}  // namespace
}  // namespace jexlet::midi
