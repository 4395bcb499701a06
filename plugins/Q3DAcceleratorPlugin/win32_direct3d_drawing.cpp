// The Direct3D back end's drawing: textures, viewport, clearing, scenes, transformations, lights,
// material, fog, properties, vertex buffers, and the swap that copies a target onto the screen. A
// failing call is logged and the operation still succeeds, unless a comment says otherwise.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <source_location>

#include "plugins/Q3DAcceleratorPlugin/backend.h"
#include "plugins/Q3DAcceleratorPlugin/log.h"
#include "plugins/Q3DAcceleratorPlugin/vertex_buffer.h"
#include "plugins/Q3DAcceleratorPlugin/win32_direct3d.h"

namespace jexlet::q3d::d3d {
namespace {

// The default argument is evaluated at the call, so the log names the caller's line. The result is
// passed back for callers that must react; many just drop it after the logging.
bool succeeded(HRESULT result, std::source_location at = std::source_location::current()) {
  if (SUCCEEDED(result)) return true;
  logCallFailure(result, drawingFile, at);
  return false;
}

// Render states travel as DWORDs, and the fog distances and density are expected as the raw bits
// of a float. A cast would convert the value instead: 1.0f has to arrive as 0x3F800000, not as 1.
DWORD bitsOf(float value) {
  DWORD bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Hands its own caller's location on, so a failure is logged where the state was chosen and not in
// this helper.
void setState(IDirect3DDevice7* device, D3DRENDERSTATETYPE state, DWORD value,
              std::source_location at = std::source_location::current()) {
  succeeded(device->SetRenderState(state, value), at);
}

// A failed read answers 0, which is none of the cull, fill or blend codes, so getIntProperty then
// falls through to its default answer.
DWORD stateOf(IDirect3DDevice7* device, D3DRENDERSTATETYPE state) {
  DWORD value = 0;
  succeeded(device->GetRenderState(state, &value));
  return value;
}

// Image matrices are row by row for column vectors; Direct3D's are for row vectors.
D3DMATRIX transposed(const float* matrix) {
  D3DMATRIX result;
  // The sixteen members from _11 to _44 lie one after another and are filled as one array. Slot 3
  // of the image matrix, the x translation, lands in cell 12, which is _41, where Direct3D looks
  // for it.
  float* cells = &result._11;
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) cells[4 * column + row] = matrix[4 * row + column];
  return result;
}

// The identity is its own transpose, so passing it through transposed only serves to fill the
// Direct3D type.
D3DMATRIX identity() {
  static constexpr float cells[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  return transposed(cells);
}

D3DCOLORVALUE colourValue(const float* rgba) { return {{rgba[0]}, {rgba[1]}, {rgba[2]}, {rgba[3]}}; }

// A scene stays open across draws until endScene closes it. Direct3D refuses a second BeginScene
// inside an open scene, so inScene decides whether the call is made at all.
void beginScene(D3DRenderer& renderer, bool& ok) {
  ok = renderer.inScene || succeeded(renderer.device->BeginScene());
  if (ok) renderer.inScene = 1;
}

// Answers the registry id under which the image reaches the texture's pixels, or -1. The depth
// asked for is only logged: the pixel format comes from the slots found for this renderer, so
// callers learn the real depth from actualTextureDepth.
std::int32_t allocateTexture(std::int32_t handle, std::int32_t w, std::int32_t h, std::int32_t depth) {
  D3DRenderer* renderer = rendererFromHandle(handle);
  // A power of two shares no bit with the number below it: 64 & 63 is 0, while 96 & 95 is 64 and
  // is turned down.
  if (renderer == nullptr || (w & (w - 1)) || (h & (h - 1))) return -1;
  logAbove(4, "### Allocating new texture (w = %d, h = %d, d = %d)\n", w, h, depth);
  bool found[textureSlots];
  for (int slot = 0; slot < textureSlots; ++slot) found[slot] = renderer->textureFound[slot];
  const TextureSlot slot = textureSlotToUse(found);
  if (slot == TextureSlot::None) return -1;
  DDSURFACEDESC2 description{};
  description.dwSize = sizeof description;
  description.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_TEXTURESTAGE;
  description.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
  // On a rasterizing card Direct3D moves managed textures in and out of video memory by itself. A
  // software device reads its textures from system memory, so there the surface has to be placed
  // in it.
  if (renderer->deviceDesc.dwDevCaps & D3DDEVCAPS_HWRASTERIZATION)
    description.ddsCaps.dwCaps2 = DDSCAPS2_TEXTUREMANAGE;
  else
    description.ddsCaps.dwCaps |= DDSCAPS_SYSTEMMEMORY;
  description.dwWidth = w;
  description.dwHeight = h;
  description.ddpfPixelFormat = renderer->textureFormats[static_cast<int>(slot)];
  IDirectDrawSurface7* surface = nullptr;
  if (!succeeded(lpDD->CreateSurface(&description, &surface, nullptr))) return -1;
  std::int32_t id = -1;
  if (!registerSurface(handleOf(surface), &textureDispatch, &id)) {
    // Until an id exists this function holds the only reference, so the surface would leak if it
    // were not released here.
    surface->Release();
    logAbove(0, "ERROR: Failed to register texture\n");
    return -1;
  }
  rememberTexture(id);
  return id;
}

std::int32_t destroyTexture(std::int32_t handle, std::int32_t texture) {
  D3DRenderer* renderer = rendererFromHandle(handle);
  // The surface pointer is fetched while the id is still registered, because the lookup goes
  // through the registry.
  IDirectDrawSurface7* surface = renderer ? textureSurface(texture) : nullptr;
  if (surface == nullptr) return 0;
  // The device keeps a reference to a bound texture, so stage 0 is emptied first; otherwise the
  // release below might not free the surface. The next draw binds its own texture again.
  succeeded(renderer->device->SetTexture(0, nullptr));
  surface->Release();
  unregisterSurface(texture);
  forgetTexture(texture);
  return 1;
}

// Fills in the description of a registered texture. It answers false for an unknown id or a failed
// query, and callers must not use the description then.
bool readTextureDesc(std::int32_t texture, DDSURFACEDESC2& description) {
  IDirectDrawSurface7* surface = textureSurface(texture);
  if (surface == nullptr) return false;
  description = {};
  // DirectDraw checks dwSize to recognise the structure and rejects the call when it is not set.
  description.dwSize = sizeof description;
  return succeeded(surface->GetSurfaceDesc(&description));
}

// Reports the bits per pixel the surface really has, which can differ from the depth passed to
// allocateTexture.
std::int32_t actualTextureDepth(std::int32_t, std::int32_t texture) {
  DDSURFACEDESC2 description;
  return readTextureDesc(texture, description)
             ? static_cast<std::int32_t>(description.ddpfPixelFormat.dwRGBBitCount)
             : -1;
}

std::int32_t textureColorMasks(std::int32_t, std::int32_t texture, std::uint32_t masks[4]) {
  DDSURFACEDESC2 description;
  if (!readTextureDesc(texture, description)) return 0;
  copyColorMasks(description.ddpfPixelFormat, masks);
  return 1;
}

std::int32_t textureByteSex(std::int32_t handle, std::int32_t) { return rendererFromHandle(handle) ? 0 : -1; }

// A texture's id already is its surface id, so the answer is the same number once the registry
// confirms it.
std::int32_t textureSurfaceHandle(std::int32_t, std::int32_t texture) {
  if (textureSurface(texture)) return texture;
  logAbove(2, "WARNING: Texture (%d) not registered\n", texture);
  return -1;
}

// The image fills a texture through BitBlt on its surface, so there is nothing to copy or draw here.
std::int32_t uploadTexture(std::int32_t handle, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                           const std::uint32_t*) {
  return rendererFromHandle(handle) ? 1 : 0;
}
std::int32_t compositeTexture(std::int32_t handle, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                              std::int32_t, std::int32_t) {
  return rendererFromHandle(handle) ? 1 : 0;
}

// The position arrives in the same coordinates as the buffer's own, while the device counts from
// the target's corner. With the buffer at x = 10, a viewport at x = 30 starts in column 20 of the
// target. The renderer keeps the values as given.
std::int32_t setViewport(std::int32_t handle, std::int32_t x, std::int32_t y, std::int32_t w,
                         std::int32_t h) {
  D3DRenderer* renderer = rendererFromHandle(handle);
  if (renderer == nullptr) return 0;
  logAbove(4, "### New Viewport\n");
  logAbove(4, "\tx: %d\n\ty: %d\n\tw: %d\n\th: %d\n", x, y, w, h);
  renderer->vx = x;
  renderer->vy = y;
  renderer->vw = w;
  renderer->vh = h;
  D3DVIEWPORT7 viewport{static_cast<DWORD>(x - renderer->x),
                        static_cast<DWORD>(y - renderer->y),
                        static_cast<DWORD>(w),
                        static_cast<DWORD>(h),
                        0.0f,
                        1.0f};
  succeeded(renderer->device->SetViewport(&viewport));
  return 1;
}

// A clear stops at the viewport, so the viewport covers the whole target while it runs.
void clearWhole(D3DRenderer& renderer, DWORD what, D3DCOLOR colour, float depth) {
  D3DVIEWPORT7 saved{};
  const bool kept = succeeded(renderer.device->GetViewport(&saved));
  D3DVIEWPORT7 whole{0, 0, static_cast<DWORD>(renderer.w), static_cast<DWORD>(renderer.h), 0.0f, 1.0f};
  succeeded(renderer.device->SetViewport(&whole));
  succeeded(renderer.device->Clear(0, nullptr, what, colour, depth, 0));
  // If the old viewport could not be read, saved is still all zeros, and setting it would leave an
  // empty viewport for later draws.
  if (kept) succeeded(renderer.device->SetViewport(&saved));
}

std::int32_t clearViewport(std::int32_t handle, std::uint32_t colour) {
  D3DRenderer* renderer = rendererFromHandle(handle);
  if (renderer == nullptr) return 0;
  logAbove(4, "### Clearing viewport buffer\n");
  // The image's ARGB word has the same layout as a D3DCOLOR and needs no conversion. The depth
  // passed along is ignored, as only the target is named.
  clearWhole(*renderer, D3DCLEAR_TARGET, colour, 1.0f);
  return 1;
}

std::int32_t clearDepthBuffer(std::int32_t handle) {
  D3DRenderer* renderer = rendererFromHandle(handle);
  if (renderer == nullptr) return 0;
  logAbove(4, "### Clearing depth buffer\n");
  // 1.0 is the far end of the depth range, so whatever is drawn next lies in front of it.
  clearWhole(*renderer, D3DCLEAR_ZBUFFER, 0, 1.0f);
  return 1;
}

// Ending the scene hands the collected drawing to the device but does not wait for it;
// finishRenderer does the waiting.
std::int32_t flushRenderer(std::int32_t handle) {
  D3DRenderer* renderer = rendererFromHandle(handle);
  if (renderer == nullptr) return 0;
  endScene(*renderer);
  return 1;
}

std::int32_t finishRenderer(std::int32_t handle) {
  D3DRenderer* renderer = rendererFromHandle(handle);
  if (renderer == nullptr) return 0;
  // The scene must be closed before the wait. The loop goes on only while the surface reports that
  // it is still drawing, so any other error ends it too, and Sleep(0) gives up the rest of the
  // time slice on each round.
  endScene(*renderer);
  while (renderer->target->GetBltStatus(DDGBS_ISBLTDONE) == DDERR_WASSTILLDRAWING) Sleep(0);
  return 1;
}

// The whole model-view matrix goes into the world slot, as the view stays the identity. A null
// matrix counts as the identity.
std::int32_t setTransform(std::int32_t handle, const float* modelView, const float* projection) {
  D3DRenderer* renderer = rendererFromHandle(handle);
  if (renderer == nullptr) return 0;
  logAbove(4, "### Installing new transformations\n");
  D3DMATRIX world = modelView ? transposed(modelView) : identity();
  succeeded(renderer->device->SetTransform(D3DTRANSFORMSTATE_WORLD, &world));
  D3DMATRIX projecting = projection ? transposed(projection) : identity();
  succeeded(renderer->device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projecting));
  return 1;
}

std::int32_t disableLights(std::int32_t handle) {
  D3DRenderer* renderer = rendererFromHandle(handle);
  if (renderer == nullptr) return 0;
  logAbove(4, "### Disabling all lights\n");
  // Goes through every index up to the highest one enabled: after lights 0 and 5, indices 0 to 5
  // are switched off. With maxLight at -1 the loop does not run.
  for (std::int32_t light = 0; light <= renderer->maxLight; ++light)
    succeeded(renderer->device->LightEnable(light, FALSE));
  renderer->maxLight = -1;
  return 1;
}

std::int32_t loadLight(std::int32_t handle, std::int32_t index, const Light* light) {
  D3DRenderer* renderer = rendererFromHandle(handle);
  if (renderer == nullptr || index < 0) return 0;
  logAbove(4, "### New Light (%d)\n", index);
  IDirect3DDevice7* device = renderer->device;
  // A null light switches off this index alone. maxLight stays as it is, so a later disableLights
  // may switch the light off a second time, which changes nothing.
  if (light == nullptr) {
    logAbove(4, "\tDISABLED\n");
    succeeded(device->LightEnable(index, FALSE));
    return 1;
  }
  logLight(index, *light);
  logLightSettings(*light);
  renderer->maxLight = std::max(renderer->maxLight, index);
  // Starts from zeros, so a colour whose flag is missing stays black and adds nothing.
  D3DLIGHT7 made{};
  if (light->flags & lightAmbient) made.dcvAmbient = colourValue(light->ambient);
  if (light->flags & lightDiffuse) made.dcvDiffuse = colourValue(light->diffuse);
  if (light->flags & lightSpecular) made.dcvSpecular = colourValue(light->specular);
  const auto vector = [](const float* v) { return D3DVECTOR{{v[0]}, {v[1]}, {v[2]}}; };
  if (light->flags & lightPositional) {
    made.dltType = D3DLIGHT_POINT;
    made.dvPosition = vector(light->position);
  } else if (light->flags & lightDirectional) {
    made.dltType = D3DLIGHT_DIRECTIONAL;
    made.dvDirection = vector(light->direction);
  }
  // Direct3D divides by a0 + a1·d + a2·d². The values 1, 0 and 0 make that 1 at every distance,
  // which means no attenuation; three zeros would not.
  const bool attenuated = light->flags & lightAttenuated;
  made.dvAttenuation0 = attenuated ? light->attenuation[0] : 1;
  made.dvAttenuation1 = attenuated ? light->attenuation[1] : 0;
  made.dvAttenuation2 = attenuated ? light->attenuation[2] : 0;
  // Comes after the choice of type because a spot replaces it. The position set for a positional
  // light is kept, and the direction is copied here since that branch does not do it.
  if (light->flags & lightHasSpot) {
    made.dltType = D3DLIGHT_SPOT;
    made.dvDirection = vector(light->direction);
    made.dvFalloff = light->spotExponent;
    // Direct3D wants both cones as full angles in radians: a cosine of 0.5 gives about 1.047, or
    // 60 degrees from edge to edge. The clamp is there because rounding can push a cosine just
    // past 1, and acos would then answer NaN.
    made.dvPhi = std::acos(std::fmax(-1.0f, std::fmin(1.0f, light->cosOuterCone)));
    made.dvTheta = std::acos(std::fmax(-1.0f, std::fmin(1.0f, light->cosInnerCone)));
    logAbove(4, "\tdvPhi: %g\n", made.dvPhi);
    logAbove(4, "\tdvTheta: %g\n", made.dvTheta);
  }
  // Left at zero, the range would keep a point or spot light from reaching any vertex.
  made.dvRange = 1.8446743e19f;
  // Lights are given in eye coordinates, and the view is always the identity.
  D3DMATRIX world;
  succeeded(device->GetTransform(D3DTRANSFORMSTATE_WORLD, &world));
  D3DMATRIX unit = identity();
  succeeded(device->SetTransform(D3DTRANSFORMSTATE_WORLD, &unit));
  succeeded(device->SetLight(index, &made));
  succeeded(device->LightEnable(index, TRUE));
  // The world matrix holds the model-view from setTransform, and the next draw depends on it, so
  // it is put back once the light is loaded.
  succeeded(device->SetTransform(D3DTRANSFORMSTATE_WORLD, &world));
  return 1;
}

std::int32_t loadMaterial(std::int32_t handle, const Material* material) {
  D3DRenderer* renderer = rendererFromHandle(handle);
  if (renderer == nullptr) return 0;
  logAbove(4, "### New Material\n");
  // No material means unlit drawing. Lighting stays off until a later call brings a material and
  // turns it on again.
  if (material == nullptr) {
    logAbove(4, "\tOFF (material == nil)\n");
    setState(renderer->device, D3DRENDERSTATE_LIGHTING, FALSE);
    return 1;
  }
  logMaterial(*material);
  setState(renderer->device, D3DRENDERSTATE_LIGHTING, TRUE);
  D3DMATERIAL7 made{};
  made.dcvDiffuse = colourValue(material->diffuse);
  made.dcvAmbient = colourValue(material->ambient);
  made.dcvSpecular = colourValue(material->specular);
  made.dcvEmissive = colourValue(material->emission);
  made.dvPower = material->shininess;
  succeeded(renderer->device->SetMaterial(&made));
  return 1;
}

std::int32_t setFog(std::int32_t handle, std::int32_t type, double density, double start, double end,
                    std::uint32_t colour) {
  D3DRenderer* renderer = rendererFromHandle(handle);
  if (renderer == nullptr) return 0;
  IDirect3DDevice7* device = renderer->device;
  // Everything is switched off first, so that type 0 and a device without fog both end with no fog
  // at all, and the table and vertex modes are not left on together from an earlier call.
  setState(device, D3DRENDERSTATE_FOGTABLEMODE, D3DFOG_NONE);
  setState(device, D3DRENDERSTATE_FOGENABLE, FALSE);
  setState(device, D3DRENDERSTATE_FOGVERTEXMODE, D3DFOG_NONE);
  if (type == 0) return 1;
  const DWORD caps = renderer->deviceDesc.dpcTriCaps.dwRasterCaps;
  // Unlike a failing state call, a device that offers neither kind of fog makes the operation
  // fail.
  if (!(caps & (D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE))) return 0;
  setState(device, D3DRENDERSTATE_FOGENABLE, TRUE);
  setState(device, D3DRENDERSTATE_FOGCOLOR, colour);
  const DWORD mode = type == 1   ? D3DFOG_LINEAR
                     : type == 2 ? D3DFOG_EXP
                     : type == 3 ? D3DFOG_EXP2
                                 : D3DFOG_NONE;
  // Table fog works per pixel and is preferred. Linear fog takes it only when the device can use
  // eye-relative depth, since start and end are distances and not z-buffer values. A card with
  // table fog but without W fog therefore gets types 2 and 3 per pixel and type 1 per vertex.
  if ((caps & D3DPRASTERCAPS_FOGTABLE) && (type != 1 || (caps & D3DPRASTERCAPS_WFOG))) {
    setState(device, D3DRENDERSTATE_FOGTABLEMODE, mode);
  } else {
    setState(device, D3DRENDERSTATE_FOGVERTEXMODE, mode);
    // Range fog measures the true distance from the eye instead of the depth, so fog does not
    // shift as the view turns. Direct3D offers it for vertex fog only.
    if (caps & D3DPRASTERCAPS_FOGRANGE) setState(device, D3DRENDERSTATE_RANGEFOGENABLE, TRUE);
  }
  // All three are set whatever the type: linear fog reads start and end, the exponential kinds
  // read the density.
  setState(device, D3DRENDERSTATE_FOGSTART, bitsOf(static_cast<float>(start)));
  setState(device, D3DRENDERSTATE_FOGEND, bitsOf(static_cast<float>(end)));
  setState(device, D3DRENDERSTATE_FOGDENSITY, bitsOf(static_cast<float>(density)));
  return 1;
}

// Indexed by the image's factor code and searched the other way by getIntProperty, so the order is
// part of the interface.
constexpr DWORD blends[blendFactorCodes] = {
    D3DBLEND_ZERO,      D3DBLEND_ONE,          D3DBLEND_SRCCOLOR,   D3DBLEND_INVSRCCOLOR,
    D3DBLEND_DESTCOLOR, D3DBLEND_INVDESTCOLOR, D3DBLEND_SRCALPHA,   D3DBLEND_INVSRCALPHA,
    D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA, D3DBLEND_SRCALPHASAT};

// The property numbers are those of the Property enumeration. Unknown properties and blend codes
// out of range answer 0 and change nothing.
std::int32_t setIntProperty(std::int32_t handle, std::int32_t property, std::int32_t value) {
  D3DRenderer* renderer = rendererFromHandle(handle);
  if (renderer == nullptr) return 0;
  IDirect3DDevice7* device = renderer->device;
  switch (property) {
    case 1:
      setState(device, D3DRENDERSTATE_CULLMODE,
               value == 1    ? D3DCULL_CW
               : value == -1 ? D3DCULL_CCW
                             : D3DCULL_NONE);
      return 1;
    case 2:
      setState(device, D3DRENDERSTATE_FILLMODE,
               value == 1   ? D3DFILL_WIREFRAME
               : value == 2 ? D3DFILL_POINT
                            : D3DFILL_SOLID);
      return 1;
    case 3:
    // Point size and line width are accepted without effect, and getIntProperty reports both as 1.
    case 4: return 1;
    case 5: setState(device, D3DRENDERSTATE_ALPHABLENDENABLE, value != 0); return 1;
    case 6:
    case 7:
      // The code is used as an index into blends below, so it must be checked first.
      if (value < 0 || value >= blendFactorCodes) return 0;
      setState(device, property == 6 ? D3DRENDERSTATE_SRCBLEND : D3DRENDERSTATE_DESTBLEND, blends[value]);
      return 1;
    default: return 0;
  }
}

// Reads the device's state back and reverses the mappings of setIntProperty, keeping no copy of
// its own.
std::int32_t getIntProperty(std::int32_t handle, std::int32_t property) {
  D3DRenderer* renderer = rendererFromHandle(handle);
  if (renderer == nullptr) return 0;
  IDirect3DDevice7* device = renderer->device;
  switch (property) {
    case 1: {
      const DWORD mode = stateOf(device, D3DRENDERSTATE_CULLMODE);
      return mode == D3DCULL_CW ? 1 : mode == D3DCULL_CCW ? -1 : 0;
    }
    case 2: {
      const DWORD mode = stateOf(device, D3DRENDERSTATE_FILLMODE);
      return mode == D3DFILL_WIREFRAME ? 1 : mode == D3DFILL_POINT ? 2 : 0;
    }
    case 3:
    case 4: return 1;
    case 5: return stateOf(device, D3DRENDERSTATE_ALPHABLENDENABLE) ? 1 : 0;
    case 6:
    case 7: {
      const DWORD blend = stateOf(device, property == 6 ? D3DRENDERSTATE_SRCBLEND : D3DRENDERSTATE_DESTBLEND);
      // Finds the image's code by search: D3DBLEND_ONE is at index 1 and answers 1. A factor that
      // is not in the table, or a failed read, answers -1.
      for (std::int32_t code = 0; code < blendFactorCodes; ++code)
        if (blends[code] == blend) return code;
      return -1;
    }
    default: return 0;
  }
}

// Draws one vertex buffer in the current scene, opening one if needed. For indexed primitives the
// caller's index array is overwritten and no longer holds the image's numbers afterwards.
std::int32_t renderVertexBuffer(std::int32_t handle, std::int32_t primitive, std::uint32_t flags,
                                std::int32_t texture, Vertex* vertices, std::int32_t vertexCount,
                                std::uint32_t* indices, std::int32_t indexCount) {
  D3DRenderer* renderer = rendererFromHandle(handle);
  if (renderer == nullptr) return 0;
  const std::uint32_t size = groupSize(primitive);
  std::int64_t packed = 0;
  // Packing comes before the scene is opened, so a buffer with vertices out of 16-bit reach is
  // refused with nothing drawn or changed. A single quad 1, 2, 3, 4 becomes 0, 1, 2, 2, 3, 0, so
  // packed is 6.
  if (size != 0 &&
      (packed = packIndices16({indices, static_cast<std::size_t>(indexCount)}, size, vertexCount)) < 0)
    return 0;
  bool open;
  beginScene(*renderer, open);
  if (!open) return 0;
  logVertexBuffer(primitive, flags, texture);
  IDirect3DDevice7* device = renderer->device;
  // Every source is set on every draw, so that none tracks what this draw's flags do not name.
  const std::pair<std::uint32_t, D3DRENDERSTATETYPE> sources[] = {
      {trackAmbient, D3DRENDERSTATE_AMBIENTMATERIALSOURCE},
      {trackDiffuse, D3DRENDERSTATE_DIFFUSEMATERIALSOURCE},
      {trackSpecular, D3DRENDERSTATE_SPECULARMATERIALSOURCE},
      {trackEmission, D3DRENDERSTATE_EMISSIVEMATERIALSOURCE}};
  for (const auto& [flag, state] : sources)
    setState(device, state, (flags & flag) ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);
  const bool tracking = flags & trackAny;
  // The sources set above count only while vertex colours are enabled, so this follows the same
  // flags.
  setState(device, D3DRENDERSTATE_COLORVERTEX, tracking);
  setState(device, D3DRENDERSTATE_LOCALVIEWER, (flags & localViewer) != 0);
  IDirectDrawSurface7* bound = nullptr;
  if ((flags & hasTextures) && texture >= 0) {
    bound = textureSurface(texture);
    if (bound == nullptr) logAbove(3, "WARNING: Texture (%d) not registered\n", texture);
  }
  // Called even when there is no texture: a null clears stage 0, which would otherwise still hold
  // the texture of the previous draw.
  succeeded(device->SetTexture(0, bound));

  // The format decides which of the strided arrays the device reads. That is why data can be
  // filled in completely below, whatever the flags say.
  DWORD format = D3DFVF_XYZ;
  if (tracking) format |= D3DFVF_DIFFUSE;
  if (flags & hasNormals) format |= D3DFVF_NORMAL;
  if (flags & hasTextures) format |= D3DFVF_TEX1;
  D3DDRAWPRIMITIVESTRIDEDDATA data{};
  // The vertices are interleaved, so each array starts at its member in the first vertex and moves
  // on by the 64 bytes of a whole record.
  data.position = {vertices->position, sizeof(Vertex)};
  data.normal = {vertices->normal, sizeof(Vertex)};
  data.diffuse = {&vertices->colour, sizeof(Vertex)};
  data.specular = {&vertices->colour, sizeof(Vertex)};
  for (D3DDP_PTRSTRIDE& coordinates : data.textureCoords) coordinates = {vertices->texCoord, sizeof(Vertex)};

  // Indexed by primitive - 1. A polygon is drawn as a fan around its first vertex, and quads use
  // the triangle list because packIndices16 has already split them.
  static constexpr D3DPRIMITIVETYPE types[] = {D3DPT_POINTLIST, D3DPT_LINELIST,     D3DPT_TRIANGLEFAN,
                                               D3DPT_LINELIST,  D3DPT_TRIANGLELIST, D3DPT_TRIANGLELIST};
  if (primitive >= 1 && primitive <= 3) {
    succeeded(device->DrawPrimitiveStrided(types[primitive - 1], format, &data, vertexCount, 0));
  } else if (size != 0 && packed > 0) {
    // The count is of 16-bit indices, not of groups: two quads pass 12. If every group was left
    // out, packed is 0, the call is skipped and the operation still succeeds.
    succeeded(device->DrawIndexedPrimitiveStrided(types[primitive - 1], format, &data, vertexCount,
                                                  reinterpret_cast<WORD*>(indices), packed, 0));
  }
  return 1;
}

// fClipperAttached changes only when the call succeeds, so it tells what the primary surface
// really has. Callers test it again afterwards instead of relying on the request.
void attachClipper(bool attach) {
  const HRESULT result = lpddPrimary->SetClipper(attach ? lpddClipper : nullptr);
  if (FAILED(result)) {
    logAbove(1,
             attach ? "WARNING: Failed to attach clipper (errCode=%X)\n"
                    : "WARNING: Failed to detach clipper (errCode=%X)\n",
             static_cast<unsigned>(result));
    return;
  }
  fClipperAttached = attach;
}

// The clipped blit: DirectDraw cuts it to the visible region.
std::int32_t blitClipped(D3DRenderer& renderer, RECT source, RECT destination) {
  const HRESULT result = lpddPrimary->Blt(&destination, renderer.target, &source, DDBLT_WAIT, nullptr);
  if (FAILED(result)) {
    logAbove(0, "ERROR: Failed to blt to primary surface (errCode=%X)\n", static_cast<unsigned>(result));
    return 0;
  }
  return 1;
}

// Picks the cheapest copy the window's visibility allows: nothing for a hidden window, BltFast for
// one visible rectangle, and the clipper for several. Unlike most operations here, it answers 0
// when the clip list cannot be read or the copy fails.
std::int32_t swapRendererBuffers(std::int32_t handle) {
  D3DRenderer* renderer = rendererFromHandle(handle);
  if (renderer == nullptr) return 0;
  // The target must not be copied while a scene is open on it, and its pending work has to be done
  // first.
  if (renderer->inScene) finishRenderer(handle);
  // The buffer's position is relative to the client area, but the primary surface is the whole
  // screen, so the window's origin is added.
  const std::int32_t x = stWindowRect.left + renderer->x, y = stWindowRect.top + renderer->y;
  const RECT whole{0, 0, renderer->w, renderer->h}, onScreen{x, y, x + renderer->w, y + renderer->h};
  // After the 32-byte header there is room for 62 rectangles of 16 bytes. A more broken-up region
  // reports DDERR_REGIONTOOSMALL and goes to the clipper, which needs no list from here.
  alignas(RGNDATA) static std::uint8_t clipList[1024];
  DWORD size = sizeof clipList;
  const HRESULT listed = lpddClipper->GetClipList(nullptr, reinterpret_cast<RGNDATA*>(clipList), &size);
  if (listed == DDERR_REGIONTOOSMALL) {
    if (!fClipperAttached) attachClipper(true);
    return blitClipped(*renderer, whole, onScreen);
  }
  if (!succeeded(listed)) return 0;
  const RGNDATA& region = *reinterpret_cast<const RGNDATA*>(clipList);
  // No visible rectangle means the window is entirely covered, and that counts as success.
  if (region.rdh.nCount == 0) return 1;
  if (region.rdh.nCount > 1) {
    if (!fClipperAttached) attachClipper(true);
    return blitClipped(*renderer, whole, onScreen);
  }
  // BltFast refuses a destination with a clipper attached, so it is taken off first. If that
  // fails, the flag is still set and the clipped copy does the work.
  if (fClipperAttached) attachClipper(false);
  if (fClipperAttached) return blitClipped(*renderer, whole, onScreen);
  const RECT& visible = *reinterpret_cast<const RECT*>(region.Buffer);
  // BltFast does no clipping of its own, so the rectangle has to be cut to the visible part before
  // the call.
  const Blit cut =
      cutBlit(x, y, renderer->w, renderer->h, visible.left, visible.top, visible.right, visible.bottom);
  if (cut.empty()) return 1;
  RECT source{cut.sourceX, cut.sourceY, cut.sourceX + cut.width, cut.sourceY + cut.height};
  const HRESULT fast = lpddPrimary->BltFast(cut.x, cut.y, renderer->target, &source, DDBLTFAST_WAIT);
  if (SUCCEEDED(fast)) return 1;
  logAbove(1, "WARNING: IDirectDrawSurface::BltFast() failed (errCode=%X)\n", static_cast<unsigned>(fast));
  // The clipper is detached here, so the retry uses the cut rectangles and not the whole buffer.
  return blitClipped(*renderer, source, RECT{cut.x, cut.y, cut.x + cut.width, cut.y + cut.height});
}

std::int32_t isOverlay(std::int32_t) { return 0; }
std::int32_t setLevel(std::int32_t level) {
  verboseLevel = level;
  return 1;
}

}  // namespace

// Does nothing without an open scene, so callers need not check. The flag is cleared even if
// EndScene fails, and the next draw then tries a fresh BeginScene.
void endScene(D3DRenderer& renderer) {
  if (!renderer.inScene) return;
  logAbove(4, "Ending current scene\n");
  succeeded(renderer.device->EndScene());
  renderer.inScene = 0;
}

}  // namespace jexlet::q3d::d3d

namespace jexlet::q3d {

// The entries are matched to the members of Backend by position alone. Several neighbours share a
// signature, such as flushRenderer and finishRenderer, so the compiler would accept them in the
// wrong order.
const Backend direct3D = {
    d3d::initialize,
    d3d::shutdown,
    d3d::createRenderer,
    d3d::destroyRenderer,
    d3d::isOverlay,
    d3d::setBufferRect,
    d3d::setViewport,
    d3d::setTransform,
    d3d::disableLights,
    d3d::loadLight,
    d3d::loadMaterial,
    d3d::setFog,
    d3d::setIntProperty,
    d3d::getIntProperty,
    d3d::setLevel,
    d3d::clearViewport,
    d3d::clearDepthBuffer,
    d3d::renderVertexBuffer,
    d3d::flushRenderer,
    d3d::finishRenderer,
    d3d::swapRendererBuffers,
    d3d::rendererSurfaceHandle,
    d3d::rendererSurfaceWidth,
    d3d::rendererSurfaceHeight,
    d3d::rendererSurfaceDepth,
    d3d::rendererColorMasks,
    d3d::allocateTexture,
    d3d::destroyTexture,
    d3d::actualTextureDepth,
    d3d::textureColorMasks,
    d3d::textureByteSex,
    d3d::textureSurfaceHandle,
    d3d::uploadTexture,
    d3d::compositeTexture,
};

}  // namespace jexlet::q3d
