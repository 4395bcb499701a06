// Loading a 100 MB image against a plain read of the same file into fresh memory. Each is timed in a
// process of its own, as a start would be, and the best of three counts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/figure.h"
#include "tests/vm/interpreter/hand_image.h"
#include "vm/host.h"
#include "vm/interpreter/image_reader.h"

using namespace jexlet;

namespace {

constexpr std::uint64_t imageBytes = 100u << 20;

// A small runnable image grown to 100 MB: Arrays whose slots name nil, so that relocation has
// pointers to follow, and as many bytes in byte objects.
void writeImage(const std::string& path) {
  HandImage image({{.selector = "run", .bytecodes = {112, 124}}});
  std::vector<std::uint32_t>& words = image.words;
  const std::vector<std::uint32_t> bridge(words.end() - 4, words.end());
  words.resize(words.size() - 4);
  const std::uint32_t nil = HandImage::oldBase;
  while (words.size() * 4 < imageBytes) {
    const ObjectHeader array = headerForSlotsformatclassIndex(200, ObjectFormat::Array, ClassIndex::Array);
    words.insert(words.end(), {array.classWord, array.sizeWord});
    words.insert(words.end(), 200, nil);
    const ObjectHeader bytes =
        headerForSlotsformatclassIndex(200, ObjectFormat::Bytes, ClassIndex::ByteString);
    words.insert(words.end(), {bytes.classWord, bytes.sizeWord});
    words.insert(words.end(), 200, 0x61626364);
  }
  words.insert(words.end(), bridge.begin(), bridge.end());
  image.header.dataSize = static_cast<std::uint32_t>(words.size() * 4);
  image.header.firstSegmentSize = image.header.dataSize;
  const std::vector<std::uint8_t> file = image.file();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double readPlainly(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t size = std::filesystem::file_size(path);
  char* memory = static_cast<char*>(std::malloc(size));
  std::FILE* file = std::fopen(path.c_str(), "rb");
  const std::size_t read = std::fread(memory, 1, size, file);
  std::fclose(file);
  const double seconds = secondsSince(start);
  if (read != size) std::exit(2);
  std::free(memory);
  return seconds;
}

double load(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  imageNamePutLength(path.data(), static_cast<std::uint32_t>(path.size()));
  const jxImageFile file = jxImageFileOpen(path.c_str(), "rb");
  readImageFromFileHeapSizeStartingAt(file, std::filesystem::file_size(path) + (8u << 20), 0);
  jxImageFileClose(file);
  return secondsSince(start);
}

// Runs this program again to time one way of reading, and answers its seconds.
double timedInChild(const char* program, const char* how, const std::string& path) {
  // The command processor drops the outermost quotes.
  const std::string command = "\"\"" + std::string{program} + "\" " + how + " \"" + path + "\"\"";
  std::FILE* child = popen(command.c_str(), "r");
  double seconds = 0;
  if (child == nullptr || std::fscanf(child, "%lf", &seconds) != 1) std::exit(3);
  pclose(child);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) {
    const std::string how = argv[1];
    std::printf("%.6f\n", how == "read" ? readPlainly(argv[2]) : load(argv[2]));
    return 0;
  }
  const std::string path =
      (std::filesystem::temp_directory_path() / "bench_interpreter_100mb.image").string();
  writeImage(path);
  double read = 1e9, loaded = 1e9;
  for (int run = 0; run < 3; ++run) {
    read = std::min(read, timedInChild(argv[0], "read", path));
    loaded = std::min(loaded, timedInChild(argv[0], "load", path));
  }
  std::filesystem::remove(path);
  bench::Report report;
  report.figure("load a 100 MB image (ms)", loaded * 1e3, "ms", "plain read of the file", read * 1e3,
                bench::atMost(4.0));
  return report.exitCode();
}
