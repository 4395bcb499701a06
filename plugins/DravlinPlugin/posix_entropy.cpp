// The system's random bytes.

#include <sys/random.h>

#include "plugins/DravlinPlugin/dravlin.h"

namespace jexlet::dravlin {

// getrandom may deliver fewer bytes than asked, hence the loop. After a failure, the buffer may be
// partly filled.
bool ioGatherEntropy(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (got <= 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace jexlet::dravlin
