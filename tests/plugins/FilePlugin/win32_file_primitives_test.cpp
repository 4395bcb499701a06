#include <windows.h>

#include "plugins/support/win32_text.h"
#include "tests/support/primitive_test.h"
#include "vm/primitives/system_services.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

// The session must be there before the module is first looked up, which initialises it.
struct Session {
  Session() { globalSessionID = 0x5E55; }
};

class FilePrimitives : public PrimitiveTest {
 protected:
  FilePrimitives() : PrimitiveTest{"FilePlugin"} {
    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    folder = toUtf8(temporary) + "jexlet-primitives-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(toUtf16(folder).c_str(), nullptr);
    name = folder + "\\data.bin";
  }
  ~FilePrimitives() override {
    DeleteFileW(toUtf16(name).c_str());
    RemoveDirectoryW(toUtf16(folder).c_str());
  }

  Oop opened(bool writable) {
    return answerOf("primitiveFileOpen", nilObject(), {newString(name), booleanObjectOf(writable)});
  }

  static Oop integer(std::int64_t value) { return signed64BitIntegerFor(value); }

  Session session;
  std::string folder, name;
};

TEST_F(FilePrimitives, TransfersStayInsideTheirArrays) {
  const Oop file = opened(true);
  ASSERT_EQ(byteSizeOf(file), 24u);
  EXPECT_EQ(
      answerOf("primitiveFileWrite", nilObject(), {file, newString("0123456789"), integer(1), integer(10)}),
      integerObjectOf(10));
  answerOf("primitiveFileSetPosition", nilObject(), {file, integer(0)});

  const Oop words = newWords<std::uint32_t>({0, 0, 0});
  EXPECT_EQ(answerOf("primitiveFileRead", nilObject(), {file, words, integer(1), integer(3)}),
            integerObjectOf(2));
  EXPECT_EQ(std::string(contentsOf<char>(words).data(), 10), "0123456789");

  const Oop bytes = newBytes({0, 0, 0});
  const struct {
    Oop array;
    std::int64_t start, count;
    PrimitiveFailureCode code;
  } faults[] = {{bytes, 2, 0xFFFFFFFF, BadIndex},
                {bytes, 0, 1, BadIndex},
                {bytes, 3, 2, BadIndex},
                {bytes, 1, -1, BadArgument},
                {newArray({}), 1, 0, BadArgument}};
  for (const auto& [array, start, count, code] : faults) {
    EXPECT_EQ(call("primitiveFileRead", nilObject(), {file, array, integer(start), integer(count)}).code,
              code)
        << start;
    EXPECT_EQ(call("primitiveFileWrite", nilObject(), {file, array, integer(start), integer(count)}).code,
              code)
        << start;
  }
  EXPECT_EQ(answerOf("primitiveFileRead", nilObject(), {file, bytes, integer(4), integer(0)}),
            integerObjectOf(0));
  EXPECT_EQ(answerOf("primitiveFileSize", nilObject(), {file}), integerObjectOf(10));
  EXPECT_EQ(answerOf("primitiveFileAtEnd", nilObject(), {file}), trueObject());
  answerOf("primitiveFileTruncate", nilObject(), {file, integer(4)});
  EXPECT_EQ(answerOf("primitiveFileGetPosition", nilObject(), {file}), integerObjectOf(4));
  answerOf("primitiveFileClose", nilObject(), {file});
  EXPECT_TRUE(fails("primitiveFileClose", nilObject(), {file}));
  EXPECT_TRUE(fails("primitiveFileSize", nilObject(), {file}));
}

TEST_F(FilePrimitives, RefusesNamesAndRecordsThatAreNotWhatTheySeem) {
  const Oop method =
      instantiateMethodClassbytes(heap.newClass("CompiledMethod", ObjectFormat::CompiledMethod), 24);
  EXPECT_TRUE(
      fails("primitiveFileOpen", nilObject(), {newString(name + std::string{"\0x", 2}), trueObject()}));
  EXPECT_TRUE(fails("primitiveFileOpen", nilObject(), {method, trueObject()}));
  EXPECT_TRUE(fails("primitiveFileOpen", nilObject(), {newString(name), nilObject()}));
  EXPECT_TRUE(fails("primitiveFileSize", nilObject(), {method}));
  EXPECT_TRUE(fails("primitiveFileSize", nilObject(), {newBytes(std::vector<std::uint8_t>(24))}));
  EXPECT_TRUE(fails("primitiveFileOpen", nilObject(), {newString(name), falseObject()}));
  EXPECT_EQ(GetFileAttributesW(toUtf16(name).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FilePrimitives, AnswersTheStandardStreams) {
  const Oop streams = answerOf("primitiveFileStdioHandles", nilObject());
  ASSERT_TRUE(isArray(streams));
  ASSERT_EQ(numSlotsOf(streams), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const Oop record = fetchPointerofObject(i, streams);
    EXPECT_EQ(byteSizeOf(record), 24u);
    EXPECT_EQ(fetchByteofObject(16, record), i > 0);
  }
  const Oop output = fetchPointerofObject(1, streams);
  EXPECT_EQ(
      answerOf("primitiveFileWrite", nilObject(), {output, newString("printed\n"), integer(1), integer(8)}),
      integerObjectOf(8));
}

TEST_F(FilePrimitives, ListsADirectoryAsEntryArrays) {
  answerOf("primitiveFileClose", nilObject(), {opened(true)});
  const Oop entry =
      answerOf("primitiveDirectoryLookup", nilObject(), {newString(folder), integerObjectOf(1)});
  ASSERT_TRUE(isArray(entry));
  ASSERT_EQ(numSlotsOf(entry), 7u);
  EXPECT_EQ(textOf(fetchPointerofObject(0, entry)), "data.bin");
  EXPECT_EQ(fetchPointerofObject(3, entry), falseObject());
  EXPECT_EQ(fetchPointerofObject(4, entry), integerObjectOf(0));
  EXPECT_EQ(fetchPointerofObject(6, entry), falseObject());
  EXPECT_EQ(answerOf("primitiveDirectoryLookup", nilObject(), {newString(folder), integerObjectOf(2)}),
            nilObject());
  EXPECT_TRUE(
      fails("primitiveDirectoryLookup", nilObject(), {newString(folder + "\\none"), integerObjectOf(1)}));
  EXPECT_EQ(answerOf("primitiveDirectoryEntry", nilObject(), {newString(folder), newString("DATA.BIN")}) !=
                nilObject(),
            true);
  EXPECT_EQ(answerOf("primitiveDirectoryDelimitor", nilObject()), characterObjectOf('\\'));
  EXPECT_TRUE(fails("primitiveDirectoryGetMacTypeAndCreator", nilObject(),
                    {newString(name), newString("TEXT"), newString("ttxt")}));
  answerOf("primitiveFileDelete", nilObject(), {newString(name)});
  EXPECT_TRUE(fails("primitiveFileDelete", nilObject(), {newString(name)}));
}

TEST_F(FilePrimitives, WithFileAccessOffTheSandboxDecides) {
  EXPECT_EQ(answerOf("primitiveHasFileAccess", nilObject()), trueObject());
  answerOf("primitiveDisableFileAccess", nilObject());
  EXPECT_EQ(answerOf("primitiveHasFileAccess", nilObject()), falseObject());
  EXPECT_EQ(call("primitiveFileOpen", nilObject(), {newString(name), trueObject()}).code, Generic);
  EXPECT_EQ(call("primitiveFileStdioHandles", nilObject()).code, Unsupported);
  EXPECT_EQ(answerOf("primitiveDirectoryLookup", nilObject(), {newString(folder), integerObjectOf(1)}),
            nilObject());
  EXPECT_TRUE(fails("primitiveDirectoryCreate", nilObject(), {newString(folder + "\\sub")}));
  EXPECT_EQ(GetFileAttributesW(toUtf16(name).c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace jexlet
