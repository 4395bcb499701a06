/*
 * Plays the part of a dragging program: it hands data objects to the drop target and checks the
 * effect it reports, the drag events queued for the image and the list of dropped names. Pictures
 * have no file of their own, so those cases also read back the temporary BMP file that the drop
 * writes. The cases share one window and one event queue, which is why they call events() to empty
 * the queue before the step they measure. Two further cases hand over a document without a drag,
 * by direct call and through the clipboard.
 */
#include <windows.h>

#include <shlobj.h>

#include <cstring>
#include <vector>

#include "host/display.h"
#include "host/window.h"
#include "plugins/DropPlugin/win32_drop_target.h"
#include "plugins/support/win32_text.h"
#include "tests/support/primitive_test.h"
#include "vm/host.h"

namespace jexlet {
namespace {

// A data object as a dragging program hands it over; the kinds below offer one format each.
class DataObject : public IDataObject {
 public:
  // The COM interface declares no virtual destructor, so this one is what OnePicture's destructor
  // overrides.
  virtual ~DataObject() = default;
  // COM requires the out pointer to be null when an interface is refused.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The tests keep these objects on the stack, so the count is a constant and Release deletes
  // nothing.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // GetData and QueryGetData stay abstract for the kinds below; the remaining calls answer
  // E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
};

// One format in global memory.
class OneFormat final : public DataObject {
 public:
  OneFormat(CLIPFORMAT format, std::vector<std::uint8_t> bytes) : format{format}, bytes{std::move(bytes)} {}

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* asked, STGMEDIUM* medium) override {
    // Asking QueryGetData here keeps the two methods in step: what the query refuses is not handed
    // out either.
    if (QueryGetData(asked) != S_OK) return DV_E_FORMATETC;
    // Moveable memory is a handle, not an address, so it is locked for the copy and unlocked
    // before it is passed on. The medium names no releasing object, which leaves the receiver to
    // free the block.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    *medium = {TYMED_HGLOBAL, {.hGlobal = block}, nullptr};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* asked) override {
    // tymed is a set of bits, since a receiver may accept several media at once, so it is tested
    // with a mask and not for equality.
    return asked->cfFormat == format && (asked->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
  }

 private:
  CLIPFORMAT format;
  std::vector<std::uint8_t> bytes;
};

// A picture as a GDI bitmap or an enhanced metafile; each GetData hands out a copy, which the
// receiver releases.
class OnePicture final : public DataObject {
 public:
  // The object takes over the handle it is given. Whichever of the two handles is set also decides
  // which format is offered.
  explicit OnePicture(HBITMAP bitmap) : bitmap{bitmap} {}
  explicit OnePicture(HENHMETAFILE metafile) : metafile{metafile} {}
  // Frees the object's own picture; the copies given out by GetData belong to their receivers.
  ~OnePicture() override {
    if (bitmap) DeleteObject(bitmap);
    if (metafile) DeleteEnhMetaFile(metafile);
  }

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* asked, STGMEDIUM* medium) override {
    if (QueryGetData(asked) != S_OK) return DV_E_FORMATETC;
    if (bitmap)
      *medium = {
          TYMED_GDI, {.hBitmap = static_cast<HBITMAP>(CopyImage(bitmap, IMAGE_BITMAP, 0, 0, 0))}, nullptr};
    else
      *medium = {TYMED_ENHMF, {.hEnhMetaFile = CopyEnhMetaFileW(metafile, nullptr)}, nullptr};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* asked) override {
    if (bitmap) return asked->cfFormat == CF_BITMAP && (asked->tymed & TYMED_GDI) ? S_OK : DV_E_FORMATETC;
    return asked->cfFormat == CF_ENHMETAFILE && (asked->tymed & TYMED_ENHMF) ? S_OK : DV_E_FORMATETC;
  }

 private:
  HBITMAP bitmap = nullptr;
  HENHMETAFILE metafile = nullptr;
};

// Returns at most 1 << 16 = 65536 bytes, cut to the count that ReadFile reports. If the file
// cannot be opened the result is empty, which the size assertions of the callers catch.
std::vector<std::uint8_t> temporaryPicture() {
  std::vector<std::uint8_t> written(1 << 16);
  HANDLE file = CreateFileW(drop::temporaryPictureName().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  DWORD got = 0;
  ReadFile(file, written.data(), static_cast<DWORD>(written.size()), &got, nullptr);
  CloseHandle(file);
  written.resize(got);
  return written;
}

// The pixel at x, y (from the top) of a BMP file of 24 or 32 bits, as 0xRRGGBB.
std::uint32_t pixelOf(const std::vector<std::uint8_t>& bmp, std::int32_t x, std::int32_t y) {
  BITMAPINFOHEADER header;
  // The info header follows the 14-byte file header and so is not aligned for direct access; it is
  // copied out instead.
  std::memcpy(&header, &bmp[14], sizeof header);
  DWORD offset;
  // Bytes 10 to 13 of the file header hold the distance from the start of the file to the pixels.
  std::memcpy(&offset, &bmp[10], 4);
  const std::int32_t bytes = header.biBitCount / 8;
  // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits take 9 bytes and are stored in
  // 12.
  const std::int32_t stride = (header.biWidth * bytes + 3) & ~3;
  // A positive height means the bottom row is stored first, so with a height of 2 the top row, y =
  // 0, is stored row 1. A negative height stores the top row first.
  const std::int32_t row = header.biHeight > 0 ? header.biHeight - 1 - y : y;
  const std::uint8_t* pixel = &bmp[offset + row * stride + x * bytes];
  // The bytes of a pixel are stored as blue, green, red.
  return pixel[2] << 16 | pixel[1] << 8 | pixel[0];
}

// Builds the contents of a CF_HDROP block: the header, then each name with its terminator, then
// one more null character that closes the list.
std::vector<std::uint8_t> fileList(std::initializer_list<const wchar_t*> names) {
  DROPFILES header{};
  // pFiles is the offset of the first name from the start of the block, and fWide says that the
  // names are UTF-16.
  header.pFiles = sizeof header;
  header.fWide = TRUE;
  std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(&header),
                                  reinterpret_cast<std::uint8_t*>(&header) + sizeof header);
  for (const wchar_t* name : names) {
    const auto* start = reinterpret_cast<const std::uint8_t*>(name);
    // The + 1 copies the terminator too, which is what separates one name from the next.
    bytes.insert(bytes.end(), start, start + (wcslen(name) + 1) * sizeof(wchar_t));
  }
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

class Drop : public PrimitiveTest {
 protected:
  Drop() : PrimitiveTest{"DropPlugin"} {}
  // The window must exist before a case runs, because screenPoint converts through it; the
  // assertion ends the case early if it does not.
  void SetUp() override {
    hInstance = GetModuleHandleW(nullptr);
    SetupPixmaps();
    SetupWindows();
    ASSERT_NE(stWindow, nullptr);
    SetWindowPos(stWindow, HWND_TOP, 100, 100, 300, 300, SWP_SHOWWINDOW);
    ioSetInputSemaphore(4);
  }
  void TearDown() override { ioSetInputSemaphore(0); }

  // Empties the queue up to the first record of type 0 and keeps the drag records, type 3. Other
  // input, such as events caused by showing the window, is discarded and cannot upset the counts.
  static std::vector<EventRecord> events() {
    std::vector<EventRecord> records;
    for (;;) {
      EventRecord record{};
      ioGetNextEvent(record);
      if (record[0] == 0) return records;
      if (record[0] == 3) records.push_back(record);
    }
  }
  // OLE passes screen coordinates while the events carry window coordinates, so cases choose a
  // window point and convert it here.
  static POINTL screenPoint(LONG x, LONG y) {
    POINT at{x, y};
    ClientToScreen(stWindow, &at);
    return {at.x, at.y};
  }
  // Indices count from 1. A failed primitive is turned into the text "<failed>", which lets a case
  // compare it like a name. The length comes from the object itself rather than from a terminator.
  std::string name(std::int32_t index) {
    const Outcome outcome = call("primitiveDropRequestFileName", nilObject(), {integerObjectOf(index)});
    if (outcome.failed()) return "<failed>";
    return std::string(reinterpret_cast<const char*>(firstIndexableField(outcome.result)),
                       byteSizeOf(outcome.result));
  }
};

TEST_F(Drop, DroppedFilesBecomeOneEventAndAListOfNames) {
  events();
  OneFormat data{CF_HDROP, fileList({L"C:\\a.txt", L"C:\\\u00e9t\u00e9.txt", L"C:\\c.txt"})};
  IDropTarget* target = drop::dropTarget();
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  EXPECT_EQ(target->DragEnter(&data, 0, screenPoint(10, 20), &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  // The effect is both input and output. The call before has narrowed it to copy, so the full
  // offer is restored before the next call.
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  target->DragOver(0, screenPoint(11, 21), &effect);
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  EXPECT_EQ(target->Drop(&data, 0, screenPoint(12, 22), &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));  // never "move": the source keeps its files
  const auto records = events();
  // One record for each call: enter is 1, move is 2 and drop is 4 in field 2. The drop record
  // gives the window point 12, 22 back and the number of files in field 6.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0][2], 1);
  EXPECT_EQ(records[1][2], 2);
  EXPECT_EQ(records[2][2], 4);
  EXPECT_EQ(records[2][3], 12);
  EXPECT_EQ(records[2][4], 22);
  EXPECT_EQ(records[2][6], 3);
  EXPECT_EQ(name(1), "C:\\a.txt");
  // The name arrives as UTF-16 and is answered as UTF-8, where U+00E9 takes the two bytes C3 A9.
  EXPECT_EQ(name(2), "C:\\\xc3\xa9t\xc3\xa9.txt");
  EXPECT_EQ(name(3), "C:\\c.txt");
  EXPECT_EQ(name(4), "<failed>");
  // For an index past the end the handle primitive answers nil, whereas the name primitive above
  // fails.
  EXPECT_EQ(answerOf("primitiveDropRequestFileHandle", nilObject(), {integerObjectOf(4)}), nilObject());
}

TEST_F(Drop, WhatCannotBeTakenIsRefused) {
  OneFormat text{CF_UNICODETEXT, {0, 0}};
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  // A refusal has to show in the effect as well as in the result, because the effect is what the
  // drag source is told.
  EXPECT_EQ(drop::dropTarget()->DragEnter(&text, 0, {0, 0}, &effect), S_FALSE);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  // The drop is tried although DragEnter refused, to show that Drop checks the data for itself.
  drop::dropTarget()->Drop(&text, 0, {0, 0}, &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_EQ(drop::numDropFiles(), 0);
}

TEST_F(Drop, APictureBecomesABmpFileWithItsMasksCounted) {
  // A 2 x 1 bitmap of 32 bits with bit fields: 40 bytes of header, 12 of masks, 8 of pixels.
  BITMAPINFOHEADER header{sizeof header, 2, 1, 1, 32, BI_BITFIELDS, 8, 0, 0, 0, 0};
  std::vector<std::uint8_t> dib(reinterpret_cast<std::uint8_t*>(&header),
                                reinterpret_cast<std::uint8_t*>(&header) + sizeof header);
  // The masks place red, green and blue as in 0xRRGGBB, so the pixels can be written as plain
  // numbers.
  const DWORD masks[3] = {0xFF0000, 0xFF00, 0xFF}, pixels[2] = {0x112233, 0x445566};
  dib.insert(dib.end(), reinterpret_cast<const std::uint8_t*>(masks),
             reinterpret_cast<const std::uint8_t*>(masks) + 12);
  dib.insert(dib.end(), reinterpret_cast<const std::uint8_t*>(pixels),
             reinterpret_cast<const std::uint8_t*>(pixels) + 8);
  OneFormat picture{CF_DIB, dib};
  DWORD effect = DROPEFFECT_COPY;
  events();
  drop::dropTarget()->Drop(&picture, 0, screenPoint(0, 0), &effect);
  ASSERT_EQ(drop::numDropFiles(), 1);
  EXPECT_EQ(name(1), toUtf8(drop::temporaryPictureName()));
  EXPECT_EQ(events().at(0)[6], 1);
  const std::vector<std::uint8_t> written = temporaryPicture();
  // The file is the block unchanged behind a 14-byte file header: 14 + 60 = 74 bytes.
  ASSERT_EQ(written.size(), 14 + dib.size());
  EXPECT_EQ(written[0], 'B');
  EXPECT_EQ(written[1], 'M');
  DWORD offset;
  std::memcpy(&offset, &written[10], 4);
  // With bit fields the three masks lie between header and pixels. An offset of 54, without them,
  // would make readers take the masks for pixels.
  EXPECT_EQ(offset, 14u + 40 + 12);
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin() + 14, written.end()), dib);
  // Twenty bytes are fewer than the 40 of the info header, so there is nothing valid to write.
  EXPECT_FALSE(drop::WriteDIB(drop::temporaryPictureName(), std::span(dib).first(20)));
}

TEST_F(Drop, BitmapsAndMetafilesBecomeBmpFilesOfTheirPixels) {
  // A 3 x 2 bitmap of 32 bits, top row first.
  BITMAPINFO format{};
  // The negative height makes the first row in memory the top one, so the pixels array reads in
  // the same order as the picture.
  format.bmiHeader = {sizeof format.bmiHeader, 3, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  const std::uint32_t pixels[6] = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xABCDEF, 0x000000};
  std::memcpy(bits, pixels, sizeof pixels);
  // GDI may batch its work on a bitmap section, so it is flushed around direct access to the bits.
  GdiFlush();

  // A metafile that paints a red square on white.
  HDC recorder = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
  const RECT all{0, 0, 40, 40}, square{10, 10, 30, 30};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255)), red = CreateSolidBrush(RGB(255, 0, 0));
  // The white goes first, since the later fill covers the earlier one.
  FillRect(recorder, &all, white);
  FillRect(recorder, &square, red);
  HENHMETAFILE metafile = CloseEnhMetaFile(recorder);
  DeleteObject(white);
  DeleteObject(red);

  // From here fromBitmap owns the bitmap and deletes it at the end of the case.
  OnePicture fromBitmap{bitmap};
  DWORD effect = DROPEFFECT_COPY;
  EXPECT_EQ(drop::dropTarget()->DragEnter(&fromBitmap, 0, screenPoint(0, 0), &effect), S_OK);
  events();
  drop::dropTarget()->Drop(&fromBitmap, 0, screenPoint(5, 6), &effect);
  ASSERT_EQ(drop::numDropFiles(), 1);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  EXPECT_EQ(events().at(0)[6], 1);
  std::vector<std::uint8_t> bmp = temporaryPicture();
  // The 24 bytes of pixels hold for either depth: 3 pixels of 24 bits are padded from 9 to 12
  // bytes, 3 of 32 bits take 12, and there are two rows.
  ASSERT_GE(bmp.size(), 14u + 40 + 24);
  for (std::int32_t i = 0; i < 6; ++i) EXPECT_EQ(pixelOf(bmp, i % 3, i / 3), pixels[i]) << i;

  OnePicture fromMetafile{metafile};
  drop::dropTarget()->Drop(&fromMetafile, 0, screenPoint(0, 0), &effect);
  ASSERT_EQ(drop::numDropFiles(), 1);
  bmp = temporaryPicture();
  ASSERT_GE(bmp.size(), 14u + 40);
  BITMAPINFOHEADER header;
  std::memcpy(&header, &bmp[14], sizeof header);
  EXPECT_EQ(header.biBitCount, 24);
  // The size is checked from below alone, as much as the samples need: 20, 20 lies inside the red
  // square and 2, 2 in the white margin.
  ASSERT_GE(header.biWidth, 30);
  ASSERT_GE(header.biHeight, 30);
  EXPECT_EQ(pixelOf(bmp, 20, 20), 0xFF0000u);
  EXPECT_EQ(pixelOf(bmp, 2, 2), 0xFFFFFFu);
}

TEST_F(Drop, AHandOverReplacesTheListWithOneName) {
  events();
  drop::dropLaunchFile("C:\\handed\\over.image");
  EXPECT_EQ(name(1), "C:\\handed\\over.image");
  EXPECT_EQ(name(2), "<failed>");
  const auto records = events();
  ASSERT_EQ(records.size(), 1u);
  // A hand-over queues a lone drop record, without enter or move, at 0, 0 with one file. Field 1
  // is compared with itself and so is left unchecked.
  EXPECT_EQ(records[0], (EventRecord{3, records[0][1], 4, 0, 0, 0, 1, 0}));
}

}  // namespace
}  // namespace jexlet

namespace jexlet {
namespace {

TEST_F(Drop, ASecondStartHandsItsDocumentOverThroughTheClipboard) {
  // Registering the same text gives the same message number in every process of the session, which
  // is how two processes can agree on it.
  launchDropMessage = RegisterWindowMessageW(L"JEXLET_LAUNCH_DROP");
  // The clipboard carries a whole command line, so the program's own quoted path has to be skipped
  // to reach the document.
  const wchar_t line[] = L"\"C:\\vm\\Vesk32KezVM.exe\" \"C:\\docs\\n\u00e9w.image\"";
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof line);
  std::memcpy(GlobalLock(block), line, sizeof line);
  GlobalUnlock(block);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  // On success the clipboard owns the block, so it is not freed here.
  SetClipboardData(CF_UNICODETEXT, block);
  // The clipboard must be closed before the message is sent, or the receiving window could not
  // open it.
  CloseClipboard();
  events();
  // SendMessageW returns after the window procedure has handled the message, so the name and the
  // event can be checked at once.
  SendMessageW(stWindow, launchDropMessage, 0, 0);
  EXPECT_EQ(name(1), "C:\\docs\\n\xc3\xa9w.image");
  EXPECT_EQ(events().size(), 1u);
}

}  // namespace
}  // namespace jexlet
