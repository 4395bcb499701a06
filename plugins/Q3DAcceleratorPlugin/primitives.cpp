// Q3DAcceleratorPlugin: renderers, each a rectangle of the main window into which a scene is drawn,
// with their transformations, lights, material, fog and textures. The primitives check what the image
// hands over and call the back end chosen at start, OpenGL or Direct3D; they keep no renderer state.

#include "plugins/Q3DAcceleratorPlugin/backend.h"
#include "plugins/Q3DAcceleratorPlugin/client_arrays.h"
#include "plugins/Q3DAcceleratorPlugin/vertex_buffer.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace q3d;

std::int32_t glMode = 1;  // non-zero: OpenGL serves; chosen once, when the module starts
// Governs only the client-array draws: their test for finite coordinates and their index and range
// tests. The shape of the arrays, and everything in primitiveRenderVertexBuffer, is checked
// whatever its value.
bool doRangeChecks = true;

// Looked up at each call, so glMode must be settled before the first use. The client-array draws
// do not go through it; they call the OpenGL functions directly.
const Backend& backend() { return glMode ? openGL : direct3D; }

// The host's preference decides; without one OpenGL serves.
std::int32_t q3dxInitialize() {
  // The preference is stored before backend() is called, so that initialize goes to the back end
  // that will serve later calls.
  if (const auto* useOpenGL = moduleFunction<std::int32_t>("fUseOpenGL", "")) glMode = *useOpenGL;
  return backend().initialize();
}

// Starting the module turns range checks back on, so a setting made before a restart does not
// carry over. The result is the back end's own.
std::int32_t initialiseModule() {
  doRangeChecks = true;
  return q3dxInitialize();
}

std::int32_t shutdownModule() { return backend().shutdown(); }

// A record the back end reads in place: a Word object of exactly its size, else null. An immediate
// is refused.
template <class Record>
const Record* recordOrNull(Operand operand, std::uint32_t words) {
  // require records the failure and returns, so callers still have to test args.failed(). A
  // non-immediate of the wrong kind or size, nil included, is no failure here: it becomes null,
  // which is passed on to the back end. The pointer answered leads into the object itself and
  // holds only while that object stays where it is.
  require(!isImmediate(operand.oop()));
  if (!operand.isWords() || numSlotsOf(operand.oop()) != words) return nullptr;
  return firstFixedField<Record>(operand.oop());
}

// An optional client array: nil, or a Word object.
struct ClientArray {
  // Absent and empty differ: nil leaves slots unset and shapeOf skips the array, while an empty
  // Word object has 0 slots and is checked. Empty texture coordinates for 3 vertices give 0 / 3 =
  // 0 components, which is refused.
  const float* floats = nullptr;
  std::optional<std::int64_t> slots;
};
ClientArray clientArray(Operand operand) {
  if (operand.isNil()) return {};
  const View<float> floats = operand.words<float>();
  return {floats.data(), static_cast<std::int64_t>(floats.size())};
}

// Answers the receiver when the back end's answer is non-zero.
void answerReceiverIf(const Arguments& args, std::int32_t answer) {
  require(answer != 0);
  args.answerReceiver();
}

// Zero is a good answer here, unlike in answerReceiverIf; only negative numbers mean failure.
// Extents and depths are answered through it as well as handles.
void answerHandle(const Arguments& args, std::int32_t handle) {
  require(handle >= 0);
  args.answerInteger(handle);
}

void primitiveRendererVersion() {
  Arguments args{0};
  if (args.failed()) return;
  args.answerInteger(1);
}

void primitiveCreateRenderer() {
  Arguments args{6};
  const bool software = args.boolean(0), hardware = args.boolean(1);
  const std::int32_t x = args.integer(2), y = args.integer(3), w = args.integer(4), h = args.integer(5);
  if (args.failed()) return;
  // Software becomes bit 0 and hardware bit 1: both true gives 2 * 1 + 1 = 3, hardware alone 2,
  // neither 0.
  answerHandle(args, backend().createRenderer(x, y, w, h, 2 * hardware + software));
}

// Takes the flags as one integer and passes them on unchanged, so it can request more than the
// values 0 to 3 that the two booleans of primitiveCreateRenderer can form.
void primitiveCreateRendererFlags() {
  Arguments args{5};
  const std::int32_t flags = args.integer(0), x = args.integer(1), y = args.integer(2), w = args.integer(3),
                     h = args.integer(4);
  if (args.failed()) return;
  answerHandle(args, backend().createRenderer(x, y, w, h, flags));
}

// The family of primitives whose only argument is the renderer and that answer the receiver.
template <auto Backend::*operation>
void primitiveOnRenderer() {
  // The template argument picks the Backend member at compile time, while backend() picks the
  // table it is read from at run time. One body therefore serves each such operation on either
  // back end.
  Arguments args{1};
  const std::int32_t renderer = args.integer(0);
  if (args.failed()) return;
  answerReceiverIf(args, (backend().*operation)(renderer));
}

// The render target's handle and extent: an answer, or a failure when negative.
template <auto Backend::*query>
void primitiveRendererQuery() {
  Arguments args{1};
  const std::int32_t renderer = args.integer(0);
  if (args.failed()) return;
  answerHandle(args, (backend().*query)(renderer));
}

// The back end's answer is read only as zero or not zero, so no value of it makes this primitive
// fail.
void primitiveIsOverlayRenderer() {
  Arguments args{1};
  const std::int32_t renderer = args.integer(0);
  if (args.failed()) return;
  args.answerBoolean(backend().isOverlayRenderer(renderer) != 0);
}

// Serves both the buffer rectangle and the viewport. The position and extent are not checked here;
// the back end accepts or refuses them.
template <auto Backend::*operation>
void primitiveRectangle() {
  Arguments args{5};
  const std::int32_t renderer = args.integer(0), x = args.integer(1), y = args.integer(2),
                     w = args.integer(3), h = args.integer(4);
  if (args.failed()) return;
  answerReceiverIf(args, (backend().*operation)(renderer, x, y, w, h));
}

// Either matrix may reach the back end as null, when its argument is an object other than a Word
// object of matrixWords slots. Only an immediate fails at once.
void primitiveSetTransform() {
  Arguments args{3};
  const std::int32_t renderer = args.integer(0);
  const float* modelView = recordOrNull<float>(args[1], matrixWords);
  const float* projection = recordOrNull<float>(args[2], matrixWords);
  if (args.failed()) return;
  answerReceiverIf(args, backend().setTransform(renderer, modelView, projection));
}

// Replaces the whole set of lights in three steps: check every element, switch off the old lights,
// load the new ones under their positions in the Array, counted from 0.
void primitiveSetLights() {
  Arguments args{2};
  const std::int32_t renderer = args.integer(0);
  const Operand lights = args[1];
  // nil has no slots, like an empty Array.
  const Slots array = lights.isNil() ? lights.slots() : lights.array();
  const std::uint32_t count = array.size();
  for (std::uint32_t i = 0; i < count; ++i) {
    const Operand light = array[i];
    // isWords is tested first, so the slot count is asked only of a Word object. A bad element
    // does not end the loop; the failure is noticed after it, before the renderer has been
    // touched.
    require(light.isWords() && numSlotsOf(light.oop()) == lightWords);
  }
  if (args.failed()) return;
  // Switching off first keeps old lights from lingering: if five were loaded and two are given
  // now, numbers 2 to 4 stay off. With nil or an empty Array this is the only change made.
  if (!require(backend().disableLights(renderer) != 0)) return;
  // If the back end refuses light i, the primitive fails with lights 0 to i - 1 already loaded.
  for (std::uint32_t i = 0; i < count; ++i)
    if (!require(backend().loadLight(renderer, i, firstFixedField<Light>(array[i].oop())) != 0)) return;
  args.answerReceiver();
}

void primitiveSetMaterial() {
  Arguments args{2};
  const std::int32_t renderer = args.integer(0);
  // As with the matrices, an object of the wrong kind or size reaches the back end as null.
  const Material* material = recordOrNull<Material>(args[1], materialWords);
  if (args.failed()) return;
  answerReceiverIf(args, backend().loadMaterial(renderer, material));
}

void primitiveSetFog() {
  Arguments args{6};
  const std::int32_t renderer = args.integer(0), type = args.integer(1);
  const double density = args.floatValue(2), start = args.floatValue(3), end = args.floatValue(4);
  // Read as unsigned because a colour with its top bit set, such as 0xFF000000, lies outside the
  // signed 32-bit range.
  const std::uint32_t colour = args[5].unsigned32();
  if (args.failed()) return;
  answerReceiverIf(args, backend().setFog(renderer, type, density, start, end, colour));
}

void primitiveSetIntProperty() {
  Arguments args{3};
  const std::int32_t renderer = args.integer(0), property = args.integer(1), value = args.integer(2);
  if (args.failed()) return;
  answerReceiverIf(args, backend().setIntProperty(renderer, property, value));
}

void primitiveGetIntProperty() {
  Arguments args{2};
  const std::int32_t renderer = args.integer(0), property = args.integer(1);
  if (args.failed()) return;
  // Whatever integer comes back is answered as the property's value, negative ones included, so
  // the back end has no failure answer here.
  args.answerInteger(backend().getIntProperty(renderer, property));
}

void primitiveSetVerboseLevel() {
  Arguments args{1};
  const std::int32_t level = args.integer(0);
  if (args.failed()) return;
  args.answerInteger(backend().setVerboseLevel(level));
}

void primitiveClearViewport() {
  Arguments args{3};
  const std::int32_t renderer = args.integer(0);
  const std::uint32_t colour = args[1].unsigned32();
  args[2].unsigned32();  // the pixel value is checked and not used
  if (args.failed()) return;
  answerReceiverIf(args, backend().clearViewport(renderer, colour));
}

// Draws from arrays the image owns. The counts come as separate arguments, so the arrays may be
// longer than the part that is used, and both counts must be checked against them before the back
// end gets the bare pointers.
void primitiveRenderVertexBuffer() {
  Arguments args{8};
  const std::int32_t renderer = args.integer(0), primitive = args.integer(1), flags = args.integer(2),
                     texture = args.integer(3), vertexCount = args.integer(5), indexCount = args.integer(7);
  const View<Vertex> vertices = args.words<Vertex>(4);
  const View<std::uint32_t> indices = args.words(6);
  if (args.failed()) return;
  const Oop vertexArray = args[4].oop();
  // The order matters: the counts are checked against the arrays first, and && then lets
  // indices.first(indexCount) be formed only if they passed. The vertex array's size is given in
  // slots, not in Vertex records. These tests run even when doRangeChecks is off.
  if (!require(
          fitsVertexBuffer(primitive, numSlotsOf(vertexArray), vertexCount, indices.size(), indexCount) &&
          indicesWithin(indices.first(indexCount), vertexCount)))
    return;
  answerReceiverIf(args, backend().renderVertexBuffer(renderer, primitive, flags, texture, vertices.data(),
                                                      vertexCount, indices.data(), indexCount));
}

// Red, green, blue and alpha masks into slots 1 to 4 of an Array of exactly four.
void storeMasks(const Slots& array, const std::uint32_t (&masks)[4]) {
  for (std::uint32_t i = 0; i < 4; ++i) {
    // Making an integer for a mask can allocate, and allocation can move objects. The Array is
    // therefore kept on the remappable stack meanwhile, and the store goes to the reference popped
    // afterwards.
    pushRemappableOop(array.oop());
    const Oop mask = positive32BitIntegerFor(masks[i]);
    const Oop target = popRemappableOop();
    // The pop comes before this test so that pushes and pops stay balanced when making the integer
    // failed. Slots are counted from 0 here.
    if (!failed()) storePointerofObjectwithValue(i, target, mask);
  }
}

void primitiveGetRendererColorMasks() {
  Arguments args{2};
  const std::int32_t renderer = args.integer(0);
  const Slots array = args[1].array(4);
  require(array.size() == 4);
  if (args.failed()) return;
  std::uint32_t masks[4]{};
  // The masks are fetched into a local array first, so a refusal by the back end leaves the
  // image's Array untouched.
  if (!require(backend().rendererColorMasks(renderer, masks) != 0)) return;
  storeMasks(array, masks);
  args.answerReceiver();
}

void primitiveTextureGetColorMasks() {
  Arguments args{3};
  const std::int32_t renderer = args.integer(0), texture = args.integer(1);
  const Slots array = args[2].array(4);
  require(array.size() == 4);
  if (args.failed()) return;
  std::uint32_t masks[4]{};
  // Same order as for the renderer's masks: nothing is stored until the back end has answered for
  // this texture.
  if (!require(backend().textureColorMasks(renderer, texture, masks) != 0)) return;
  storeMasks(array, masks);
  args.answerReceiver();
}

// The image gives depth, width, height; the back ends take width, height, depth.
void primitiveAllocateTexture() {
  Arguments args{4};
  const std::int32_t renderer = args.integer(0), depth = args.integer(1), width = args.integer(2),
                     height = args.integer(3);
  if (args.failed()) return;
  // Image arguments 32, 256, 128 after the renderer become width 256, height 128, depth 32.
  answerHandle(args, backend().allocateTexture(renderer, width, height, depth));
}

void primitiveDestroyTexture() {
  Arguments args{2};
  const std::int32_t renderer = args.integer(0), texture = args.integer(1);
  if (args.failed()) return;
  answerReceiverIf(args, backend().destroyTexture(renderer, texture));
}

// Answers a texture's depth or surface handle. Zero passes as a value, and a negative answer
// fails.
template <auto Backend::*query>
void primitiveTextureQuery() {
  Arguments args{2};
  const std::int32_t renderer = args.integer(0), texture = args.integer(1);
  if (args.failed()) return;
  answerHandle(args, (backend().*query)(renderer, texture));
}

void primitiveTextureByteSex() {
  Arguments args{2};
  const std::int32_t renderer = args.integer(0), texture = args.integer(1);
  if (args.failed()) return;
  const std::int32_t byteSex = backend().textureByteSex(renderer, texture);
  // The answer has three cases: negative is a failure, 0 answers false and a positive number true.
  require(byteSex >= 0);
  args.answerBoolean(byteSex != 0);
}

// The Form's first four slots are read as bits, width, height and depth. Each read can record a
// failure, and the one test after them covers them all.
void primitiveTextureUpload() {
  Arguments args{3};
  const std::int32_t renderer = args.integer(0), texture = args.integer(1);
  const Slots form = args[2].slots(4);
  const View<std::uint32_t> bits = form[0].words();
  const std::int32_t width = form[1].integer(), height = form[2].integer(), depth = form[3].integer();
  if (args.failed()) return;
  const std::optional<std::int64_t> words = formWords(width, height, depth);
  // The size must match exactly; a longer bitmap is refused too. A Form 101 wide and 10 high at
  // depth 16 has 2 pixels to a word, so a row takes (101 + 1) / 2 = 51 words and the bits must be
  // 510. Testing words first keeps a bad extent from being dereferenced.
  if (!require(words && *words == static_cast<std::int64_t>(bits.size()))) return;
  answerReceiverIf(args, backend().uploadTexture(renderer, texture, width, height, depth, bits.data()));
}

void primitiveCompositeTexture() {
  Arguments args{7};
  const std::int32_t renderer = args.integer(0), texture = args.integer(1), x = args.integer(2),
                     y = args.integer(3), w = args.integer(4), h = args.integer(5);
  const bool translucent = args.boolean(6);
  if (args.failed()) return;
  answerReceiverIf(args, backend().compositeTexture(renderer, texture, x, y, w, h, translucent));
}

void primitiveEnableDrawRangeChecks() {
  // Without an argument it answers the current setting and changes nothing; with a boolean it
  // stores that and answers the receiver.
  const Arguments args = Arguments::between(0, 1);
  if (args.count() == 0) {
    if (!args.failed()) args.answerBoolean(doRangeChecks);
    return;
  }
  const bool enable = args.boolean(0);
  if (args.failed()) return;
  doRangeChecks = enable;
  args.answerReceiver();
}

// The arrays of a client-array draw, checked and shaped; `vertexCount` is -1 after a failed check.
struct ClientArrays {
  const float* vertices;
  ClientArray colours, normals, texCoords;
  // A negative count also makes withinArrays and withinRange refuse, should the result be used
  // without testing for failure.
  std::int64_t vertexCount = -1;
  std::int32_t texCoordSize = 0;
};
// Reads arguments 1 to 4 as vertices, colours, normals and texture coordinates. The three draws
// must keep that layout, with the renderer before them and the mode after.
ClientArrays clientArrays(const Arguments& args) {
  const View<float> vertices = args.words<float>(1);
  ClientArrays arrays{vertices.data(), clientArray(args[2]), clientArray(args[3]), clientArray(args[4])};
  if (args.failed()) return arrays;
  // Vertices of 9 floats make 3 vertices, so colours must have 12 slots and normals 9, while 6
  // slots of texture coordinates give 2 per vertex. This is checked even when range checks are
  // off, because the component counts passed to loadClientState depend on it.
  const auto shape = shapeOf({static_cast<std::int64_t>(vertices.size()), arrays.colours.slots,
                              arrays.normals.slots, arrays.texCoords.slots});
  // Only the vertex coordinates are searched for infinities and NaNs. The search reads the whole
  // array at every draw, and switching range checks off skips it.
  if (!require(shape.has_value()) || !require(!doRangeChecks || allFinite(vertices))) return arrays;
  arrays.vertexCount = shape->vertexCount;
  arrays.texCoordSize = shape->texCoordSize;
  return arrays;
}

// The component counts 3, 4 and 3 must agree with those shapeOf checks. Absent arrays go in as
// null, and absent texture coordinates with size 0. The draws call this after their own checks, so
// a draw refused by those loads nothing.
bool loaded(std::int32_t renderer, const ClientArrays& arrays) {
  return require(loadClientState(renderer, arrays.vertices, 3, arrays.colours.floats, 4,
                                 arrays.normals.floats, 3, arrays.texCoords.floats,
                                 arrays.texCoordSize) != 0);
}

void primitiveDrawArrays() {
  Arguments args{8};
  const std::int32_t renderer = args.integer(0), mode = args.integer(5), first = args.integer(6),
                     count = args.integer(7);
  const ClientArrays arrays = clientArrays(args);
  if (args.failed()) return;
  // With 4 vertices, first 1 and count 3 pass because 1 + 3 = 4, while first 2 and count 3 reach 5
  // and fail. The sum is formed in 64 bits, so large arguments can't wrap around. With checks off,
  // both numbers go on as the image gave them.
  if (!require(!doRangeChecks || withinArrays(first, count, arrays.vertexCount)) || !loaded(renderer, arrays))
    return;
  answerReceiverIf(args, drawArrays(renderer, mode, first, count));
}

void primitiveDrawElements() {
  Arguments args{7};
  const std::int32_t renderer = args.integer(0), mode = args.integer(5);
  const View<std::uint32_t> indices = args.words(6);
  const ClientArrays arrays = clientArrays(args);
  if (args.failed()) return;
  // Indices count from 0: with 4 vertices, 3 is the highest allowed. The array has no separate
  // count argument, so all its elements are checked and drawn.
  if (!require(!doRangeChecks || indicesBelow(indices, arrays.vertexCount)) || !loaded(renderer, arrays))
    return;
  answerReceiverIf(args, drawElements(renderer, mode, indices.size(), indices.data()));
}

void primitiveDrawRangeElements() {
  Arguments args{9};
  const std::int32_t renderer = args.integer(0), mode = args.integer(5), minIndex = args.integer(6),
                     maxIndex = args.integer(7);
  const View<std::uint32_t> indices = args.words(8);
  const ClientArrays arrays = clientArrays(args);
  if (args.failed()) return;
  // The stated range must itself fit the vertices: with 4 of them, 0 to 3 passes and 0 to 4 fails.
  // Equal ends are allowed, reversed ones are not.
  if (!require(!doRangeChecks || (indicesBelow(indices, arrays.vertexCount) &&
                                  withinRange(minIndex, maxIndex, arrays.vertexCount))) ||
      !loaded(renderer, arrays))
    return;
  answerReceiverIf(args,
                   drawRangeElements(renderer, mode, minIndex, maxIndex, indices.size(), indices.data()));
}

}  // namespace

// Ties the names the image calls to their functions. The template families are instantiated here,
// so another operation of the same form needs only a Backend member and a row in this table.
extern const ExportTable Q3DAcceleratorPlugin_exports = builtinModule<"Q3DAcceleratorPlugin">({
    exportFunction("initialiseModule", initialiseModule),
    exportFunction("shutdownModule", shutdownModule),
    exportPrimitive("primitiveRendererVersion", primitiveRendererVersion),
    exportPrimitive("primitiveCreateRenderer", primitiveCreateRenderer),
    exportPrimitive("primitiveCreateRendererFlags", primitiveCreateRendererFlags),
    exportPrimitive("primitiveDestroyRenderer", primitiveOnRenderer<&Backend::destroyRenderer>),
    exportPrimitive("primitiveIsOverlayRenderer", primitiveIsOverlayRenderer),
    exportPrimitive("primitiveSetBufferRect", primitiveRectangle<&Backend::setBufferRect>),
    exportPrimitive("primitiveSetViewport", primitiveRectangle<&Backend::setViewport>),
    exportPrimitive("primitiveSetTransform", primitiveSetTransform),
    exportPrimitive("primitiveSetLights", primitiveSetLights, 1),
    exportPrimitive("primitiveSetMaterial", primitiveSetMaterial),
    exportPrimitive("primitiveSetFog", primitiveSetFog),
    exportPrimitive("primitiveSetIntProperty", primitiveSetIntProperty),
    exportPrimitive("primitiveGetIntProperty", primitiveGetIntProperty),
    exportPrimitive("primitiveSetVerboseLevel", primitiveSetVerboseLevel),
    exportPrimitive("primitiveClearViewport", primitiveClearViewport),
    exportPrimitive("primitiveClearDepthBuffer", primitiveOnRenderer<&Backend::clearDepthBuffer>),
    exportPrimitive("primitiveRenderVertexBuffer", primitiveRenderVertexBuffer),
    exportPrimitive("primitiveFlushRenderer", primitiveOnRenderer<&Backend::flushRenderer>),
    exportPrimitive("primitiveFinishRenderer", primitiveOnRenderer<&Backend::finishRenderer>),
    exportPrimitive("primitiveSwapRendererBuffers", primitiveOnRenderer<&Backend::swapRendererBuffers>),
    exportPrimitive("primitiveGetRendererSurfaceHandle",
                    primitiveRendererQuery<&Backend::rendererSurfaceHandle>),
    exportPrimitive("primitiveGetRendererSurfaceWidth",
                    primitiveRendererQuery<&Backend::rendererSurfaceWidth>),
    exportPrimitive("primitiveGetRendererSurfaceHeight",
                    primitiveRendererQuery<&Backend::rendererSurfaceHeight>),
    exportPrimitive("primitiveGetRendererSurfaceDepth",
                    primitiveRendererQuery<&Backend::rendererSurfaceDepth>),
    exportPrimitive("primitiveGetRendererColorMasks", primitiveGetRendererColorMasks),
    exportPrimitive("primitiveAllocateTexture", primitiveAllocateTexture),
    exportPrimitive("primitiveDestroyTexture", primitiveDestroyTexture),
    exportPrimitive("primitiveTextureUpload", primitiveTextureUpload, 1),
    exportPrimitive("primitiveCompositeTexture", primitiveCompositeTexture),
    exportPrimitive("primitiveTextureDepth", primitiveTextureQuery<&Backend::actualTextureDepth>),
    exportPrimitive("primitiveTextureByteSex", primitiveTextureByteSex),
    exportPrimitive("primitiveTextureSurfaceHandle", primitiveTextureQuery<&Backend::textureSurfaceHandle>),
    exportPrimitive("primitiveTextureGetColorMasks", primitiveTextureGetColorMasks),
    exportPrimitive("primitiveEnableDrawRangeChecks", primitiveEnableDrawRangeChecks),
    exportPrimitive("primitiveDrawArrays", primitiveDrawArrays),
    exportPrimitive("primitiveDrawElements", primitiveDrawElements),
    exportPrimitive("primitiveDrawRangeElements", primitiveDrawRangeElements),
});

}  // namespace jexlet
