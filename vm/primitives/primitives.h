// The primitives of the numbered table and of the VM's own named table that this layer defines.
// Each follows the convention of vm/interpreter/primitive_state.h.
#pragma once

namespace jexlet {

// SmallIntegers.
void primitiveAdd();
void primitiveSubtract();
void primitiveLessThan();
void primitiveGreaterThan();
void primitiveLessOrEqual();
void primitiveGreaterOrEqual();
void primitiveEqual();
void primitiveNotEqual();
void primitiveMultiply();
void primitiveDivide();
void primitiveMod();
void primitiveDiv();
void primitiveQuo();
void primitiveBitAnd();
void primitiveBitOr();
void primitiveBitXor();
void primitiveBitShift();

// Indexed access.
void primitiveAt();
void primitiveAtPut();
void primitiveSize();
void primitiveStringAt();
void primitiveStringAtPut();
void primitiveStringReplace();
void primitiveShortAt();
void primitiveShortAtPut();
void primitiveConstantFill();
void primitiveIntegerAt();
void primitiveIntegerAtPut();
void primitiveCompareBytes();

// Objects.
void primitiveMakePoint();
void primitiveNew();
void primitiveNewWithArg();
void primitiveIdentical();
void primitiveNotIdentical();
void primitiveClass();
void primitiveIdentityHash();
void primitiveSetIdentityHash();
void primitiveBehaviorHash();
void primitiveAsCharacter();
void primitiveCharacterValue();
void primitiveClone();
void primitiveChangeClass();
void primitiveAdoptInstance();
void primitiveIsPinned();
void primitivePin();
void primitiveSizeInBytes();
void primitiveArrayBecome();
void primitiveArrayBecomeOneWay();
void primitiveArrayBecomeOneWayCopyHash();

// Processes.
void primitiveSignal();
void primitiveWait();
void primitiveResume();
void primitiveSuspend();
void primitiveYield();
void primitiveExitCriticalSection();
void primitiveEnterCriticalSection();
void primitiveTestAndSetOwnershipOfCriticalSection();
void primitiveInterruptSemaphore();
void primitiveLowSpaceSemaphore();
void primitiveSignalAtMilliseconds();
void primitiveSignalAtUTCMicroseconds();
void primitiveRelinquishProcessor();

// The display.
void primitiveBeDisplay();
void primitiveBeCursor();
void primitiveFormPrint();
void primitiveShowDisplayRect();
void primitiveForceDisplayUpdate();
void primitiveDeferDisplayUpdates();
void primitiveScreenSize();
void primitiveMousePoint();
void primitiveGetWindowSize();
void primitiveScreenDepth();
void primitiveTestDisplayDepth();
void primitiveSetDisplayMode();
void primitiveSetWindowSize();
void primitiveSetFullScreen();
void primitiveIsWindowObscured();
void primitiveScanCharacters();

// The system.
void primitiveMillisecondClock();
void primitiveSecondsClock();
void primitiveUTCMicrosecondClock();
void primitiveLocalMicrosecondClock();
void primitiveUpdateTimezone();
void primitiveQuit();
void primitiveBeep();
void primitiveExitToDebugger();
void primitiveNoop();
void primitiveKbdNext();
void primitiveKbdPeek();
void primitiveMouseButtons();
void primitiveInputSemaphore();
void primitiveInputWord();
void primitiveGetNextEvent();
void primitiveSetInterruptKey();
void primitiveGetAttribute();
void primitiveVMPath();
void primitiveImageName();
void primitiveClipboardText();
void primitiveSpecialObjectsOop();
void primitiveMaxIdentityHash();
void primitiveExponent();
void primitiveOriginalMillisecondClock();
void primitiveMillisecondClockMask();
void primitiveUtcWithOffset();
void primitiveHighResClock();
void primitiveHeartbeatFrequency();
void primitiveInterruptChecksPerMSec();
void primitiveDisablePowerManager();
void primitiveSetWindowLabel();
void primitiveSetLogDirectory();
void primitiveGetWindowLabel();
void primitiveGetLogDirectory();
void primitiveImageFormatVersion();

// Memory and caches.
void primitiveFullGC();
void primitiveIncrementalGC();
void primitiveBytesLeft();
void primitiveGrowMemoryByAtLeast();
void primitiveNextObject();
void primitiveNextInstance();
void primitiveFlushCache();
void primitiveFlushCacheBySelector();
void primitiveFlushCacheByMethod();
void primitiveClearVMProfile();
void primitiveControlVMProfiling();
void primitiveVMProfileSamplesInto();

// Settings.
void primitiveVMParameter();

// Fields and the sender chain.
void primitiveInstVarAt();
void primitiveInstVarAtPut();
void primitiveFindNextUnwindContext();
void primitiveFindHandlerContext();
void primitiveTerminateTo();

// More objects.
void primitiveNewMethod();
void primitiveSizeInBytesOfInstance();
void primitiveCopyObject();
void primitiveObjectPointsTo();

// The heap and diagnostics.
void primitiveAllInstances();
void primitiveAllObjects();
void primitiveCrashVM();
void primitiveMakeEphemeron();
void primitiveMinimumUnusedHeadroom();
void primitiveSignalAtBytesLeft();
void primitiveSnapshot();
void primitiveSnapshotEmbedded();
void primitiveSomeInstance();
void primitiveSomeObject();
void primitiveVoidReceiver();

// Methods and contexts.
void primitiveObjectAt();
void primitiveObjectAtPut();
void primitiveContextAt();
void primitiveContextAtPut();
void primitiveContextSize();
void primitiveContextXray();
void primitiveVoidVMState();
void primitiveVoidVMStateForMethod();
void primitiveCollectKezCodeConstituents();
void primitiveSetGCSemaphore();
void primitiveEventProcessingControl();
void primitiveClockLogAddresses();
void primitiveStoreStackp();
void primitiveMethodXray();

// Image segments.
void primitiveStoreImageSegment();
void primitiveLoadImageSegment();

// Control.
void primitiveDoPrimitiveWithArgs();
void primitiveDoNamedPrimitiveWithArgs();
void primitivePerform();
void primitivePerformWithArgs();
void primitivePerformInSuperclass();
void primitiveClosureCopyWithCopiedValues();
void primitiveClosureValue();
void primitiveClosureValueWithArgs();
void primitiveClosureValueNoContextSwitch();
void primitiveExecuteMethod();
void primitiveExecuteMethodArgsArray();

// Modules.
void primitiveListBuiltinModule();
void primitiveListExternalModule();
void primitiveCalloutToFFI();

// Integers of up to 64 bits.
void primitiveRemLargeIntegers();
void primitiveAddLargeIntegers();
void primitiveSubtractLargeIntegers();
void primitiveLessThanLargeIntegers();
void primitiveGreaterThanLargeIntegers();
void primitiveLessOrEqualLargeIntegers();
void primitiveGreaterOrEqualLargeIntegers();
void primitiveEqualLargeIntegers();
void primitiveNotEqualLargeIntegers();
void primitiveMultiplyLargeIntegers();
void primitiveDivideLargeIntegers();
void primitiveModLargeIntegers();
void primitiveDivLargeIntegers();
void primitiveQuoLargeIntegers();
void primitiveBitAndLargeIntegers();
void primitiveBitOrLargeIntegers();
void primitiveBitXorLargeIntegers();
void primitiveBitShiftLargeIntegers();

// Floats.
void primitiveFloatAt();
void primitiveFloatAtPut();
void primitiveAsFloat();
void primitiveFloatAdd();
void primitiveFloatSubtract();
void primitiveFloatLessThan();
void primitiveFloatGreaterThan();
void primitiveFloatLessOrEqual();
void primitiveFloatGreaterOrEqual();
void primitiveFloatEqual();
void primitiveFloatNotEqual();
void primitiveFloatMultiply();
void primitiveFloatDivide();
void primitiveTruncated();
void primitiveFractionalPart();
void primitiveTimesTwoPower();
void primitiveSquareRoot();
void primitiveSine();
void primitiveArctan();
void primitiveLogN();
void primitiveExp();

}  // namespace jexlet
