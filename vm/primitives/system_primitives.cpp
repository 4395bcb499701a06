// Clocks and the clock log, quitting, input and event processing, attributes, names and the
// clipboard: each checks and converts what it is given, calls the host and converts the answer.

#include <cmath>
#include <cstring>
#include <string_view>

#include "vm/host.h"
#include "vm/interpreter/event_checks.h"
#include "vm/memory/allocation.h"
#include "vm/memory/remembered_set.h"
#include "vm/primitives/module_loader.h"
#include "vm/primitives/primitives.h"
#include "vm/primitives/stack_access.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

constexpr std::uint32_t millisecondClockMask = 0x1FFFFFFF;
constexpr std::uint64_t microsecondsFrom1901To1970 = 2177452800000000ull;

// A new String, or failure with NoObjectMemory.
Oop stringFor(std::string_view text) {
  const Oop string = instantiateClassindexableSize(classString(), text.size());
  if (string == noObject) {
    primitiveFailFor(NoObjectMemory);
    return noObject;
  }
  std::memcpy(firstFixedField<char>(string), text.data(), text.size());
  return string;
}

void answerString(const char* text) {
  if (!text) return primitiveFail();
  const Oop string = stringFor(text);
  if (string != noObject) methodReturnValue(string);
}

bool isName(Oop oop) { return isBytes(oop) && !isCompiledMethod(oop); }

// An event word as the image sees it: a SmallInteger when it fits, else its unsigned bits.
Oop eventWord(std::int32_t word) {
  return isIntegerValue(word) ? integerObjectOf(word) : positive32BitIntegerFor(word);
}

}  // namespace

void primitiveMillisecondClock() { methodReturnValue(integerObjectOf(ioMSecs() & millisecondClockMask)); }
void primitiveOriginalMillisecondClock() {
  methodReturnValue(integerObjectOf(ioOldMSecs() & millisecondClockMask));
}
void primitiveMillisecondClockMask() { methodReturnValue(integerObjectOf(millisecondClockMask)); }
void primitiveSecondsClock() { methodReturnValue(positive32BitIntegerFor(ioSecondsNow())); }
void primitiveUTCMicrosecondClock() { methodReturnValue(positive64BitIntegerFor(ioUTCMicrosecondsNow())); }
void primitiveLocalMicrosecondClock() {
  methodReturnValue(positive64BitIntegerFor(ioLocalMicrosecondsNow()));
}
void primitiveHighResClock() { methodReturnValue(positive64BitIntegerFor(ioHighResClock())); }

void primitiveUtcWithOffset() {
  const Oop array = instantiateClassindexableSize(classArray(), 2);
  if (array == noObject) return primitiveFailFor(NoObjectMemory);
  storePointerUncheckedofObjectwithValue(
      0, array, positive64BitIntegerFor(ioUTCMicroseconds() - microsecondsFrom1901To1970));
  storePointerUncheckedofObjectwithValue(1, array, integerObjectOf(ioLocalSecondsOffset()));
  methodReturnValue(array);
}

void primitiveHeartbeatFrequency() {
  const bool reset = argumentCount == 1 && stackTop() == trueObject();
  methodReturnValue(positive32BitIntegerFor(ioHeartbeatFrequency(reset)));
}

void primitiveInterruptChecksPerMSec() {
  if (argumentCount != 0) return primitiveFail();
  methodReturnValue(integerObjectOf(ioHeartbeatMilliseconds()));
}

void primitiveUpdateTimezone() {
  ioUpdateVMTimezone();
  pop(argumentCount);
}

void primitiveQuit() {
  if (argumentCount == 1 && !isIntegerObject(stackTop())) return primitiveFail();
  ioExitWithErrorCode(argumentCount == 1 ? integerValueOf(stackTop()) : 0);
}

void primitiveBeep() {
  ioBeep();
  pop(argumentCount);
}

void primitiveDisablePowerManager() {
  if (argumentCount != 1 || !isIntegerObject(stackTop())) return primitiveFail();
  if (!ioDisablePowerManager(integerValueOf(stackTop()))) return primitiveFail();
  pop(1);
}

void primitiveExitToDebugger() { error("Exit to debugger at user request"); }

void primitiveNoop() { pop(argumentCount); }

void primitiveKbdNext() {
  const std::int32_t key = ioGetKeystroke();
  methodReturnValue(key < 0 ? nilObject() : integerObjectOf(key));
}

void primitiveKbdPeek() {
  const std::int32_t key = ioPeekKeystroke();
  methodReturnValue(key < 0 ? nilObject() : integerObjectOf(key));
}

void primitiveMouseButtons() { methodReturnValue(integerObjectOf(ioGetButtonState())); }
void primitiveInputWord() { methodReturnValue(integerObjectOf(0)); }

void primitiveInputSemaphore() {
  if (argumentCount != 1 || !isIntegerObject(stackTop())) return primitiveFail();
  ioSetInputSemaphore(integerValueOf(stackTop()));
  if (!failed()) pop(1);
}

void primitiveGetNextEvent() {
  const Oop array = stackTop();
  if (!isArray(array) || numSlotsOf(array) != 8) return primitiveFail();
  EventRecord record{};
  ioGetNextEvent(record);
  if (failed()) return;
  if (!isIntegerValue(record[0])) return primitiveFail();
  storePointerUncheckedofObjectwithValue(0, array, integerObjectOf(record[0]));
  if (record[0] == 6) {
    for (std::uint32_t i = 1; i < 8; ++i)
      storePointerofObjectwithValue(i, array, Oop{static_cast<std::uint32_t>(record[i])});
  } else {
    storePointerUncheckedofObjectwithValue(1, array, integerObjectOf(record[1] & millisecondClockMask));
    for (std::uint32_t i = 2; i < 8; ++i) storePointerofObjectwithValue(i, array, eventWord(record[i]));
  }
  pop(1);
}

void primitiveSetInterruptKey() {
  if (argumentCount != 1 || !isIntegerObject(stackTop())) return primitiveFail();
  interruptKeycode = integerValueOf(stackTop());
  pop(1);
}

void primitiveGetAttribute() {
  if (argumentCount != 1 || !isIntegerObject(stackTop())) return primitiveFail();
  answerString(GetAttributeString(integerValueOf(stackTop())));
}

void primitiveVMPath() { answerString(ioVMPath()); }

void primitiveImageName() {
  if (argumentCount == 0) return answerString(ioImageName());
  if (argumentCount != 1) return primitiveFail();
  using CanRename = std::int32_t();
  const auto canRename =
      reinterpret_cast<CanRename*>(ioLoadFunctionFrom("secCanRenameImage", "SecurityPlugin"));
  if (canRename && !canRename()) return primitiveFail();
  const Oop name = stackTop();
  if (!hasClassIndex(name, ClassIndex::ByteString)) return primitiveFail();
  if (!imageNamePutLength(firstFixedField<char>(name), numBytesOf(name))) return primitiveFail();
  pop(1);
}

void primitiveSetWindowLabel() {
  if (argumentCount != 1 || !isName(stackTop())) return primitiveFail();
  ioSetWindowLabelOfSize(firstFixedField<char>(stackTop()), numBytesOf(stackTop()));
  if (!failed()) pop(1);
}

void primitiveSetLogDirectory() {
  if (argumentCount != 1 || !isName(stackTop())) return primitiveFail();
  if (!ioSetLogDirectoryOfSize(firstFixedField<char>(stackTop()), numBytesOf(stackTop())))
    return primitiveFail();
  pop(1);
}

void primitiveGetWindowLabel() { answerString(ioGetWindowLabel()); }
void primitiveGetLogDirectory() { answerString(ioGetLogDirectory()); }

void primitiveClipboardText() {
  if (argumentCount == 1) {
    if (!isName(stackTop())) return primitiveFail();
    clipboardWriteFromAt(numBytesOf(stackTop()), firstFixedField<char>(stackTop()), 0);
    return pop(1);
  }
  const std::uint32_t size = clipboardSize();
  const Oop string = instantiateClassindexableSize(classString(), size);
  if (string == noObject) return primitiveFail();
  clipboardReadIntoAt(size, firstFixedField<char>(string), 0);
  methodReturnValue(string);
}

void primitiveEventProcessingControl() {
  auto* flag = static_cast<std::int32_t*>(ioLoadFunctionFrom("inIOProcessEvents", ""));
  if (argumentCount > 1) return primitiveFailFor(BadArgumentCount);
  if (flag == nullptr) return primitiveFailFor(NotFound);
  const bool enabled = *flag >= 0;
  if (argumentCount == 1) {
    const Oop on = stackTop();
    if (on != trueObject() && on != falseObject()) return primitiveFailFor(BadArgument);
    if (on == falseObject())
      *flag = -1;
    else if (*flag < 0)
      *flag = 0;
  }
  methodReturnValue(booleanObjectOf(enabled));
}

void primitiveClockLogAddresses() {
  const Oop run = stackTop();
  if (argumentCount != 1 || (run != trueObject() && run != falseObject())) return primitiveFail();
  const ClockLog log = ioGetClockLogSizeUsecsIdxMsecsIdx(run == trueObject());
  const Oop array = instantiateClassindexableSize(classArray(), 5);
  if (array == noObject) return primitiveFail();
  const std::uint32_t words[] = {log.size, addressOf(log.microseconds), log.microsecondsIndex,
                                 addressOf(log.milliseconds), log.millisecondsIndex};
  for (std::uint32_t i = 0; i < 5; ++i)
    storePointerofObjectwithValue(i, array, positive32BitIntegerFor(words[i]));
  methodReturnValue(array);
}

void primitiveSpecialObjectsOop() { methodReturnValue(specialObjectsOop); }
void primitiveMaxIdentityHash() { methodReturnValue(integerObjectOf(0x3FFFFF)); }
void primitiveImageFormatVersion() { methodReturnValue(positive32BitIntegerFor(imageFormatVersion)); }

void primitiveExponent() {
  const Oop receiver = stackTop();
  if (!isFloatObject(receiver)) return primitiveFail();
  const double value = unboxFloat(receiver);
  int exponent = 0;
  if (value != 0.0 && std::isfinite(value)) std::frexp(value, &exponent);
  methodReturnValue(integerObjectOf(exponent - 1));
}

}  // namespace jexlet
