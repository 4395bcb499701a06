// DropPlugin: the names of the files of the last drop, and read-only files opened on them.

#include <cstring>

#include "plugins/DropPlugin/win32_drop_target.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace drop;

void primitiveDropRequestFileName() {
  Arguments args{1};
  const char* name = dropRequestFileName(args.integer(0));
  if (!require(name != nullptr) || args.failed()) return;
  args.answerString(name);
}

void primitiveDropRequestFileHandle() {
  Arguments args{1};
  const std::int32_t index = args.integer(0);
  if (args.failed()) return;
  const char* name = dropRequestFileName(index);
  if (!name) {
    args.answerNil();
    return;
  }
  // The user chose the file, so the sandbox is not asked; the file is read-only.
  using Open = Oop(const char*, std::int32_t, std::int32_t, std::int32_t);
  Open* open = moduleFunction<Open>("fileOpenNamesizewritesecure", "FilePlugin");
  if (!require(open != nullptr)) return;
  const Oop file = open(name, static_cast<std::int32_t>(std::strlen(name)), 0, 0);
  if (args.failed()) return;
  args.answer(file);
}

std::int32_t setFileAccessCallback(void*) { return 0; }

std::int32_t initialiseModule() {
  HWND* mainWindow = static_cast<HWND*>(ioLoadFunctionFrom("stWindow", ""));
  SetupDragAndDrop(mainWindow ? *mainWindow : nullptr);
  return 1;
}

std::int32_t shutdownModule() {
  freeDropFiles();
  ShutdownDragAndDrop();
  return 1;
}

}  // namespace

extern const ExportTable DropPlugin_exports = builtinModule<"DropPlugin">({
    exportPrimitive("primitiveDropRequestFileName", primitiveDropRequestFileName),
    exportPrimitive("primitiveDropRequestFileHandle", primitiveDropRequestFileHandle),
    exportFunction("setFileAccessCallback", setFileAccessCallback),
    exportFunction("initialiseModule", initialiseModule),
    exportFunction("shutdownModule", shutdownModule),
});

}  // namespace jexlet
