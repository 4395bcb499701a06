// The product itself, started as a separate process: exit codes and messages of the start-up paths
// that need no image to run.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "plugins/support/win32_text.h"
#include "tests/host/scratch_directory.h"

namespace jexlet {
namespace {

using test::ScratchDirectory;

struct Outcome {
  DWORD exitCode;
  std::string errors;  // standard error
  std::string output;  // standard output
};

std::string drain(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

// A copy of the product that lives in `directory`, so that its ini file and reports stay there,
// started with its standard output and error on pipes of the test and with the creation flags given.
class StartedProduct {
 public:
  StartedProduct(const ScratchDirectory& directory, const std::wstring& words, DWORD flags = 0) {
    const std::wstring executable = toUtf16(directory.path("Vesk32KezVM.exe"));
    CopyFileW(toUtf16(VM_EXECUTABLE).c_str(), executable.c_str(), FALSE);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outWrite, errWrite;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    std::wstring line = L"\"" + executable + L"\" " + words;
    if (!CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup, &process))
      process = {};
    CloseHandle(outWrite);
    CloseHandle(errWrite);
  }
  StartedProduct(const StartedProduct&) = delete;
  StartedProduct& operator=(const StartedProduct&) = delete;
  ~StartedProduct() {
    if (process.hProcess) {
      TerminateProcess(process.hProcess, 0xDEAD);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
  }

  DWORD id() const { return process.dwProcessId; }

  // Reads its output to the end. Given a time, it first waits that long for the end and ends a
  // product still running then with 0xDEAD.
  Outcome finish(DWORD milliseconds = INFINITE) {
    Outcome run{0xDEAD, {}, {}};
    if (!process.hProcess) return run;
    if (milliseconds != INFINITE && WaitForSingleObject(process.hProcess, milliseconds) != WAIT_OBJECT_0)
      TerminateProcess(process.hProcess, 0xDEAD);
    run.output = drain(outRead);
    run.errors = drain(errRead);
    WaitForSingleObject(process.hProcess, 60000);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    return run;
  }

 private:
  PROCESS_INFORMATION process{};
  HANDLE outRead = nullptr, errRead = nullptr;
};

Outcome runProduct(const ScratchDirectory& directory, const std::wstring& words, DWORD flags = 0) {
  return StartedProduct{directory, words, flags}.finish();
}

TEST(Product, AnImageThatCannotBeReadEndsHeadlessWithItsMessage) {
  const ScratchDirectory directory;
  directory.write("Vesk32KezVM.ini", "[Global]\r\nDynamicConsole=0\r\n");
  directory.write("empty.image", "");
  directory.write("short.image", "ab");
  directory.write("text.image", std::string(600, 't'));
  for (const char* image : {"missing.image", "empty.image", "short.image", "text.image"}) {
    SCOPED_TRACE(image);
    const Outcome run = runProduct(directory, L"--headless " + toUtf16(image));
    EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
    EXPECT_NE(run.errors.find("Could not open the Vesk32KezVM image file"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(image), std::string::npos);
  }
}

TEST(Product, AHeadlessRunThatFindsNoImageFails) {
  const ScratchDirectory directory;
  const Outcome run = runProduct(directory, L"--headless");
  EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
  EXPECT_NE(run.errors.find("Usage: Vesk32KezVM [options] <imageFile>"), std::string::npos) << run.errors;
}

// A visible top-level window of the test, of a class of its own that a product may look for.
class TestWindow {
 public:
  explicit TestWindow(const wchar_t* className) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = className;
    RegisterClassW(&windowClass);
    handle = CreateWindowExW(0, className, className, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100,
                             nullptr, nullptr, windowClass.hInstance, nullptr);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  ~TestWindow() {
    if (handle) DestroyWindow(handle);
  }

  HWND handle;
};

// A headless VM started beside a program, by a script say, leaves that program the foreground, and
// so does the console program it starts. Started without the test's console, as from a desktop, the
// VM has none to hand on, so that program's console is a new window.
TEST(Product, AHeadlessRunLeavesTheForegroundAlone) {
  const ScratchDirectory directory;
  CopyFileW(toUtf16(CRASH_IMAGE).c_str(), toUtf16(directory.path("crash.image")).c_str(), FALSE);
  CopyFileW(toUtf16(PRODUCT_IMAGE).c_str(), toUtf16(directory.path("product.image")).c_str(), FALSE);
  const TestWindow window{L"JexletForegroundTest"};
  HWND ours = window.handle;
  ASSERT_NE(ours, nullptr);
  SetForegroundWindow(ours);
  ASSERT_EQ(GetForegroundWindow(), ours);
  runProduct(directory, L"--headless crash.image thread");  // runs for a second, then crashes
  EXPECT_EQ(GetForegroundWindow(), ours);
  const Outcome child = runProduct(directory, L"--headless product.image command", DETACHED_PROCESS);
  EXPECT_EQ(child.exitCode, 3u) << child.errors;
  EXPECT_EQ(GetForegroundWindow(), ours);
}

struct WindowSearch {
  DWORD processId;
  const wchar_t* className;
  HWND found;
};

BOOL CALLBACK takeIfShown(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<WindowSearch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t className[64] = L"";
  GetClassNameW(window, className, 64);
  if (owner != search.processId || !IsWindowVisible(window) || lstrcmpW(className, search.className) != 0)
    return TRUE;
  search.found = window;
  return FALSE;
}

// The visible top-level window of that class of the product with that process id, waited for up
// to 20 s: by default its main window.
HWND shownWindowOf(DWORD processId, const wchar_t* className = L"JexletWindowClass") {
  WindowSearch search{processId, className, nullptr};
  for (int attempt = 0; attempt < 200 && !search.found; ++attempt) {
    EnumWindows(takeIfShown, reinterpret_cast<LPARAM>(&search));
    if (!search.found) Sleep(100);
  }
  return search.found;
}

// Nobody answers a question in a headless run: its window's close box quits, or, when the image
// takes events, tells the image, which quits with 7 here.
TEST(Product, TheCloseBoxOfAHeadlessWindowQuitsOrTellsTheImage) {
  for (const auto& [words, exitCode] : {std::pair{L"", 0u}, std::pair{L" events", 7u}}) {
    SCOPED_TRACE(toUtf8(words));
    const ScratchDirectory directory;
    CopyFileW(toUtf16(PRODUCT_IMAGE).c_str(), toUtf16(directory.path("product.image")).c_str(), FALSE);
    StartedProduct product{directory, std::wstring(L"--headless product.image") + words};
    HWND window = shownWindowOf(product.id());
    ASSERT_NE(window, nullptr) << "the first update showed no window";
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    const Outcome run = product.finish(20000);
    EXPECT_EQ(run.exitCode, exitCode) << run.errors;
  }
}

// A cancelled file dialog is the user's choice: the start ends quietly. (That a dialog which cannot
// open is not taken for a cancel, no_display.sh shows.)
TEST(Product, ACancelledFileDialogEndsTheStartQuietly) {
  const ScratchDirectory directory;
  StartedProduct product{directory, L""};
  HWND dialog = shownWindowOf(product.id(), L"#32770");
  ASSERT_NE(dialog, nullptr) << "no file dialog";
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  const Outcome run = product.finish(20000);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.errors, "");
}

// Names are limited in UTF-16 units as the system limits paths: a name of three-byte letters that is
// longer than 260 bytes loads, and the ini file's image that is too long is named in the message.
TEST(Product, ANameIsLimitedInUnitsAndNamedWhenItIsTooLong) {
  const ScratchDirectory directory;
  std::string letters;
  for (int i = 0; i < 100; ++i) letters += "\xe6\x97\xa5";  // U+65E5
  const std::string image = directory.path(letters + ".image");
  ASSERT_GT(image.size(), 260u);
  CopyFileW(toUtf16(PRODUCT_IMAGE).c_str(), toUtf16(image).c_str(), FALSE);
  const Outcome loaded = runProduct(directory, L"--headless \"" + toUtf16(image) + L"\" quit");
  EXPECT_EQ(loaded.exitCode, 5u) << loaded.errors;

  const std::string tooLong = "C:\\" + std::string(300, 'x') + ".image";
  directory.write("Vesk32KezVM.ini", "[Global]\r\nImageFile=" + tooLong + "\r\n");
  const Outcome refused = runProduct(directory, L"--headless");
  EXPECT_EQ(refused.exitCode, 0xFFFFFFFFu);
  EXPECT_NE(refused.errors.find("image file '" + tooLong + "'"), std::string::npos) << refused.errors;
}

// External modules read the command line as WinMain was handed it: the words after the program's, in
// UTF-8 as the host's other texts.
TEST(Product, KeepsTheCommandLineItWasHandedForModules) {
  const ScratchDirectory directory;
  CopyFileW(toUtf16(PRODUCT_IMAGE).c_str(), toUtf16(directory.path("product.image")).c_str(), FALSE);
  const Outcome run = runProduct(directory, L"--headless product.image commandline two h\u00e9llo \u65e5");
  EXPECT_EQ(run.exitCode, 0u) << run.errors;
  EXPECT_EQ(run.output, "--headless product.image commandline two h\xc3\xa9llo \xe6\x97\xa5");
}

TEST(Product, CarriesTheIconsOfTheTrayAndTheWindows) {
  HMODULE product = LoadLibraryExW(toUtf16(VM_EXECUTABLE).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(product, nullptr);
  for (const int id : {1, 2}) {
    HICON icon = static_cast<HICON>(LoadImageW(product, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0));
    EXPECT_NE(icon, nullptr) << id;
    if (icon) DestroyIcon(icon);
  }
  FreeLibrary(product);
}

TEST(Product, HelpAndVersion) {
  const ScratchDirectory directory;
  const Outcome help = runProduct(directory, L"--headless --help");
  EXPECT_EQ(help.exitCode, 0xFFFFFFFFu);
  EXPECT_NE(help.errors.find("\t--trace[=num]\tenable tracing"), std::string::npos) << help.errors;
  const Outcome version = runProduct(directory, L"--version");
  EXPECT_EQ(version.exitCode, 0u);
  EXPECT_NE(version.output.find("[Production Vesk VM]"), std::string::npos) << version.output;
  // Its last line is the source version: the commit the product was built from.
  std::string revision = version.output.substr(0, version.output.find_last_not_of("\r\n") + 1);
  revision = revision.substr(revision.rfind('\n') + 1);
  if (revision.ends_with("-dirty")) revision.resize(revision.size() - 6);
  EXPECT_EQ(revision.size(), 12u) << version.output;
  EXPECT_EQ(revision.find_first_not_of("0123456789abcdef"), std::string::npos) << version.output;
}

TEST(Product, AnUnknownOptionIsReportedAndTakenForTheImage) {
  const ScratchDirectory directory;
  const Outcome run = runProduct(directory, L"--headless --bogus");
  EXPECT_NE(run.errors.find("Unknown option encountered!"), std::string::npos);
  EXPECT_NE(run.errors.find("'--bogus'"), std::string::npos) << run.errors;
  EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
}

TEST(Product, AStartWritesTheSwitchesToTheIniFile) {
  const ScratchDirectory directory;
  directory.write("empty.image", "");  // found as the directory's only image; fails after the windows exist
  runProduct(directory, L"--headless");
  const std::string ini = directory.read("Vesk32KezVM.ini");
  EXPECT_NE(ini.find("DeferUpdate=1"), std::string::npos) << ini;
}

TEST(Product, MirrorsItsOutputIntoTheLogFile) {
  const ScratchDirectory directory;  // its name is not ASCII
  directory.write("empty.image", "");
  const Outcome run = runProduct(directory, L"--headless --timephases --log:vm.log empty.image");
  EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
  EXPECT_EQ(run.output.rfind("started at ", 0), 0u) << run.output;
  EXPECT_EQ(directory.read("vm.log").rfind("started at ", 0), 0u);
}

// A relative log is named from where the VM was started, though start-up then enters the image's
// directory: the whole run goes to that one file.
TEST(Product, ARelativeLogStaysOneFileWhenTheImageLiesElsewhere) {
  const ScratchDirectory directory;
  const std::wstring elsewhere = toUtf16(directory.path("elsewhere"));
  CreateDirectoryW(elsewhere.c_str(), nullptr);
  CopyFileW(toUtf16(PRODUCT_IMAGE).c_str(), (elsewhere + L"\\product.image").c_str(), FALSE);
  const Outcome run =
      runProduct(directory, L"--headless --timephases --log:vm.log elsewhere\\product.image quit");
  EXPECT_EQ(run.exitCode, 5u) << run.errors;
  const std::string log = directory.read("vm.log");
  EXPECT_EQ(log.rfind("started at ", 0), 0u) << log;
  EXPECT_NE(log.find("loaded in "), std::string::npos) << log;
  EXPECT_NE(log.find("ran for "), std::string::npos) << log;
  EXPECT_EQ(directory.read("elsewhere\\vm.log"), "<missing>");
  DeleteFileW((elsewhere + L"\\vm.log").c_str());
  DeleteFileW((elsewhere + L"\\product.image").c_str());
  RemoveDirectoryW(elsewhere.c_str());
}

// The system registers no class with a name longer than 256 units, and Wine fails inside the attempt:
// an ini file's class name that long leaves the VM its default class, and the image runs.
TEST(Product, AWindowClassNameTooLongForTheSystemLeavesTheDefault) {
  const ScratchDirectory directory;
  CopyFileW(toUtf16(PRODUCT_IMAGE).c_str(), toUtf16(directory.path("product.image")).c_str(), FALSE);
  directory.write("Vesk32KezVM.ini", "[Global]\r\nWindowClassName=" + std::string(300, 'c') + "\r\n");
  const Outcome run = runProduct(directory, L"--headless product.image quit");
  EXPECT_EQ(run.exitCode, 5u) << run.errors;
}

TEST(Product, ASecondStartHandsItsCommandLineToTheRunningOne) {
  const ScratchDirectory directory;
  directory.write("Vesk32KezVM.ini", "[Global]\r\nRunSingleApp=1\r\nWindowClassName=JexletHandOverTest\r\n");
  const TestWindow window{L"JexletHandOverTest"};
  HWND running = window.handle;
  ASSERT_NE(running, nullptr);
  const Outcome run = runProduct(directory, L"\"C:\\docs\\h\u00e9llo.image\"");
  EXPECT_EQ(run.exitCode, 0u);
  MSG posted;
  const UINT launchDrop = RegisterWindowMessageW(L"JEXLET_LAUNCH_DROP");
  EXPECT_TRUE(PeekMessageW(&posted, running, launchDrop, launchDrop, PM_REMOVE));
  ASSERT_TRUE(OpenClipboard(nullptr));
  const auto* text = static_cast<const wchar_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
  const std::wstring line = text ? text : L"";
  GlobalUnlock(GetClipboardData(CF_UNICODETEXT));
  CloseClipboard();
  EXPECT_NE(line.find(L"C:\\docs\\h\u00e9llo.image"), std::wstring::npos);
}

// The crash image calls the crash primitive, a named one, so those reports name primitive 117; its
// machine-code case faults inside a compiled method that reads an object header itself.
TEST(Product, CrashesLeaveAReportWithTheirBacktraceAndTheSmalltalkStackOfTheVMThread) {
  struct Case {
    const wchar_t* how;
    const char* reason;
    DWORD exitCode;  // a fault ends the process with its exception code
    const char* primitive;
    const char* nativeFrame;     // a line of the symbolic backtrace
    const char* smalltalkFrame;  // nullptr: no Smalltalk stack on this thread
  };
  // A primitive runs without a frame of its own, so the stack begins with its caller; so does the
  // frameless compiled method.
  for (const Case& crash : {Case{L"fatal", "Reason: crashInThisOrAnotherThread", 0xFFFFFFFF,
                                 "Primitive index: 117", "primitiveCrashVM", "Main>run"},
                            Case{L"fault", "Exception code: C0000005", 0xC0000005, "Primitive index: 117",
                                 "primitiveCrashVM", "Main>run"},
                            Case{L"thread", "Exception code: C0000005", 0xC0000005, "Primitive index: 117",
                                 "faultThread", nullptr},
                            Case{L"machine", "Access violation (read access) at 00000010", 0xC0000005,
                                 "Primitive index: 0", "] classOfTarget + ", "M Main>faultInMachineCode"}}) {
    SCOPED_TRACE(toUtf8(crash.how));
    const ScratchDirectory directory;
    CopyFileW(toUtf16(CRASH_IMAGE).c_str(), toUtf16(directory.path("crash.image")).c_str(), FALSE);
    const std::string executable = VM_EXECUTABLE;  // its symbol map lies beside it
    const std::string map = executable.substr(0, executable.size() - 4) + ".map";
    CopyFileW(toUtf16(map).c_str(), toUtf16(directory.path("Vesk32KezVM.map")).c_str(), FALSE);
    const Outcome run = runProduct(directory, L"--headless crash.image " + std::wstring(crash.how));
    EXPECT_EQ(run.exitCode, crash.exitCode) << run.output;
    EXPECT_EQ(run.output.find("compilation send break"), std::string::npos) << run.output;
    const std::string report = directory.read("crash.dmp");
    EXPECT_NE(report.find(crash.reason), std::string::npos) << report;
    EXPECT_NE(report.find(crash.primitive), std::string::npos) << report;
    EXPECT_NE(report.find("\nVM Version: Vesk32KezVM 4.0.0 (release) built on "), std::string::npos)
        << report;
    EXPECT_NE(report.find(crash.smalltalkFrame ? "the VM thread" : "some other thread"), std::string::npos);
    const std::size_t backtrace = report.find("Stack backtrace:");
    EXPECT_NE(report.find(crash.nativeFrame, backtrace), std::string::npos) << "no symbolic backtrace";
    if (crash.smalltalkFrame)
      EXPECT_NE(report.find(crash.smalltalkFrame, report.find("Smalltalk stack dump:")), std::string::npos)
          << report;
    else
      EXPECT_NE(report.find("Can't dump Smalltalk stack. Not in VM thread"), std::string::npos) << report;
  }
}

// Machine code has no module of the process: the report lists the code zone as one, and names the
// compiled method and the run-time routines in it. The break selector stops at that method's compilation.
TEST(Product, ACrashInMachineCodeIsNamedFromTheCodeZone) {
  const ScratchDirectory directory;
  CopyFileW(toUtf16(CRASH_IMAGE).c_str(), toUtf16(directory.path("crash.image")).c_str(), FALSE);
  const Outcome run = runProduct(directory, L"--headless --breaksel:classOfTarget crash.image machine");
  EXPECT_NE(run.output.find("compilation send break (heartbeat suppressed)"), std::string::npos)
      << run.output;
  const std::string report = directory.read("crash.dmp");
  const std::size_t zone = report.find(": KezCode\n");
  ASSERT_NE(zone, std::string::npos) << report;
  unsigned low = 0, high = 0;
  ASSERT_EQ(std::sscanf(report.c_str() + report.rfind('\t', zone) + 1, "%x - %x", &low, &high), 2);
  unsigned faultAddress = 0;
  ASSERT_EQ(
      std::sscanf(report.c_str() + report.find("Exception addr: "), "Exception addr: %x", &faultAddress), 1);
  EXPECT_TRUE(faultAddress >= low && faultAddress < high) << report;
  const std::size_t first = report.find("\t[", report.find("Stack backtrace:"));
  const std::string faulting = report.substr(first, report.find('\n', first) - first);
  EXPECT_NE(faulting.find("] classOfTarget + "), std::string::npos) << report;
  EXPECT_TRUE(faulting.ends_with(" in KezCode")) << report;
  EXPECT_NE(report.find("Trampoline + 0 in KezCode\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace jexlet
