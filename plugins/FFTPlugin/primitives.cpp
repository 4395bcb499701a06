// FFTPlugin: the loops of the image's FFT object: permutation, butterflies and scaling, in place.

#include "plugins/FFTPlugin/fft.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace fft;

Transform loadFFTFrom(const Operand& receiver) {
  const Slots slots = receiver.slots(6);
  const std::int32_t nu = slots[0].integerIn(0, 30), size = slots[1].integer();
  require(size == std::int64_t{1} << nu);
  const std::int64_t n = std::int64_t{1} << nu;
  return {
      .nu = static_cast<std::uint32_t>(nu),
      .sinTable = slots[2].words<float>().exactly(n / 4 + 1),
      .permTable = slots[3].words<std::int32_t>(),
      .real = slots[4].words<float>().exactly(n),
      .imag = slots[5].words<float>().exactly(n),
  };
}

void primitiveFFTTransformData() {
  Arguments args{1};
  const Transform fft = loadFFTFrom(args.receiver());
  const bool forward = args.boolean(0);
  if (args.failed()) return;
  if (!require(fft.permute())) return;
  fft.transform(forward);
  if (!forward) fft.scale();
  args.answerReceiver();
}

void primitiveFFTPermuteData() {
  Arguments args{0};
  const Transform fft = loadFFTFrom(args.receiver());
  if (args.failed()) return;
  if (!require(fft.permute())) return;
  args.answerReceiver();
}

void primitiveFFTScaleData() {
  Arguments args{0};
  const Transform fft = loadFFTFrom(args.receiver());
  if (args.failed()) return;
  fft.scale();
  args.answerReceiver();
}

}  // namespace

extern const ExportTable FFTPlugin_exports = builtinModule<"FFTPlugin">({
    exportPrimitive("primitiveFFTTransformData", primitiveFFTTransformData),
    exportPrimitive("primitiveFFTPermuteData", primitiveFFTPermuteData),
    exportPrimitive("primitiveFFTScaleData", primitiveFFTScaleData),
});

}  // namespace jexlet
