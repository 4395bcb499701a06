// RePlugin: regular expressions, compiled into byte objects that the pattern object keeps, so that
// a compiled expression lives in the image and in snapshots.
//
// Slot 2 holds a mark, the length, a stamp and then the library's compiled pattern, which holds no
// pointers; slot 3 holds the study block alone, and the record that points to it is made again for
// each match. The library trusts every field of both blocks (offsets, table pointers, bitmaps), and
// the image can change any byte of them, so they are used only when the stamp says that this
// process made them as they are: a keyed digest of both blocks under a key chosen afresh in each
// run. Any other slot 2 (damaged, from an earlier run, or from an older release of the library) is
// not used: the pattern is compiled afresh from slots 0 and 1 for that call.

#include <pcre.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "plugins/support/module.h"

namespace jexlet {
namespace {

namespace slot {
constexpr std::uint32_t pattern = 0, compileFlags = 1, compiled = 2, study = 3, errorText = 4,
                        errorOffset = 5, matchFlags = 6, offsets = 7;
}

constexpr char storedMark[4] = {'J', 'x', 'R', 'e'};
constexpr std::size_t lengthOffset = 4, stampOffset = 8, headerBytes = 16;

// SipHash-2-4 of the compiled pattern followed by the study block, under this run's key.
class Stamp {
 public:
  static std::uint64_t of(std::span<const std::uint8_t> compiled, std::span<const std::uint8_t> study) {
    static const Key key = Key::fresh();
    Stamp stamp{key};
    stamp.add(compiled);
    stamp.add(study);
    return stamp.finish(compiled.size() + study.size());
  }

 private:
  struct Key {
    std::uint64_t k0, k1;
    static Key fresh() {
      std::random_device entropy;
      const auto word = [&] { return std::uint64_t{entropy()} << 32 | entropy(); };
      return {word(), word()};
    }
  };

  explicit Stamp(const Key& key)
      : v{key.k0 ^ 0x736f6d6570736575, key.k1 ^ 0x646f72616e646f6d, key.k0 ^ 0x6c7967656e657261,
          key.k1 ^ 0x7465646279746573} {}

  static std::uint64_t rotate(std::uint64_t x, int bits) { return x << bits | x >> (64 - bits); }
  void rounds(int count) {
    for (int i = 0; i < count; ++i) {
      v[0] += v[1], v[1] = rotate(v[1], 13), v[1] ^= v[0], v[0] = rotate(v[0], 32);
      v[2] += v[3], v[3] = rotate(v[3], 16), v[3] ^= v[2];
      v[0] += v[3], v[3] = rotate(v[3], 21), v[3] ^= v[0];
      v[2] += v[1], v[1] = rotate(v[1], 17), v[1] ^= v[2], v[2] = rotate(v[2], 32);
    }
  }
  void word(std::uint64_t m) {
    v[3] ^= m;
    rounds(2);
    v[0] ^= m;
  }
  void add(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
      pending |= std::uint64_t{byte} << (8 * pendingBytes);
      if (++pendingBytes == 8) word(pending), pending = 0, pendingBytes = 0;
    }
  }
  std::uint64_t finish(std::uint64_t length) {
    word(pending | length << 56);
    v[2] ^= 0xFF;
    rounds(4);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
  }

  std::uint64_t v[4];
  std::uint64_t pending = 0;
  int pendingBytes = 0;
};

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
    const Operand stored = object[slot::compiled], study = object[slot::study];
    if (!stored.isData() || !(study.isData() || study.isNil())) return false;
    const std::span bytes = stored.data();
    if (bytes.size() <= headerBytes || std::memcmp(bytes.data(), storedMark, 4) != 0) return false;
    std::uint32_t length;
    std::uint64_t stamp;
    std::memcpy(&length, bytes.data() + lengthOffset, 4);
    std::memcpy(&stamp, bytes.data() + stampOffset, 8);
    std::span<const std::uint8_t> block;
    if (study.isData()) block = study.data();
    if (length != bytes.size() - headerBytes || stamp != Stamp::of(bytes.subspan(headerBytes), block))
      return false;
    code = reinterpret_cast<const pcre*>(bytes.data() + headerBytes);
    if (!block.empty()) {
      extra.flags = PCRE_EXTRA_STUDY_DATA;
      extra.study_data = const_cast<std::uint8_t*>(block.data());
    }
    return true;
  }

  // Compiles the text; nullptr and the error otherwise. The library always checks a UTF-8
  // pattern: unchecked, a malformed sequence would make it read past the pattern's end.
  bool compile(const std::string& text, int flags, const char** error, int* errorOffset) {
    owned = pcre_compile(text.c_str(), flags & ~PCRE_NO_UTF8_CHECK, error, errorOffset, nullptr);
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
  const std::span code{reinterpret_cast<const std::uint8_t*>(compiled.pattern()), size};
  const std::span studied{
      static_cast<const std::uint8_t*>(studySize ? compiled.study()->study_data : nullptr), studySize};
  const std::uint64_t stamp = Stamp::of(code, studied);
  std::memcpy(bytes, storedMark, 4);
  std::memcpy(bytes + lengthOffset, &length, 4);
  std::memcpy(bytes + stampOffset, &stamp, 8);
  std::ranges::copy(code, bytes + headerBytes);
  if (studySize) std::ranges::copy(studied, firstFixedField<std::uint8_t>(study));
  object.store(slot::compiled, copy);
  object.store(slot::study, study);
  args.answerNil();
}

void match(const Arguments& args, std::span<const std::uint8_t> subject) {
  const Slots object = args.receiver().slots(8);
  // The subject is always checked as well: over a malformed sequence the library steps outside it,
  // before its first byte when it looks behind and past its last when it takes a character.
  const std::int32_t flags = object[slot::matchFlags].integer() & ~PCRE_NO_UTF8_CHECK;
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
