// The Direct3D back end's set-up: DirectDraw, Direct3D, the primary surface and its clipper, shared by
// all renderers and made by the first; each renderer's device, target and z-buffer; the surface
// functions the registry calls; and the hook that follows the main window across the screen.

#include <algorithm>
#include <cstring>
#include <vector>

#include "plugins/Q3DAcceleratorPlugin/log.h"
#include "plugins/Q3DAcceleratorPlugin/win32_direct3d.h"
#include "plugins/Q3DAcceleratorPlugin/win32_display.h"
#include "plugins/support/vm_services.h"

namespace jexlet::q3d::d3d {
namespace {

using MessageHook = int (*)(HWND, UINT, WPARAM, LPARAM);

// The capability tests work on words copied straight out of the DirectX descriptions by capsOf and
// enumTexture, so these constants must equal the SDK's bits. A mismatch stops the build instead of
// quietly choosing a wrong device or texture format.
static_assert(devHardwareRasterization == D3DDEVCAPS_HWRASTERIZATION && depth16 == DDBD_16 &&
              depth24 == DDBD_24 && depth32 == DDBD_32 && compareLess == D3DPCMPCAPS_LESS &&
              compareLessEqual == D3DPCMPCAPS_LESSEQUAL &&
              shadeGouraudMono == D3DPSHADECAPS_COLORGOURAUDMONO &&
              shadeGouraudRGB == D3DPSHADECAPS_COLORGOURAUDRGB &&
              texturePerspective == D3DPTEXTURECAPS_PERSPECTIVE && filterLinear == D3DPTFILTERCAPS_LINEAR &&
              ddpfAlphaPixels == DDPF_ALPHAPIXELS && ddpfPaletteIndexed8 == DDPF_PALETTEINDEXED8 &&
              ddpfRGB == DDPF_RGB);

// Points at the host's hook variable, not at a hook, so that initialize can install messageHook
// there and shutdown can put the earlier hook back.
MessageHook* preMessageHook = nullptr;
MessageHook nextPreMessageHook = nullptr;
// A DDBD_ flag, not a count of bits: a 32-bit display stores DDBD_32. initializeRenderer sets it
// before it enumerates devices, because enumDevice passes it to qualifies.
std::uint32_t dwDisplayBitDepth = 0;
// True while a CoInitialize from a completed initialize still has to be balanced by shutdown.
bool comStarted = false;
// Holds registry ids rather than surface pointers. Each surface is looked up again when it is
// released, so an id the registry no longer resolves is passed over.
std::vector<std::int32_t> liveTextures;

// Turns an HRESULT into a bool and logs a failure. The default argument is evaluated at the call
// site, so the log names the caller's line, not this one. Some callers ignore the answer and use
// it for the logging alone.
bool succeeded(HRESULT result, std::source_location at = std::source_location::current()) {
  if (SUCCEEDED(result)) return true;
  logCallFailure(result, setupFile, at);
  return false;
}

template <class Interface>
void release(Interface*& object) {
  // Null is skipped and the pointer is cleared afterwards, so releasing twice, or releasing
  // something never made, does nothing.
  if (object) object->Release();
  object = nullptr;
}

// Stores the client area in screen coordinates. Without a window yet, the previous rectangle stays
// as it was.
void readWindowRect() {
  HWND window = theSTWindow ? *theSTWindow : nullptr;
  if (window == nullptr) return;
  GetClientRect(window, &stWindowRect);
  // The RECT is passed as two POINTs, its top left and bottom right corners, and a null
  // destination window means the screen. A client area of 640 x 480 whose origin is at (100, 50)
  // becomes left 100, top 50, right 740, bottom 530.
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&stWindowRect), 2);
}

// Never consumes a message; it only notes where the main window went.
int messageHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The hook that was installed earlier runs first and its answer is passed back unchanged, so a
  // message it consumed stays consumed.
  const int answer = nextPreMessageHook ? nextPreMessageHook(window, message, wParam, lParam) : 0;
  if (theSTWindow && window == *theSTWindow && message == WM_WINDOWPOSCHANGED) readWindowRect();
  return answer;
}

// The out parameters are written only after the description has been read, so on a 0 return the
// caller's values are untouched.
std::int32_t getSurfaceFormat(std::int32_t handle, std::int32_t* width, std::int32_t* height,
                              std::int32_t* depth, std::int32_t* isMSB) {
  DDSURFACEDESC2 description{};
  description.dwSize = sizeof description;
  const HRESULT result = surfaceOf(handle)->GetSurfaceDesc(&description);
  if (FAILED(result)) {
    logAbove(0, "ERROR: Failed to obtain surface descriptor (d3dGetSurfaceFormat) (errCode=%X)\n",
             static_cast<unsigned>(result));
    return 0;
  }
  *width = description.dwWidth;
  *height = description.dwHeight;
  *depth = description.ddpfPixelFormat.dwRGBBitCount;
  *isMSB = 0;
  return 1;
}

// The whole surface, whatever rectangle is asked for.
std::uint8_t* lockSurface(std::int32_t handle, std::int32_t* pitch, std::int32_t, std::int32_t, std::int32_t,
                          std::int32_t) {
  IDirectDrawSurface7* surface = surfaceOf(handle);
  DDSURFACEDESC2 description{};
  description.dwSize = sizeof description;
  // Tries in stages. The first Lock avoids the system-wide lock, and two more attempts go without
  // that flag. If all three fail, the code waits for pending blits to finish and makes a fourth
  // and last attempt with no flags.
  HRESULT result = surface->Lock(nullptr, &description, DDLOCK_WAIT | DDLOCK_NOSYSLOCK, nullptr);
  for (int again = 0; again < 2 && FAILED(result); ++again)
    result = surface->Lock(nullptr, &description, DDLOCK_WAIT, nullptr);
  if (FAILED(result)) {
    // Polls until the surface reports something other than "still drawing", giving up the time
    // slice between polls. An error status is only logged, and the last Lock is tried all the
    // same.
    HRESULT status;
    while ((status = surface->GetBltStatus(DDGBS_ISBLTDONE)) == DDERR_WASSTILLDRAWING) Sleep(0);
    if (FAILED(status))
      logAbove(2, "WARNING: Blt not completed on surface (errCode=%X)\n", static_cast<unsigned>(status));
    result = surface->Lock(nullptr, &description, 0, nullptr);
  }
  if (FAILED(result)) {
    logAbove(0, "ERROR: Failed to lock surface using (errCode=%X)\n", static_cast<unsigned>(result));
    return nullptr;
  }
  *pitch = description.lPitch;
  return static_cast<std::uint8_t*>(description.lpSurface);
}

// The null argument matches the whole-surface Lock in lockSurface, which is why the rectangle is
// ignored here too.
std::int32_t unlockSurface(std::int32_t handle, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
  const HRESULT result = surfaceOf(handle)->Unlock(nullptr);
  if (FAILED(result)) {
    logAbove(0, "ERROR: Failed to unlock surface (d3dUnlockSurface) (errCode=%X)\n",
             static_cast<unsigned>(result));
    return 0;
  }
  return 1;
}

// A target reaches the screen through a swap only.
std::int32_t showSurface(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) { return 0; }

// Builds the shared objects in order of dependence: DirectDraw, Direct3D, primary surface,
// clipper. Each step is skipped when its object already exists, so later renderers reuse them, and
// a call after a failure resumes at the step that failed. The caller must have checked that
// theSTWindow and the window it points to are not null.
bool initializePrimary() {
  HWND window = *theSTWindow;
  logAbove(4, "[Initializing primary surface]\n");
  if (lpDD == nullptr) {
    logAbove(4, "[Creating DDraw object]\n");
    IDirectDraw7* directDraw = nullptr;
    if (!succeeded(CoCreateInstance(CLSID_DirectDraw, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectDraw7,
                                    reinterpret_cast<void**>(&directDraw))))
      return false;
    if (directDraw == nullptr) {
      logAbove(0, "ERROR: Could not create IDirectDraw7\n");
      return false;
    }
    logAbove(4, "[Initializing DDraw object]\n");
    logAbove(4, "[Setting cooperation level]\n");
    // An object made through CoCreateInstance needs Initialize before other use; null selects the
    // active display driver. DDSCL_NORMAL keeps the application windowed, and DDSCL_FPUPRESERVE
    // keeps Direct3D from leaving the FPU in a changed precision, which would alter the host's
    // floating point results.
    if (!succeeded(directDraw->Initialize(nullptr)) ||
        !succeeded(directDraw->SetCooperativeLevel(window, DDSCL_NORMAL | DDSCL_FPUPRESERVE))) {
      directDraw->Release();
      return false;
    }
    // Published only once initialized and given its cooperative level, so a non-null lpDD means a
    // usable object.
    lpDD = directDraw;
  }
  if (lpD3D == nullptr) {
    logAbove(4, "[Querying for IDirect3D7]\n");
    if (!succeeded(lpDD->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&lpD3D)))) return false;
    if (lpD3D == nullptr) {
      logAbove(0, "ERROR: Could not retrieve IDirect3D7\n");
      return false;
    }
  }
  if (lpddPrimary == nullptr) {
    logAbove(4, "[Creating primary surface]\n");
    DDSURFACEDESC2 description{};
    description.dwSize = sizeof description;
    description.dwFlags = DDSD_CAPS;
    description.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (!succeeded(lpDD->CreateSurface(&description, &lpddPrimary, nullptr))) return false;
    if (lpddPrimary == nullptr) {
      logAbove(0, "ERROR: Could not create primary surface\n");
      return false;
    }
  }
  // The clipper is the last link, so its presence means the whole chain is complete.
  if (lpddClipper) return true;
  logAbove(4, "[Creating clipper]\n");
  if (!succeeded(lpDD->CreateClipper(0, &lpddClipper, nullptr))) return false;
  if (lpddClipper == nullptr) {
    logAbove(0, "ERROR: Could not create clipper\n");
    return false;
  }
  // The clipper confines blits to the visible part of the window. If either call fails it is
  // released again, because a clipper left behind would make the next call return true at the test
  // above without being attached.
  if (!succeeded(lpddClipper->SetHWnd(0, window)) || !succeeded(lpddPrimary->SetClipper(lpddClipper))) {
    release(lpddClipper);
    return false;
  }
  fClipperAttached = true;
  return true;
}

// Goes in the reverse order of creation, so each object is released before the one it was made
// from.
void releasePrimary() {
  release(lpddClipper);
  fClipperAttached = false;
  release(lpddPrimary);
  release(lpD3D);
  release(lpDD);
}

const char* yesNo(std::uint32_t bits, std::uint32_t flag) { return (bits & flag) ? "YES" : "NO"; }

void logDevice(const char* description, const char* name, const D3DDEVICEDESC7& device) {
  if (verboseLevel <= 2) return;
  writeLog("\n#### Checking new device\n");
  writeLog("Device name: %s\n", name);
  writeLog("Device description: %s\n", description);
  writeLog("Hardware accelerated: %s\n", yesNo(device.dwDevCaps, D3DDEVCAPS_HWRASTERIZATION));
  static constexpr std::pair<std::uint32_t, const char*> depths[] = {
      {DDBD_1, "1 "},   {DDBD_2, "2 "},   {DDBD_4, "4 "},  {DDBD_8, "8 "},
      {DDBD_16, "16 "}, {DDBD_24, "24 "}, {DDBD_32, "32 "}};
  // The names are taken as a reference to an array, which keeps its length, so one lambda serves
  // both the seven depths and the eight comparison tests.
  const auto list = [](const char* heading, std::uint32_t bits, const auto& names) {
    writeLog("%s", heading);
    for (const auto& [flag, text] : names)
      if (bits & flag) writeLog("%s", text);
    writeLog("\n");
  };
  list("Available render depths: ", device.dwDeviceRenderBitDepth, depths);
  list("Available Z-buffer depths: ", device.dwDeviceZBufferBitDepth, depths);
  static constexpr std::pair<std::uint32_t, const char*> tests[] = {
      {D3DPCMPCAPS_NEVER, "NEVER "},
      {D3DPCMPCAPS_LESS, "LESS "},
      {D3DPCMPCAPS_EQUAL, "EQUAL "},
      {D3DPCMPCAPS_LESSEQUAL, "LESSEQUAL "},
      {D3DPCMPCAPS_GREATER, "GREATER "},
      {D3DPCMPCAPS_NOTEQUAL, "NOTEQUAL "},
      {D3DPCMPCAPS_GREATEREQUAL, "GREATEREQUAL "},
      {D3DPCMPCAPS_ALWAYS, "ALWAYS "}};
  const D3DPRIMCAPS& triangles = device.dpcTriCaps;
  list("Z-buffer tests: ", triangles.dwZCmpCaps, tests);
  // Each format carries exactly one %s, filled with YES or NO, because the loop below passes a
  // single argument.
  const struct {
    const char* format;
    std::uint32_t bits, flag;
  } features[] = {
      {"Gouraud shading (RGB): %s\n", triangles.dwShadeCaps, D3DPSHADECAPS_COLORGOURAUDRGB},
      {"Texture perspective correction: %s\n", triangles.dwTextureCaps, D3DPTEXTURECAPS_PERSPECTIVE},
      {"Bilinear texture interpolation: %s\n", triangles.dwTextureFilterCaps, D3DPTFILTERCAPS_LINEAR},
      {"Dithering: %s\n", triangles.dwRasterCaps, D3DPRASTERCAPS_DITHER},
      {"Range based fog: %s\n", triangles.dwRasterCaps, D3DPRASTERCAPS_FOGRANGE},
      {"Pixel based fog: %s\n", triangles.dwRasterCaps, D3DPRASTERCAPS_FOGTABLE},
      {"Vertex based fog: %s\n", triangles.dwRasterCaps, D3DPRASTERCAPS_FOGVERTEX},
      {"W-Buffering: %s\n", triangles.dwRasterCaps, D3DPRASTERCAPS_WBUFFER},
      {"W-based fog: %s\n", triangles.dwRasterCaps, D3DPRASTERCAPS_WFOG},
      {"Z-based fog: %s\n", triangles.dwRasterCaps, D3DPRASTERCAPS_ZFOG},
      {"Flat fog: %s\n", triangles.dwShadeCaps, D3DPSHADECAPS_FOGFLAT},
      {"Gouraud fog: %s\n", triangles.dwShadeCaps, D3DPSHADECAPS_FOGGOURAUD},
      {"Phong fog: %s\n", triangles.dwShadeCaps, D3DPSHADECAPS_FOGPHONG},
  };
  for (const auto& [format, bits, flag] : features) writeLog(format, yesNo(bits, flag));
}

// Reduces a description to the words that the choice of device looks at. The values are matched by
// position, so their order must follow the fields of DeviceCaps.
DeviceCaps capsOf(const D3DDEVICEDESC7& device) {
  const D3DPRIMCAPS& triangles = device.dpcTriCaps;
  return {device.dwDevCaps,
          device.dwDeviceRenderBitDepth,
          device.dwDeviceZBufferBitDepth,
          triangles.dwZCmpCaps,
          triangles.dwShadeCaps,
          triangles.dwTextureCaps,
          triangles.dwTextureFilterCaps};
}

// Called by EnumDevices once per device. The renderer's record holds the best device so far, and
// each candidate that qualifies is weighed against it. D3DENUMRET_OK is returned in every case, so
// the enumeration runs to its end.
HRESULT CALLBACK enumDevice(char* description, char* name, D3DDEVICEDESC7* device, void* context) {
  auto& renderer = *static_cast<D3DRenderer*>(context);
  logDevice(description, name, *device);
  // Before the first match, chosen is read from a zeroed description and means nothing. That is
  // why deviceFound decides whether it is handed on or null is.
  const DeviceCaps candidate = capsOf(*device), chosen = capsOf(renderer.deviceDesc);
  if (qualifies(candidate, dwDisplayBitDepth, renderer.flags) &&
      replacesDevice(candidate, renderer.deviceFound ? &chosen : nullptr)) {
    renderer.deviceGUID = device->deviceGUID;
    renderer.deviceDesc = *device;
    // At most size - 1 characters are copied, so the last byte keeps the zero that createRenderer
    // put there and ends even a cut-off text. strncpy pads a shorter text with zeros, so nothing
    // remains of a longer one from an earlier candidate.
    std::strncpy(renderer.deviceDescription, description, sizeof renderer.deviceDescription - 1);
    std::strncpy(renderer.deviceName, name, sizeof renderer.deviceName - 1);
    renderer.deviceFound = 1;
  }
  return D3DENUMRET_OK;
}

HRESULT CALLBACK enumZBuffer(DDPIXELFORMAT* format, void* context) {
  auto& chosen = *static_cast<DDPIXELFORMAT*>(context);
  logAbove(2, "### New Z-Buffer format:\n");
  logAbove(2, "flags: %x\n", static_cast<unsigned>(format->dwFlags));
  logAbove(2, "depth: %d\n", static_cast<int>(format->dwZBufferBitDepth));
  // A dwSize of 0 marks "nothing chosen yet", so the caller must pass in a zeroed format. The
  // current depth then counts as 0 in the comparison.
  if (replacesZBuffer(format->dwZBufferBitDepth, chosen.dwSize ? chosen.dwZBufferBitDepth : 0))
    chosen = *format;
  return D3DENUMRET_OK;
}

// Sorts each format offered by the device into at most one texture slot. The grade depends on
// which slots are already filled, so the outcome can depend on the order of enumeration.
HRESULT CALLBACK enumTexture(DDPIXELFORMAT* format, void* context) {
  auto& renderer = *static_cast<D3DRenderer*>(context);
  bool found[textureSlots];
  for (int slot = 0; slot < textureSlots; ++slot) found[slot] = renderer.textureFound[slot];
  // The flags and masks are listed by position and must keep the order that gradeTexture's
  // argument expects.
  const TextureGrade grade = gradeTexture({format->dwFlags, format->dwRGBBitCount, format->dwRBitMask,
                                           format->dwGBitMask, format->dwBBitMask, format->dwRGBAlphaBitMask},
                                          found);
  if (format->dwFlags & DDPF_PALETTEINDEXED8) {
    logAbove(2, "\nTexture: 8bit palette indexed\n");
  } else if ((format->dwFlags & DDPF_RGB) && (format->dwRGBBitCount == 16 || format->dwRGBBitCount == 32)) {
    logAbove(2, format->dwRGBBitCount == 16 ? "\nTexture: 16bit RGB\n" : "\nTexture: 32bit RGB\n");
    logAbove(2, "Red mask: %x\n", static_cast<unsigned>(format->dwRBitMask));
    logAbove(2, "Green mask: %x\n", static_cast<unsigned>(format->dwGBitMask));
    logAbove(2, "Blue mask: %x\n", static_cast<unsigned>(format->dwBBitMask));
    logAbove(2, "Alpha mask: %x\n", static_cast<unsigned>(format->dwRGBAlphaBitMask));
  }
  if (grade.note) logAbove(2, "%s", grade.note);
  // None has no place in the arrays, so it must be ruled out before the slot is used as an index.
  if (grade.slot != TextureSlot::None) {
    renderer.textureFormats[static_cast<int>(grade.slot)] = *format;
    renderer.textureFound[static_cast<int>(grade.slot)] = 1;
  }
  return D3DENUMRET_OK;
}

// Logs a failure against the caller's line and returns null. On success the caller owns the
// reference.
IDirectDrawSurface7* createSurface(DDSURFACEDESC2& description,
                                   std::source_location at = std::source_location::current()) {
  IDirectDrawSurface7* surface = nullptr;
  const HRESULT result = lpDD->CreateSurface(&description, &surface, nullptr);
  if (FAILED(result)) {
    logCallFailure(result, setupFile, at);
    return nullptr;
  }
  return surface;
}

// The device goes before the surfaces it draws to. Null members are skipped, so this also clears
// up a renderer that was only half built.
void releaseDevice(D3DRenderer& renderer) {
  release(renderer.device);
  release(renderer.zBuffer);
  release(renderer.target);
}

// Serves the log alone: a failed query is logged and does not stop the set-up.
void logMemory(const char* format, DWORD caps) {
  DDSCAPS2 kind{};
  kind.dwCaps = caps;
  DWORD total = 0, free = 0;
  if (succeeded(lpDD->GetAvailableVidMem(&kind, &total, &free)))
    logAbove(2, format, static_cast<int>(total), static_cast<int>(free));
}

// Picks a device and a z-buffer format, then builds target, z-buffer and device and sets the
// starting render state. It needs the shared objects from initializePrimary and a record with w, h
// and flags filled in. On failure it leaves no surfaces or device in the record.
bool initializeRenderer(D3DRenderer& renderer) {
  DDSURFACEDESC2 mode{};
  mode.dwSize = sizeof mode;
  const HRESULT result = lpDD->GetDisplayMode(&mode);
  if (FAILED(result)) {
    logAbove(0, "ERROR: Failed to get current display mode (errCode=%X)\n", static_cast<unsigned>(result));
    return false;
  }
  const int depth = mode.ddpfPixelFormat.dwRGBBitCount;
  logAbove(2, "Current display width: %d\n", static_cast<int>(mode.dwWidth));
  logAbove(2, "Current display height: %d\n", static_cast<int>(mode.dwHeight));
  logAbove(2, "Current display depth: %d\n", depth);
  // A display reporting 24 bits per pixel is refused here; one reporting 32 goes on with DDBD_32.
  if (depth != 16 && depth != 32) {
    logAbove(0, "ERROR: Display depth %d is not supported\n", depth);
    return false;
  }
  dwDisplayBitDepth = depth == 16 ? DDBD_16 : DDBD_32;
  logMemory("Video memory: %d (available total) %d (available free)\n", DDSCAPS_VIDEOMEMORY);
  logMemory("Texture memory: %d (available total) %d (available free)\n", DDSCAPS_TEXTURE);
  logMemory("Z-Buffer memory: %d (available total) %d (available free)\n", DDSCAPS_ZBUFFER);

  renderer.deviceFound = 0;
  // The result is only logged. What counts is deviceFound, which stays 0 when no device qualified,
  // even if the enumeration itself succeeded.
  succeeded(lpD3D->EnumDevices(enumDevice, &renderer));
  if (!renderer.deviceFound) return false;
  logAbove(2, "### Using %s\n(%s)\n", renderer.deviceName, renderer.deviceDescription);
  DDPIXELFORMAT zFormat{};
  if (!succeeded(lpD3D->EnumZBufferFormats(renderer.deviceGUID, enumZBuffer, &zFormat)) ||
      zFormat.dwSize == 0)
    return false;

  DDSURFACEDESC2 description{};
  description.dwSize = sizeof description;
  // No pixel format is requested, so DirectDraw gives the target the format of the display mode.
  description.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  description.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY;
  description.dwWidth = renderer.w;
  description.dwHeight = renderer.h;
  renderer.target = createSurface(description);
  if (renderer.target == nullptr) return false;

  // The description is used again with its width and height, as a z-buffer must match the size of
  // its target.
  description.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  description.ddpfPixelFormat = zFormat;
  const bool hardware = renderer.deviceDesc.dwDevCaps & D3DDEVCAPS_HWRASTERIZATION;
  // A rasterizer in hardware needs its z-buffer in video memory, while a software one reads it
  // from system memory.
  description.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | (hardware ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
  IDirectDrawSurface7* zBuffer = nullptr;
  HRESULT made = lpDD->CreateSurface(&description, &zBuffer, nullptr);
  // The second attempt is for hardware devices only; for a software device the first request was
  // already for system memory.
  if (FAILED(made) && hardware) {
    logAbove(1, "WARNING: Failed to create VRAM z-buffer (errCode=%X)\n", static_cast<unsigned>(made));
    description.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY;
    made = lpDD->CreateSurface(&description, &zBuffer, nullptr);
  }
  // Stored before the checks, so that releaseDevice finds it when a later step fails.
  renderer.zBuffer = zBuffer;
  // The order matters: the z-buffer must be attached before CreateDevice for the device to pick it
  // up, and the texture formats can be asked for only once the device exists. The first failure
  // skips the remaining steps.
  if (!succeeded(made) || !succeeded(renderer.target->AddAttachedSurface(renderer.zBuffer)) ||
      !succeeded(lpD3D->CreateDevice(renderer.deviceGUID, renderer.target, &renderer.device)) ||
      !succeeded(renderer.device->EnumTextureFormats(enumTexture, &renderer))) {
    releaseDevice(renderer);
    return false;
  }
  IDirect3DDevice7* device = renderer.device;
  const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {{D3DRENDERSTATE_ZENABLE, D3DZB_TRUE},
                                                         {D3DRENDERSTATE_CULLMODE, D3DCULL_NONE},
                                                         {D3DRENDERSTATE_DITHERENABLE, TRUE},
                                                         {D3DRENDERSTATE_NORMALIZENORMALS, TRUE}};
  bool set = true;
  // After the first failure the remaining states are skipped, so the log shows one failed call
  // rather than a row of them.
  for (const auto& [state, value] : states) set = set && succeeded(device->SetRenderState(state, value));
  set = set && succeeded(device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR)) &&
        succeeded(device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR));
  if (!set) releaseDevice(renderer);
  return set;
}

void releaseRenderer(D3DRenderer& renderer) {
  // Unbinds the texture in stage 0 first, so the device drops its reference to that surface.
  if (renderer.device) succeeded(renderer.device->SetTexture(0, nullptr));
  releaseDevice(renderer);
  renderer.inUse = 0;
  // Ids from 0 upwards count as registered. The id is then set to -1, so a second call does not
  // unregister it again.
  if (renderer.surfaceID >= 0) unregisterSurface(renderer.surfaceID);
  renderer.surfaceID = -1;
}

// The target's description, when the renderer's target is the one registered under its id.
bool readTargetDesc(std::int32_t handle, DDSURFACEDESC2& description) {
  D3DRenderer* renderer = rendererFromHandle(handle);
  std::int32_t surface = 0;
  // An id alone is not enough: it must be registered under targetDispatch and lead to this
  // renderer's own target surface.
  if (renderer == nullptr || !findSurface(renderer->surfaceID, &targetDispatch, &surface) ||
      surfaceOf(surface) != renderer->target)
    return false;
  description = {};
  description.dwSize = sizeof description;
  return succeeded(renderer->target->GetSurfaceDesc(&description));
}

}  // namespace

// The two tables hold the same functions, but as separate objects they have separate addresses.
// Lookups pass that address to tell the kinds apart: targetDispatch for render targets,
// textureDispatch for textures. Merging them would lose the distinction.
const SurfaceDispatch targetDispatch{1, 0, getSurfaceFormat, lockSurface, unlockSurface, showSurface};
const SurfaceDispatch textureDispatch{1, 0, getSurfaceFormat, lockSurface, unlockSurface, showSurface};

D3DRenderer* rendererFromHandle(std::int32_t handle) {
  logAbove(6, "Looking for renderer id: %d\n", handle);
  // The cast lets one comparison reject both ends: -1 becomes 4294967295, which is no less than
  // maxRenderers.
  if (static_cast<std::uint32_t>(handle) >= maxRenderers) return nullptr;
  D3DRenderer& renderer = allRenderer[handle];
  return renderer.inUse ? &renderer : nullptr;
}

IDirectDrawSurface7* textureSurface(std::int32_t id) {
  std::int32_t handle = 0;
  // The pointer itself is tested first, since it stays null until initialize has looked the
  // function up. The surface is returned without an added reference.
  return findSurface && findSurface(id, &textureDispatch, &handle) ? surfaceOf(handle) : nullptr;
}

void rememberTexture(std::int32_t id) { liveTextures.push_back(id); }
// Erases every entry equal to the id, and does nothing when there is none.
void forgetTexture(std::int32_t id) { std::erase(liveTextures, id); }

void releaseAllTextures() {
  for (const std::int32_t id : liveTextures) {
    // An id that no longer leads to a texture surface is skipped. The surface is fetched before
    // the id is unregistered, because afterwards there would be no way to find it.
    if (IDirectDrawSurface7* surface = textureSurface(id)) {
      surface->Release();
      unregisterSurface(id);
    }
  }
  liveTextures.clear();
}

std::int32_t initialize() {
  for (D3DRenderer& renderer : allRenderer) renderer.inUse = 0;
  const HRESULT com = CoInitialize(nullptr);  // S_FALSE when the host has started it already
  if (FAILED(com)) {
    logAbove(0, "ERROR: Failed to CoInitialize\n");
    return 0;
  }
  // Balances the CoInitialize above on each failed lookup. comStarted is not yet set at that
  // point, so shutdown does not balance the same call again.
  const auto fail = [](const char* message) {
    logAbove(0, "%s", message);
    CoUninitialize();
    return 0;
  };
  // This is the address of the host's window variable, so each use reads the current handle, which
  // may still be null here.
  theSTWindow = moduleFunction<HWND>("stWindow", "");
  if (theSTWindow == nullptr) return fail("ERROR: Failed to look up stWindow\n");
  registerSurface = moduleFunction<std::int32_t(std::int32_t, const SurfaceDispatch*, std::int32_t*)>(
      "ioRegisterSurface", "SurfacePlugin");
  if (registerSurface == nullptr) return fail("ERROR: Failed to look up ioRegisterSurface()\n");
  unregisterSurface = moduleFunction<std::int32_t(std::int32_t)>("ioUnregisterSurface", "SurfacePlugin");
  if (unregisterSurface == nullptr) return fail("ERROR: Failed to look up ioUnregisterSurface()\n");
  findSurface = moduleFunction<std::int32_t(std::int32_t, const SurfaceDispatch*, std::int32_t*)>(
      "ioFindSurface", "SurfacePlugin");
  if (findSurface == nullptr) return fail("ERROR: Failed to look up ioFindSurface()\n");
  preMessageHook = moduleFunction<MessageHook>("preMessageHook", "");
  if (preMessageHook == nullptr) return fail("ERROR: Failed to look up preMessageHook()\n");
  // Set only after the last lookup, when no path through fail remains; from here on shutdown owes
  // the CoUninitialize.
  comStarted = true;
  // Calling initialize again must not save messageHook as its own successor, or it would call
  // itself without end.
  if (*preMessageHook != messageHook) {
    nextPreMessageHook = *preMessageHook;
    *preMessageHook = messageHook;
  }
  readWindowRect();
  return 1;
}

// Textures go first: DirectDraw must not die under surfaces that the registry still hands out.
std::int32_t shutdown() {
  for (std::int32_t handle = 0; handle < maxRenderers; ++handle)
    if (allRenderer[handle].inUse) destroyRenderer(handle);
  releaseAllTextures();
  releasePrimary();
  // The earlier hook is put back only if messageHook is still the one installed; a hook set by
  // someone else since then is left in place.
  if (preMessageHook && *preMessageHook == messageHook) *preMessageHook = nextPreMessageHook;
  nextPreMessageHook = nullptr;
  if (comStarted) CoUninitialize();
  comStarted = false;
  return 1;
}

// Returns the index of the new renderer, or -1. The slot is marked in use only at the very end, so
// a failed attempt leaves it free for the next call.
std::int32_t createRenderer(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                            std::int32_t flags) {
  // Any bit besides the two allowed ones is refused, even when it is combined with a valid one.
  if (flags & ~(allowSoftware | allowHardware)) {
    logAbove(0, "ERROR: Unsupported flags requested( %d)\n", flags);
    return -1;
  }
  if (!displayHolds(w, h)) {
    logAbove(0, "ERROR: Unsupported renderer size (%d x %d)\n", w, h);
    return -1;
  }
  logAbove(2, "---- Initializing D3D ----\n");
  // Takes the lowest free slot: with 0 and 2 in use the new handle is 1. With all in use the
  // search stops at maxRenderers.
  std::int32_t handle = 0;
  while (handle < maxRenderers && allRenderer[handle].inUse) ++handle;
  if (handle == maxRenderers) {
    logAbove(0, "ERROR: Maximum number of renderers (%d) exceeded\n", maxRenderers);
    return -1;
  }
  D3DRenderer& renderer = allRenderer[handle];
  // Clears what an earlier renderer left in the slot. The enumeration callbacks rely on this:
  // textureFound must start at zero, and the name buffers need their final zero byte.
  std::memset(&renderer, 0, sizeof renderer);
  // Zero would count as a registered surface in releaseRenderer, so "none" has to be set
  // explicitly as -1.
  renderer.surfaceID = -1;
  renderer.maxLight = -1;
  renderer.x = x;
  renderer.y = y;
  renderer.w = w;
  renderer.h = h;
  renderer.flags = flags;
  // Evaluated from left to right: initializePrimary dereferences theSTWindow, and
  // initializeRenderer uses the lpDD and lpD3D that initializePrimary provides.
  if (theSTWindow == nullptr || *theSTWindow == nullptr || !initializePrimary() ||
      !initializeRenderer(renderer))
    return -1;
  if (!registerSurface(handleOf(renderer.target), &targetDispatch, &renderer.surfaceID)) {
    // Makes sure releaseRenderer does not try to unregister an id that was never granted.
    renderer.surfaceID = -1;
    releaseRenderer(renderer);
    logAbove(0, "ERROR: Failed to register rendering target\n");
    return -1;
  }
  renderer.inUse = 1;
  return handle;
}

// Also returns 1 for a handle that is out of range or not in use, so destroying twice is not an
// error.
std::int32_t destroyRenderer(std::int32_t handle) {
  if (D3DRenderer* renderer = rendererFromHandle(handle)) releaseRenderer(*renderer);
  return 1;
}

std::int32_t setBufferRect(std::int32_t handle, std::int32_t x, std::int32_t y, std::int32_t w,
                           std::int32_t h) {
  D3DRenderer* renderer = rendererFromHandle(handle);
  // The target and z-buffer were made at a fixed size, so a renderer can be moved but not resized.
  // A different w or h changes nothing and returns 0.
  if (renderer == nullptr || w != renderer->w || h != renderer->h) return 0;
  renderer->x = x;
  renderer->y = y;
  return 1;
}

std::int32_t rendererSurfaceHandle(std::int32_t handle) {
  const D3DRenderer* renderer = rendererFromHandle(handle);
  return renderer ? renderer->surfaceID : -1;
}

// Reads the size from the surface itself rather than from the record, and gives -1 when the handle
// or its registration does not check out.
std::int32_t rendererSurfaceWidth(std::int32_t handle) {
  DDSURFACEDESC2 description;
  return readTargetDesc(handle, description) ? static_cast<std::int32_t>(description.dwWidth) : -1;
}

std::int32_t rendererSurfaceHeight(std::int32_t handle) {
  DDSURFACEDESC2 description;
  return readTargetDesc(handle, description) ? static_cast<std::int32_t>(description.dwHeight) : -1;
}

std::int32_t rendererSurfaceDepth(std::int32_t handle) {
  DDSURFACEDESC2 description;
  return readTargetDesc(handle, description)
             ? static_cast<std::int32_t>(description.ddpfPixelFormat.dwRGBBitCount)
             : -1;
}

// On a 0 return the masks are left as the caller had them.
std::int32_t rendererColorMasks(std::int32_t handle, std::uint32_t masks[4]) {
  DDSURFACEDESC2 description;
  if (!readTargetDesc(handle, description)) return 0;
  copyColorMasks(description.ddpfPixelFormat, masks);
  return 1;
}

}  // namespace jexlet::q3d::d3d
