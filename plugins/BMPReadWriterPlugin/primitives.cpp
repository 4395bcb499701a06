// BMPReadWriterPlugin: converts one 24-bit BMP scan line to or from the words of a 32-bit Form.

#include "plugins/BMPReadWriterPlugin/bmp_line.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

struct Line {
  View<std::uint8_t> bytes;
  View<std::uint32_t> words;
};

// The words are formBitsIndex to formBitsIndex + width - 1; a line that ends on the last word is
// refused as well, and the image then converts the line itself.
Line lineArguments(const Arguments& args) {
  const View<std::uint8_t> line = args.bytes(0);
  const View<std::uint32_t> bits = args.words(1);
  const std::int32_t index = args.integer(2), width = args.integer(3);
  require(width > 0 && index >= 1 && std::int64_t{index} + width <= std::int64_t(bits.size()));
  if (args.failed()) return {};
  return {line.range(1, 3 * std::int64_t{width}), bits.range(index, width)};
}

void primitiveRead24BmpLine() {
  Arguments args{4};
  const Line line = lineArguments(args);
  if (args.failed()) return;
  bmp::readLine(line.bytes, line.words);
  args.answerReceiver();
}

void primitiveWrite24BmpLine() {
  Arguments args{4};
  const Line line = lineArguments(args);
  if (args.failed()) return;
  bmp::writeLine(line.words, line.bytes);
  args.answerReceiver();
}

}  // namespace

extern const ExportTable BMPReadWriterPlugin_exports = builtinModule<"BMPReadWriterPlugin">({
    exportPrimitive("primitiveRead24BmpLine", primitiveRead24BmpLine),
    exportPrimitive("primitiveWrite24BmpLine", primitiveWrite24BmpLine),
});

}  // namespace jexlet
