// SoundCodecPrims: GSM full-rate speech frames, coded with the state the image keeps in a byte
// object of 652 bytes.

#include "plugins/SoundCodecPrims/gsm_glue.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace gsmglue;

void primitiveGSMNewState() {
  Arguments args{0};
  // Left unset here because initState fills all 652 bytes.
  std::array<std::uint8_t, stateBytes> state;
  initState(state);
  args.answer(newByteArray(state));
}

// Both directions take the source, its index, the destination and its index as arguments 1 to 4;
// the flag decides which of the two arrays holds bytes and which samples.
template <bool encoding>
void primitiveGSMCode() {
  Arguments args{5};
  const std::span state = args.receiver().bytes().atLeast(stateBytes);
  const std::int32_t frameCount = args.integer(0);
  const std::int32_t sourceIndex = args[2].integerIn(1, 0x3FFFFFFF);
  const std::int32_t destinationIndex = args[4].integerIn(1, 0x3FFFFFFF);
  const std::span<std::uint8_t> bytes = encoding ? args.bytes(3) : args.bytes(1);
  const std::span<std::int16_t> samples =
      encoding ? args.words<std::int16_t>(1) : args.words<std::int16_t>(3);
  // Must come before the fixed-size span, which requires 652 bytes to be there, and before the
  // coding, which writes to the state and the destination.
  if (args.failed()) return;
  const std::span<std::uint8_t, stateBytes> body{state.data(), stateBytes};
  const Counts counts = encoding ? encode(body, frameCount, samples, sourceIndex, bytes, destinationIndex)
                                 : decode(body, frameCount, bytes, sourceIndex, samples, destinationIndex);
  // Each count is in its own array's units: two frames encoded answer 320 samples and 66 bytes,
  // two decoded answer 66 and 320.
  args.answer(
      newPoint(static_cast<std::int32_t>(counts.consumed), static_cast<std::int32_t>(counts.produced)));
}

}  // namespace

extern const ExportTable SoundCodecPrims_exports = builtinModule<"SoundCodecPrims">({
    exportPrimitive("primitiveGSMNewState", primitiveGSMNewState),
    exportPrimitive("primitiveGSMEncode", primitiveGSMCode<true>),
    exportPrimitive("primitiveGSMDecode", primitiveGSMCode<false>),
});

}  // namespace jexlet
