// JPEGReaderPlugin: Huffman decoding, the inverse transform and colour conversion for the image's
// JPEG decoder. Each call reads its state from the image's objects and writes it back on success.

#include "plugins/JPEGReaderPlugin/jpeg_decoding.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace jpeg;

namespace component {
// Zero-based slot positions in the image's component object. The image fixes this numbering, so a
// change here has to match the object's layout there.
enum : std::uint32_t {
  horizontalScale = 2,
  verticalScale = 3,
  blocks = 4,
  blocksPerRow = 5,
  mcuWidth = 8,
  predictor = 10
};
constexpr std::uint32_t minimumSlots = 11;
}  // namespace component

// Sizes the fixed pointer array in Walk; loadWalk fails the primitive for a component with more
// blocks than this.
constexpr std::uint32_t maxBlocks = 128;

// The walk's block span points into this object's own storage. A copy would still point at the
// original's array, so a Walk is declared in place and filled through a reference.
struct Walk {
  std::array<const std::uint32_t*, maxBlocks> storage{};
  ComponentWalk walk{};
};

// A component's blocks and geometry; fails the primitive when it is malformed.
void loadWalk(Operand operand, Walk& into) {
  const Slots slots = operand.slots(component::minimumSlots);
  slots[0].integer();
  slots[1].integer();
  const Slots blocks = slots[component::blocks].array();
  if (!require(blocks.size() <= maxBlocks) || failed()) return;
  for (std::uint32_t i = 0; i < blocks.size(); ++i) {
    const View<std::uint32_t> words = blocks[i].words().exactly(64);
    if (failed()) return;
    into.storage[i] = words.data();
  }
  // The span covers just the blocks loaded, which keeps the null pointers after them out of reach.
  // x and y keep their defaults, so each call starts at the component's first sample.
  into.walk = {{into.storage.data(), blocks.size()},
               slots[component::horizontalScale].integer(),
               slots[component::verticalScale].integer(),
               slots[component::blocksPerRow].integer(),
               slots[component::mcuWidth].integer()};
  require(into.walk.mcuWidth > 0);
}

void primitiveDecodeMCU() {
  Arguments args{5};
  const View<std::int32_t> block = args.words<std::int32_t>(0).exactly(64);
  const Slots componentSlots = args[1].slots(component::minimumSlots);
  componentSlots[0].integer();
  componentSlots[1].integer();
  std::int32_t predictor = componentSlots[component::predictor].integer();
  const View<std::uint32_t> dcTable = args.words(2), acTable = args.words(3);
  const Slots stream = args[4].slots(5);
  const View<std::uint8_t> data = stream[0].bytes();
  const std::int32_t position = stream[1].integer(), readLimit = stream[2].integer();
  const std::int32_t bitBuffer = stream[3].integer(), bitCount = stream[4].integer();
  if (args.failed()) return;
  // The position must lie strictly before the read limit, so a call with no bytes left to read
  // fails even if bits remain in the buffer. The bound of 24 also keeps the shift below within the
  // width of the word.
  if (!require(readLimit >= 0 && std::uint32_t(readLimit) <= data.size() && position >= 0 &&
               position < readLimit && bitCount >= 0 && bitCount <= 24))
    return;
  // Bits above the count are cleared: a count of 3 gives the mask 7, and a count of 0 gives the
  // mask 0 and an empty buffer.
  BitStream bits{{data.data(), std::size_t(readLimit)},
                 std::uint32_t(position),
                 std::uint32_t(bitBuffer) & ((1u << bitCount) - 1),
                 std::uint32_t(bitCount)};
  // bits and predictor are local copies, so a malformed block leaves the slots of the stream and
  // the component as they were.
  if (!require(decodeBlock(bits, dcTable, acTable, predictor, std::span<std::int32_t, 64>{block.data(), 64})))
    return;
  stream.storeInteger(1, bits.position);
  stream.storeInteger(3, bits.buffer);
  stream.storeInteger(4, bits.count);
  componentSlots.storeInteger(component::predictor, predictor);
  args.answerReceiver();
}

void primitiveIdctInt() {
  Arguments args{2};
  const View<std::int32_t> block = args.words<std::int32_t>(0).exactly(64);
  const View<std::int32_t> quantization = args.words<std::int32_t>(1).exactly(64);
  if (args.failed()) return;
  inverseTransform(std::span<std::int32_t, 64>{block.data(), 64},
                   std::span<const std::int32_t, 64>{quantization.data(), 64});
  args.answerReceiver();
}

struct ConversionArguments {
  View<std::uint32_t> pixels;
  View<std::uint32_t> residuals;
  std::uint32_t mask;
};

// Both conversion primitives take pixels, residuals and mask as arguments 1 to 3. The failure flag
// is not tested here, so a caller checks args.failed() before it uses the result.
ConversionArguments conversionArguments(const Arguments& args) {
  ConversionArguments result{args.words(1), args.words(2).exactly(3), 0};
  result.mask = static_cast<std::uint32_t>(args[3].integerIn(0, 255));
  return result;
}

void primitiveColorConvertMCU() {
  Arguments args{4};
  const Slots components = args[0].array(3);
  Walk y, cb, cr;
  loadWalk(components[0], y);
  loadWalk(components[1], cb);
  loadWalk(components[2], cr);
  const ConversionArguments conversion = conversionArguments(args);
  // One test covers the three walks and the conversion arguments, so no conversion starts on a
  // half-loaded walk.
  if (args.failed()) return;
  Residuals residuals{{conversion.residuals[0], conversion.residuals[1], conversion.residuals[2]}};
  if (!require(convertColour(y.walk, cb.walk, cr.walk, conversion.pixels, residuals, conversion.mask)))
    return;
  std::copy_n(residuals.r, 3, conversion.residuals.begin());
  args.answerReceiver();
}

void primitiveColorConvertGrayscaleMCU() {
  Arguments args{4};
  Walk y;
  loadWalk(args[0], y);
  const ConversionArguments conversion = conversionArguments(args);
  if (args.failed()) return;
  Residuals residuals{{conversion.residuals[0], conversion.residuals[1], conversion.residuals[2]}};
  if (!require(convertGrey(y.walk, conversion.pixels, residuals, conversion.mask))) return;
  // A grey conversion stores just the middle residual; the other two slots keep the image's
  // values.
  conversion.residuals[1] = residuals.r[1];
  args.answerReceiver();
}

}  // namespace

// A const at namespace scope has internal linkage by default; extern makes the table visible to
// other translation units.
extern const ExportTable JPEGReaderPlugin_exports = builtinModule<"JPEGReaderPlugin">({
    exportPrimitive("primitiveDecodeMCU", primitiveDecodeMCU),
    exportPrimitive("primitiveIdctInt", primitiveIdctInt),
    exportPrimitive("primitiveColorConvertMCU", primitiveColorConvertMCU),
    exportPrimitive("primitiveColorConvertGrayscaleMCU", primitiveColorConvertGrayscaleMCU),
});

}  // namespace jexlet
