// Klatt: synthesises one parameter frame of speech into a sound buffer. The synthesiser object's
// state is read at the start and written back at the end; the filter delays change in place.

#include "plugins/Klatt/klatt.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace klatt;

namespace slot {
// The numbers are positions in the receiver's slots, and the primitive insists on 22 of them, one
// more than the highest index here. Index 1 has no name because nothing here reads or writes it.
constexpr std::uint32_t resonators = 0, pitch = 2, t0 = 3, nper = 4, nopen = 5, nmod = 6, a1 = 7, a2 = 8,
                        x1 = 9, x2 = 10, b1 = 11, c1 = 12, glast = 13, vlast = 14, nlast = 15,
                        periodCount = 16, samplesCount = 17, seed = 18, cascade = 19, samplesPerFrame = 20,
                        samplingRate = 21;
}

// These run in the same order as values[] in the primitive, since the store loop pairs the two by
// position. A new float needs an entry at the same place in both, and the loop bounds raised from
// 10.
constexpr std::uint32_t floatSlots[] = {slot::pitch, slot::a1, slot::a2,    slot::x1,    slot::x2,
                                        slot::b1,    slot::c1, slot::glast, slot::vlast, slot::nlast};

void primitiveSynthesizeFrameIntoStartingAt() {
  Arguments args{3};
  const std::span frame = args.words<float>(0).atLeast(frameSize);
  // An argument made of words is viewed as 16-bit samples, so the frame length taken from the
  // buffer counts samples in either case.
  const View<std::int16_t> buffer =
      args[1].isWords() ? args[1].data<std::int16_t>() : args.words<std::int16_t>(1);
  const std::int32_t start = args.integer(2);
  const Slots slots = args.receiver().slots(22);
  require(slots.size() == 22);
  // The count must be exact because the span built from it below has a fixed extent of 120, that
  // is 24 filters of 5 floats.
  const std::span resonators = slots[slot::resonators].words<float>().exactly(resonatorFloats);
  const auto number = [&](std::uint32_t index) { return static_cast<float>(slots[index].floatValue()); };
  const auto integer = [&](std::uint32_t index) { return slots[index].integer(); };
  // The inner list is positional and follows the member order of State, so reordering either one
  // would mix up values without a compile error.
  Synthesizer synthesizer{
      .state = {number(slot::pitch), integer(slot::t0), integer(slot::nper), integer(slot::nopen),
                integer(slot::nmod), number(slot::a1), number(slot::a2), number(slot::x1), number(slot::x2),
                number(slot::b1), number(slot::c1), number(slot::glast), number(slot::vlast),
                number(slot::nlast), integer(slot::periodCount), integer(slot::samplesCount),
                integer(slot::seed)},
      .resonators = std::span<float, resonatorFloats>{resonators.data(), resonatorFloats},
      .cascade = integer(slot::cascade),
      .samplingRate = slots[slot::samplingRate].integerIn(1, 0x3FFFFFFF),
  };
  const std::int32_t samplesPerFrame = slots[slot::samplesPerFrame].integerIn(0, 0x3FFFFFFF);
  const std::span samples = buffer.range(start, samplesPerFrame);
  // This check has to come before synthesize, which writes into the resonators' own memory and
  // could not be undone.
  if (args.failed()) return;

  synthesizer.synthesize(frame.first<frameSize>(), samples);

  const State& s = synthesizer.state;
  const float values[] = {s.pitch, s.a1, s.a2, s.x1, s.x2, s.b1, s.c1, s.glast, s.vlast, s.nlast};
  Oop floats[10];
  // All ten float objects are made before the first store. If one cannot be made, the state slots
  // keep their old values, though the filter delays and samples have already changed.
  for (std::size_t i = 0; i < 10; ++i) floats[i] = floatObjectOf(values[i]);
  if (args.failed()) return;
  for (std::size_t i = 0; i < 10; ++i) slots.store(floatSlots[i], floats[i]);
  const std::pair<std::uint32_t, std::int32_t> integers[] = {{slot::t0, s.t0},
                                                             {slot::nper, s.nper},
                                                             {slot::nopen, s.nopen},
                                                             {slot::nmod, s.nmod},
                                                             {slot::periodCount, s.periodCount},
                                                             {slot::samplesCount, s.samplesCount},
                                                             {slot::seed, s.seed}};
  for (const auto& [index, value] : integers) slots.storeInteger(index, value);
  args.answerReceiver();
}

}  // namespace

extern const ExportTable Klatt_exports = builtinModule<"Klatt">({
    exportPrimitive("primitiveSynthesizeFrameIntoStartingAt", primitiveSynthesizeFrameIntoStartingAt),
});

}  // namespace jexlet
