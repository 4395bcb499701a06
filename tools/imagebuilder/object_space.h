// The objects of an image under construction, named by their order of creation, and the writer
// that lays them out one after another from the old base and encodes the image file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vm/memory/object_format.h"

namespace jexlet::imagebuilder {

using ObjectRef = std::uint32_t;

// A slot's contents: an immediate's bits, or another object of the space.
struct SlotValue {
  bool isReference = false;
  std::uint32_t bits = 0;

  static SlotValue immediate(Oop oop) { return {false, jexlet::bits(oop)}; }
  static SlotValue integer(std::int32_t value) { return immediate(integerObjectOf(value)); }
  static SlotValue to(ObjectRef ref) { return {true, ref}; }
};

struct ImageSettings {
  std::uint32_t oldBase = 0x10000000;
  std::uint32_t windowSize = 640u << 16 | 480;
};

class ObjectSpace {
 public:
  // Pointer objects; `slots` is filled with nil when nil exists, else with zero words.
  ObjectRef addPointers(std::uint32_t classIndex, ObjectFormat format, std::uint32_t slotCount);
  // Formats from DoubleLongs up, given as bytes; the format's low bits are worked out here.
  ObjectRef addBits(std::uint32_t classIndex, ObjectFormat family, std::vector<std::uint8_t> bytes);
  ObjectRef addMethod(std::uint32_t classIndex, Oop header, const std::vector<SlotValue>& literals,
                      std::vector<std::uint8_t> bytecodes);

  void setSlot(ObjectRef object, std::uint32_t index, SlotValue value);
  SlotValue slot(ObjectRef object, std::uint32_t index) const { return objects_[object].slots[index]; }
  std::uint32_t slotCount(ObjectRef object) const {
    return static_cast<std::uint32_t>(objects_[object].slots.size());
  }
  void setHash(ObjectRef object, std::uint32_t hash) { objects_[object].hash = hash; }
  void setNil(ObjectRef nil) {
    nil_ = nil;
    hasNil_ = true;
  }
  std::size_t size() const { return objects_.size(); }

  // The file: header, the objects from the old base, and the closing bridge.
  std::vector<std::uint8_t> write(const ImageSettings& settings, ObjectRef specialObjects,
                                  std::uint32_t lastHash) const;

 private:
  struct Object {
    std::uint32_t classIndex;
    ObjectFormat format;
    std::uint32_t hash = 0;
    std::vector<SlotValue> slots;     // pointer slots (a method's header and literals)
    std::vector<std::uint8_t> bytes;  // the rest, padded to whole words
  };
  std::vector<Object> objects_;
  ObjectRef nil_ = 0;
  bool hasNil_ = false;
};

// The identity-hash generator of the VM, so that the header's state continues the hashes given.
class HashGenerator {
 public:
  std::uint32_t next();
  std::uint32_t state() const { return state_; }

 private:
  std::uint32_t state_ = 0x2A5E3B17;  // odd
};

}  // namespace jexlet::imagebuilder
