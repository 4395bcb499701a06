// Two watches the image can set on the VM. The profiler: when the time-stamp counter passes
// nextProfileTick, the next primitive or event check records the active process and the method
// running, and the event check signals the profile semaphore. The long-running-primitive watch: the
// heartbeat notes newMethod at each beat, and when the VM thread has not reached an event check for
// a whole beat while the same method runs, the next event check signals the watch's semaphore, and
// the image asks which primitive it was and for how long.
//
// The heartbeat thread writes the watch words, so they are atomics, each store followed by a fence.
#pragma once

#include <atomic>

#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector_hooks.h"

namespace jexlet {

// noObject or nil mean none.
inline Oop profileProcess;
inline Oop profileMethod;
inline Oop profileSemaphore;

inline Oop longRunningPrimitiveCheckSemaphore;
inline std::atomic<bool> longRunningPrimitiveWatchOn;
inline std::atomic<std::uint32_t> longRunningPrimitiveCheckMethod;
inline std::atomic<std::uint32_t> longRunningPrimitiveCheckSequenceNumber;
inline std::atomic<std::uint64_t> longRunningPrimitiveStartUsecs;
inline std::atomic<std::uint64_t> longRunningPrimitiveStopUsecs;
inline std::atomic<bool> longRunningPrimitiveSignalUndelivered{true};
inline std::uint64_t longRunningPrimitiveGCUsecs;

// The heartbeat's part of the watch, once per beat.
void checkLongRunningPrimitiveFromHeartbeat();
void voidLongRunningPrimitive();

// After a primitive, while nextProfileTick is set: takes the sample when it is due. method is nil
// when the primitive failed.
void checkProfileTick(Oop method);

// The event check's steps: a pending or due sample signals the profile semaphore; a primitive
// that ran for a beat signals the watch's semaphore. Each answers whether a process was woken.
bool signalProfileSemaphoreIfDue();
bool signalLongRunningPrimitiveIfDue();

// The collectors' roots among these.
void visitProfilingRoots(RootVisitor& visitor);

// The image's side: named primitives of the VM.
void primitiveProfileSemaphore();
void primitiveProfileStart();
void primitiveProfileSample();
void primitiveProfilePrimitive();
void primitiveLongRunningPrimitiveSemaphore();
void primitiveLongRunningPrimitive();

}  // namespace jexlet
