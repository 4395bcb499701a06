// Writes a small image file word by word, independently of the image builder, so that the reader
// and the builder cannot share a mistake. The image holds the objects every start needs and one
// class, Main, whose methods the test gives as bytecodes; the active process runs Main>>run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vm/interpreter/image_header.h"
#include "vm/interpreter/primitive_state.h"
#include "vm/memory/object_format.h"
#include "vm/memory/well_known.h"

namespace jexlet {

class HandImage {
 public:
  static constexpr std::uint32_t oldBase = 0x20000000;
  static constexpr std::uint32_t mainClassIndex = 60;

  struct Method {
    std::string selector;
    std::uint32_t numArgs = 0;
    std::uint32_t numTemps = 0;                      // arguments included
    std::vector<std::string> selectorLiterals = {};  // literal i names a selector
    std::vector<std::int32_t> integerLiterals = {};  // then these SmallIntegers
    std::vector<std::uint8_t> bytecodes;
    std::uint32_t primitive = 0;
    bool forContexts = false;  // a method of MethodContext instead of Main
    bool forMethods = false;   // a method of CompiledMethod
  };

  // Main>>run must be among the methods; its process has priority 4. With a waiter priority, a
  // second process waits on a Semaphore held in the receiver's first slot, to run Main>>waiter.
  explicit HandImage(const std::vector<Method>& methods, std::int32_t waiterPriority = 0);

  std::vector<std::uint8_t> file() const;
  // The same image as a writer of the other byte order leaves it: every word reversed except the
  // bytes of byte objects and of methods' bytecodes.
  std::vector<std::uint8_t> swappedFile() const;
  // The selector's address in the loaded image: the reader keeps the old base when it can, so
  // tests find objects by their offset from the start of old space.
  std::uint32_t offsetOfSelector(const std::string& name) const { return symbols.at(name) - oldBase; }
  bool hasSelector(const std::string& name) const { return symbols.contains(name); }

  std::vector<std::uint32_t> words;
  ImageHeader header;

 private:
  std::uint32_t add(std::uint32_t numSlots, ObjectFormat format, std::uint32_t classIndex,
                    const std::vector<std::uint32_t>& slots = {}, std::uint32_t hash = 0);
  std::uint32_t symbol(const std::string& name);
  std::uint32_t& slot(std::uint32_t object, std::uint32_t index) {
    return words[(object - oldBase) / 4 + 2 + index];
  }

  std::map<std::string, std::uint32_t> symbols;
};

// The loaded image's symbol of that name, 0 when there is none. Collections move objects, so it is
// found by its bytes.
std::uint32_t findSymbol(const std::string& name);
// Makes the method cache answer sends of that selector to that class tag with the primitive function,
// as if a lookup had found it.
void answerFromCache(const char* selectorName, std::uint32_t classTag, PrimitiveFunction function);

}  // namespace jexlet
