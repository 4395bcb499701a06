#include "host/events.h"

#include <cstdio>

#include "host/core_services.h"
#include "host/preferences.h"
#include "host/window.h"

namespace jexlet {

constexpr std::array<std::uint8_t, 256> keymap = [] {
  std::array<std::uint8_t, 256> table{};
  constexpr std::uint8_t high[128] = {
      173, 176, 226, 196, 227, 201, 160, 224, 246, 228, 178, 220, 206, 179, 182, 183,  //
      184, 212, 213, 210, 211, 165, 208, 209, 247, 170, 185, 221, 207, 186, 189, 217,  //
      202, 193, 162, 163, 219, 180, 195, 164, 172, 169, 187, 199, 194, 197, 168, 248,  //
      161, 177, 198, 215, 171, 181, 166, 225, 252, 218, 188, 200, 222, 223, 240, 192,  //
      203, 231, 229, 204, 128, 129, 174, 130, 233, 131, 230, 232, 237, 234, 235, 236,  //
      245, 132, 241, 238, 239, 205, 133, 249, 175, 244, 242, 243, 134, 250, 251, 167,  //
      136, 135, 137, 139, 138, 140, 190, 141, 143, 142, 144, 145, 147, 146, 148, 149,  //
      253, 150, 152, 151, 153, 155, 154, 214, 191, 157, 156, 158, 159, 254, 255, 216};
  for (std::size_t i = 0; i < 128; ++i) table[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < 128; ++i) table[128 + i] = high[i];
  return table;
}();

namespace {

std::array<std::uint8_t, 256> iKeymap{};

std::array<EventRecord, eventBufferSize> eventBuffer{};
std::uint32_t eventBufferPut = 0;
std::uint32_t eventBufferGet = 0;

constexpr std::uint32_t keyBufSize = 64;
std::array<std::int32_t, keyBufSize> keyBuf{};
std::uint32_t keyBufPut = 0;
std::uint32_t keyBufGet = 0;

// Both ways: the arrows, paging and editing keys and their codes in the image.
constexpr std::pair<std::uint8_t, std::uint8_t> specialKeys[] = {
    {1, 36},  {4, 35},  {5, 45},  {11, 33}, {12, 34}, {13, 13},  {28, 37},
    {29, 39}, {30, 38}, {31, 40}, {33, 11}, {34, 12}, {35, 4},   {36, 1},
    {37, 28}, {38, 30}, {39, 29}, {40, 31}, {45, 5},  {46, 127}, {127, 46}};

bool down(int virtualKey) { return (GetKeyState(virtualKey) & 0x8000) != 0; }

std::int32_t windowIndexOf(HWND window) {
  return window == stWindow ? 0 : static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(window));
}

// Bits 3-7 of buttonState moved to bits 8-12.
std::int32_t keyModifiers() { return (buttonState & 0xF8) << 5; }

}  // namespace

void SetupKeymap() {
  for (std::size_t i = 0; i < 256; ++i) iKeymap[keymap[i]] = static_cast<std::uint8_t>(i);
}

std::int32_t specialKey(std::uint32_t code) {
  for (const auto& [from, to] : specialKeys) {
    if (from == code) return to;
  }
  return 0;
}

EventRecord& jxNextEventPut() {
  EventRecord& slot = eventBuffer[eventBufferPut];
  if (inputSemaphoreIndex == 0) return slot;
  eventBufferPut = (eventBufferPut + 1) % eventBufferSize;
  if (eventBufferPut == eventBufferGet) {
    std::printf("WARNING: event buffer overflow\n");
    eventBufferGet = (eventBufferGet + 1) % eventBufferSize;
  }
  if (signalInputSemaphore) signalInputSemaphore(inputSemaphoreIndex);
  return slot;
}

std::uint32_t queuedEvents() { return (eventBufferPut + eventBufferSize - eventBufferGet) % eventBufferSize; }

void clearEvents() { eventBufferPut = eventBufferGet = 0; }

void ioSetInputSemaphore(std::int32_t index) { inputSemaphoreIndex = index; }

void ioGetNextEvent(EventRecord& record) {
  if (eventBufferGet == eventBufferPut) ioProcessEvents();
  if (eventBufferGet == eventBufferPut) return;
  record = eventBuffer[eventBufferGet];
  eventBufferGet = (eventBufferGet + 1) % eventBufferSize;
}

std::int32_t currentModifiers() {
  const bool control = down(VK_CONTROL), alt = down(VK_MENU);
  const std::int32_t shift = down(VK_SHIFT) ? ShiftBit : 0;
  if (control && alt) return shift;
  return shift | (control ? ControlBit : 0) | (alt ? AltBit : 0);
}

bool recordMouseEvent(const MSG* message, std::int32_t clickCount) {
  if (!message) return false;
  const WPARAM keys =
      message->wParam & ~(static_cast<WPARAM>(MK_LBUTTON | MK_RBUTTON | MK_MBUTTON) & ~winButtonState);
  std::int32_t buttons = 0;
  if (f1ButtonMouse) {
    if (keys & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) buttons = 4;
  } else {
    if (keys & MK_LBUTTON) buttons |= 4;
    if (keys & MK_RBUTTON) buttons |= f3ButtonMouse ? 1 : 2;
    if (keys & MK_MBUTTON) buttons |= f3ButtonMouse ? 2 : 1;
  }
  const std::int32_t modifiers = ((keys & MK_SHIFT) ? ShiftBit : 0) | ((keys & MK_CONTROL) ? ControlBit : 0) |
                                 (down(VK_MENU) ? AltBit : 0);
  EventRecord& record = jxNextEventPut();
  record = {MouseEventType,
            static_cast<std::int32_t>(message->time),
            static_cast<std::int16_t>(LOWORD(message->lParam)),
            static_cast<std::int16_t>(HIWORD(message->lParam)),
            buttons,
            modifiers,
            clickCount,
            windowIndexOf(message->hwnd)};
  return true;
}

bool recordKeyboardEvent(const MSG* message) {
  if (!message) return false;
  std::int32_t code = static_cast<std::int32_t>(message->wParam);
  std::int32_t press = KeyCharacter;
  bool alsoCharacter = false;
  switch (message->message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (const std::int32_t replacement = code < 128 ? specialKey(code) : 0) {
        code = replacement;
        alsoCharacter = true;
      }
      if ((message->lParam & (1 << 30)) &&
          (message->wParam == VK_SHIFT || message->wParam == VK_CONTROL || message->wParam == VK_MENU))
        return true;
      press = KeyDown;
      break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (const std::int32_t replacement = code < 128 ? specialKey(code) : 0) code = replacement;
      press = KeyUp;
      break;
    case WM_CHAR:
    case WM_SYSCHAR:
      if (code == 13) return true;
      break;
    default: break;
  }
  EventRecord record = {KeyboardEventType,
                        static_cast<std::int32_t>(message->time),
                        keymap[code & 0xFF],
                        press,
                        currentModifiers(),
                        code,
                        0,
                        windowIndexOf(message->hwnd)};
  jxNextEventPut() = record;
  if (alsoCharacter) {
    record[3] = KeyCharacter;
    jxNextEventPut() = record;
  }
  return true;
}

void recordDragDropEvent(HWND window, std::int32_t dragType, std::int32_t x, std::int32_t y,
                         std::int32_t files) {
  EventRecord& record = jxNextEventPut();
  record = {DragDropEventType,
            static_cast<std::int32_t>(ioMicroMSecs()),
            dragType,
            x,
            y,
            currentModifiers(),
            files,
            windowIndexOf(window)};
}

void recordWindowEvent(std::int32_t action, const RECT* rectangle) {
  EventRecord& record = jxNextEventPut();
  record = {WindowEventType,
            static_cast<std::int32_t>(GetTickCount()),
            action,
            rectangle ? static_cast<std::int32_t>(rectangle->left) : 0,
            rectangle ? static_cast<std::int32_t>(rectangle->top) : 0,
            rectangle ? static_cast<std::int32_t>(rectangle->right) : 0,
            rectangle ? static_cast<std::int32_t>(rectangle->bottom) : 0,
            1};
}

// Polling.

void recordKey(std::int32_t key) {
  keyBuf[keyBufPut] = key;
  keyBufPut = (keyBufPut + 1) % keyBufSize;
  if (keyBufPut == keyBufGet) {
    keyBufGet = (keyBufGet + 1) % keyBufSize;
    ++keyBufOverflows;
  }
}

void recordModifierButtons() {
  const bool control = down(VK_CONTROL), alt = down(VK_MENU);
  std::int32_t modifiers = down(VK_SHIFT) ? 8 : 0;
  if (control && alt)
    modifiers |= 32;
  else if (control)
    modifiers |= 16;
  else if (alt)
    modifiers |= 64;
  buttonState = (buttonState & 7) | modifiers;
}

void recordMouseDown() {
  std::int32_t buttons = 0;
  if (down(VK_LBUTTON)) buttons |= 4;
  if (down(VK_MBUTTON)) buttons |= f1ButtonMouse ? 4 : (f3ButtonMouse ? 2 : 1);
  if (down(VK_RBUTTON)) buttons |= f1ButtonMouse ? 4 : (f3ButtonMouse ? 1 : 2);
  if (buttons == 4) {
    if (down(VK_CONTROL))
      buttons = 2;
    else if (down(VK_MENU))
      buttons = 1;
  }
  buttonState = buttons;
}

bool recordVirtualKey(UINT virtualKey) {
  if (virtualKey == VK_F2) {
    TrackPrefsMenu();
    return true;
  }
  if (virtualKey == VK_CANCEL) {
    setInterruptPending(true);
    return true;
  }
  if (virtualKey >= 1 && virtualKey <= 127) {
    if (const std::int32_t replacement = specialKey(virtualKey)) {
      recordKey(replacement | keyModifiers());
      return true;
    }
  }
  return false;
}

void recordKeystroke(std::uint32_t character) {
  if (character == 13) return;
  const std::int32_t key = keymap[character & 0xFF] | keyModifiers();
  if (key == getInterruptKeycode())
    setInterruptPending(true);
  else
    recordKey(key);
}

std::int32_t ioPeekKeystroke() {
  ioProcessEvents();
  if (keyBufGet == keyBufPut) return -1;
  const std::int32_t key = keyBuf[keyBufGet];
  buttonState = (buttonState & 7) | ((key >> 5) & 0xF8);
  return key;
}

std::int32_t ioGetKeystroke() {
  const std::int32_t key = ioPeekKeystroke();
  if (key >= 0) keyBufGet = (keyBufGet + 1) % keyBufSize;
  return key;
}

namespace {

void waitForMouseInput() {
  const bool reduce = fReduceCPUUsage || (fReduceCPUInBackground && !fHasFocus);
  MSG message;
  if (reduce && (buttonState & 7) == 0 &&
      !PeekMessageW(&message, stWindow, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE))
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_MOUSE);
}

}  // namespace

std::int32_t ioGetButtonState() {
  waitForMouseInput();
  ioProcessEvents();
  return buttonState;
}

std::int32_t ioMousePoint() {
  waitForMouseInput();
  ioProcessEvents();
  return (mousePosition.x << 16) | (mousePosition.y & 0xFFFF);
}

}  // namespace jexlet
