// The interpreter starts the heartbeat when it first runs.

#include "host/core_services.h"
#include "host/heartbeat.h"

namespace jexlet {

void ioInitHeartbeat() { startHeartbeat(forceInterruptCheckFromHeartbeat, suppressHeartbeatFlag); }

}  // namespace jexlet
