// Loads damaged copies of an image with the real loader, each in a process of its own, and checks that
// every one ends in an answer: loaded, or refused with a message and a non-zero exit. A crash, a hang
// or a sanitizer report is a fault; the damaged image is kept for it.
// image_mutations image count seed folder [corpus...]: first the roots damaged on purpose, then the
// corpus's images (damaged ones that once found a fault), then random damage.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/posix_host.h"
#include "vm/host.h"
#include "vm/interpreter/image_header.h"
#include "vm/interpreter/image_reader.h"
#include "vm/memory/well_known.h"

namespace {

using Bytes = std::vector<char>;

Bytes readFile(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

void writeFile(const std::string& name, const Bytes& bytes) {
  std::ofstream(name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One of: flipped bits anywhere, a header word set to an extreme, random bytes over a stretch, or a
// file cut short.
Bytes damaged(const Bytes& image, std::mt19937& random) {
  Bytes bytes = image;
  switch (random() % 4) {
    case 0:
      for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
        bytes[random() % bytes.size()] ^= static_cast<char>(1u << (random() % 8));
      break;
    case 1: {
      const std::uint32_t extremes[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 64, 0x10000000};
      const std::size_t at = 4 * (random() % 16);
      const std::uint32_t value = random() % 2 ? extremes[random() % std::size(extremes)] : random();
      for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
      break;
    }
    case 2: {
      const std::size_t at = random() % bytes.size();
      for (std::size_t i = at; i < std::min(bytes.size(), at + 1 + random() % 64); ++i)
        bytes[i] = static_cast<char>(random());
      break;
    }
    default: bytes.resize(random() % bytes.size()); break;
  }
  return bytes;
}

// The loader follows the way from the special objects to the active context, and reads the class
// ByteArray's index, before it can check the heap, so each step of that way and that class are given
// words that are no object: zero, which the loader
// leaves as it is, a SmallInteger, and addresses below the heap, just past its data and far from
// it. The way is followed in the file, where these objects have a header of two words.
std::vector<Bytes> damagedRoots(const Bytes& image) {
  using namespace jexlet;
  const ImageHeader header = decodeImageHeader(
      std::span<const std::uint8_t, imageHeaderBytes>{reinterpret_cast<const std::uint8_t*>(image.data()),
                                                      imageHeaderBytes},
      false);
  constexpr std::uint32_t objectHeaderBytes = 8;
  const auto offsetOf = [&](std::uint32_t object, std::uint32_t slot) {
    return std::uint64_t{header.headerSize} + (object - header.oldBaseAddress) + objectHeaderBytes + 4 * slot;
  };
  const auto slotOf = [&](std::uint32_t object, std::uint32_t slot) {
    const std::uint64_t at = offsetOf(object, slot);
    if (object < header.oldBaseAddress || at + 4 > image.size()) {
      std::fprintf(stderr, "the image's roots are not where a fresh image has them\n");
      std::exit(2);
    }
    std::uint32_t word = 0;
    std::memcpy(&word, image.data() + at, 4);
    return word;
  };
  const std::uint32_t association =
      slotOf(header.specialObjectsOop, static_cast<std::uint32_t>(SpecialObject::SchedulerAssociation));
  const std::uint32_t scheduler = slotOf(association, AssociationSlot::value);
  const std::uint32_t process = slotOf(scheduler, SchedulerSlot::activeProcess);
  const std::uint32_t context = slotOf(process, ProcessSlot::suspendedContext);
  const std::uint64_t way[] = {
      offsetOf(header.specialObjectsOop, static_cast<std::uint32_t>(SpecialObject::SchedulerAssociation)),
      offsetOf(association, AssociationSlot::value),
      offsetOf(scheduler, SchedulerSlot::activeProcess),
      offsetOf(process, ProcessSlot::suspendedContext),
      offsetOf(context, ContextSlot::method),
      offsetOf(header.specialObjectsOop, static_cast<std::uint32_t>(SpecialObject::ClassByteArray))};
  const std::uint32_t notObjects[] = {0,
                                      3,
                                      objectHeaderBytes,
                                      header.oldBaseAddress - objectHeaderBytes,
                                      header.oldBaseAddress + header.dataSize + objectHeaderBytes,
                                      0xFFFFFFF0};
  std::vector<Bytes> images;
  for (const std::uint64_t at : way) {
    for (const std::uint32_t word : notObjects) {
      Bytes bytes = image;
      std::memcpy(bytes.data() + at, &word, 4);
      images.push_back(std::move(bytes));
    }
  }
  return images;
}

// In the child: load the file and stop. A refusal ends the process through the host's fatal error.
[[noreturn]] void load(const std::string& name, const std::string& errors) {
  std::freopen(errors.c_str(), "w", stderr);
  dup2(fileno(stderr), fileno(stdout));
  using namespace jexlet;
  imageNamePutLength(name.data(), static_cast<std::uint32_t>(name.size()));
  const jxImageFile file = jxImageFileOpen(name.c_str(), "rb");
  if (file == jxImageFile::None) std::_Exit(2);
  alarm(20);
  readImageFromFileHeapSizeStartingAt(file, readFile(name).size() + (4u << 20), 0);
  jxImageFileClose(file);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: image_mutations image count seed folder [corpus...]\n");
    return 2;
  }
  const Bytes image = readFile(argv[1]);
  const long count = std::strtol(argv[2], nullptr, 10);
  std::mt19937 random(static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  const std::string folder = argv[4];
  const std::string name = folder + "/damaged.image", errors = folder + "/damaged.err";
  if (image.size() < 1024) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::vector<Bytes> chosen = damagedRoots(image);
  for (int i = 5; i < argc; ++i) chosen.push_back(readFile(argv[i]));
  const long first = -static_cast<long>(chosen.size());
  long loaded = 0, refused = 0;
  for (long round = first; round < count; ++round) {
    writeFile(name, round < 0 ? chosen[round - first] : damaged(image, random));
    const pid_t child = fork();
    if (child == 0) load(name, errors);
    int status = 0;
    waitpid(child, &status, 0);
    const Bytes reported = readFile(errors);
    const std::string text(reported.begin(), reported.end());
    const bool sanitizer =
        text.find("Sanitizer") != std::string::npos || text.find("runtime error") != std::string::npos;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A refusal is any stop with a message: the loader's fatal error, another version, a missing class.
    if (!sanitizer && code == 0) {
      ++loaded;
    } else if (!sanitizer && WIFEXITED(status) && text.find_first_not_of("\n ") != std::string::npos) {
      ++refused;
    } else {
      const std::string kept = folder + "/fault" + std::to_string(round) + ".image";
      std::rename(name.c_str(), kept.c_str());
      std::fprintf(stderr, "round %ld: %s %d; kept as %s\n%s\n", round,
                   WIFSIGNALED(status) ? "signal" : "exit", WIFSIGNALED(status) ? WTERMSIG(status) : code,
                   kept.c_str(), text.substr(0, 2000).c_str());
      return 1;
    }
  }
  std::printf("%ld damaged images: %ld loaded, %ld refused with a message\n", count - first, loaded, refused);
  return 0;
}
