#include "host/command_line.h"

#include <gtest/gtest.h>

#include <functional>

namespace jexlet {
namespace {

std::vector<std::string> wordsOf(std::initializer_list<const char*> words) {
  std::vector<std::string> result{"vm.exe"};
  for (const char* word : words) result.emplace_back(word);
  return result;
}

TEST(CommandLine, ScalesNumbersByTheirLetter) {
  EXPECT_EQ(strtobkm("2m"), 2097152);
  EXPECT_EQ(strtobkm("3K"), 3072);
  EXPECT_EQ(strtobkm("12"), 12);
  EXPECT_EQ(strtobkm("7x"), 7);
  EXPECT_EQ(strtobkm("-1k"), -1024);
  EXPECT_EQ(strtobkm("4096m"), 0);  // the product wraps at 32 bits
}

struct OptionCase {
  std::vector<std::string> words;
  std::size_t firstImageWord;
  bool unknown;
  std::function<bool(const VMSettings&)> holds;
};

TEST(CommandLine, ReadsEachFormOfOption) {
  const OptionCase cases[] = {
      {wordsOf({"--eden:2m", "a.image"}), 2, false, [](auto& s) { return s.edenBytes == 2097152; }},
      {wordsOf({"--eden", "2m", "a.image"}), 3, false, [](auto& s) { return s.edenBytes == 2097152; }},
      {wordsOf({"--log"}), 1, true, [](auto& s) { return !s.logName; }},
      {wordsOf({"--log", "x.txt"}), 3, false, [](auto& s) { return s.logName == "x.txt"; }},
      {wordsOf({"--tracestores", "i"}), 2, false, [](auto& s) { return s.traceStores && !s.traceFlags; }},
      {wordsOf({"--trace=5", "i"}), 2, false, [](auto& s) { return s.traceFlags == 5; }},
      {wordsOf({"--trace", "i"}), 2, false, [](auto& s) { return s.traceFlags == 1; }},
      {wordsOf({"--trace=x", "i"}), 1, true, [](auto& s) { return !s.traceFlags; }},
      {wordsOf({"--codesize"}), 1, true, [](auto& s) { return !s.codeSize; }},
      {wordsOf({"--codesize", "1k", "i"}), 3, false, [](auto& s) { return s.codeSize == 1024; }},
      {wordsOf({"--headless", "--headfull"}), 3, false, [](auto& s) { return s.headless == false; }},
      {wordsOf({"--stackpages:8", "--rh", "--noheartbeat"}), 4, false,
       [](auto& s) { return s.stackPages == 8 && s.reportHeadroom && s.noHeartbeat; }},
      {wordsOf({"--service95", "--service", "x"}), 4, false,
       [](auto& s) { return s.runService95 && s.serviceName == "x"; }},
      {wordsOf({"--", "--headless"}), 1, false, [](auto& s) { return !s.headless; }},
      {wordsOf({"--bogus", "i"}), 1, true, [](auto&) { return true; }},
      {wordsOf({"image", "--headless"}), 1, false, [](auto& s) { return !s.headless; }},
  };
  for (const OptionCase& c : cases) {
    const CommandLine line = parseVMOptions(c.words);
    SCOPED_TRACE(c.words[1]);
    EXPECT_EQ(line.firstImageWord, c.firstImageWord);
    EXPECT_EQ(line.unknownOption, c.unknown);
    EXPECT_TRUE(c.holds(line.settings));
    EXPECT_EQ(line.vmOptions.size(), c.firstImageWord);
  }
}

TEST(CommandLine, HelpAndVersionStopReading) {
  EXPECT_EQ(parseVMOptions(wordsOf({"--help", "--headless"})).action, StartAction::ShowHelp);
  const CommandLine line = parseVMOptions(wordsOf({"--version", "--headless"}));
  EXPECT_EQ(line.action, StartAction::ShowVersion);
  EXPECT_FALSE(line.settings.headless);
}

bool onlyImagesAreImages(const std::string& word) { return word.ends_with(".image"); }

TEST(CommandLine, TheImageWordLeadsTheImageArguments) {
  const auto words = wordsOf({"--headless", "a.image", "x", "y"});
  CommandLine line = parseVMOptions(words);
  std::string imageName;
  EXPECT_EQ(assignImageWords(line, words, "", onlyImagesAreImages, imageName), ImageWord::Image);
  EXPECT_EQ(imageName, "a.image");
  EXPECT_EQ(line.vmOptions, (std::vector<std::string>{"vm.exe", "--headless", "a.image"}));
  EXPECT_EQ(line.imageOptions, (std::vector<std::string>{"a.image", "x", "y"}));
}

TEST(CommandLine, AWordThatIsNoImageStaysTheFirstArgument) {
  const auto words = wordsOf({"notes.txt", "x"});
  CommandLine line = parseVMOptions(words);
  std::string imageName;
  EXPECT_EQ(assignImageWords(line, words, "", onlyImagesAreImages, imageName), ImageWord::NotAnImage);
  EXPECT_EQ(imageName, "");
  EXPECT_EQ(line.vmOptions.size(), 1u);
  EXPECT_EQ(line.imageOptions, (std::vector<std::string>{"notes.txt", "x"}));
}

TEST(CommandLine, WithAnIniImageEveryWordIsAnArgument) {
  const auto words = wordsOf({"a.image", "x"});
  CommandLine line = parseVMOptions(words);
  std::string imageName;
  EXPECT_EQ(assignImageWords(line, words, "C:\\ini.image", onlyImagesAreImages, imageName), ImageWord::Image);
  EXPECT_EQ(line.imageOptions, (std::vector<std::string>{"C:\\ini.image", "a.image", "x"}));
}

// The limit counts UTF-16 units, the terminator included: a letter of two or three bytes is one
// unit, one of four bytes a pair.
TEST(CommandLine, ImageNamesFitByTheirUnitsNotTheirBytes) {
  const auto repeated = [](const char* letter, int times) {
    std::string name;
    while (times-- > 0) name += letter;
    return name;
  };
  for (const auto& [name, fits] : {std::pair{repeated("a", 259), true},
                                   {repeated("a", 260), false},
                                   {repeated("\xc3\xa9", 259), true},
                                   {repeated("\xe6\x97\xa5", 259), true},
                                   {repeated("\xe6\x97\xa5", 260), false},
                                   {repeated("\xf0\x9f\x98\x80", 129) + "a", true},
                                   {repeated("\xf0\x9f\x98\x80", 130), false}}) {
    SCOPED_TRACE(name.size());
    EXPECT_EQ(fitsImageName(name), fits);
  }
}

TEST(CommandLine, AnImageNameThatDoesNotFitIsRefused) {
  const std::string longName = std::string(300, 'n') + ".image";
  const std::vector<std::string> words{"vm.exe", longName};
  CommandLine line = parseVMOptions(words);
  std::string imageName;
  EXPECT_EQ(assignImageWords(line, words, "", onlyImagesAreImages, imageName), ImageWord::TooLong);
  EXPECT_EQ(imageName, longName);  // for the message
  CommandLine none = parseVMOptions(wordsOf({"--headless"}));
  EXPECT_EQ(assignImageWords(none, wordsOf({"--headless"}), "", onlyImagesAreImages, imageName),
            ImageWord::None);
  EXPECT_TRUE(none.imageOptions.empty());
}

}  // namespace
}  // namespace jexlet

namespace jexlet {
namespace {

TEST(CommandLine, TheSecondReaderTakesATableOfDescriptors) {
  EXPECT_EQ(splitCommandLine(R"(vm  "a b" "say \"hi\"" c)"),
            (std::vector<std::string>{"vm", "a b", R"(say \"hi\")", "c"}));
  std::int32_t flag = 0, number = 0;
  std::uint32_t bytes = 0;
  std::string text;
  static std::int32_t called = 0;
  const OptionDescriptor descriptors[] = {
      {OptionDescriptor::SetFlag, "-f", &flag},
      {OptionDescriptor::Signed, "-n", &number},
      {OptionDescriptor::UnsignedKiloMega, "-m", &bytes},
      {OptionDescriptor::Text, "-t", &text},
      {OptionDescriptor::SignedFunction, "-c", reinterpret_cast<void*>(+[](std::int32_t n) { called = n; })},
      {OptionDescriptor::Stop, "-s", nullptr},
  };
  const ParsedArguments parsed = parseArguments(R"(-f -n -3 -m 2k -t "x y" -c 9 a.image -f)", descriptors);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(number, -3);
  EXPECT_EQ(bytes, 2048u);
  EXPECT_EQ(text, "x y");
  EXPECT_EQ(called, 9);
  EXPECT_EQ(parsed.vmWords.size(), 9u);
  EXPECT_EQ(parsed.rest, (std::vector<std::string>{"a.image", "-f"}));
  EXPECT_EQ(parseArguments("-s -f x", descriptors).rest, (std::vector<std::string>{"-f", "x"}));
  EXPECT_TRUE(parseArguments("-q x", descriptors).unknownOption);
}

}  // namespace
}  // namespace jexlet
