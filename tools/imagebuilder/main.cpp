// imagebuilder -o out.image source...
// Compiles class files (or every .st file of a directory, in name order) into one image file.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/imagebuilder/image_builder.h"

namespace {

// Binary mode keeps line ends as they are in the file. Returns false if the file cannot be opened;
// an empty one gives an empty text.
bool readFile(const std::filesystem::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream contents;
  contents << in.rdbuf();
  text = contents.str();
  return true;
}

int usage() {
  std::cerr << "usage: imagebuilder -o out.image source.st|directory...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace jexlet::imagebuilder;
  std::string output;
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; i++) {
    const std::string argument = argv[i];
    // An `-o` without a value falls through to the usage message, and a repeated one overrides the
    // earlier.
    if (argument == "-o" && i + 1 < argc)
      output = argv[++i];
    else if (!argument.empty() && argument[0] == '-')
      return usage();
    else
      inputs.emplace_back(argument);
  }
  if (output.empty() || inputs.empty()) return usage();

  std::vector<SourceFile> sources;
  for (const auto& input : inputs) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With the error code, a path that does not exist counts as no directory and is reported by
    // readFile below.
    if (std::filesystem::is_directory(input, error)) {
      for (const auto& entry : std::filesystem::directory_iterator(input, error))
        if (entry.path().extension() == ".st") files.push_back(entry.path());
      // Directory iteration has no fixed order. Only the files within one directory are sorted;
      // the inputs keep their order on the command line.
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(input);
    }
    for (const auto& file : files) {
      SourceFile source{file.generic_string(), {}};
      if (!readFile(file, source.text)) {
        std::cerr << source.name << ": cannot read the file\n";
        return 1;
      }
      sources.push_back(std::move(source));
    }
  }

  const BuildResult result = buildImage(sources);
  if (result.error) {
    std::cerr << result.error->text() << "\n";
    // After a failed build no earlier image remains under the output name.
    std::filesystem::remove(output);
    return 1;
  }
  // Written beside the output and renamed at the end, so a failed write found below leaves an
  // existing image untouched.
  const std::string temporary = output + ".part";
  {
    // The enclosing block closes the stream before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(result.image.data()),
              static_cast<std::streamsize>(result.image.size()));
    if (!out) {
      std::cerr << output << ": cannot write the image\n";
      std::filesystem::remove(temporary);
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, output, error);
  if (error) {
    std::cerr << output << ": " << error.message() << "\n";
    return 1;
  }
  return 0;
}
