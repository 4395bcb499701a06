// StarJexletPlugin: rendering, diffusion and evaporation over the word grids of the image's
// parallel simulation.

#include "plugins/StarJexletPlugin/cells.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace cells;

void primitiveMapFromToWidthHeightPatchSizeRgbFlagsShift() {
  Arguments args{7};
  const std::span source = args.words(0);
  const View<std::uint32_t> destination = args.words(1);
  const std::int32_t width = args[2].integerIn(0, 0x3FFFFFFF), height = args[3].integerIn(0, 0x3FFFFFFF);
  const std::int32_t patchSize = args[4].integerIn(1, 0x3FFFFFFF);
  const std::int32_t rgbFlags = args.integer(5), shift = args.integer(6);
  const std::int64_t patchArea = std::int64_t{patchSize} * patchSize;
  destination.exactly(std::int64_t{width} * height);
  require(patchArea <= 0x7FFFFFFF &&
          static_cast<std::int64_t>(source.size()) * patchArea == std::int64_t{width} * height);
  if (args.failed()) return;
  mapCells(source, destination, width, height, patchSize, static_cast<std::uint32_t>(rgbFlags), shift);
  args.answerReceiver();
}

void primitiveDiffuseFromToWidthHeightDelta() {
  Arguments args{5};
  const std::span source = args.words(0);
  const View<std::uint32_t> destination = args.words(1);
  const std::int32_t width = args[2].integerIn(0, 0x3FFFFFFF), height = args[3].integerIn(0, 0x3FFFFFFF);
  const std::int32_t delta = args.integer(4);
  require(source.size() == destination.size() && std::int64_t{width} * height == std::int64_t(source.size()));
  if (args.failed()) return;
  diffuse(source, destination, width, height, delta);
  args.answerReceiver();
}

void primitiveEvaporateRate() {
  Arguments args{2};
  const std::span grid = args.words(0);
  const std::int32_t rate = args.integer(1);
  if (args.failed()) return;
  evaporate(grid, rate);
  args.answerReceiver();
}

}  // namespace

extern const ExportTable StarJexletPlugin_exports = builtinModule<"StarJexletPlugin">({
    exportPrimitive("primitiveMapFromToWidthHeightPatchSizeRgbFlagsShift",
                    primitiveMapFromToWidthHeightPatchSizeRgbFlagsShift),
    exportPrimitive("primitiveDiffuseFromToWidthHeightDelta", primitiveDiffuseFromToWidthHeightDelta),
    exportPrimitive("primitiveEvaporateRate", primitiveEvaporateRate),
});

}  // namespace jexlet
