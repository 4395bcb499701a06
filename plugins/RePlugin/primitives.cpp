// RePlugin: regular expressions, compiled into byte objects that the pattern object keeps, so that
// a compiled expression lives in the image and in snapshots.
//
// Slot 2 holds a mark, the length and then the library's compiled pattern, which holds no
// pointers; slot 3 holds the study block alone, and the record that points to it is made again for
// each match. A slot 2 without the mark (from an older release of the library, whose layout
// differs) is not used: the pattern is compiled afresh for that call.

#include <pcre.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "plugins/support/module.h"

namespace jexlet {
namespace {

namespace slot {
constexpr std::uint32_t pattern = 0, compileFlags = 1, compiled = 2, study = 3, errorText = 4,
                        errorOffset = 5, matchFlags = 6, offsets = 7;
}

constexpr char storedMark[4] = {'J', 'x', 'R', 'e'};
constexpr std::size_t headerBytes = 8;

std::uint32_t numAllocs = 0, numFrees = 0, lastAlloc = 0;

void* rePluginMalloc(std::size_t size) {
  ++numAllocs;
  void* block = std::malloc(size);
  if (block) lastAlloc = static_cast<std::uint32_t>(size);
  return block;
}

void rePluginFree(void* block) {
  ++numFrees;
  std::free(block);
}

void installHooks() {
  pcre_malloc = rePluginMalloc;
  pcre_free = rePluginFree;
}

// The pattern up to its first zero byte; the whole object when it has none.
std::string patternText(const Operand& pattern) {
  const std::span bytes = pattern.data();
  const auto* characters = reinterpret_cast<const char*>(bytes.data());
  return std::string{characters, strnlen(characters, bytes.size())};
}

// A compiled pattern with its study block, owned by the library, or views of the stored copies.
class Compiled {
 public:
  Compiled() = default;
  Compiled(const Compiled&) = delete;
  ~Compiled() {
    if (ownedStudy) pcre_free_study(ownedStudy);
    if (owned) pcre_free(owned);
  }

  // From the stored copies of the pattern object; false when they are not usable.
  bool useStored(const Slots& object) {
    const Operand stored = object[slot::compiled];
    if (!stored.isData()) return false;
    const std::span bytes = stored.data();
    if (bytes.size() <= headerBytes || std::memcmp(bytes.data(), storedMark, 4) != 0) return false;
    std::uint32_t length;
    std::memcpy(&length, bytes.data() + 4, 4);
    code = reinterpret_cast<const pcre*>(bytes.data() + headerBytes);
    std::size_t size = 0;
    if (length != bytes.size() - headerBytes || pcre_fullinfo(code, nullptr, PCRE_INFO_SIZE, &size) != 0 ||
        size != length) {
      code = nullptr;
      return false;
    }
    const Operand study = object[slot::study];
    if (study.isData()) {
      const std::span block = study.data();
      std::uint32_t studySize = 0;
      if (block.size() >= 4) std::memcpy(&studySize, block.data(), 4);
      // The block begins with its own size.
      if (studySize == block.size()) {
        extra.flags = PCRE_EXTRA_STUDY_DATA;
        extra.study_data = block.data();
      }
    }
    return true;
  }

  // Compiles the text; nullptr and the error otherwise.
  bool compile(const std::string& text, int flags, const char** error, int* errorOffset) {
    owned = pcre_compile(text.c_str(), flags, error, errorOffset, nullptr);
    if (!owned) return false;
    code = owned;
    const char* studyError = nullptr;
    ownedStudy = pcre_study(owned, 0, &studyError);
    if (ownedStudy) extra = *ownedStudy;
    return true;
  }

  const pcre* pattern() const { return code; }
  const pcre_extra* study() const { return extra.flags & PCRE_EXTRA_STUDY_DATA ? &extra : nullptr; }
  std::size_t size() const {
    std::size_t bytes = 0;
    pcre_fullinfo(code, nullptr, PCRE_INFO_SIZE, &bytes);
    return bytes;
  }
  std::size_t studySize() const {
    std::size_t bytes = 0;
    if (study()) pcre_fullinfo(code, study(), PCRE_INFO_STUDYSIZE, &bytes);
    return bytes;
  }

 private:
  pcre* owned = nullptr;
  pcre_extra* ownedStudy = nullptr;
  const pcre* code = nullptr;
  pcre_extra extra{};
};

// The stored copies, or a fresh compilation of slots 0 and 1 when they cannot be used.
bool loadCompiled(const Slots& object, Compiled& compiled) {
  if (compiled.useStored(object)) return true;
  const Operand pattern = object[slot::pattern];
  const std::int32_t flags = object[slot::compileFlags].integer();
  if (!require(pattern.isData()) || failed()) return false;
  const char* error = nullptr;
  int errorOffset = 0;
  return require(compiled.compile(patternText(pattern), flags, &error, &errorOffset));
}

void primPCRECompile() {
  Arguments args{0};
  installHooks();
  const Slots object = args.receiver().slots(8);
  const Operand pattern = object[slot::pattern];
  require(pattern.isData());
  const std::int32_t flags = object[slot::compileFlags].integer();
  if (args.failed()) return;
  Compiled compiled;
  const char* error = nullptr;
  int errorOffset = 0;
  if (!compiled.compile(patternText(pattern), flags, &error, &errorOffset)) {
    const Oop text = newString(error ? error : "");
    object.store(slot::errorText, text);
    object.storeInteger(slot::errorOffset, errorOffset);
    args.answer(text);
    return;
  }
  const std::size_t size = compiled.size();
  const Oop copy = newInstance(classByteArray(), headerBytes + size);
  const std::size_t studySize = compiled.studySize();
  const Oop study = studySize ? newInstance(classByteArray(), studySize) : nilObject();
  if (args.failed()) return;
  auto* bytes = firstFixedField<std::uint8_t>(copy);
  const std::uint32_t length = static_cast<std::uint32_t>(size);
  std::memcpy(bytes, storedMark, 4);
  std::memcpy(bytes + 4, &length, 4);
  std::memcpy(bytes + headerBytes, compiled.pattern(), size);
  if (studySize) std::memcpy(firstFixedField<std::uint8_t>(study), compiled.study()->study_data, studySize);
  object.store(slot::compiled, copy);
  object.store(slot::study, study);
  args.answerNil();
}

void match(const Arguments& args, std::span<const std::uint8_t> subject) {
  const Slots object = args.receiver().slots(8);
  const std::int32_t flags = object[slot::matchFlags].integer();
  const std::span offsets = object[slot::offsets].words<int>();
  if (args.failed()) return;
  Compiled compiled;
  if (!loadCompiled(object, compiled)) return;
  const int result =
      pcre_exec(compiled.pattern(), compiled.study(), reinterpret_cast<const char*>(subject.data()),
                static_cast<int>(subject.size()), 0, flags, offsets.data(), static_cast<int>(offsets.size()));
  args.answerInteger(result);
}

void primPCREExec() {
  Arguments args{1};
  installHooks();
  const Operand subject = args[0];
  require(subject.isData());
  match(args, subject.data());
}

void primPCREExecfromto() {
  Arguments args{3};
  installHooks();
  const Operand subject = args[0];
  require(subject.isData());
  const std::int32_t from = args.integer(1), to = args.integer(2);
  match(args, subject.data().between(from, to));
}

void primPCRENumSubPatterns() {
  Arguments args{0};
  installHooks();
  const Slots object = args.receiver().slots(8);
  require(object[slot::compiled].isData());
  if (args.failed()) return;
  Compiled compiled;
  if (!loadCompiled(object, compiled)) return;
  int count = 0;
  pcre_fullinfo(compiled.pattern(), nullptr, PCRE_INFO_CAPTURECOUNT, &count);
  args.answerInteger(count);
}

void primNumAllocs() {
  Arguments args{0};
  args.answerUnsigned(numAllocs);
}
void primNumFrees() {
  Arguments args{0};
  args.answerUnsigned(numFrees);
}
void primLastAlloc() {
  Arguments args{0};
  args.answerUnsigned(lastAlloc);
}
void primNetMemory() {
  Arguments args{0};
  args.answerInteger(0);
}

}  // namespace

extern const ExportTable RePlugin_exports = builtinModule<"RePlugin">({
    exportPrimitive("primPCRECompile", primPCRECompile),
    exportPrimitive("primPCREExec", primPCREExec),
    exportPrimitive("primPCREExecfromto", primPCREExecfromto),
    exportPrimitive("primPCRENumSubPatterns", primPCRENumSubPatterns),
    exportPrimitive("primNumAllocs", primNumAllocs),
    exportPrimitive("primNumFrees", primNumFrees),
    exportPrimitive("primLastAlloc", primLastAlloc),
    exportPrimitive("primNetMemory", primNetMemory),
});

}  // namespace jexlet
