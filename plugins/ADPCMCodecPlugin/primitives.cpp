// ADPCMCodecPlugin: the inner loops of the image's ADPCM codec. The codec object's fields are read
// on entry and written back only on success.

#include "plugins/ADPCMCodecPlugin/adpcm.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace adpcm;

namespace slot {
constexpr std::uint32_t predicted = 0, index = 1, signMask = 2, valueMask = 3, valueHighBit = 4,
                        frameSizeMask = 5, currentByte = 6, bitPosition = 7, byteIndex = 8, bytes = 9,
                        samples = 10, rightSamples = 11, sampleIndex = 12, bitsPerSample = 13, stepSizes = 14,
                        indexAdjustments = 15;
}

// 16-bit units of a non-pointer object.
View<std::int16_t> shorts(const Operand& operand) {
  require(operand.isWords() || (operand.isData() && formatOf(operand.oop()) >= ObjectFormat::Shorts &&
                                formatOf(operand.oop()) < ObjectFormat::Bytes));
  return operand.data<std::int16_t>();
}

std::uint32_t natural(const Operand& operand) {
  return static_cast<std::uint32_t>(operand.integerIn(0, 0x3FFFFFFF));
}

Codec loadCodec(const Slots& slots, bool stereo) {
  Codec codec{
      .left = {},
      .right = {},
      .signMask = natural(slots[slot::signMask]),
      .valueMask = natural(slots[slot::valueMask]),
      .valueHighBit = natural(slots[slot::valueHighBit]),
      .frameSizeMask = natural(slots[slot::frameSizeMask]),
      .currentByte = static_cast<std::uint32_t>(slots[slot::currentByte].integerIn(0, 255)),
      .bitPosition = static_cast<std::uint32_t>(slots[slot::bitPosition].integerIn(0, 8)),
      .byteIndex = natural(slots[slot::byteIndex]),
      .bytes = slots[slot::bytes].bytes(),
      .samples = shorts(slots[slot::samples]),
      .rightSamples = stereo ? shorts(slots[slot::rightSamples]) : View<std::int16_t>{},
      .sampleIndex = natural(slots[slot::sampleIndex]),
      .bitsPerSample = static_cast<std::uint32_t>(slots[slot::bitsPerSample].integerIn(2, 16)),
      .stepSizes = shorts(slots[slot::stepSizes]),
      .indexAdjustments = shorts(slots[slot::indexAdjustments]),
  };
  if (stereo) {
    const std::span predicted = shorts(slots[slot::predicted]).atLeast(2),
                    index = shorts(slots[slot::index]).atLeast(2);
    if (!failed()) {
      codec.left = {predicted[0], index[0]};
      codec.right = {predicted[1], index[1]};
    }
  } else {
    codec.left = {slots[slot::predicted].integerIn(-32768, 32767), slots[slot::index].integerIn(0, 88)};
  }
  return codec;
}

void storeCodec(const Slots& slots, const Codec& codec, bool stereo) {
  if (stereo) {
    const std::span predicted = shorts(slots[slot::predicted]), index = shorts(slots[slot::index]);
    predicted[0] = static_cast<std::int16_t>(codec.left.predicted);
    predicted[1] = static_cast<std::int16_t>(codec.right.predicted);
    index[0] = static_cast<std::int16_t>(codec.left.index);
    index[1] = static_cast<std::int16_t>(codec.right.index);
  } else {
    slots.storeInteger(slot::predicted, codec.left.predicted);
    slots.storeInteger(slot::index, codec.left.index);
  }
  slots.storeInteger(slot::currentByte, codec.currentByte);
  slots.storeInteger(slot::bitPosition, codec.bitPosition);
  slots.storeInteger(slot::byteIndex, codec.byteIndex);
  slots.storeInteger(slot::sampleIndex, codec.sampleIndex);
}

template <bool (Codec::*operation)(std::uint32_t), bool stereo>
void primitiveCode() {
  Arguments args{1};
  const std::int32_t count = args[0].integerIn(0, 0x3FFFFFFF);
  const Slots slots = args.receiver().slots(16);
  Codec codec = loadCodec(slots, stereo);
  if (args.failed()) return;
  if (!require((codec.*operation)(static_cast<std::uint32_t>(count)))) return;
  storeCodec(slots, codec, stereo);
  args.answerReceiver();
}

// The image has its own stereo encoder, which runs when this fails.
void primitiveEncodeStereo() {
  Arguments args{1};
  args.integer(0);
  require(false);
}

}  // namespace

extern const ExportTable ADPCMCodecPlugin_exports = builtinModule<"ADPCMCodecPlugin">({
    exportPrimitive("primitiveEncodeMono", primitiveCode<&Codec::encodeMono, false>),
    exportPrimitive("primitiveDecodeMono", primitiveCode<&Codec::decodeMono, false>),
    exportPrimitive("primitiveDecodeStereo", primitiveCode<&Codec::decodeStereo, true>),
    exportPrimitive("primitiveEncodeStereo", primitiveEncodeStereo),
});

}  // namespace jexlet
