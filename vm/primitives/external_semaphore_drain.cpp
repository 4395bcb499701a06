// Apart from the queue, since only the interpreter's event check drains it.

#include "vm/interpreter/processes.h"
#include "vm/primitives/external_semaphores.h"

namespace jexlet {

bool doSignalExternalSemaphores() { return drainExternalSignals(doSignalSemaphoreWithIndex); }

}  // namespace jexlet
