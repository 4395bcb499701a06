// The method cache as a person at a debugger reads it.
#include "vm/debug/heap_checkers.h"
#include "vm/debug/object_printers.h"
#include "vm/host.h"
#include "vm/interpreter/method_cache.h"
#include "vm/memory/class_table.h"

using namespace jexlet;

namespace {

bool isPlausibleClassTag(std::uint32_t tag) {
  // Zero and tags above classIndexMask are refused before the lookup, and what the lookup gives
  // must look like a heap object before anyone reads it.
  if (tag == 0 || tag > classIndexMask) return false;
  const Oop aClass = classForClassTag(tag);
  return isNonImmediate(aClass) && addressCouldBeObj(bits(aClass));
}

// The machine code a method runs as, or 0.
std::uint32_t machineCodeOf(std::uint32_t method) {
  if (!addressCouldBeObj(method) || !isCompiledMethod(Oop{method})) return 0;
  const Oop header = fetchPointerofObject(0, Oop{method});
  // An integer in slot 0 is the method's own header; anything else there is taken as the address
  // of its machine code.
  return isIntegerObject(header) ? 0 : bits(header);
}

void printCacheWord(const char* label, std::uint32_t word) {
  jxPrintf("\t%s 0x%x ", label, word);
  if (addressCouldBeObj(word) || (word & tagMask) != 0) printOopShort(Oop{word});
  jxPrintf("\n");
}

// A byte selector as its hexadecimal address and its characters.
void printSelector(std::uint32_t word) {
  const Oop selector{word};
  if (addressCouldBeObj(word) && isBytes(selector) && !isCompiledMethod(selector)) {
    jxPrintf("\t%x %.*s\n", word, static_cast<int>(numBytesOf(selector)),
             firstFixedField<const char>(selector));
    return;
  }
  printCacheWord("selector", word);
}

}  // namespace

void printMethodCacheFor(std::uint32_t thing) {
  // An entry takes four words, so the third one starts at e = 8, and this word index is the number
  // printed.
  for (std::uint32_t e = 0; e < methodCacheEntries * 4; e += 4) {
    const std::uint32_t selector = methodCache[e + MethodCacheWord::selector];
    const std::uint32_t tag = methodCache[e + MethodCacheWord::classTag];
    const std::uint32_t found = methodCache[e + MethodCacheWord::method];
    const std::uint32_t function = methodCache[e + MethodCacheWord::primitive];
    if (selector == 0 || !isPlausibleClassTag(tag)) continue;
    // Zero is kept out of the machine code test because machineCodeOf answers 0 for a method that
    // has none, and such methods would all match.
    if (thing != 0xFFFFFFFF && thing != selector && thing != tag && thing != found && thing != function &&
        (thing == 0 || thing != machineCodeOf(found)))
      continue;
    jxPrintf("%u\n", e);
    printSelector(selector);
    jxPrintf("\tclass tag %u ", tag);
    printOopShort(classForClassTag(tag));
    jxPrintf("\n");
    printCacheWord("method", found);
    // Values up to 1024 are shown as numbers and larger ones in hexadecimal: 1025 prints as 0x401.
    jxPrintf(function <= 1024 ? "\tfunction %u\n" : "\tfunction 0x%x\n", function);
  }
}

void printMethodCache() { printMethodCacheFor(0xFFFFFFFF); }
