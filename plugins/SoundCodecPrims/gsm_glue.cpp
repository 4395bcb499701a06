#include "plugins/SoundCodecPrims/gsm_glue.h"

#include <algorithm>
#include <array>
#include <cstring>

struct gsm_state;
extern "C" {
void gsm_encode(gsm_state*, std::int16_t*, std::uint8_t*);
int gsm_decode(gsm_state*, std::uint8_t*, std::int16_t*);
}

namespace jexlet::gsmglue {
namespace {

// The library's own state has a scratch array of 100 bytes at byte 560, which stored states leave
// out; gsm/state_layout.c checks the layout when the library is built.
constexpr std::size_t nativeBytes = 752, scratchAt = 560, scratchBytes = 100;

// Two fields of the state are indices that the library follows without a check: `j` picks one of
// the two rows of LARpp, which it writes, and `nrp`, the last pitch lag, reaches back that many
// samples into the history. The image can store anything in them; the values the library itself
// keeps are j = 0 or 1 and 40 <= nrp <= 120. Offsets are those of the native state.
constexpr std::size_t rowIndexAt = 720, lagAt = 724;
constexpr std::int16_t shortestLag = 40, longestLag = 120;

class NativeState {
 public:
  explicit NativeState(std::span<const std::uint8_t, stateBytes> stored) {
    std::memcpy(bytes.data(), stored.data(), scratchAt);
    std::memcpy(bytes.data() + scratchAt + scratchBytes, stored.data() + scratchAt, stateBytes - scratchAt);
    normaliseIndices();
  }
  void storeInto(std::span<std::uint8_t, stateBytes> stored) const {
    std::memcpy(stored.data(), bytes.data(), scratchAt);
    std::memcpy(stored.data() + scratchAt, bytes.data() + scratchAt + scratchBytes, stateBytes - scratchAt);
  }
  gsm_state* get() { return reinterpret_cast<gsm_state*>(bytes.data()); }

 private:
  // A row index keeps its low bit; a lag out of range starts again from the library's first one.
  void normaliseIndices() {
    const auto field = [&](std::size_t at, auto rule) {
      std::int16_t value;
      std::memcpy(&value, bytes.data() + at, 2);
      value = rule(value);
      std::memcpy(bytes.data() + at, &value, 2);
    };
    field(rowIndexAt, [](std::int16_t j) { return static_cast<std::int16_t>(j & 1); });
    field(lagAt, [](std::int16_t lag) { return lag < shortestLag || lag > longestLag ? shortestLag : lag; });
  }

  alignas(8) std::array<std::uint8_t, nativeBytes> bytes{};
};

std::int64_t framesThatFit(std::int64_t frameCount, std::int64_t available1, std::int64_t per1,
                           std::int64_t available2, std::int64_t per2) {
  if (available1 < 0 || available2 < 0) return 0;
  return std::max<std::int64_t>(0, std::min({frameCount, available1 / per1, available2 / per2}));
}

}  // namespace

void initState(std::span<std::uint8_t, stateBytes> state) {
  std::ranges::fill(state, 0);
  const std::uint16_t forty = 40;
  std::memcpy(state.data() + 624, &forty, 2);
}

Counts encode(std::span<std::uint8_t, stateBytes> state, std::int64_t frameCount,
              std::span<std::int16_t> source, std::int64_t sourceIndex, std::span<std::uint8_t> destination,
              std::int64_t destinationIndex) {
  const std::int64_t frames =
      framesThatFit(frameCount, std::int64_t(source.size()) - sourceIndex + 1, samplesPerFrame,
                    std::int64_t(destination.size()) - destinationIndex + 1, bytesPerFrame);
  if (frames == 0) return {0, 0};
  NativeState native{state};
  for (std::int64_t k = 0; k < frames; ++k)
    gsm_encode(native.get(), source.data() + (sourceIndex - 1 + samplesPerFrame * k),
               destination.data() + (destinationIndex - 1 + bytesPerFrame * k));
  native.storeInto(state);
  return {frames * std::int64_t{samplesPerFrame}, frames * std::int64_t{bytesPerFrame}};
}

Counts decode(std::span<std::uint8_t, stateBytes> state, std::int64_t frameCount,
              std::span<std::uint8_t> source, std::int64_t sourceIndex, std::span<std::int16_t> destination,
              std::int64_t destinationIndex) {
  const std::int64_t frames =
      framesThatFit(frameCount, std::int64_t(source.size()) - sourceIndex + 1, bytesPerFrame,
                    std::int64_t(destination.size()) - destinationIndex + 1, samplesPerFrame);
  if (frames == 0) return {0, 0};
  NativeState native{state};
  for (std::int64_t k = 0; k < frames; ++k) {
    std::int16_t* samples = destination.data() + (destinationIndex - 1 + samplesPerFrame * k);
    if (gsm_decode(native.get(), source.data() + (sourceIndex - 1 + bytesPerFrame * k), samples) != 0)
      std::fill_n(samples, samplesPerFrame, 0);
  }
  native.storeInto(state);
  return {frames * std::int64_t{bytesPerFrame}, frames * std::int64_t{samplesPerFrame}};
}

}  // namespace jexlet::gsmglue
