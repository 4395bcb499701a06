// Runs an image file with the Linux host: image_runner [--stackpages n] [--eden bytes]
// [--codesize bytes] [--trace flags] [--kezmaxlits n] [--kezminjumps n] image [arguments...]. The image
// ends the process with its own exit code.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/posix_host.h"
#include "vm/host.h"
#include "vm/interpreter/image_reader.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/stack_pages.h"

namespace {

// Added to the file's length when the heap size is asked for: a 10 MB image asks for 14 MB.
constexpr std::uint64_t heapHeadroom = 4u << 20;

// Answers exit status 2, which main also uses for an image it cannot read or open.
int usage() {
  std::fprintf(stderr,
               "usage: image_runner [--stackpages n] [--eden bytes] [--codesize bytes] [--trace flags] "
               "[--kezmaxlits n] [--kezminjumps n] image [arguments...]\n");
  return 2;
}

}  // namespace

// Settings go into the interpreter's globals before the image is read; then come the image's name
// and arguments, then the heap, and only then does interpret run.
int main(int argc, char** argv) {
  using namespace jexlet;
  int next = 1;
  // Options come in pairs, so a value must follow. The first word without -- is the image, and
  // whatever comes after it goes to the image, dashes included.
  for (; next + 1 < argc && std::strncmp(argv[next], "--", 2) == 0; next += 2) {
    // Base 0 takes decimal, hexadecimal with 0x and octal with a leading zero: 0x100 is 256.
    const auto value = static_cast<std::uint32_t>(std::strtoul(argv[next + 1], nullptr, 0));
    if (std::strcmp(argv[next], "--stackpages") == 0) {
      desiredNumStackPages = value;
    } else if (std::strcmp(argv[next], "--eden") == 0) {
      desiredEdenBytes = value;
    } else if (std::strcmp(argv[next], "--codesize") == 0) {
      desiredKezCodeSize = value;
    } else if (std::strcmp(argv[next], "--trace") == 0) {
      traceFlags = value;
    } else if (std::strcmp(argv[next], "--kezmaxlits") == 0) {
      maxLiteralCountForCompile = value;
    } else if (std::strcmp(argv[next], "--kezminjumps") == 0) {
      minBackwardJumpCountForCompile = value;
    } else {
      return usage();
    }
  }
  if (next >= argc) return usage();
  std::error_code failure;
  const std::string path = std::filesystem::absolute(argv[next], failure).string();
  const std::uint64_t length = std::filesystem::file_size(path, failure);
  if (failure) {
    std::fprintf(stderr, "cannot read %s\n", argv[next]);
    return 2;
  }
  imageNamePutLength(path.data(), static_cast<std::uint32_t>(path.size()));
  setImageArguments(std::vector<std::string>(argv + next + 1, argv + argc));
  const jxImageFile file = jxImageFileOpen(path.c_str(), "rb");
  if (file == jxImageFile::None) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 2;
  }
  readImageFromFileHeapSizeStartingAt(file, length + heapHeadroom, 0);
  // Closed before interpret, because an image that ends the process itself never comes back here.
  jxImageFileClose(file);
  interpret();
  return 0;
}
