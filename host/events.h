// The image learns of the user's actions through a queue of eight-word records, or, when it has
// registered no input semaphore, through the older polling state: a ring of keystrokes, a word of
// buttons and modifiers, and the last mouse position.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>

#include "vm/host.h"

namespace jexlet {

enum EventType : std::int32_t {
  NoEvent = 0,
  MouseEventType = 1,
  KeyboardEventType = 2,
  DragDropEventType = 3,
  WindowEventType = 5
};
enum PressCode : std::int32_t { KeyCharacter = 0, KeyDown = 1, KeyUp = 2 };
enum Modifier : std::int32_t { ShiftBit = 1, ControlBit = 2, AltBit = 8 };
enum WindowAction : std::int32_t {
  WindowMetrics = 1,
  WindowClose = 2,
  WindowIconise = 3,
  WindowActivate = 4,
  WindowPaint = 5
};

inline constexpr std::uint32_t eventBufferSize = 1024;
inline std::int32_t inputSemaphoreIndex = 0;
// How the queue signals the image; start-up points it at the core's signal.
inline bool (*signalInputSemaphore)(std::int32_t index) = nullptr;

extern const std::array<std::uint8_t, 256> keymap;
void SetupKeymap();
// The replacement of a key code 1..127 by the special-key table, or 0.
std::int32_t specialKey(std::uint32_t code);

// The slot to fill; with an input semaphore it is then queued and the image told.
EventRecord& jxNextEventPut();
std::uint32_t queuedEvents();
void clearEvents();

// Answer false for a null message.
bool recordMouseEvent(const MSG* message, std::int32_t clickCount);
bool recordKeyboardEvent(const MSG* message);
void recordDragDropEvent(HWND window, std::int32_t dragType, std::int32_t x, std::int32_t y,
                         std::int32_t files);
void recordWindowEvent(std::int32_t action, const RECT* rectangle);
// Modifiers as records carry them: AltGr (Control and Alt) leaves only Shift.
std::int32_t currentModifiers();

// Polling.
inline std::int32_t buttonState = 0;
inline POINT mousePosition{};
inline std::int32_t keyBufOverflows = 0;
void recordKey(std::int32_t key);
void recordModifierButtons();
void recordMouseDown();
bool recordVirtualKey(UINT virtualKey);
void recordKeystroke(std::uint32_t character);

}  // namespace jexlet
