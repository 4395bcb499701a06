#include "host/events.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/window.h"

namespace jexlet {
namespace {

std::vector<std::int32_t> signals;
bool recordSignal(std::int32_t index) {
  signals.push_back(index);
  return true;
}

class EventTest : public testing::Test {
 protected:
  void SetUp() override {
    clearEvents();
    signals.clear();
    signalInputSemaphore = recordSignal;
    inputSemaphoreIndex = 7;
    BYTE keys[256] = {};
    SetKeyboardState(keys);
  }
  void TearDown() override {
    inputSemaphoreIndex = 0;
    signalInputSemaphore = nullptr;
  }

  static MSG message(UINT kind, WPARAM wParam, LPARAM lParam = 0) {
    return MSG{stWindow, kind, wParam, lParam, 1234, {}};
  }

  static std::vector<EventRecord> drain() {
    std::vector<EventRecord> records;
    while (queuedEvents() > 0) {
      EventRecord record{};
      ioGetNextEvent(record);
      records.push_back(record);
    }
    return records;
  }
};

TEST_F(EventTest, AnArrowKeyMakesADownACharacterAndAnUpRecord) {
  const MSG down = message(WM_KEYDOWN, VK_DOWN), up = message(WM_KEYUP, VK_DOWN);
  recordKeyboardEvent(&down);
  recordKeyboardEvent(&up);
  const auto records = drain();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (EventRecord{KeyboardEventType, 1234, 31, KeyDown, 0, 31, 0, 0}));
  EXPECT_EQ(records[1], (EventRecord{KeyboardEventType, 1234, 31, KeyCharacter, 0, 31, 0, 0}));
  EXPECT_EQ(records[2], (EventRecord{KeyboardEventType, 1234, 31, KeyUp, 0, 31, 0, 0}));
  EXPECT_EQ(signals, (std::vector<std::int32_t>{7, 7, 7}));
}

TEST_F(EventTest, CharactersGoThroughTheKeymap) {
  const MSG accented = message(WM_CHAR, 233), ret = message(WM_CHAR, 13), euro = message(WM_CHAR, 128);
  recordKeyboardEvent(&accented);
  recordKeyboardEvent(&ret);  // the Return key's down record made its character already
  recordKeyboardEvent(&euro);
  const auto records = drain();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0][2], 142);
  EXPECT_EQ(records[0][5], 233);
  EXPECT_EQ(records[1][2], 173);
}

TEST_F(EventTest, ModifiersRepeatOnceAndAltGrCarriesOnlyShift) {
  const MSG first = message(WM_KEYDOWN, VK_SHIFT), repeat = message(WM_KEYDOWN, VK_SHIFT, 1 << 30);
  recordKeyboardEvent(&first);
  recordKeyboardEvent(&repeat);
  EXPECT_EQ(drain().size(), 1u);
  BYTE keys[256] = {};
  keys[VK_CONTROL] = keys[VK_MENU] = keys[VK_SHIFT] = 0x80;
  SetKeyboardState(keys);
  const MSG q = message(WM_CHAR, 'q');
  recordKeyboardEvent(&q);
  EXPECT_EQ(drain().at(0)[4], ShiftBit);
  keys[VK_MENU] = 0;
  SetKeyboardState(keys);
  recordKeyboardEvent(&q);
  EXPECT_EQ(drain().at(0)[4], ShiftBit | ControlBit);
}

TEST_F(EventTest, AButtonPressedOutsideTheWindowDoesNotCount) {
  winButtonState = MK_LBUTTON;
  const MSG move = message(WM_MOUSEMOVE, MK_LBUTTON | MK_RBUTTON | MK_SHIFT, MAKELPARAM(-5 & 0xFFFF, 40));
  recordMouseEvent(&move, 2);
  winButtonState = 0;
  EXPECT_EQ(drain().at(0), (EventRecord{MouseEventType, 1234, -5, 40, 4, ShiftBit, 2, 0}));
  EXPECT_FALSE(recordMouseEvent(nullptr, 0));
}

TEST_F(EventTest, AFullQueueDropsItsOldestRecord) {
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(eventBufferSize); ++i) recordWindowEvent(i, nullptr);
  EXPECT_EQ(queuedEvents(), eventBufferSize - 1);
  const auto records = drain();
  EXPECT_EQ(records.front()[2], 1);
  EXPECT_EQ(records.back()[2], static_cast<std::int32_t>(eventBufferSize) - 1);
  EXPECT_EQ(records.back()[7], 1);  // the main window's window records
}

TEST_F(EventTest, WithoutASemaphoreNothingIsQueuedAndAnEmptyQueueLeavesTheRecord) {
  inputSemaphoreIndex = 0;
  recordWindowEvent(WindowClose, nullptr);
  EXPECT_EQ(queuedEvents(), 0u);
  EXPECT_TRUE(signals.empty());
  EventRecord record{9, 9, 9, 9, 9, 9, 9, 9};
  ioGetNextEvent(record);
  EXPECT_EQ(record, (EventRecord{9, 9, 9, 9, 9, 9, 9, 9}));
}

TEST_F(EventTest, PollingKeepsKeystrokesWithTheirModifiers) {
  inputSemaphoreIndex = 0;
  buttonState = 8;  // Shift
  recordKeystroke('a');
  recordKeystroke(13);
  EXPECT_EQ(ioPeekKeystroke(), 'a' | (8 << 5));
  EXPECT_EQ(ioGetKeystroke(), 'a' | (8 << 5));
  EXPECT_EQ(ioGetKeystroke(), -1);
  buttonState = 0;
  for (int i = 0; i < 70; ++i) recordKey(i);
  EXPECT_EQ(keyBufOverflows, 7);
  EXPECT_EQ(ioGetKeystroke(), 7);
}

TEST(Keymap, IsAPermutationAndTheSpecialKeysMapBothWays) {
  std::array<bool, 256> seen{};
  for (const std::uint8_t image : keymap) seen[image] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
  EXPECT_EQ(specialKey(1), 36);
  EXPECT_EQ(specialKey(36), 1);
  EXPECT_EQ(specialKey(46), 127);
  EXPECT_EQ(specialKey(65), 0);
}

}  // namespace
}  // namespace jexlet
