// ZipPlugin: the inner loops of the image's deflate and inflate streams, and the Adler-32 and
// CRC-32 checksums. The streams' fields are read at the start of each primitive and written back
// only on success.

#include "plugins/ZipPlugin/zip.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace zip;

// The fixed slots of the stream class below the receiver's own, found on first use: the first
// class up the chain with at most `bound` of them.
class InstanceSize {
 public:
  // A `bound` is a ceiling, not an expected size: any class with that many fixed slots or fewer
  // ends the search.
  explicit InstanceSize(std::uint32_t bound) : bound{bound} {}

  // 0 and a failure when the chain has no such class.
  std::uint32_t of(Oop receiver) {
    // A size found earlier is answered without looking at this receiver, so callers follow up with
    // requireSlots. With no size yet, an earlier failure or an immediate receiver gives 0 and
    // leaves nothing cached.
    if (size != 0 || failed() || isImmediate(receiver)) return require(size != 0) ? size : 0;
    for (Oop aClass = fetchClassOf(receiver); aClass != nilObject();
         aClass = fetchPointerofObject(ClassSlot::superclass, aClass)) {
      // Superclasses come later in the walk, so the class nearest the receiver wins. With a bound
      // of 6, a receiver class of 17 slots is passed over and a superclass of 4 gives 4.
      if (instanceSizeOf(aClass) <= bound) {
        size = instanceSizeOf(aClass);
        return size;
      }
    }
    require(false);
    return 0;
  }
  // The receiver that gave the size has too few slots: search again next time.
  void requireSlots(Oop receiver, std::uint32_t minimum) {
    // An earlier failure, such as a wrong argument count, says nothing about the size, so the
    // cached one is kept.
    if (failed()) return;
    if (!require(isPointers(receiver) && numSlotsOf(receiver) >= minimum)) size = 0;
  }

 private:
  std::uint32_t bound;
  std::uint32_t size = 0;
};

// Shared by primitiveDeflateBlock and primitiveZipSendBlock: whichever runs first finds the size
// for both.
InstanceSize writeStreamInstSize{6};
InstanceSize readStreamInstSize{12};

// The lower bound of 0 keeps the conversion to unsigned from turning a negative slot into a huge
// position or count.
std::uint32_t natural(const Operand& slot) { return slot.integerIn(0, 0x3FFFFFFF); }

// Slots 0 to 2 belong to the stream and those from `w` on to the deflate state. The arrays are
// used in place through views, so only the changed numbers have to be stored afterwards.
void primitiveDeflateBlock() {
  Arguments args{3};
  const Oop receiver = args.receiver().oop();
  const std::uint32_t w = writeStreamInstSize.of(receiver);
  // Only a receiver too small for the size found makes it be searched again; one that is merely
  // too small for a deflate stream fails on its own.
  writeStreamInstSize.requireSlots(receiver, w + 5);
  // Slot w + 10 is the highest one read, hence w + 11 slots; the floor of 15 takes over when w is
  // below 4.
  const Slots slots = args.receiver().slots(std::max(w + 11, 15u));
  const std::int32_t lastIndex = args.integer(0), chainLength = args.integer(1), goodMatch = args.integer(2);
  Deflater deflater{
      .collection = slots[0].bytes(),
      .position = natural(slots[1]),
      .hashHead = slots[w].words().exactly(hashSize),
      .hashTail = slots[w + 1].words().exactly(windowSize),
      .hashValue = static_cast<std::uint32_t>(slots[w + 2].integer()),
      .blockPosition = natural(slots[w + 3]),
      .literals = slots[w + 5].bytes(),
      .distances = {},
      .literalFreq = slots[w + 7].words().exactly(literalCodes),
      .distanceFreq = slots[w + 8].words().exactly(distanceCodes),
      .literalCount = natural(slots[w + 9]),
      .matchCount = natural(slots[w + 10]),
  };
  // The value is not used, but the check stays: a slot that holds no integer fails the primitive.
  slots[2].integer();
  // Set after the other fields because the minimum size comes from `literals`, whose view must
  // exist first.
  deflater.distances = slots[w + 6].words().atLeast(deflater.literals.size());
  require(lastIndex >= 0);
  if (args.failed()) return;
  // Both numbers become unsigned in the call, so they are clamped first: a chain length of -5
  // becomes 1 and a good match of -1 becomes 0, not 4294967295.
  const bool flush = deflater.deflateBlock(lastIndex, std::max(chainLength, 1), std::max(goodMatch, 0));
  slots.storeInteger(w + 2, deflater.hashValue);
  slots.storeInteger(w + 3, deflater.blockPosition);
  slots.storeInteger(w + 9, deflater.literalCount);
  slots.storeInteger(w + 10, deflater.matchCount);
  args.answerBoolean(flush);
}

void primitiveDeflateUpdateHashTable() {
  Arguments args{2};
  const std::span table = args.words(0);
  const std::int32_t delta = args.integer(1);
  if (args.failed()) return;
  updateHashTable(table, delta);
  args.answerReceiver();
}

// Slot 0 holds the bit lengths and slot 1 the codes. Equal sizes are required so that one bounds
// check on a symbol covers both. A bad tree only records a failure, so the caller must test for it
// before using the result.
CodeTree codeTree(const Operand& operand) {
  const Slots tree = operand.slots(2);
  const std::span bitLengths = tree[0].words();
  return {bitLengths, tree[1].words().exactly(bitLengths.size())};
}

// A token is one entry in the literal stream and the entry at the same index in the distance
// stream, so both streams must agree on position and limit and are moved on together.
void primitiveZipSendBlock() {
  Arguments args{4};
  const Oop receiver = args.receiver().oop();
  const std::uint32_t w = writeStreamInstSize.of(receiver);
  writeStreamInstSize.requireSlots(receiver, w + 3);
  const Slots slots = args.receiver().slots(w + 3);
  const Slots literalStream = args[0].slots(3), distanceStream = args[1].slots(3);
  const std::span literals = literalStream[0].bytes();
  const std::span distances = distanceStream[0].words();
  std::uint32_t tokenPosition = natural(literalStream[1]);
  const std::uint32_t tokenLimit = natural(literalStream[2]);
  require(natural(distanceStream[1]) == tokenPosition && natural(distanceStream[2]) == tokenLimit);
  // Equal position and limit pass: there is then no token to send.
  require(tokenPosition <= tokenLimit && tokenLimit <= literals.size() && tokenLimit <= distances.size());
  const CodeTree literalTree = codeTree(args[2]), distanceTree = codeTree(args[3]);
  BitWriter writer{
      .collection = slots[0].bytes(),
      .position = natural(slots[1]),
      .bitBuf = natural(slots[w + 1]),
      .bitPos = static_cast<std::uint32_t>(slots[w + 2].integerIn(0, 31)),
  };
  slots[2].integer();
  // A position equal to the size is accepted and means that the output is already full.
  require(writer.position <= writer.collection.size());
  if (args.failed()) return;
  const std::optional covered =
      writer.sendBlock(literals, distances, tokenPosition, tokenLimit, literalTree, distanceTree);
  // `covered` is tested for presence, so a count of 0 is still a success. The bit buffer is 64
  // bits wide here but must go back as a small integer; that is checked before the first store so
  // that a failure leaves the streams' fields alone.
  if (!require(covered && isIntegerValue(static_cast<std::int64_t>(writer.bitBuf)))) return;
  literalStream.storeInteger(1, tokenPosition);
  distanceStream.storeInteger(1, tokenPosition);
  slots.storeInteger(1, writer.position);
  slots.storeInteger(w + 1, static_cast<std::int64_t>(writer.bitBuf));
  slots.storeInteger(w + 2, writer.bitPos);
  args.answerInteger(*covered);
}

// The slots count from 1 and the Inflater from 0, so positions are lowered by one on the way in
// and raised on the way out. A slot 2 of 5 gives a readLimit of 4; after three more bytes it is 7,
// and 8 is stored.
void primitiveInflateDecompressBlock() {
  Arguments args{2};
  const std::span literalTable = args.words(0), distanceTable = args.words(1);
  const Oop receiver = args.receiver().oop();
  const std::uint32_t r = readStreamInstSize.of(receiver);
  readStreamInstSize.requireSlots(receiver, r + 8);
  const Slots slots = args.receiver().slots(r + 8);
  Inflater inflater{
      .collection = slots[0].bytes(),
      .readLimit = std::int64_t{natural(slots[2])} - 1,
      .state = static_cast<std::uint32_t>(slots[r].integer()),
      .bitBuf = natural(slots[r + 1]),
      .bitPos = static_cast<std::uint32_t>(slots[r + 2].integerIn(0, 16)),
      .source = slots[r + 3].bytes(),
      .sourcePos = std::int64_t{natural(slots[r + 4])} - 1,
      .sourceLimit = std::int64_t{slots[r + 5].integer()} - 1,
  };
  if (args.failed()) return;
  // On a decoding error, bytes may already have been written past the old read limit, but no field
  // is stored, so the stream still stands where it did before the call.
  if (!require(inflater.decompressBlock(literalTable, distanceTable))) return;
  slots.storeInteger(2, inflater.readLimit + 1);
  // The signed cast undoes the unsigned one above: a state of -1 is held as 4294967295 and must go
  // back as -1.
  slots.storeInteger(r, static_cast<std::int32_t>(inflater.state));
  slots.storeInteger(r + 1, inflater.bitBuf);
  slots.storeInteger(r + 2, inflater.bitPos);
  slots.storeInteger(r + 4, inflater.sourcePos + 1);
  args.answerReceiver();
}

// The checksum is a template argument, so each instance is a plain function without parameters
// that the export table can hold. The answer can be passed in again as the first argument to go on
// with the next bytes.
template <std::uint32_t (*update)(std::uint32_t, std::span<const std::uint8_t>)>
void primitiveUpdateChecksum() {
  Arguments args{4};
  const std::uint32_t value = args[0].unsigned32();
  const std::int32_t start = args.integer(1), stop = args.integer(2);
  // A stop before the start fails the primitive instead of answering the checksum unchanged.
  require(stop >= start);
  const std::span bytes = args.bytes(3).between(start, stop);
  if (args.failed()) return;
  args.answerUnsigned(update(value, bytes));
}

}  // namespace

// `extern` is needed because a const object at namespace scope would otherwise be visible in this
// file only.
extern const ExportTable ZipPlugin_exports = builtinModule<"ZipPlugin">({
    exportPrimitive("primitiveDeflateBlock", primitiveDeflateBlock),
    exportPrimitive("primitiveDeflateUpdateHashTable", primitiveDeflateUpdateHashTable),
    exportPrimitive("primitiveZipSendBlock", primitiveZipSendBlock),
    exportPrimitive("primitiveInflateDecompressBlock", primitiveInflateDecompressBlock),
    exportPrimitive("primitiveUpdateAdler32", primitiveUpdateChecksum<updateAdler32>),
    exportPrimitive("primitiveUpdateGZipCrc32", primitiveUpdateChecksum<updateCrc32>),
});

}  // namespace jexlet
