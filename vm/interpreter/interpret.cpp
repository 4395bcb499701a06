/*
 * Runs bytecodes by threaded dispatch and moves control between interpreted frames, primitives and
 * machine code. A send sets messageSelector and argumentCount, probes the method cache, and then
 * runs a primitive, enters machine code or builds an interpreted frame. The loop keeps its
 * instruction, stack and frame pointers in locals, and helpers work on the globals
 * instructionPointer, stackPointer and framePointer, so the two sets have to be synchronised
 * around calls that use them. Machine code gets back into the loop by a long jump to a point set
 * in enterSmalltalkExecutiveImplementation, which starts the loop again from the globals. Inline
 * paths for common selectors either answer at once or leave the operands in place for an ordinary
 * send.
 */
#include <algorithm>
#include <cstring>
#include <functional>

#include "vm/host.h"
#include "vm/interpreter/context_access.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/forwarded_sends.h"
#include "vm/interpreter/image_reader.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/machine_code_entries.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/method_cache.h"
#include "vm/interpreter/nonlocal_jump.h"
#include "vm/interpreter/object_memory_calls.h"
#include "vm/interpreter/primitive_calls.h"
#include "vm/interpreter/processes.h"
#include "vm/interpreter/profiling.h"
#include "vm/interpreter/returns.h"
#include "vm/interpreter/trace_log.h"
#include "vm/jit/runtime_routines.h"
#include "vm/jit/send_sites.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/remembered_set.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_handle_no_return();
#endif

namespace jexlet {

// A quick primitive is a small number stored where a function pointer would be. Such a value must
// never be called, so callers test for it before they use primitiveFunctionPointer as a function.
// Zero means that there is no primitive at all.
bool isQuickPrimitiveFunction(PrimitiveFunction function) {
  const auto value = reinterpret_cast<std::uint32_t>(function);
  return value != 0 && value < quick_primitive::end;
}

// Every index without a case of its own is taken as an instance variable access. The caller must
// therefore have established with isQuickPrimitiveFunction that the value is a quick primitive.
Oop quickPrimitiveAnswer(PrimitiveFunction function, Oop receiver) {
  const auto index = reinterpret_cast<std::uint32_t>(function);
  switch (index) {
    case quick_primitive::returnSelf: return receiver;
    case quick_primitive::returnTrue: return trueObject();
    case quick_primitive::returnFalse: return falseObject();
    case quick_primitive::returnNil: return nilObject();
    case quick_primitive::returnMinusOne: return integerObjectOf(-1);
    case quick_primitive::returnZero: return integerObjectOf(0);
    case quick_primitive::returnOne: return integerObjectOf(1);
    case quick_primitive::returnTwo: return integerObjectOf(2);
    default: return fetchPointerofObject(quickPrimitiveInstVarIndexFor(index), receiver);
  }
}

// The failure code goes into the error temporary of a method that declares one, as the image's name
// for it when its error table has one.
void storeFailureCodeIntoErrorTemporary(Oop aMethod, Oop header, Oop* sp) {
  if (primFailCode == PrimitiveFailureCode::None) return;
  const auto* firstBytecode = pointerAt<std::uint8_t>(firstBytecodeOf(aMethod, header));
  if (firstBytecode[sizeOfCallPrimitiveBytecode] == longStoreBytecodeForHeader(header)) {
    // Codes count from 1 and table slots from 0, so code 3 reads slot 2. A code beyond the table
    // is stored as a SmallInteger instead. The target *sp is the temporary pushed last, which is
    // why the caller must have pushed at least one.
    const auto code = static_cast<std::uint32_t>(primFailCode);
    const Oop table = primErrTable();
    *sp = isNonImmediate(table) && isPointers(table) && code >= 1 && code <= numSlotsOf(table)
              ? fetchPointerofObject(code - 1, table)
              : integerObjectOf(static_cast<std::int32_t>(code));
  }
  primFailCode = PrimitiveFailureCode::None;
}

namespace {

// Builds the interpreted frame of newMethod above the current frame; answers its instruction pointer.
[[gnu::always_inline]] inline Address buildFrame(Address returnIP, Oop*& sp, Address& fp) {
  const Oop aMethod = newMethod;
  const Oop header = methodHeaderOf(aMethod);
  const std::uint32_t n = argumentCountOfMethodHeader(header);
  const std::uint32_t t = temporaryCountOfMethodHeader(header);
  // The receiver lies below the n arguments and must be fetched before the pushes that follow move
  // sp.
  const Oop receiver = sp[n];
  *--sp = Oop{returnIP};
  *--sp = Oop{fp};
  // The frame pointer addresses the saved caller fp. With two arguments, the stacked receiver is
  // at fp + 16, the arguments are at fp + 12 and fp + 8, and the return address is at fp + 4. The
  // method, a nil, the flags, a zero and the receiver follow from fp − 4 down to fp − 20, so the
  // first temporary is at fp − 24. temporaryAddressIn depends on this layout.
  fp = addressOf(sp);
  *--sp = aMethod;
  *--sp = nilObject();
  *--sp = Oop{frame_flags::atActivation | n << frame_flags::argumentCountShift};
  *--sp = Oop{0};
  *--sp = receiver;
  // The temporary count includes the arguments. A method with two arguments and a count of five
  // therefore gets three nil slots here.
  for (std::uint32_t i = n; i < t; ++i) *--sp = nilObject();
  method = aMethod;
  // The address is one byte before the first bytecode because fetchNextBytecode advances before it
  // reads.
  Address ip = firstBytecodeOf(aMethod, header) - 1;
  if (methodHeaderHasPrimitive(header)) {
    // A method with a primitive gets a frame when its primitive has not answered, so the bytecode
    // that names the primitive is stepped over and the fallback code runs. The failure code is
    // handed over when a temporary exists beyond the arguments, and is then cleared so that it
    // cannot leak into a later failed() test.
    ip += sizeOfCallPrimitiveBytecode;
    if (t > n) storeFailureCodeIntoErrorTemporary(aMethod, header, sp);
    primFailCode = PrimitiveFailureCode::None;
  }
  return ip;
}

// Argument i of n lies at fp + 4 × (n − i + 1), above the caller's saved words; temporary i at
// fp − 24 − 4 × (i − n), below the frame's fixed words. Both are fp + 4 × (n − i) plus an offset,
// which the comparison only chooses, so no branch is taken.
[[gnu::always_inline]] inline Address temporaryAddressIn(Address fp, std::uint32_t index) {
  // The subtraction is unsigned and meant to wrap. With n = 2, index 0 gives fp + 8 + 4 = fp + 12,
  // while index 3 gives fp − 4 − 24 = fp − 28.
  const std::uint32_t n = iframeNumArgs(fp);
  const Address address = fp + 4 * (n - index);
  return address + (index < n ? 4 : static_cast<std::uint32_t>(FrameOffset::firstTemporary));
}

Oop literalVariableValue(Oop association) {
  association = followMaybeForwarded(association);
  return fetchPointerofObject(AssociationSlot::value, association);
}

// A super send starts its lookup above the class that holds the running method, not above the
// receiver's class. The superclass slot is read through any forwarder before its tag is taken.
Oop superclassTagOf(Oop aMethod, std::uint32_t& tag) {
  const Oop methodClass = methodClassOf(aMethod);
  const Oop superclass = fetchPointerFollowingofObject(ClassSlot::superclass, methodClass);
  const std::int32_t classTag = classTagForClass(superclass);
  tag = classTag < 0 ? 0 : static_cast<std::uint32_t>(classTag);
  return superclass;
}

// Two 32-bit slots hold the eight bytes of the double. They are copied with memcpy, which asks
// nothing of the alignment and breaks no aliasing rule.
[[gnu::always_inline]] inline Oop boxFloat(double value) {
  const Oop box = allocateSmallNewSpaceSlotsformatclassIndex(2, ObjectFormat::Longs, ClassIndex::Float);
  std::memcpy(firstFixedField<std::uint8_t>(box), &value, sizeof value);
  return box;
}

// On false, value is left as it was, so callers must test the answer before they use it.
bool asDouble(Oop oop, double& value) {
  if (isIntegerObject(oop)) {
    value = integerValueOf(oop);
    return true;
  }
  if (isFloatObject(oop)) {
    value = unboxFloat(oop);
    return true;
  }
  return false;
}

// The answers of the loop's inline arithmetic; noObject means that the selector is sent instead.
// SmallIntegers are computed in 64 bits and must fit again; other numbers are taken as doubles.
template <class Operation>
Oop inlineArithmetic(Oop receiver, Oop argument) {
  double x;
  double y;
  if (isIntegerObject(receiver) && isIntegerObject(argument)) {
    // SmallIntegers have 31 bits, so even a product fits easily in 64 bits and the range can be
    // tested afterwards. An integer result that is out of range becomes a send and not a Float,
    // which leaves it to the image's method to make a large integer.
    const std::int64_t result =
        Operation{}(std::int64_t{integerValueOf(receiver)}, std::int64_t{integerValueOf(argument)});
    return isIntegerValue(result) ? integerObjectOf(static_cast<std::int32_t>(result)) : noObject;
  }
  return asDouble(receiver, x) && asDouble(argument, y) ? boxFloat(Operation{}(x, y)) : noObject;
}

// Sum and difference of two SmallIntegers on their tagged words: (2a+1) + (2b+1) - 1 = 2(a+b) + 1.
// False when either is no SmallInteger or the answer would not be one.
[[gnu::always_inline]] inline bool taggedAdd(Oop receiver, Oop argument, Oop& result) {
  // With 3 and 4, the tagged words 7 and 9 give 7 + (9 − 1) = 15, which is the tagged 7. Tagged
  // words fill all 32 bits, so overflow of the signed addition is exactly the case of a sum
  // outside the SmallInteger range.
  std::int32_t sum;
  if ((bits(receiver) & bits(argument) & smallIntegerTag) == 0 ||
      __builtin_add_overflow(static_cast<std::int32_t>(bits(receiver)),
                             static_cast<std::int32_t>(bits(argument) - smallIntegerTag), &sum))
    return false;
  result = Oop{static_cast<std::uint32_t>(sum)};
  return true;
}
[[gnu::always_inline]] inline bool taggedSubtract(Oop receiver, Oop argument, Oop& result) {
  // Taking the tag off the argument alone keeps the receiver's tag in the difference: (2a+1) − 2b
  // = 2(a−b) + 1. For 3 − 4 that is 7 − 8 = −1, the tagged −1.
  std::int32_t difference;
  if ((bits(receiver) & bits(argument) & smallIntegerTag) == 0 ||
      __builtin_sub_overflow(static_cast<std::int32_t>(bits(receiver)),
                             static_cast<std::int32_t>(bits(argument) - smallIntegerTag), &difference))
    return false;
  result = Oop{static_cast<std::uint32_t>(difference)};
  return true;
}

// Floored quotient and modulo of SmallIntegers by a non-zero divisor, in 32 bits: the quotient
// rounds towards negative infinity and the modulo takes the divisor's sign. Only the quotient of the
// least SmallInteger by -1 lies outside the range.
struct FlooredQuotient {
  std::int32_t operator()(std::int32_t a, std::int32_t b) const {
    // C++ division truncates towards zero, so an inexact quotient with operands of opposite sign
    // is one too high. For −7 and 2, a / b is −3 with remainder −1, and the answer becomes −4.
    const std::int32_t q = a / b;
    return a % b != 0 && (a ^ b) < 0 ? q - 1 : q;
  }
};
struct FlooredModulo {
  std::int32_t operator()(std::int32_t a, std::int32_t b) const {
    // The remainder takes the dividend's sign in C++. For −7 and 2 it is −1, which differs in sign
    // from the divisor, so 2 is added and the answer is 1. This agrees with the floored quotient:
    // −4 × 2 + 1 = −7.
    const std::int32_t r = a % b;
    return r != 0 && (r ^ b) < 0 ? r + b : r;
  }
};
template <class Operation>
Oop inlineIntegerDivision(Oop receiver, Oop argument) {
  // A zero divisor has to leave before Operation runs, since the C++ division would be undefined.
  // Sending the selector lets the image handle the case.
  if (!isIntegerObject(receiver) || !isIntegerObject(argument) || integerValueOf(argument) == 0)
    return noObject;
  const std::int32_t result = Operation{}(integerValueOf(receiver), integerValueOf(argument));
  return isIntegerValue(result) ? integerObjectOf(result) : noObject;
}

// And and or of two positive values of up to 32 bits; two non-negative SmallIntegers on the
// tagged words.
template <class Operation>
Oop inlineBitOperation(Oop receiver, Oop argument) {
  // Both tag bits are set, so and and or keep the tag without untagging. For 5 and 3, the words 11
  // and 7 give 3 for and, the tagged 1, and 15 for or, the tagged 7.
  if (isIntegerObject(receiver) && isIntegerObject(argument) && integerValueOf(receiver) >= 0 &&
      integerValueOf(argument) >= 0)
    return Oop{Operation{}(bits(receiver), bits(argument))};
  // positive32BitValueOf reports an unsuitable operand through primFailCode, which failed() reads
  // after both conversions. sendSpecial clears the code before the send, so the failed attempt
  // leaves no trace.
  const std::uint32_t a = positive32BitValueOf(receiver);
  const std::uint32_t b = positive32BitValueOf(argument);
  return failed() ? noObject : positive32BitIntegerFor(Operation{}(a, b));
}

// A positive value of up to 32 bits shifted by a SmallInteger: left by at most 31 when no bit is
// lost, right by at most 31.
Oop inlineShift(Oop receiver, Oop argument) {
  const std::uint32_t value = positive32BitValueOf(receiver);
  if (failed() || !isIntegerObject(argument)) return noObject;
  const std::int32_t shift = integerValueOf(argument);
  // The bounds keep the C++ shifts below 32, the width of the value, where they would be
  // undefined.
  if (shift < -31 || shift > 31) return noObject;
  if (shift < 0) return positive32BitIntegerFor(value >> -shift);
  // Shifting back shows whether bits were lost. 0x40000000 shifted left by 2 gives 0, and shifting
  // that back does not restore the value, so the selector is sent. 3 shifted by 4 gives 48, which
  // shifts back to 3 and is answered.
  const std::uint32_t shifted = value << shift;
  return shifted >> shift == value ? positive32BitIntegerFor(shifted) : noObject;
}

// A Point of a SmallInteger or Float and anything, made in eden.
Oop inlinePoint(Oop x, Oop y) {
  if (!isIntegerObject(x) && !hasClassIndex(x, ClassIndex::Float)) return noObject;
  const Oop pointClass = classPoint();
  // A class's identity hash is its index in the class table, and 0 means that it has not been
  // entered yet. Instances name their class by that index, so Point must be in the table before
  // one can be made.
  if (rawHashBitsOf(pointClass) == 0 && enterIntoClassTable(pointClass) != PrimitiveFailureCode::None)
    return noObject;
  const Oop point = allocateSmallNewSpaceSlotsformatclassIndex(2, ObjectFormat::Fixed,
                                                               ClassIndex{rawHashBitsOf(pointClass)});
  // The new Point lies in eden, so pointers stored into it need no remembered-set entry and the
  // unchecked store is enough.
  storePointerUncheckedofObjectwithValue(PointSlot::x, point, x);
  storePointerUncheckedofObjectwithValue(PointSlot::y, point, y);
  return point;
}

// The at-cache fills an entry when the method found for the selector is one of the access
// primitives and the receiver's format is one whose elements it can reach by index.
AtCacheEntry* fillAtCacheEntry(Oop receiver, bool isPut, AtCacheEntry* entry) {
  // The fields of a context may be held by a live stack frame and not by the object, so direct
  // indexing could read stale slots. Contexts go through the send.
  if (isContext(receiver)) return nullptr;
  const Oop selector = specialSelector(isPut ? bits(SpecialSelector::AtPut) : bits(SpecialSelector::At));
  // The lookup leaves the method's primitive in primitiveFunctionPointer, and the comparisons
  // below read it. A class that overrides the selector with another method matches neither
  // primitive, gets no entry and has its own method sent.
  if (!lookupInMethodCacheSelclassTag(selector, bits(classIndexOf(receiver)))) return nullptr;
  const std::uint32_t format = bits(formatOf(receiver));
  const bool atPrimitive = primitiveFunctionPointer == (isPut ? primitiveAtPut : primitiveAt);
  const bool stringPrimitive = primitiveFunctionPointer == (isPut ? primitiveStringAtPut : primitiveStringAt);
  // Formats 10 and 11 are reached as 32-bit words and 16 to 23 as bytes. A format outside the
  // tested ranges, such as 9 or 12 to 15, gets no entry and its accesses are sent.
  const bool wordsOrBytes = (format >= 10 && format <= 11) || (format >= 16 && format <= 23);
  if (atPrimitive && ((format >= 2 && format <= 4) || wordsOrBytes)) {
    // Index 1 means the first slot after the named fields. An object with 2 named fields and 7
    // slots in all gets fixedFields 2 and size 5, and index 1 then reads slot 2 + 1 − 1 = 2.
    std::uint32_t fixed = 0;
    if (format == 3 || format == 4) fixed = instanceSizeOf(fetchClassOf(receiver));
    entry->receiver = receiver;
    entry->format = format;
    entry->fixedFields = fixed;
    entry->size = lengthOf(receiver) - fixed;
    return entry;
  }
  if (atPrimitive && format >= bits(ObjectFormat::CompiledMethod)) {
    // Only the bytes after the literal frame are reached; fixedFields counts the frame's bytes.
    entry->receiver = receiver;
    entry->format = format;
    // The frame is the method header and the literals, one word each. With 3 literals it takes (3
    // + 1) × 4 = 16 bytes, so the first index that may be reached is 17. Here size covers the
    // whole method, and readers and writers compare the index with fixedFields as well.
    entry->fixedFields = (literalCountOf(receiver) + 1) * wordSize;
    entry->size = lengthOf(receiver);
    return entry;
  }
  if (stringPrimitive && wordsOrBytes) {
    entry->receiver = receiver;
    // The offset moves string access into format numbers of its own, so the same bytes are
    // answered as Characters and not as integers. The ranges tested in atCacheRead and
    // atCacheWrite need these numbers to lie above 31.
    entry->format = format + stringAccessFormatOffset;
    entry->fixedFields = 0;
    entry->size = lengthOf(receiver);
    return entry;
  }
  return nullptr;
}

// noObject when the access must be sent.
Oop atCacheRead(const AtCacheEntry& entry, Oop receiver, std::uint32_t index) {
  // The index arrives as an unsigned number, so a negative SmallInteger has become a very large
  // one and fails the upper bound. Index 0 needs the first test. The format tests below run in
  // ascending order, and each relies on the ones before it having returned.
  if (index < 1 || index > entry.size) return noObject;
  const std::uint32_t format = entry.format;
  if (format <= 4) return fetchPointerofObject(entry.fixedFields + index - 1, receiver);
  if (format <= 11) {
    const std::uint32_t word = firstFixedField<std::uint32_t>(receiver)[index - 1];
    // A word above maxSmallInteger needs a large integer object, which this path does not make, so
    // the access is sent.
    return word <= static_cast<std::uint32_t>(maxSmallInteger)
               ? integerObjectOf(static_cast<std::int32_t>(word))
               : noObject;
  }
  if (format <= 23) return integerObjectOf(fetchByteofObject(index - 1, receiver));
  if (format <= 31) {
    return index > entry.fixedFields ? integerObjectOf(fetchByteofObject(index - 1, receiver)) : noObject;
  }
  if (format <= 11 + stringAccessFormatOffset) {
    return characterObjectOf(firstFixedField<std::uint32_t>(receiver)[index - 1]);
  }
  return characterObjectOf(fetchByteofObject(index - 1, receiver));
}

// False means that nothing has been stored, so the caller can send the selector with its operands
// untouched. Every value test therefore comes before the store it guards.
bool atCacheWrite(const AtCacheEntry& entry, Oop receiver, std::uint32_t index, Oop value) {
  if (index < 1 || index > entry.size) return false;
  const std::uint32_t format = entry.format;
  if (format <= 4) {
    // This store goes through the checked form because the receiver may be an old object that now
    // refers to a young one. Stores of words and bytes hold no pointers and need no such check.
    storePointerofObjectwithValue(entry.fixedFields + index - 1, receiver, value);
    return true;
  }
  if (format <= 11) {
    if (!isIntegerObject(value) || integerValueOf(value) < 0) return false;
    firstFixedField<std::uint32_t>(receiver)[index - 1] = static_cast<std::uint32_t>(integerValueOf(value));
    return true;
  }
  if (format <= 31) {
    if (format >= bits(ObjectFormat::CompiledMethod) && index <= entry.fixedFields) return false;
    if (!isIntegerObject(value) || integerValueOf(value) < 0 || integerValueOf(value) > 255) return false;
    firstFixedField<std::uint8_t>(receiver)[index - 1] = static_cast<std::uint8_t>(integerValueOf(value));
    return true;
  }
  if (!isCharacterObject(value)) return false;
  if (format <= 11 + stringAccessFormatOffset) {
    firstFixedField<std::uint32_t>(receiver)[index - 1] = characterValueOf(value);
    return true;
  }
  if (characterValueOf(value) > 255) return false;
  firstFixedField<std::uint8_t>(receiver)[index - 1] = static_cast<std::uint8_t>(characterValueOf(value));
  return true;
}

// The image's handler for undefined bytecodes gets the context with its pc on the bytecode.
void prepareUnknownBytecodeSend() {
  const Oop handler = maybeSplObj(SpecialObject::SelectorUnknownBytecode);
  if (handler == noObject || handler == nilObject() || handler == Oop{0}) error("Unknown bytecode");
  // The dispatch advances before it reads, so stepping back one byte makes the same bytecode the
  // next one to run if the handler returns without moving the context's pc. The step must come
  // before the frame is married, so that the context sees the adjusted pointer.
  instructionPointer -= 1;
  const Oop context = ensureFrameIsMarriedSP(framePointer, addressOf(stackPointer));
  *--stackPointer = context;
  messageSelector = handler;
  argumentCount = 0;
}

// Clamped to what the countdown byte can hold.
std::uint32_t backwardJumpCountdownStart() {
  // The countdown goes down by 2 at each backward jump and expires at 1. For a count of 10 the
  // first jump stores 19 and nine more bring it to 1, which makes ten jumps. The upper clamp of
  // 128 gives 255, the largest value of a byte.
  const std::uint32_t count = std::clamp<std::uint32_t>(minBackwardJumpCountForCompile, 2, 128);
  return 2 * count - 1;
}

}  // namespace

// Control resumes at jxSetJump in enterSmalltalkExecutiveImplementation, and the native frames in
// between are dropped without being unwound. The global registers must describe the frame to run
// before this is called, because the loop restarts from them alone.
[[noreturn]] void jumpToReenterInterpreter() {
#if defined(__SANITIZE_ADDRESS__)
  // Address sanitizer tracks native frames, and has to be told that the ones above the jump target
  // are about to vanish without returning.
  __asan_handle_no_return();
#endif
  jxLongJump(&reenterInterpreter, 1);
}

bool checkForAndFollowForwardedPrimitiveState() {
  return checkForAndFollowForwardedPrimitiveState(
      accessorDepthForPrimitiveMethod(newMethod, primitiveFunctionPointer));
}

bool slowPrimitiveResponse() {
  if (traceFlags & 8) recordPrimTrace(messageSelector);
  primFailCode = PrimitiveFailureCode::None;
  Oop* const savedSP = stackPointer;
  const Address savedFP = framePointer;
  const std::int32_t numArgs = argumentCount;
  // Noted before the call: a primitive that rebuilds the frames (a snapshot) may leave an
  // interpreted frame where a machine-code caller was.
  const bool interpretedCaller = !isMachineCodeFrame(savedFP);
  primitiveFunctionPointer();
  // A primitive may have failed merely because an operand was forwarded. If following the
  // forwarders changed something, the primitive gets one more try with a clean failure code, and a
  // second failure stands.
  if (failed() && checkForAndFollowForwardedPrimitiveState()) {
    primFailCode = PrimitiveFailureCode::None;
    primitiveFunctionPointer();
  }
  // While the filler is on, eden below the threshold holds words that are their own addresses.
  if (checkAllocFiller && freeStart < scavengeThreshold && wordAt(freeStart) != freeStart) {
    primFailCode = PrimitiveFailureCode::WroteBeyondObject;
  }
  // A primitive that succeeds pops its arguments and leaves the answer in the receiver's slot.
  // With two arguments the stack pointer must therefore have risen by exactly two slots. Otherwise
  // it is put back, so that the method's own code finds its operands, and the call counts as
  // failed. The test makes no sense after a frame switch, hence the comparison of frame pointers.
  if (!failed() && framePointer == savedFP && interpretedCaller && stackPointer != savedSP + numArgs) {
    stackPointer = savedSP;
    primFailCode = PrimitiveFailureCode::BadArgumentCount;
  }
  if (nextProfileTick != 0) checkProfileTick(failed() ? nilObject() : newMethod);
  // The trampoline's address marks an interpreted frame that was suspended while machine code ran.
  // It is no bytecode address, so the real one is fetched from the frame before the loop uses it.
  if (instructionPointer == ceReturnToInterpreterTrampoline) {
    instructionPointer = wordAt(framePointer + FrameOffset::savedIP);
  }
  return !failed();
}

void buildFrameForNewMethod() {
  Address ip = instructionPointer;
  // The return address stored in the new frame must be the caller's bytecode address and not the
  // trampoline, so it is looked up in the caller's frame before the new frame is built.
  if (ip == ceReturnToInterpreterTrampoline) ip = wordAt(framePointer + FrameOffset::savedIP);
  Oop* sp = stackPointer;
  Address fp = framePointer;
  instructionPointer = buildFrame(ip, sp, fp);
  stackPointer = sp;
  framePointer = fp;
}

void activateNewMethod() {
  // This has to be decided before the frame is built, because buildFrameForNewMethod replaces
  // instructionPointer with a bytecode address and the origin of the call could no longer be told.
  const bool inInterpreter =
      instructionPointer == ceReturnToInterpreterTrampoline || instructionPointer >= heapBase;
  const Oop header = methodHeaderOf(newMethod);
  buildFrameForNewMethod();
  // Falling below stackLimit means either that the page is full or that an event is waiting. The
  // test follows the building of the frame, so the page must keep enough room below the limit for
  // one more frame.
  if (addressOf(stackPointer) < stackLimit.load(std::memory_order_relaxed)) {
    const bool switched =
        handleStackOverflowOrEventAllowContextSwitch(canContextSwitchIfActivatingheader(newMethod, header));
    returnToExecutivepostContextSwitch(inInterpreter, switched);
  }
}

void executeNewMethod() {
  const bool inInterpreter = instructionPointer >= heapBase;
  if (isQuickPrimitiveFunction(primitiveFunctionPointer)) {
    // The receiver lies argumentCount slots above the top of the stack. Popping the arguments
    // leaves its slot on top, and the answer overwrites it.
    const Oop answer = quickPrimitiveAnswer(primitiveFunctionPointer, stackPointer[argumentCount]);
    stackPointer += argumentCount;
    *stackPointer = answer;
    primFailCode = PrimitiveFailureCode::None;
    // Called from machine code, the answer is popped again and passed on, since returntoExecutive
    // either hands it to machine code in a register or pushes it for the interpreter.
    if (!inInterpreter) returntoExecutive(*stackPointer++, false);
    return;
  }
  if (primitiveFunctionPointer != nullptr && slowPrimitiveResponse()) {
    if (!inInterpreter) returntoExecutive(*stackPointer++, false);
    return;
  }
  if (!methodHasKezCode(newMethod)) {
    if (methodShouldBeKezged(newMethod)) kezselector(newMethod, nilObject());
  }
  if (methodHasKezCode(newMethod)) {
    if (inInterpreter) {
      // Machine code returns through a native address, so the interpreted caller's bytecode
      // pointer is kept in its frame and the trampoline takes its place. Returns recognise the
      // trampoline and fetch the saved pointer.
      wordAt(framePointer + FrameOffset::savedIP) = instructionPointer;
      instructionPointer = ceReturnToInterpreterTrampoline;
    }
    // The code below builds an interpreted frame for the same method, so control must leave for
    // machine code here and not come back.
    activateKezgedNewMethod(inInterpreter);
  }
  activateNewMethod();
  // A machine-code caller (perform, method execution from machine code) continues in the new frame.
  if (!inInterpreter) jumpToReenterInterpreter();
}

void returntoExecutive(Oop result, bool inInterpreter) {
  if (isMachineCodeFrame(framePointer)) enterKezCodeWithValue(instructionPointer, result);
  *--stackPointer = result;
  method = frameMethodObject(framePointer);
  if (instructionPointer == ceReturnToInterpreterTrampoline) {
    instructionPointer = wordAt(framePointer + FrameOffset::savedIP);
  }
  if (!inInterpreter) jumpToReenterInterpreter();
}

void returnToExecutivepostContextSwitch(bool inInterpreter, bool switched) {
  if (isMachineCodeFrame(framePointer)) {
    // Resuming at the stack check needs the receiver as the value. After a process switch the
    // frame may instead be waiting for the result of a send. That result is then on top of its
    // stack and has to be popped, or it would be left there as an extra operand.
    Oop value = oopAt(framePointer + FrameOffset::machineCodeReceiver);
    if (switched && instructionPointer != frameStackCheckPoint(framePointer) &&
        isSendReturnPC(instructionPointer)) {
      value = *stackPointer++;
    }
    enterKezCodeWithValue(instructionPointer, value);
  }
  method = frameMethodObject(framePointer);
  if (instructionPointer == ceReturnToInterpreterTrampoline) {
    instructionPointer = wordAt(framePointer + FrameOffset::savedIP);
    jumpToReenterInterpreter();
  }
  if (!inInterpreter) jumpToReenterInterpreter();
}

// Not inlined: the native stack pointer that the trampolines switch to is this frame's.
[[gnu::noinline]] std::int32_t enterSmalltalkExecutiveImplementation() {
  reinterpret_cast<void (*)()>(static_cast<std::uintptr_t>(ceCaptureCStackPointers))();
  // This line is passed on the first entry and again after each jumpToReenterInterpreter. What
  // follows reads just the globals, since locals set earlier could be out of date after the jump.
  // A machine-code frame is resumed as such, and an interpreted one goes to interpret.
  jxSetJump(&reenterInterpreter);
  if (isMachineCodeFrame(framePointer)) returnToExecutivepostContextSwitch(false, true);
  method = frameMethodObject(framePointer);
  if (instructionPointer == ceReturnToInterpreterTrampoline) {
    instructionPointer = wordAt(framePointer + FrameOffset::savedIP);
  }
  interpret();
  return 0;
}

// The loop's registers live in these locals; the globals are written only around calls.
#define externalizeIPandSP() (instructionPointer = addressOf(ip), stackPointer = sp, framePointer = fp)
// A callee may have switched process, moved the frame to another page or built a new one, so all
// four locals are reloaded together. externalizeIPandSP has no need to write method, because the
// loop assigns that global whenever it changes aMethod.
#define internalizeIPandSP()                                                                     \
  (ip = pointerAt<const std::uint8_t>(instructionPointer), sp = stackPointer, fp = framePointer, \
   aMethod = method)
// The pointer advances before the read, so between instructions ip rests on the last byte of the
// one just done. Each handler must leave it on its own last operand byte. Return addresses and
// saved pointers follow the same convention.
#define fetchNextBytecode() goto* dispatchTable[*++ip]
#define currentBytecode() (*ip)
#define temporaryAddress(index) temporaryAddressIn(fp, index)
#define receiverOop() oopAt(fp + FrameOffset::receiver)
// Slot 0 of a method holds its header, so literal 0 is in slot 1.
#define literal(index) fetchPointerofObject((index) + 1, aMethod)
// An inline path's answer replaces receiver and argument; noObject sends the selector instead.
#define answerInlineOrSendSpecial(answer, n) \
  do {                                       \
    if ((result = (answer)) != noObject) {   \
      *++sp = result;                        \
      fetchNextBytecode();                   \
    }                                        \
    sendSpecial(n);                          \
  } while (false)
// The arguments and the receiver must still be on the stack when this is used. An earlier inline
// attempt may have left a failure code, and clearing it keeps the method about to be activated
// from seeing it.
#define sendSpecial(n)                         \
  do {                                         \
    primFailCode = PrimitiveFailureCode::None; \
    messageSelector = specialSelector(n);      \
    argumentCount = specialSelectorNumArgs(n); \
    goto normalSend;                           \
  } while (false)

std::int32_t interpret() {
  // A zero stackLimit marks the first call, when no stack pages exist. The pages have to be set up
  // before loadInitialContext places a frame on one, and the heartbeat starts once that frame is
  // there. The nested call of interpret then finds a limit and goes straight to the loop.
  if (stackLimit.load() == 0) {
    // The zone lives in this frame, which stays below every later one.
    const std::uint32_t zoneBytes = stackZoneBytes();
    auto* zone = static_cast<std::uint8_t*>(__builtin_alloca(zoneBytes));
    std::memset(zone, 0, zoneBytes);
    initializeStackPagesAt(addressOf(zone));
    jxMakeMemoryNotExecutableFromTo(addressOf(zone), addressOf(zone) + zoneBytes);
    loadInitialContext();
    ioInitHeartbeat();
    return enterSmalltalkExecutiveImplementation();
  }

  // The bytecode itself is the index, and with 256 entries no byte can miss the table, so dispatch
  // needs no range test. Bytecodes that carry an operand in their low bits share one label, and
  // the handler masks the operand out. Moving an entry changes the meaning of a bytecode, and the
  // numeric constants in the handlers depend on the positions too.
  static void* const dispatchTable[256] = {
      &&pushReceiverVariable,
      &&pushReceiverVariable,
      &&pushReceiverVariable,
      &&pushReceiverVariable,
      &&pushReceiverVariable,
      &&pushReceiverVariable,
      &&pushReceiverVariable,
      &&pushReceiverVariable,
      &&pushReceiverVariable,
      &&pushReceiverVariable,
      &&pushReceiverVariable,
      &&pushReceiverVariable,
      &&pushReceiverVariable,
      &&pushReceiverVariable,
      &&pushReceiverVariable,
      &&pushReceiverVariable,
      &&pushTemporary,
      &&pushTemporary,
      &&pushTemporary,
      &&pushTemporary,
      &&pushTemporary,
      &&pushTemporary,
      &&pushTemporary,
      &&pushTemporary,
      &&pushTemporary,
      &&pushTemporary,
      &&pushTemporary,
      &&pushTemporary,
      &&pushTemporary,
      &&pushTemporary,
      &&pushTemporary,
      &&pushTemporary,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralConstant,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&pushLiteralVariable,
      &&popIntoReceiverVariable,
      &&popIntoReceiverVariable,
      &&popIntoReceiverVariable,
      &&popIntoReceiverVariable,
      &&popIntoReceiverVariable,
      &&popIntoReceiverVariable,
      &&popIntoReceiverVariable,
      &&popIntoReceiverVariable,
      &&popIntoTemporary,
      &&popIntoTemporary,
      &&popIntoTemporary,
      &&popIntoTemporary,
      &&popIntoTemporary,
      &&popIntoTemporary,
      &&popIntoTemporary,
      &&popIntoTemporary,
      &&pushReceiver,
      &&pushTrue,
      &&pushFalse,
      &&pushNil,
      &&pushMinusOne,
      &&pushZero,
      &&pushOne,
      &&pushTwo,
      &&returnReceiver,
      &&returnTrue,
      &&returnFalse,
      &&returnNil,
      &&returnTop,
      &&blockReturnTop,
      &&unknownBytecode,
      &&unknownBytecode,
      &&extendedPush,
      &&extendedStore,
      &&extendedStoreAndPop,
      &&singleExtendedSend,
      &&doubleExtended,
      &&singleExtendedSuper,
      &&secondExtendedSend,
      &&popStackTop,
      &&duplicateTop,
      &&pushThisContext,
      &&pushNewArray,
      &&callPrimitive,
      &&pushRemoteTemp,
      &&storeRemoteTemp,
      &&storeAndPopRemoteTemp,
      &&pushClosure,
      &&shortJump,
      &&shortJump,
      &&shortJump,
      &&shortJump,
      &&shortJump,
      &&shortJump,
      &&shortJump,
      &&shortJump,
      &&shortJumpIfFalse,
      &&shortJumpIfFalse,
      &&shortJumpIfFalse,
      &&shortJumpIfFalse,
      &&shortJumpIfFalse,
      &&shortJumpIfFalse,
      &&shortJumpIfFalse,
      &&shortJumpIfFalse,
      &&longJump,
      &&longJump,
      &&longJump,
      &&longJump,
      &&longJump,
      &&longJump,
      &&longJump,
      &&longJump,
      &&longJumpIfTrue,
      &&longJumpIfTrue,
      &&longJumpIfTrue,
      &&longJumpIfTrue,
      &&longJumpIfFalse,
      &&longJumpIfFalse,
      &&longJumpIfFalse,
      &&longJumpIfFalse,
      &&add,
      &&subtract,
      &&lessThan,
      &&greaterThan,
      &&lessOrEqual,
      &&greaterOrEqual,
      &&equal,
      &&notEqual,
      &&multiply,
      &&divide,
      &&modulo,
      &&makePoint,
      &&bitShift,
      &&flooredDivide,
      &&bitAnd,
      &&bitOr,
      &&at,
      &&atPut,
      &&size,
      &&specialSend,
      &&specialSend,
      &&specialSend,
      &&identical,
      &&classOf,
      &&specialSend,
      &&value,
      &&valueWithArg,
      &&specialSend,
      &&specialSend,
      &&specialSend,
      &&pointX,
      &&pointY,
      &&send0,
      &&send0,
      &&send0,
      &&send0,
      &&send0,
      &&send0,
      &&send0,
      &&send0,
      &&send0,
      &&send0,
      &&send0,
      &&send0,
      &&send0,
      &&send0,
      &&send0,
      &&send0,
      &&send1,
      &&send1,
      &&send1,
      &&send1,
      &&send1,
      &&send1,
      &&send1,
      &&send1,
      &&send1,
      &&send1,
      &&send1,
      &&send1,
      &&send1,
      &&send1,
      &&send1,
      &&send1,
      &&send2,
      &&send2,
      &&send2,
      &&send2,
      &&send2,
      &&send2,
      &&send2,
      &&send2,
      &&send2,
      &&send2,
      &&send2,
      &&send2,
      &&send2,
      &&send2,
      &&send2,
      &&send2,
  };

  const std::uint8_t* ip;
  Oop* sp;
  Address fp;
  Oop aMethod;
  internalizeIPandSP();
  fetchNextBytecode();

pushReceiverVariable:
  *--sp = fetchPointerofObject(currentBytecode() & 15, receiverOop());
  fetchNextBytecode();
pushTemporary:
  *--sp = oopAt(temporaryAddress(currentBytecode() & 15u));
  fetchNextBytecode();
// Bytecodes 32 to 63 carry the literal number in their low five bits. Bytecode 37 gives 37 & 31 =
// 5, which literal fetches from slot 6 of the method.
pushLiteralConstant:
  *--sp = literal(currentBytecode() & 31);
  fetchNextBytecode();
pushLiteralVariable:
  *--sp = literalVariableValue(literal(currentBytecode() & 31));
  fetchNextBytecode();
popIntoReceiverVariable:
  // The receiver may be an old object, so the checked store is used. popIntoTemporary writes to
  // the stack page, which is no heap object, and stores directly.
  storePointerofObjectwithValue(currentBytecode() & 7, receiverOop(), *sp++);
  fetchNextBytecode();
popIntoTemporary:
  oopAt(temporaryAddress(currentBytecode() & 7u)) = *sp++;
  fetchNextBytecode();
pushReceiver:
  *--sp = receiverOop();
  fetchNextBytecode();
pushTrue:
  *--sp = trueObject();
  fetchNextBytecode();
pushFalse:
  *--sp = falseObject();
  fetchNextBytecode();
pushNil:
  *--sp = nilObject();
  fetchNextBytecode();
// The value is the distance from pushZero. The bytecode just before it gives −1, and the second
// one after it gives 2.
pushMinusOne:
pushZero:
pushOne:
pushTwo:
  *--sp = integerObjectOf(static_cast<std::int32_t>(currentBytecode()) - bytecode::pushZero);
  fetchNextBytecode();

  {
    Oop result;
  returnReceiver:
    result = receiverOop();
    goto methodReturn;
  returnTrue:
    result = trueObject();
    goto methodReturn;
  returnFalse:
    result = falseObject();
    goto methodReturn;
  returnNil:
    result = nilObject();
    goto methodReturn;
  returnTop:
    result = *sp;
  methodReturn:
    // A return from a block's frame must leave the method that created the block, which may be
    // many frames away or already gone. nonLocalReturn sorts this out on the global registers, and
    // the frame it leaves current may run machine code, so that is tested before the locals are
    // reloaded.
    if (iframeIsBlock(fp)) {
      externalizeIPandSP();
      if (const ReturnOutcome outcome = nonLocalReturn(result); outcome != ReturnOutcome::Resumed) {
        if (isMachineCodeFrame(framePointer)) makePreparedSendFromRunTime();
        internalizeIPandSP();
        // Stepping back one byte makes the return bytecode the next one fetched, so the return is
        // tried again once the unwind send has answered.
        if (outcome == ReturnOutcome::UnwindSendPrepared) --ip;
        goto normalSend;
      }
      if (isMachineCodeFrame(framePointer)) resumeCurrentFrameWithResultOnTop();
      internalizeIPandSP();
      fetchNextBytecode();
    }
    goto commonReturn;
  // The end of a block answers to the block's caller like an ordinary method return, so it skips
  // the test for block frames.
  blockReturnTop:
    result = *sp;
  commonReturn:
    // A saved frame pointer of 0 marks the lowest frame of a stack page. Its caller is not on this
    // page, so baseFrameReturn has to find it.
    if (frameCallerFP(fp) != 0) {
      Address returnIP = frameCallerSavedIP(fp);
      // The stack pointer moves to the slot of the stacked receiver, which drops the arguments and
      // the whole frame at once. The result then overwrites the receiver. iframeNumArgs reads the
      // old frame, so fp must change after this line.
      sp = pointerAt<Oop>(fp + frameStackedReceiverOffsetNumArgs(iframeNumArgs(fp)));
      fp = frameCallerFP(fp);
      // The trampoline is tested first because it also lies below heapBase. It means an
      // interpreted caller whose bytecode address is in its own frame. Another address below
      // heapBase is machine code, which is entered with the return address on the stack and the
      // result above it. An address in the heap is used as it is.
      if (returnIP == ceReturnToInterpreterTrampoline) {
        returnIP = wordAt(fp + FrameOffset::savedIP);
      } else if (returnIP < heapBase) {
        *sp = Oop{returnIP};
        *--sp = result;
        externalizeIPandSP();
        callEnilopmart(ceEnterKezCodePopReceiverReg);
      }
      ip = pointerAt<const std::uint8_t>(returnIP);
      aMethod = method = frameMethodObject(fp);
      *sp = result;
      fetchNextBytecode();
    }
    externalizeIPandSP();
    if (baseFrameReturn(framePointer, addressOf(stackPointer), result) == ReturnOutcome::SendPrepared) {
      if (isMachineCodeFrame(framePointer)) makePreparedSendFromRunTime();
      internalizeIPandSP();
      goto normalSend;
    }
    if (isMachineCodeFrame(framePointer)) resumeCurrentFrameWithResultOnTop();
    internalizeIPandSP();
    fetchNextBytecode();
  }

unknownBytecode:
  externalizeIPandSP();
  prepareUnknownBytecodeSend();
  internalizeIPandSP();
  goto normalSend;

  {
    std::uint32_t descriptor;
    std::uint32_t index;
  extendedPush:
    // The top two bits choose the kind of variable and the low six its index. Descriptor 0x85 has
    // kind 2 and index 5, so literal 5 is pushed.
    descriptor = *++ip;
    index = descriptor & 63;
    switch (descriptor >> 6) {
      case 0: *--sp = fetchPointerofObject(index, receiverOop()); break;
      case 1: *--sp = oopAt(temporaryAddress(index)); break;
      case 2: *--sp = literal(index); break;
      default: *--sp = literalVariableValue(literal(index)); break;
    }
    fetchNextBytecode();
  extendedStore:
  extendedStoreAndPop:
    // The descriptor is read without moving ip, because the line after the switch still has to
    // tell from the current bytecode whether to pop. The pointer moves on after that.
    descriptor = ip[1];
    index = descriptor & 63;
    switch (descriptor >> 6) {
      case 0: storePointerofObjectwithValue(index, receiverOop(), *sp); break;
      case 1: oopAt(temporaryAddress(index)) = *sp; break;
      case 2: error("illegal store");
      default:
        storePointerofObjectwithValue(AssociationSlot::value, followMaybeForwarded(literal(index)), *sp);
        break;
    }
    if (currentBytecode() == bytecode::extendedStoreAndPop) ++sp;
    ++ip;
    fetchNextBytecode();
  // Three bits give the argument count and five the literal: 0x43 means two arguments and literal
  // 3. In secondExtendedSend the split is two and six bits, so the same byte means one argument
  // and literal 3.
  singleExtendedSend:
    descriptor = *++ip;
    messageSelector = literal(descriptor & 31);
    argumentCount = static_cast<std::int32_t>(descriptor >> 5);
    goto normalSend;
  secondExtendedSend:
    descriptor = *++ip;
    messageSelector = literal(descriptor & 63);
    argumentCount = static_cast<std::int32_t>(descriptor >> 6);
    goto normalSend;
  singleExtendedSuper:
    descriptor = *++ip;
    messageSelector = literal(descriptor & 31);
    argumentCount = static_cast<std::int32_t>(descriptor >> 5);
    goto superSend;
  doubleExtended:
    // The top three bits of the first operand choose the operation, and its low five bits are the
    // argument count of a send. The byte 0x22 is operation 1 with two arguments, a super send. The
    // second operand is a full byte, so it reaches literals and slots up to 255.
    descriptor = ip[1];
    index = ip[2];
    ip += 2;
    switch (descriptor >> 5) {
      case 0:
        messageSelector = literal(index);
        argumentCount = static_cast<std::int32_t>(descriptor & 31);
        goto normalSend;
      case 1:
        messageSelector = literal(index);
        argumentCount = static_cast<std::int32_t>(descriptor & 31);
        goto superSend;
      case 2:
        // The first fields of a context may be held by its stack frame, possibly the very frame
        // that is running. The registers are written out so that externalInstVarofContext sees the
        // current state, and the value is pushed after they are reloaded.
        if (index <= ContextSlot::stackPointer && isContext(receiverOop())) {
          externalizeIPandSP();
          const Oop value = externalInstVarofContext(index, receiverOop());
          internalizeIPandSP();
          *--sp = value;
        } else {
          *--sp = fetchPointerofObject(index, receiverOop());
        }
        fetchNextBytecode();
      case 3: *--sp = literal(index); fetchNextBytecode();
      case 4: *--sp = literalVariableValue(literal(index)); fetchNextBytecode();
      case 5:
      case 6: {
        // The value is taken and, for operation 6, popped before the registers are written out. A
        // context that describes the running frame then sees the stack without it.
        const Oop value = *sp;
        if (descriptor >> 5 == 6) ++sp;
        if (index <= ContextSlot::receiver && isContext(receiverOop())) {
          externalizeIPandSP();
          externalInstVarofContextput(index, receiverOop(), value);
          internalizeIPandSP();
        } else {
          storePointerofObjectwithValue(index, receiverOop(), value);
        }
        fetchNextBytecode();
      }
      default:
        storePointerofObjectwithValue(AssociationSlot::value, followMaybeForwarded(literal(index)), *sp);
        fetchNextBytecode();
    }
  }

popStackTop:
  ++sp;
  fetchNextBytecode();
duplicateTop:
  --sp;
  sp[0] = sp[1];
  fetchNextBytecode();
pushThisContext : {
  const Oop context = ensureFrameIsMarriedSP(fp, addressOf(sp));
  *--sp = context;
  fetchNextBytecode();
}
pushNewArray : {
  const std::uint32_t descriptor = *++ip;
  const std::uint32_t size = descriptor & 127;
  // Neither ip nor sp is written out around this allocation, so it must not start a garbage
  // collection that would need the current frame. The unchecked stores below rely on the array
  // being new for the same reason as in inlinePoint.
  const Oop array = allocateSmallNewSpaceSlotsformatclassIndex(size, ObjectFormat::Array, ClassIndex::Array);
  if (descriptor & bytecode::newArrayPopFlag) {
    for (std::uint32_t i = 0; i < size; ++i)
      storePointerUncheckedofObjectwithValue(i, array, sp[size - 1 - i]);
    sp += size;
  } else {
    for (std::uint32_t i = 0; i < size; ++i) storePointerUncheckedofObjectwithValue(i, array, nilObject());
  }
  *--sp = array;
  fetchNextBytecode();
}
callPrimitive : {
  // This bytecode is valid only as the first one of a method whose header declares a primitive. It
  // is then skipped along with its two operand bytes, and anywhere else it counts as an unknown
  // bytecode.
  const Oop header = methodHeaderOf(aMethod);
  if (methodHeaderHasPrimitive(header) && addressOf(ip) == firstBytecodeOf(aMethod, header)) {
    ip += 2;
    fetchNextBytecode();
  }
  goto unknownBytecode;
}
pushRemoteTemp : {
  // The second operand names the temporary that holds the vector, and the first is the slot within
  // it. Variables shared between a method and its blocks can live in such a vector, so that both
  // see each other's stores.
  const Oop vector = oopAt(temporaryAddress(static_cast<std::uint32_t>(ip[2])));
  *--sp = fetchPointerofObject(ip[1], vector);
  ip += 2;
  fetchNextBytecode();
}
storeRemoteTemp:
storeAndPopRemoteTemp : {
  const Oop vector = oopAt(temporaryAddress(static_cast<std::uint32_t>(ip[2])));
  storePointerofObjectwithValue(ip[1], vector, *sp);
  if (currentBytecode() == bytecode::storeAndPopRemoteTemp) ++sp;
  ip += 2;
  fetchNextBytecode();
}
pushClosure : {
  // The first operand holds the copied count in its high four bits and the argument count in its
  // low four: 0x21 means two copied values and one argument. The block's size follows with its
  // high byte first, so the bytes 1 and 16 mean 272.
  const std::uint32_t descriptor = ip[1];
  const std::uint32_t numCopied = descriptor >> 4;
  const std::uint32_t numArgs = descriptor & 15;
  const std::uint32_t blockSize = ip[2] << 8 | ip[3];
  ip += 3;
  // The copied values are still on the stack, but the context is made as if they were already
  // popped, hence sp + numCopied.
  const Oop outer = ensureFrameIsMarriedSP(fp, addressOf(sp + numCopied));
  const Oop closure = allocateSmallNewSpaceSlotsformatclassIndex(
      ClosureSlot::firstCopiedValue + numCopied, ObjectFormat::FixedAndIndexable, ClassIndex::BlockClosure);
  storePointerUncheckedofObjectwithValue(ClosureSlot::outerContext, closure, outer);
  // Here ip is on the last operand byte, so the block starts at ip + 1. Bytecode positions count
  // from 1 after the object's eight-byte header, which gives ip + 1 − 8 + 1, or ip − 6, relative
  // to the method.
  storePointerUncheckedofObjectwithValue(
      ClosureSlot::startPC, closure,
      integerObjectOf(static_cast<std::int32_t>(addressOf(ip) - bits(aMethod) - 6)));
  storePointerUncheckedofObjectwithValue(ClosureSlot::numArgs, closure,
                                         integerObjectOf(static_cast<std::int32_t>(numArgs)));
  for (std::uint32_t i = 0; i < numCopied; ++i) {
    storePointerUncheckedofObjectwithValue(ClosureSlot::firstCopiedValue + i, closure, sp[numCopied - 1 - i]);
  }
  sp += numCopied;
  *--sp = closure;
  if (traceFlags & 2) recordTraceEvent(trace_event::closureCreation, closure, trace_source::interpreter);
  // The block's bytecodes follow in line and run when the closure is evaluated, so the method
  // steps over them here.
  ip += blockSize;
  fetchNextBytecode();
}

shortJump:
  // Bytecode 144 adds 1 and so skips one byte, since the dispatch itself adds another. Bytecode
  // 151 skips eight. The conditional form counts from 152 in the same way.
  ip += currentBytecode() - 143;
  fetchNextBytecode();
shortJumpIfFalse : {
  const Oop condition = *sp++;
  if (condition == falseObject()) {
    ip += currentBytecode() - 151;
  } else if (condition != trueObject()) {
    goto mustBeBoolean;
  }
  fetchNextBytecode();
}
longJump : {
  // The three low bits of the bytecode and one operand byte form a signed distance from the next
  // instruction. Bytecode 163 with operand 250 gives −256 + 250 = −6, and bytecode 165 with
  // operand 4 gives 260. The jump's own address is kept, because ip has moved by the time machine
  // code may need it.
  const std::int32_t distance = (static_cast<std::int32_t>(currentBytecode()) - 164) * 256 + ip[1];
  const Address jumpAddress = addressOf(ip);
  ip += 1 + distance;
  if (distance >= 0) fetchNextBytecode();
  // Backward jumps are where loops without sends notice events, so that they can be interrupted.
  // After a process switch fp belongs to another frame, and the countdown below must not be
  // charged to it.
  if (addressOf(sp) < stackLimit.load(std::memory_order_relaxed)) {
    externalizeIPandSP();
    const bool switched = checkForEventsMayContextSwitch(true);
    returnToExecutivepostContextSwitch(true, switched);
    internalizeIPandSP();
    if (switched) fetchNextBytecode();
  }
  std::uint32_t& flags = iframeFlags(fp);
  // The low bits of the flags count down in odd steps. The value 1 means not started, giving c =
  // −1 and a fresh start value. The value 3 gives c = 1 and the attempt to continue in machine
  // code. Otherwise 19, for example, becomes 17.
  const std::int32_t c = static_cast<std::int32_t>(flags & frame_flags::countdownMask) - 2;
  std::uint32_t next;
  if (c == -1) {
    next = backwardJumpCountdownStart();
  } else if (c == 1) {
    // The loop continues in machine code; this answers only when the method cannot have it.
    externalizeIPandSP();
    switchToMachineCodeAtBackwardJump(jumpAddress);
    // After a failed attempt the count restarts at 127, so the next one comes at the 63rd further
    // backward jump. Without this, a loop whose method cannot be compiled would try far more
    // often.
    next = 127;
  } else {
    next = static_cast<std::uint32_t>(c);
  }
  flags = (flags & ~frame_flags::countdownMask) | next;
  fetchNextBytecode();
}
longJumpIfTrue : {
  const Oop condition = *sp++;
  // These jumps go forward only. Bytecode 169 with operand 10 skips 256 + 10 = 266 bytes. The
  // pointer steps over the operand before the condition is tested, so both outcomes continue from
  // the same place.
  const std::uint32_t distance = (currentBytecode() - 168u) * 256 + ip[1];
  ++ip;
  if (condition == trueObject()) {
    ip += distance;
  } else if (condition != falseObject()) {
    goto mustBeBoolean;
  }
  fetchNextBytecode();
}
longJumpIfFalse : {
  const Oop condition = *sp++;
  const std::uint32_t distance = (currentBytecode() - 172u) * 256 + ip[1];
  ++ip;
  if (condition == falseObject()) {
    ip += distance;
  } else if (condition != trueObject()) {
    goto mustBeBoolean;
  }
  fetchNextBytecode();
}
mustBeBoolean:
  // The condition was popped by moving sp alone, so its value is still in the slot. Moving back
  // makes it the receiver of the message. The pointer already rests on the jump's last byte or its
  // only one, so execution goes on behind the jump when the send returns.
  --sp;
  messageSelector = splObj(SpecialObject::SelectorMustBeBoolean);
  argumentCount = 0;
  goto normalSend;

  // Special selectors. SmallInteger pairs work on the tagged words.
  {
    Oop receiver;
    Oop argument;
    Oop result;
    double x;
    double y;
    bool answer;
  add:
    if (taggedAdd(sp[1], sp[0], result)) {
      *++sp = result;
      fetchNextBytecode();
    }
    // Pairs of SmallIntegers in range were answered above. What gets here is a Float operand, an
    // overflow or another kind of object, and inlineArithmetic answers the first and leaves the
    // others to the send.
    answerInlineOrSendSpecial(inlineArithmetic<std::plus<>>(sp[1], sp[0]), 0);
  subtract:
    if (taggedSubtract(sp[1], sp[0], result)) {
      *++sp = result;
      fetchNextBytecode();
    }
    answerInlineOrSendSpecial(inlineArithmetic<std::minus<>>(sp[1], sp[0]), 1);
  multiply:
    answerInlineOrSendSpecial(inlineArithmetic<std::multiplies<>>(sp[1], sp[0]), 8);
  // Integers are answered when the division is exact: 6 / 2 gives 3, while 7 / 2 is sent because
  // its answer is no integer. A zero divisor, integer or Float, is sent as well.
  divide:
    receiver = sp[1];
    argument = sp[0];
    if (isIntegerObject(receiver) && isIntegerObject(argument)) {
      const std::int32_t a = integerValueOf(receiver);
      const std::int32_t b = integerValueOf(argument);
      if (b != 0 && a % b == 0 && isIntegerValue(static_cast<std::int64_t>(a) / b)) {
        *++sp = integerObjectOf(a / b);
        fetchNextBytecode();
      }
    } else if (asDouble(receiver, x) && asDouble(argument, y) && y != 0.0) {
      *++sp = boxFloat(x / y);
      fetchNextBytecode();
    }
    sendSpecial(9);
  modulo:
    answerInlineOrSendSpecial(inlineIntegerDivision<FlooredModulo>(sp[1], sp[0]), 10);
  flooredDivide:
    answerInlineOrSendSpecial(inlineIntegerDivision<FlooredQuotient>(sp[1], sp[0]), 13);
  bitShift:
    answerInlineOrSendSpecial(inlineShift(sp[1], sp[0]), 12);
  bitAnd:
    answerInlineOrSendSpecial(inlineBitOperation<std::bit_and<>>(sp[1], sp[0]), 14);
  bitOr:
    answerInlineOrSendSpecial(inlineBitOperation<std::bit_or<>>(sp[1], sp[0]), 15);
  makePoint:
    answerInlineOrSendSpecial(inlinePoint(sp[1], sp[0]), 11);

  lessThan:
  greaterThan:
  lessOrEqual:
  greaterOrEqual:
  equal:
  notEqual:
    receiver = sp[1];
    argument = sp[0];
    if (isIntegerObject(receiver) && isIntegerObject(argument)) {
      // Tagging maps a to 2a + 1, which keeps order and equality, so the tagged words are compared
      // as signed numbers without untagging.
      const std::int32_t a = static_cast<std::int32_t>(bits(receiver));
      const std::int32_t b = static_cast<std::int32_t>(bits(argument));
      switch (currentBytecode()) {
        case 178: answer = a < b; break;
        case 179: answer = a > b; break;
        case 180: answer = a <= b; break;
        case 181: answer = a >= b; break;
        case 182: answer = a == b; break;
        default: answer = a != b; break;
      }
    } else if (asDouble(receiver, x) && asDouble(argument, y)) {
      switch (currentBytecode()) {
        case 178: answer = x < y; break;
        case 179: answer = x > y; break;
        case 180: answer = x <= y; break;
        case 181: answer = x >= y; break;
        case 182: answer = x == y; break;
        // Written as the negation of equality, this is true when either operand is NaN.
        default: answer = !(x == y); break;
      }
    } else {
      // The selector number is the bytecode less 176, so 178 sends selector 2. The handlers above
      // pass the same numbers as constants: multiply, at 184, passes 8.
      sendSpecial(currentBytecode() - 176u);
    }
  // The operands are dropped, and a conditional jump right behind the comparison is carried out
  // here without pushing the Boolean. The pointer is still on the comparison, so ip[1] is the
  // jump. With answer false and bytecode 153, ip moves 1 + 2 bytes, just as shortJumpIfFalse
  // would. Bytecodes 173 to 175, and a jump if true after a false answer, are not combined: the
  // Boolean is pushed and the jump runs normally.
  fuseComparison:
    sp += 2;
    {
      const std::uint32_t next = ip[1];
      if (answer) {
        if (next >= 152 && next <= 159) {
          ++ip;
        } else if (next == 172) {
          ip += 2;
        } else if (next >= 168 && next <= 171) {
          ip += 2 + ((next - 168) * 256 + ip[2]);
        } else {
          *--sp = trueObject();
        }
      } else {
        if (next >= 152 && next <= 159) {
          ip += 1 + (next - 151);
        } else if (next == 172) {
          ip += 2 + ip[2];
        } else {
          *--sp = falseObject();
        }
      }
    }
    fetchNextBytecode();
  identical:
    // Two oops can name one object when one of them is a forwarder, so comparing the words is
    // valid only after both have been followed.
    if (isOopForwarded(sp[0]) || isOopForwarded(sp[1])) {
      sp[0] = followMaybeForwarded(sp[0]);
      sp[1] = followMaybeForwarded(sp[1]);
    }
    answer = sp[0] == sp[1];
    goto fuseComparison;
  classOf:
    receiver = followMaybeForwarded(*sp);
    *sp = fetchClassOf(receiver);
    fetchNextBytecode();

  at:
    receiver = sp[1];
    argument = sp[0];
    if (isNonImmediate(receiver) && isIntegerObject(argument)) {
      AtCacheEntry* entry = &atCache[atCacheIndexFor(receiver)];
      // The entry is keyed by the receiver's identity, not its class. Another receiver that falls
      // on the same index replaces it. When filling fails, nullptr leads to the ordinary send with
      // the operands still in place.
      if (entry->receiver != receiver) entry = fillAtCacheEntry(receiver, false, entry);
      if (entry != nullptr) {
        const Oop value = atCacheRead(*entry, receiver, static_cast<std::uint32_t>(integerValueOf(argument)));
        if (value != noObject) {
          *++sp = value;
          fetchNextBytecode();
        }
      }
    }
    sendSpecial(16);
  atPut:
    receiver = sp[2];
    argument = sp[1];
    if (isNonImmediate(receiver) && isIntegerObject(argument)) {
      // Entries for storing have their own part of the cache, from atPutBase. An entry filled for
      // reading shows nothing about which method the class has for storing.
      AtCacheEntry* entry = &atCache[atPutBase + atCacheIndexFor(receiver)];
      if (entry->receiver != receiver) entry = fillAtCacheEntry(receiver, true, entry);
      if (entry != nullptr &&
          atCacheWrite(*entry, receiver, static_cast<std::uint32_t>(integerValueOf(argument)), sp[0])) {
        // The message answers the stored value, so that value replaces the receiver and the two
        // arguments are dropped.
        sp[2] = sp[0];
        sp += 2;
        fetchNextBytecode();
      }
    }
    sendSpecial(17);
  size:
    receiver = sp[0];
    // The exact class index is compared, so an instance of a subclass goes through the send and
    // may answer with a method of its own.
    if (hasClassIndex(receiver, ClassIndex::Array) || hasClassIndex(receiver, ClassIndex::ByteString)) {
      *sp = integerObjectOf(static_cast<std::int32_t>(lengthOf(receiver)));
      fetchNextBytecode();
    }
    sendSpecial(18);
  value:
  valueWithArg:
    argumentCount = currentBytecode() == 201 ? 0 : 1;
    if (hasClassIndex(sp[argumentCount], ClassIndex::BlockClosure)) {
      externalizeIPandSP();
      primFailCode = PrimitiveFailureCode::None;
      // The primitive expects closure and arguments on the global stack and changes the global
      // registers to start the block, so on success the locals are reloaded and the next fetch
      // runs from there. On failure the operands remain, and the selector is sent.
      primitiveClosureValue();
      if (!failed()) {
        internalizeIPandSP();
        fetchNextBytecode();
      }
      primFailCode = PrimitiveFailureCode::None;
    }
    sendSpecial(currentBytecode() - 176u);
  pointX:
  pointY:
    receiver = sp[0];
    if (isNonImmediate(receiver) && isNonImmediate(classPoint()) &&
        bits(classIndexOf(receiver)) == rawHashBitsOf(classPoint()) && rawHashBitsOf(classPoint()) != 0) {
      *sp = fetchPointerofObject(currentBytecode() == 206 ? PointSlot::x : PointSlot::y, receiver);
      fetchNextBytecode();
    }
    sendSpecial(currentBytecode() - 176u);
  specialSend:
    sendSpecial(currentBytecode() - 176u);
  }

send0:
  messageSelector = literal(currentBytecode() & 15);
  argumentCount = 0;
  goto normalSend;
send1:
  messageSelector = literal(currentBytecode() & 15);
  argumentCount = 1;
  goto normalSend;
send2:
  messageSelector = literal(currentBytecode() & 15);
  argumentCount = 2;
  goto normalSend;

  // The send sequence: messageSelector and argumentCount are set, the receiver lies below the
  // arguments.
  {
    std::uint32_t classTag;
  superSend:
    // Just the class tag is replaced. The receiver stays the object below the arguments, so the
    // method found above the current class still runs on the same self.
    superclassTagOf(aMethod, classTag);
    goto probeCache;
  normalSend:
    classTag = methodCacheClassTagOf(sp[argumentCount]);
  probeCache:
    if (traceFlags & 3) {
      externalizeIPandSP();
      traceSend(classTag);
    }
    // A hit sets newMethod and primitiveFunctionPointer, which the code after the lookup uses.
    if (probeMethodCache(messageSelector, classTag)) {
      // A hit names the selector of machine code that has none yet, or compiles or flags a method
      // without; the test spares the call for the methods that are neither compiled nor flagged.
      if (isOopCompiledMethod(newMethod) &&
          (methodHasKezCode(newMethod)
               ? kezMethodOf(newMethod)->selector == nilObject()
               : flagInterpretedMethods != 0 || methodWithHeaderShouldBeKezged(methodHeaderOf(newMethod)))) {
        externalizeIPandSP();
        maybeCompileOnCacheHit(messageSelector);
        internalizeIPandSP();
      }
    } else {
      externalizeIPandSP();
      bool retry = false;
      // A miss may come from a forwarded selector or receiver, since the cache is keyed by the
      // selector and the class tag. Each is replaced by what it stands for, and the cache is tried
      // once more. Without such a repair, or when the second probe misses too, the class hierarchy
      // is searched.
      if (isOopForwarded(messageSelector)) {
        messageSelector = handleForwardedSelectorFaultFor(messageSelector);
        retry = true;
      }
      if (classTag == bits(ClassIndex::Forwarder)) {
        classTag = handleForwardedSendFaultForTag();
        retry = true;
      }
      if (!retry || !lookupInMethodCacheSelclassTag(messageSelector, classTag)) {
        lkupClass = classForClassTag(classTag);
        lookupMethodInClass(lkupClass);
        // The search may change the stack as well as the selector, so sp is reloaded before the
        // method runs.
        internalizeIPandSP();
        addNewMethodToCache(lkupClass);
      }
    }
    // Run the method found.
    if (primitiveFunctionPointer != nullptr) {
      if (isQuickPrimitiveFunction(primitiveFunctionPointer)) {
        // A quick primitive needs neither a frame nor the global registers: the answer replaces
        // the receiver, and the next bytecode follows.
        const Oop answer = quickPrimitiveAnswer(primitiveFunctionPointer, sp[argumentCount]);
        sp += argumentCount;
        *sp = answer;
        fetchNextBytecode();
      }
      externalizeIPandSP();
      const bool succeeded = slowPrimitiveResponse();
      // A process switch may have resumed a frame that runs machine code.
      if (isMachineCodeFrame(framePointer)) returnToExecutivepostContextSwitch(true, true);
      internalizeIPandSP();
      // On success the next bytecode comes from whatever frame is now current, which need not be
      // the sender's, so the method is read from that frame. On failure control falls through and
      // activates the method, with primFailCode still set for buildFrame to hand over.
      if (succeeded) {
        aMethod = method = frameMethodObject(fp);
        fetchNextBytecode();
      }
    }
    if (methodHasKezCode(newMethod)) {
      // The bytecode pointer goes into the frame, and the trampoline takes its place as the return
      // address, so that commonReturn or the machine code's return can find the way back to this
      // interpreted frame. activateKezgedNewMethod must not come back, since the code below would
      // activate the method again.
      wordAt(fp + FrameOffset::savedIP) = addressOf(ip);
      externalizeIPandSP();
      instructionPointer = ceReturnToInterpreterTrampoline;
      activateKezgedNewMethod(true);
    }
    {
      const Oop header = methodHeaderOf(newMethod);
      // The return address passed is ip on the last byte of the send, so when the callee returns,
      // the next fetch takes the bytecode behind the send.
      ip = pointerAt<const std::uint8_t>(buildFrame(addressOf(ip), sp, fp));
      aMethod = newMethod;
      // The new frame is already complete, so a process switch can suspend it before its first
      // bytecode. The registers are reloaded because handling an overflow or event may leave
      // another page or frame current.
      if (addressOf(sp) < stackLimit.load(std::memory_order_relaxed)) {
        externalizeIPandSP();
        const bool switched = handleStackOverflowOrEventAllowContextSwitch(
            canContextSwitchIfActivatingheader(newMethod, header));
        returnToExecutivepostContextSwitch(true, switched);
        internalizeIPandSP();
      }
      fetchNextBytecode();
    }
  }
}

}  // namespace jexlet
