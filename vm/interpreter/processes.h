// Green threads: Process objects scheduled by priority by the one ProcessorScheduler, found through
// the association in special object 3. Processes switch only at a primitive that waits, signals,
// resumes, suspends or yields, at an event check that signals a semaphore, and in callbacks.
#pragma once

#include "vm/interpreter/interpreter.h"

namespace jexlet {

inline std::uint32_t highestRunnableProcessPriority;
inline bool preemptionYields = true;
inline std::uint64_t statProcessSwitch;

Oop schedulerPointer();
Oop activeProcess();
bool isEmptyList(Oop list);
// A process's priority is taken to the nearest end of the scheduler's lists when the image set it
// outside them (or to something that is not a SmallInteger), so that no priority reads or writes
// past that Array, and preemption compares the priorities that the run queues hold.
Oop runQueueOf(Oop process);
Oop removeFirstLinkOfList(Oop list);
void addLastLinktoList(Oop link, Oop list);
void putToSleepyieldingIf(Oop process, bool yielding);
Oop wakeHighestPriority();
void transferTofrom(Oop process, std::int32_t source);
bool resumepreemptedYieldingIffrom(Oop process, bool preemptedYielding, std::int32_t source);
bool synchronousSignal(Oop semaphore);
bool doSignalSemaphoreWithIndex(std::int32_t index);
bool signalNoResume(Oop semaphore);
bool canContextSwitchIfActivatingheader(Oop aMethod, Oop header);

}  // namespace jexlet
