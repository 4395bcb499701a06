// What the VM and every image agree on: where the well-known objects are found, and what the first
// slots of a few classes' instances hold. Slot numbers count from 0.
#pragma once

#include <cstdint>

namespace jexlet {

// Slots of the special-objects array. The others belong to the image.
enum class SpecialObject : std::uint32_t {
  Nil = 0,
  False = 1,
  True = 2,
  SchedulerAssociation = 3,
  ClassBitmap = 4,
  ClassSmallInteger = 5,
  ClassString = 6,
  ClassArray = 7,
  ClassFloat = 9,
  ClassMethodContext = 10,
  ClassPoint = 12,
  ClassLargePositiveInteger = 13,
  Display = 14,
  ClassMessage = 15,
  LowSpaceSemaphore = 17,
  ClassSemaphore = 18,
  ClassCharacter = 19,
  SelectorDoesNotUnderstand = 20,
  SelectorCannotReturn = 21,
  ProcessSignalingLowSpace = 22,
  SpecialSelectors = 23,
  SelectorMustBeBoolean = 25,
  ClassByteArray = 26,
  TimerSemaphore = 29,
  InterruptSemaphore = 30,
  SelectorCannotInterpret = 34,
  ClassBlockClosure = 36,
  ExternalObjects = 38,
  ClassMutex = 39,
  FinalizationSemaphore = 41,
  ClassLargeNegativeInteger = 42,
  ClassExternalAddress = 43,
  ClassExternalStructure = 44,
  ClassExternalData = 45,
  ClassExternalFunction = 46,
  ClassExternalLibrary = 47,
  SelectorAboutToReturn = 48,
  SelectorRunWithIn = 49,
  PrimitiveErrorTable = 51,
  ClassUlvex = 52,
  SelectorInvokeCallback = 53,
  ClassUnsafeUlvex = 54,
  SelectorUnknownBytecode = 57,
};
inline constexpr std::uint32_t numSpecialObjects = 58;

// Old space begins with nil, false, true, the free lists and the hidden roots. The roots hold the
// class table's pages, then the collector's own objects.
inline constexpr std::uint32_t numFreeLists = 32;
inline constexpr std::uint32_t classTableMajorIndexShift = 10;
inline constexpr std::uint32_t classTablePageSize = 1u << classTableMajorIndexShift;
inline constexpr std::uint32_t classTableMinorIndexMask = classTablePageSize - 1;
inline constexpr std::uint32_t maxClassTablePages = 4096;

struct HiddenRootSlot {
  static constexpr std::uint32_t markStack = 4096, weaklingStack = 4097, ephemeronQueue = 4098,
                                 rememberedSet = 4099;
  static constexpr std::uint32_t count = 4104;
};

struct ClassSlot {
  static constexpr std::uint32_t superclass = 0, methodDictionary = 1, format = 2;
};
struct MethodDictionarySlot {
  static constexpr std::uint32_t tally = 0, methods = 1, firstSelector = 2;
};
struct AssociationSlot {
  static constexpr std::uint32_t key = 0, value = 1;
};
struct MessageSlot {
  static constexpr std::uint32_t selector = 0, arguments = 1, lookupClass = 2;
};
struct PointSlot {
  static constexpr std::uint32_t x = 0, y = 1;
};
struct FormSlot {
  static constexpr std::uint32_t bits = 0, width = 1, height = 2, depth = 3, count = 4;
};

struct ContextSlot {
  static constexpr std::uint32_t sender = 0, pc = 1, stackPointer = 2, method = 3, closure = 4, receiver = 5;
  static constexpr std::uint32_t firstTemporary = 6;
  static constexpr std::uint32_t smallCount = 22, largeCount = 62;
};
struct ClosureSlot {
  static constexpr std::uint32_t outerContext = 0, startPC = 1, numArgs = 2, firstCopiedValue = 3;
};

struct SchedulerSlot {
  static constexpr std::uint32_t processLists = 0, activeProcess = 1;
};
struct ProcessSlot {
  static constexpr std::uint32_t nextLink = 0, suspendedContext = 1, priority = 2, myList = 3;
};
struct LinkedListSlot {
  static constexpr std::uint32_t firstLink = 0, lastLink = 1;
};
struct SemaphoreSlot : LinkedListSlot {
  static constexpr std::uint32_t excessSignals = 2;
};

}  // namespace jexlet
