// Reading and writing a file in 64 KB pieces through the file module's layer, against the same loop
// on the system's own calls.

#include <windows.h>

#include <string>
#include <vector>

#include "bench/support/figure.h"
#include "plugins/FilePlugin/file_layer.h"
#include "plugins/support/win32_text.h"

namespace {

using namespace jexlet;

constexpr std::size_t pieceBytes = 64 * 1024;
constexpr int pieces = 1024;
// 1024 pieces of 64 KB make 64 MB for each timed run.
constexpr double megabytes = pieceBytes * double{pieces} / (1 << 20);

// Shared by all four loops: the writers send it and the readers overwrite it, so they cannot run
// at the same time.
std::vector<std::byte> piece(pieceBytes, std::byte{0x5A});

void layerWrite(const std::string& name) {
  JXFile file{};
  files::open(file, name, true);
  for (int i = 0; i < pieces; ++i) files::write(file, piece);
  files::close(file);
}

void layerRead(const std::string& name) {
  JXFile file{};
  files::open(file, name, false);
  // value_or(0) makes a failed read end the loop just as the end of the file does.
  while (files::read(file, piece).value_or(0) > 0) {
  }
  files::close(file);
}

void systemWrite(const std::wstring& name) {
  // OPEN_ALWAYS creates the file on the first run and does not truncate it later, so further runs
  // write over the same 64 MB.
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  DWORD written;
  for (int i = 0; i < pieces; ++i) WriteFile(file, piece.data(), piece.size(), &written, nullptr);
  CloseHandle(file);
}

void systemRead(const std::wstring& name) {
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  DWORD count;
  // At the end of the file ReadFile succeeds with a count of 0, so the count has to be tested as
  // well as the result.
  while (ReadFile(file, piece.data(), piece.size(), &count, nullptr) && count > 0) {
  }
  CloseHandle(file);
}

}  // namespace

int main() {
  files::init(1);
  wchar_t temporary[MAX_PATH];
  GetTempPathW(MAX_PATH, temporary);
  // GetTempPathW ends its answer with a backslash, so the name is simply appended. The system's
  // calls take it as UTF-16, the layer as UTF-8.
  const std::wstring name = std::wstring{temporary} + L"jexlet-bench-files.bin";
  const std::string utf8 = toUtf8(name);

  bench::Report report;
  // Writing comes first because it leaves the file that both readers need: systemRead opens with
  // OPEN_EXISTING. If the system takes 0.09 s and the layer 0.10 s, the ratio is 0.90 and meets
  // the target of 0.8.
  const double systemWriting = bench::bestSeconds([&] { systemWrite(name); });
  const double layerWriting = bench::bestSeconds([&] { layerWrite(utf8); });
  report.figure("file writes, 64 KB pieces", megabytes / layerWriting, "MB/s", "the system's calls",
                megabytes / systemWriting, bench::atLeast(0.8));
  const double systemReading = bench::bestSeconds([&] { systemRead(name); });
  const double layerReading = bench::bestSeconds([&] { layerRead(utf8); });
  report.figure("file reads, 64 KB pieces", megabytes / layerReading, "MB/s", "the system's calls",
                megabytes / systemReading, bench::atLeast(0.8));
  // Each loop closes its own handle, and has to: an open handle without delete sharing would make
  // this fail.
  DeleteFileW(name.c_str());
  return report.exitCode();
}
