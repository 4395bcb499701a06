#include <array>

#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/primitive_calls.h"
#include "vm/primitives/external_call.h"
#include "vm/primitives/primitives.h"

namespace jexlet {
namespace {

constexpr std::uint32_t tableSize = 577;
constexpr std::uint32_t firstQuick = 256, endQuick = 520;

struct Row {
  std::uint32_t index;
  PrimitiveFunction function;
};

constexpr Row rows[] = {
    {1, primitiveAdd},
    {2, primitiveSubtract},
    {3, primitiveLessThan},
    {4, primitiveGreaterThan},
    {5, primitiveLessOrEqual},
    {6, primitiveGreaterOrEqual},
    {7, primitiveEqual},
    {8, primitiveNotEqual},
    {9, primitiveMultiply},
    {10, primitiveDivide},
    {11, primitiveMod},
    {12, primitiveDiv},
    {13, primitiveQuo},
    {14, primitiveBitAnd},
    {15, primitiveBitOr},
    {16, primitiveBitXor},
    {17, primitiveBitShift},
    {18, primitiveMakePoint},
    {20, primitiveRemLargeIntegers},
    {21, primitiveAddLargeIntegers},
    {22, primitiveSubtractLargeIntegers},
    {23, primitiveLessThanLargeIntegers},
    {24, primitiveGreaterThanLargeIntegers},
    {25, primitiveLessOrEqualLargeIntegers},
    {26, primitiveGreaterOrEqualLargeIntegers},
    {27, primitiveEqualLargeIntegers},
    {28, primitiveNotEqualLargeIntegers},
    {29, primitiveMultiplyLargeIntegers},
    {30, primitiveDivideLargeIntegers},
    {31, primitiveModLargeIntegers},
    {32, primitiveDivLargeIntegers},
    {33, primitiveQuoLargeIntegers},
    {34, primitiveBitAndLargeIntegers},
    {35, primitiveBitOrLargeIntegers},
    {36, primitiveBitXorLargeIntegers},
    {37, primitiveBitShiftLargeIntegers},
    {38, primitiveFloatAt},
    {39, primitiveFloatAtPut},
    {40, primitiveAsFloat},
    {41, primitiveFloatAdd},
    {42, primitiveFloatSubtract},
    {43, primitiveFloatLessThan},
    {44, primitiveFloatGreaterThan},
    {45, primitiveFloatLessOrEqual},
    {46, primitiveFloatGreaterOrEqual},
    {47, primitiveFloatEqual},
    {48, primitiveFloatNotEqual},
    {49, primitiveFloatMultiply},
    {50, primitiveFloatDivide},
    {51, primitiveTruncated},
    {52, primitiveFractionalPart},
    {53, primitiveExponent},
    {54, primitiveTimesTwoPower},
    {55, primitiveSquareRoot},
    {56, primitiveSine},
    {57, primitiveArctan},
    {58, primitiveLogN},
    {59, primitiveExp},
    {60, primitiveAt},
    {61, primitiveAtPut},
    {62, primitiveSize},
    {63, primitiveStringAt},
    {64, primitiveStringAtPut},
    {68, primitiveObjectAt},
    {69, primitiveObjectAtPut},
    {70, primitiveNew},
    {71, primitiveNewWithArg},
    {72, primitiveArrayBecomeOneWay},
    {73, primitiveInstVarAt},
    {74, primitiveInstVarAtPut},
    {75, primitiveIdentityHash},
    {76, primitiveStoreStackp},
    {77, primitiveSomeInstance},
    {78, primitiveNextInstance},
    {79, primitiveNewMethod},
    {83, primitivePerform},
    {84, primitivePerformWithArgs},
    {85, primitiveSignal},
    {86, primitiveWait},
    {87, primitiveResume},
    {88, primitiveSuspend},
    {89, primitiveFlushCache},
    {90, primitiveMousePoint},
    {91, primitiveTestDisplayDepth},
    {92, primitiveSetDisplayMode},
    {93, primitiveInputSemaphore},
    {94, primitiveGetNextEvent},
    {95, primitiveInputWord},
    {97, primitiveSnapshot},
    {98, primitiveStoreImageSegment},
    {99, primitiveLoadImageSegment},
    {100, primitivePerformInSuperclass},
    {101, primitiveBeCursor},
    {102, primitiveBeDisplay},
    {103, primitiveScanCharacters},
    {105, primitiveStringReplace},
    {106, primitiveScreenSize},
    {107, primitiveMouseButtons},
    {108, primitiveKbdNext},
    {109, primitiveKbdPeek},
    {110, primitiveIdentical},
    {111, primitiveClass},
    {112, primitiveBytesLeft},
    {113, primitiveQuit},
    {114, primitiveExitToDebugger},
    {115, primitiveChangeClass},
    {116, primitiveFlushCacheByMethod},
    {117, primitiveExternalCall},
    {118, primitiveDoPrimitiveWithArgs},
    {119, primitiveFlushCacheBySelector},
    {120, primitiveCalloutToFFI},
    {121, primitiveImageName},
    {122, primitiveNoop},
    {124, primitiveLowSpaceSemaphore},
    {125, primitiveSignalAtBytesLeft},
    {126, primitiveDeferDisplayUpdates},
    {127, primitiveShowDisplayRect},
    {128, primitiveArrayBecome},
    {129, primitiveSpecialObjectsOop},
    {130, primitiveFullGC},
    {131, primitiveIncrementalGC},
    {132, primitiveObjectPointsTo},
    {133, primitiveSetInterruptKey},
    {134, primitiveInterruptSemaphore},
    {135, primitiveMillisecondClock},
    {136, primitiveSignalAtMilliseconds},
    {137, primitiveSecondsClock},
    {138, primitiveSomeObject},
    {139, primitiveNextObject},
    {140, primitiveBeep},
    {141, primitiveClipboardText},
    {142, primitiveVMPath},
    {143, primitiveShortAt},
    {144, primitiveShortAtPut},
    {145, primitiveConstantFill},
    {148, primitiveClone},
    {149, primitiveGetAttribute},
    {160, primitiveAdoptInstance},
    {161, primitiveSetIdentityHash},
    {165, primitiveIntegerAt},
    {166, primitiveIntegerAtPut},
    {167, primitiveYield},
    {168, primitiveCopyObject},
    {169, primitiveNotIdentical},
    {170, primitiveAsCharacter},
    {171, primitiveCharacterValue},
    {175, primitiveBehaviorHash},
    {176, primitiveMaxIdentityHash},
    {177, primitiveAllInstances},
    {178, primitiveAllObjects},
    {180, primitiveGrowMemoryByAtLeast},
    {181, primitiveSizeInBytesOfInstance},
    {182, primitiveSizeInBytes},
    {183, primitiveIsPinned},
    {184, primitivePin},
    {185, primitiveExitCriticalSection},
    {186, primitiveEnterCriticalSection},
    {187, primitiveTestAndSetOwnershipOfCriticalSection},
    {188, primitiveExecuteMethodArgsArray},
    {189, primitiveExecuteMethod},
    {195, primitiveFindNextUnwindContext},
    {196, primitiveTerminateTo},
    {197, primitiveFindHandlerContext},
    {200, primitiveClosureCopyWithCopiedValues},
    {201, primitiveClosureValue},
    {202, primitiveClosureValue},
    {203, primitiveClosureValue},
    {204, primitiveClosureValue},
    {205, primitiveClosureValue},
    {206, primitiveClosureValueWithArgs},
    {210, primitiveContextAt},
    {211, primitiveContextAtPut},
    {212, primitiveContextSize},
    {213, primitiveContextXray},
    {214, primitiveVoidVMState},
    {215, primitiveVoidVMStateForMethod},
    {218, primitiveDoNamedPrimitiveWithArgs},
    {221, primitiveClosureValueNoContextSwitch},
    {222, primitiveClosureValueNoContextSwitch},
    {230, primitiveRelinquishProcessor},
    {231, primitiveForceDisplayUpdate},
    {232, primitiveFormPrint},
    {233, primitiveSetFullScreen},
    {240, primitiveUTCMicrosecondClock},
    {241, primitiveLocalMicrosecondClock},
    {242, primitiveSignalAtUTCMicroseconds},
    {243, primitiveUpdateTimezone},
    {247, primitiveSnapshotEmbedded},
    {249, primitiveArrayBecomeOneWayCopyHash},
    {250, primitiveClearVMProfile},
    {251, primitiveControlVMProfiling},
    {252, primitiveVMProfileSamplesInto},
    {253, primitiveCollectKezCodeConstituents},
    {254, primitiveVMParameter},
    {570, primitiveFlushExternalPrimitives},
    {571, primitiveUnloadModule},
    {572, primitiveListBuiltinModule},
    {573, primitiveListExternalModule},
};

// Primitives whose failures are retried after following forwarders, by depth.
constexpr std::uint16_t depth0[] = {9,   10,  13,  18,  20,  21,  22,  29,  30,  31,  32,  33,  37,
                                    38,  39,  68,  69,  72,  75,  76,  77,  78,  79,  83,  87,  91,
                                    92,  93,  94,  98,  99,  102, 110, 111, 119, 124, 126, 127, 128,
                                    133, 134, 136, 144, 145, 148, 149, 160, 161, 169, 170, 171, 180,
                                    183, 184, 185, 189, 230, 233, 242, 249, 251, 254, 571, 572, 573};
constexpr std::uint16_t depth1[] = {62,  73,  74,  84,  86,  88,  100, 105, 115, 116, 118, 121, 132, 141,
                                    143, 165, 166, 168, 186, 187, 188, 195, 210, 211, 212, 213, 215, 252};
constexpr std::uint16_t depth2[] = {101, 196, 201, 202, 203, 204, 205, 206, 221, 222, 232};
constexpr std::uint16_t depth3[] = {103, 218};

struct Tables {
  std::array<PrimitiveFunction, tableSize> functions{};
  std::array<std::int8_t, tableSize> depths{};
};

constexpr Tables makeTables() {
  Tables tables;
  tables.depths.fill(-1);
  tables.depths[tableSize - 1] = 0;
  for (const Row& row : rows) tables.functions[row.index] = row.function;
  for (const auto index : depth0) tables.depths[index] = 0;
  for (const auto index : depth1) tables.depths[index] = 1;
  for (const auto index : depth2) tables.depths[index] = 2;
  for (const auto index : depth3) tables.depths[index] = 3;
  return tables;
}

constexpr Tables tables = makeTables();

}  // namespace

PrimitiveFunction primitiveTableEntry(std::uint32_t index) {
  if (index >= firstQuick && index < endQuick) return reinterpret_cast<PrimitiveFunction>(index);
  return index < tableSize - 1 ? tables.functions[index] : nullptr;
}

std::int32_t accessorDepthForPrimitiveIndex(std::uint32_t index) {
  return index < tableSize ? tables.depths[index] : -1;
}

}  // namespace jexlet
