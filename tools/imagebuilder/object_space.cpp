#include "tools/imagebuilder/object_space.h"

#include "vm/interpreter/method_header.h"

namespace jexlet::imagebuilder {
namespace {

inline constexpr std::uint32_t imageFormatVersion = 6521;
inline constexpr std::uint32_t imageHeaderBytes = 64;
inline constexpr std::uint32_t floatsLowWordFirstFlag = 2;
inline constexpr std::uint32_t bridgeBytes = 16;
inline constexpr std::uint32_t bridgeWords[2] = {0x4A000003, 0x00800000};

void putWord(std::vector<std::uint8_t>& out, std::uint32_t word) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
}

}  // namespace

std::uint32_t HashGenerator::next() {
  std::uint32_t trial;
  do {
    state_ *= 16807;
    trial = state_ + (state_ >> 4);
  } while ((trial & identityHashHalfWordMask) == 0);
  return trial & identityHashHalfWordMask;
}

ObjectRef ObjectSpace::addPointers(std::uint32_t classIndex, ObjectFormat format, std::uint32_t slotCount) {
  const SlotValue fill = hasNil_ ? SlotValue::to(nil_) : SlotValue{};
  objects_.push_back({classIndex, format, 0, std::vector<SlotValue>(slotCount, fill), {}});
  return static_cast<ObjectRef>(objects_.size() - 1);
}

ObjectRef ObjectSpace::addBits(std::uint32_t classIndex, ObjectFormat family,
                               std::vector<std::uint8_t> bytes) {
  ObjectFormat format = family;
  const auto length = static_cast<std::uint32_t>(bytes.size());
  switch (family) {
    case ObjectFormat::Bytes: format = byteFormatFor(family, length); break;
    case ObjectFormat::Shorts: format = ObjectFormat{bits(family) + ((length / 2) & 1)}; break;
    default: break;
  }
  bytes.resize((bytes.size() + 3) / 4 * 4, 0);
  objects_.push_back({classIndex, format, 0, {}, std::move(bytes)});
  return static_cast<ObjectRef>(objects_.size() - 1);
}

ObjectRef ObjectSpace::addMethod(std::uint32_t classIndex, Oop header, const std::vector<SlotValue>& literals,
                                 std::vector<std::uint8_t> bytecodes) {
  const ObjectFormat format =
      byteFormatFor(ObjectFormat::CompiledMethod, static_cast<std::uint32_t>(bytecodes.size()));
  std::vector<SlotValue> slots{SlotValue::immediate(header)};
  slots.insert(slots.end(), literals.begin(), literals.end());
  bytecodes.resize((bytecodes.size() + 3) / 4 * 4, 0);
  objects_.push_back({classIndex, format, 0, std::move(slots), std::move(bytecodes)});
  return static_cast<ObjectRef>(objects_.size() - 1);
}

void ObjectSpace::setSlot(ObjectRef object, std::uint32_t index, SlotValue value) {
  objects_[object].slots.at(index) = value;
}

std::vector<std::uint8_t> ObjectSpace::write(const ImageSettings& settings, ObjectRef specialObjects,
                                             std::uint32_t lastHash) const {
  // Addresses first: every object's header, with room for an overflow word pair before it.
  std::vector<std::uint32_t> address(objects_.size());
  std::uint32_t next = settings.oldBase;
  for (std::size_t i = 0; i < objects_.size(); i++) {
    const Object& object = objects_[i];
    const auto slots = static_cast<std::uint32_t>(object.slots.size() + object.bytes.size() / 4);
    if (slots >= numSlotsMask) next += baseHeaderSize;
    address[i] = next;
    next += smallObjectBytesForSlots(slots);
  }
  const std::uint32_t dataSize = next - settings.oldBase + bridgeBytes;

  std::vector<std::uint8_t> out;
  out.reserve(imageHeaderBytes + dataSize);
  const std::uint32_t header[16] = {imageFormatVersion,
                                    imageHeaderBytes,
                                    dataSize,
                                    settings.oldBase,
                                    address[specialObjects],
                                    lastHash | 1,
                                    settings.windowSize,
                                    floatsLowWordFirstFlag,
                                    0,
                                    0,
                                    0,
                                    0,
                                    dataSize,
                                    0,
                                    0,
                                    0};
  for (std::uint32_t word : header) putWord(out, word);

  for (std::size_t i = 0; i < objects_.size(); i++) {
    const Object& object = objects_[i];
    const auto slots = static_cast<std::uint32_t>(object.slots.size() + object.bytes.size() / 4);
    if (slots >= numSlotsMask) {
      putWord(out, slots);
      putWord(out, overflowMarker);
    }
    putWord(out, bits(object.format) << formatShift | object.classIndex);
    putWord(out, std::min(slots, numSlotsMask) << numSlotsHalfShift | object.hash);
    for (const SlotValue& value : object.slots)
      putWord(out, value.isReference ? address[value.bits] : value.bits);
    out.insert(out.end(), object.bytes.begin(), object.bytes.end());
    const std::uint32_t bodyWords = bodyBytesForSlots(slots) / wordSize;
    for (std::uint32_t w = slots; w < bodyWords; w++) putWord(out, 0);
  }
  putWord(out, bridgeWords[0]);
  putWord(out, bridgeWords[1]);
  putWord(out, 0);
  putWord(out, 0);
  return out;
}

}  // namespace jexlet::imagebuilder
