// Primitive 254: the VM's statistics and settings by number, 1 to 71. Some settings take effect at
// the next start, once a snapshot has saved them in the image header.

#include <array>

#include "vm/host.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/image_reader.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/processes.h"
#include "vm/interpreter/stack_pages.h"
#include "vm/jit/code_zone.h"
#include "vm/memory/free_space.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/scavenger.h"
#include "vm/memory/segments.h"
#include "vm/primitives/external_semaphores.h"
#include "vm/primitives/primitives.h"
#include "vm/primitives/stack_access.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

constexpr std::int32_t parameterCount = 71;
constexpr std::int32_t lastWritable = 63;

float heapGrowthToSizeGCRatio = 0.333333f;

Oop milliseconds(std::uint64_t microseconds) { return positive64BitIntegerFor((microseconds + 500) / 1000); }
Oop unsigned64(std::uint64_t value) { return positive64BitIntegerFor(value); }
Oop small(std::int64_t value) {
  return isIntegerValue(value) ? integerObjectOf(value) : signed64BitIntegerFor(value);
}

std::uint32_t pastSpaceBytes() { return pastSpace.limit - pastSpace.start; }

std::int32_t tenuringThresholdParameter() {
  return static_cast<std::int32_t>(pastSpaceBytes() * scavengerTenuringThreshold() * 0.03125f);
}

std::int32_t flagsParameter() {
  return processHasThreadId | flagInterpretedMethods << 1 | (preemptionYields ? 0 : 4) |
         noThreadingOfGUIThread << 3;
}

Oop parameter(std::int32_t index) {
  switch (index) {
    case 1: return unsigned64(totalBytesInSegments());
    case 2: return small((freeStart - eden.start) + (pastSpaceStart - pastSpace.start));
    case 3: return unsigned64((newSpaceLimit - newSpaceStart) + totalBytesInSegments());
    case 6: return small(tenuringThresholdParameter());
    case 7: return small(statFullGCs);
    case 8: return milliseconds(statFullGCUsecs);
    case 9: return small(statScavenges);
    case 10: return milliseconds(statScavengeGCUsecs);
    case 11: return small(statTenures);
    case 21: return small(rememberedSetSize);
    case 23: return small(extraVMMemory);
    case 24: return unsigned64(shrinkThreshold);
    case 25: return unsigned64(growHeadroom);
    case 26: return small(ioHeartbeatMilliseconds());
    case 27: return small(statMarkCount);
    case 30: return small(statCompactPassCount);
    case 31: return small(statGrowMemory);
    case 33: return small(statRootTableCount);
    case 36: return small((statGCEndUsecs / 1000) & 0x1FFFFFFF);
    case 40: return small(wordSize);
    case 41: return small(imageFormatVersion);
    case 42: return small(numStackPages);
    case 43: return small(desiredNumStackPages);
    case 44: return unsigned64(eden.limit - eden.start);
    case 45: return unsigned64(desiredEdenBytes);
    case 46: return unsigned64(kezCodeSize);
    case 47: return unsigned64(desiredKezCodeSize);
    case 48: return small(flagsParameter());
    case 49: return small(ioGetMaxExtSemTableSize());
    case 52: return small(rememberedSetObj == noObject ? 0 : numSlotsOf(rememberedSetObj));
    case 53: return small(numSegments);
    case 54: return unsigned64(totalFreeOldSpace);
    case 55: return floatObjectOf(heapGrowthToSizeGCRatio);
    case 56: return unsigned64(statProcessSwitch);
    case 57: return unsigned64(statIOProcessEvents);
    case 58: return unsigned64(statForceInterruptCheck);
    case 59: return unsigned64(statCheckForEvents);
    case 60: return unsigned64(statStackOverflow);
    case 61: return unsigned64(statStackPageDivorce);
    case 62: return unsigned64(statCodeCompactionCount);
    case 63: return milliseconds(statCodeCompactionUsecs);
    case 64: return small(numMethodsOfType(KezMethodKind::Method));
    case 65: return falseObject();
    case 66: return small(stackPageByteSize());
    case 70: return small(1);
    case 71: return small(13);
    case 4:
    case 5:
    case 34:
    case 50:
    case 51:
    case 67:
    case 68:
    case 69: return nilObject();
    default: return integerObjectOf(0);
  }
}

// False when the parameter does not take that value; nothing is changed then.
bool setParameter(std::int32_t index, Oop value) {
  if (index == 55) {
    if (isFloatObject(value))
      heapGrowthToSizeGCRatio = static_cast<float>(unboxFloat(value));
    else
      heapGrowthToSizeGCRatio = static_cast<float>(integerValueOf(value));
    return true;
  }
  const std::int32_t n = integerValueOf(value);
  switch (index) {
    case 5: return true;
    case 6: {
      const float p = static_cast<float>(n) * 32 / static_cast<float>(pastSpaceBytes());
      tenuringProportion = static_cast<std::int32_t>(p);
      tenureThreshold =
          p == 0 ? 0 : pastSpace.start + static_cast<Address>((1 - p) * pastSpaceBytes() + 0.5f);
      return true;
    }
    case 23: extraVMMemory = n; return true;
    case 24:
      if (n <= 0) return false;
      shrinkThreshold = n;
      return true;
    case 25:
      if (n <= 0) return false;
      growHeadroom = n;
      return true;
    case 26:
      if (n < 0) return false;
      ioSetHeartbeatMilliseconds(n);
      return true;
    case 43:
      if (n < 0 || n > 65535) return false;
      desiredNumStackPages = n;
      return true;
    case 45:
      if (n < 0) return false;
      desiredEdenBytes = n;
      return true;
    case 47:
      if (n < 0 || n > 67107840) return false;
      desiredKezCodeSize = n;
      return true;
    case 48:
      if (n < 0 || n > 15) return false;
      processHasThreadId = n & 1;
      flagInterpretedMethods = n >> 1 & 1;
      preemptionYields = (n & 4) == 0;
      noThreadingOfGUIThread = n >> 3 & 1;
      return true;
    case 49:
      if (n < 0 || n > 65535) return false;
      maxExtSemTabSizeSet = 1;
      ioSetMaxExtSemTableSize(n);
      return true;
    default: return false;
  }
}

}  // namespace

void primitiveVMParameter() {
  if (argumentCount == 0) {
    const Oop all = instantiateClassindexableSize(classArray(), parameterCount);
    if (all == noObject) return primitiveFailFor(NoObjectMemory);
    for (std::int32_t i = 1; i <= parameterCount; ++i)
      storePointerofObjectwithValue(i - 1, all, parameter(i));
    return methodReturnValue(all);
  }
  if (argumentCount > 2) return primitiveFailFor(BadArgumentCount);
  const Oop index = stackValue(argumentCount - 1);
  if (!isIntegerObject(index)) return primitiveFailFor(BadArgument);
  const std::int32_t i = integerValueOf(index);
  if (argumentCount == 1) {
    if (i < 1 || i > parameterCount) return primitiveFailFor(BadIndex);
    return methodReturnValue(parameter(i));
  }
  if (i < 1 || i > lastWritable) return primitiveFailFor(BadIndex);
  const Oop value = stackTop();
  if (!isIntegerObject(value) && !(i == 55 && isFloatObject(value))) return primitiveFailFor(BadArgument);
  const Oop previous = parameter(i);
  if (!setParameter(i, value)) return primitiveFailFor(UnsuitableObject);
  methodReturnValue(i == 49 ? integerObjectOf(ioGetMaxExtSemTableSize()) : previous);
}

}  // namespace jexlet
