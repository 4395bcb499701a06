// The Direct3D back end's renderers. Each draws with a Direct3D 7 device into an offscreen DirectDraw
// surface with a z-buffer attached; a swap copies that target onto the primary surface through the
// clipper of the main window. Targets and textures are registered with the surface registry, so the
// image reads and writes their pixels with BitBlt, and that is how texels get into textures.
#pragma once

#include <windows.h>

#include <d3d.h>
#include <ddraw.h>

#include <cstdint>

#include "plugins/Q3DAcceleratorPlugin/formats.h"
#include "plugins/SurfacePlugin/surface_registry.h"

namespace jexlet::q3d::d3d {

struct D3DRenderer {
  std::int32_t x, y, w, h;      // the buffer in the main window's client area
  std::int32_t vx, vy, vw, vh;  // the viewport last set
  IDirectDrawSurface7* target;
  IDirectDrawSurface7* zBuffer;
  std::int32_t surfaceID;  // of the target; -1 until registered
  std::int32_t flags;
  std::int32_t deviceFound;
  D3DDEVICEDESC7 deviceDesc;
  GUID deviceGUID;
  char deviceDescription[256];
  char deviceName[256];
  IDirect3DDevice7* device;
  DDPIXELFORMAT textureFormats[textureSlots];  // P8, X555, A555, A444, X888, A888
  std::int32_t textureFound[textureSlots];
  std::int32_t maxLight;  // the highest light enabled since they were last disabled; -1 none
  std::int32_t inScene;
  std::int32_t inUse;
};

inline D3DRenderer allRenderer[maxRenderers];
inline IDirectDraw7* lpDD = nullptr;
inline IDirect3D7* lpD3D = nullptr;
inline IDirectDrawSurface7* lpddPrimary = nullptr;
inline IDirectDrawClipper* lpddClipper = nullptr;
inline bool fClipperAttached = false;
inline HWND* theSTWindow = nullptr;
inline RECT stWindowRect{};  // the main window's client area on the screen

// The registry's entries, found by name.
inline std::int32_t (*registerSurface)(std::int32_t handle, const SurfaceDispatch* dispatch,
                                       std::int32_t* surfaceID) = nullptr;
inline std::int32_t (*unregisterSurface)(std::int32_t surfaceID) = nullptr;
inline std::int32_t (*findSurface)(std::int32_t surfaceID, const SurfaceDispatch* dispatch,
                                   std::int32_t* handle) = nullptr;

// Two records with the same functions, so that the registry tells targets from textures.
extern const SurfaceDispatch targetDispatch, textureDispatch;

constexpr const char* setupFile = "plugins/Q3DAcceleratorPlugin/win32_direct3d_setup";
constexpr const char* drawingFile = "plugins/Q3DAcceleratorPlugin/win32_direct3d_drawing";

inline std::int32_t handleOf(IDirectDrawSurface7* surface) {
  return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(surface));
}
inline IDirectDrawSurface7* surfaceOf(std::int32_t handle) {
  return reinterpret_cast<IDirectDrawSurface7*>(static_cast<std::intptr_t>(handle));
}

D3DRenderer* rendererFromHandle(std::int32_t handle);
// The texture surface registered under an id, or null.
IDirectDrawSurface7* textureSurface(std::int32_t id);
void endScene(D3DRenderer& renderer);

// The ids of the textures that live, so that a shutdown can release them all.
void rememberTexture(std::int32_t id);
void forgetTexture(std::int32_t id);
void releaseAllTextures();

std::int32_t initialize();
std::int32_t shutdown();
std::int32_t createRenderer(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                            std::int32_t flags);
std::int32_t destroyRenderer(std::int32_t handle);
std::int32_t setBufferRect(std::int32_t handle, std::int32_t x, std::int32_t y, std::int32_t w,
                           std::int32_t h);
std::int32_t rendererSurfaceHandle(std::int32_t handle);
std::int32_t rendererSurfaceWidth(std::int32_t handle);
std::int32_t rendererSurfaceHeight(std::int32_t handle);
std::int32_t rendererSurfaceDepth(std::int32_t handle);
std::int32_t rendererColorMasks(std::int32_t handle, std::uint32_t masks[4]);

// The red, green, blue and alpha masks of a surface's pixel format, in that order.
inline void copyColorMasks(const DDPIXELFORMAT& format, std::uint32_t masks[4]) {
  masks[0] = format.dwRBitMask;
  masks[1] = format.dwGBitMask;
  masks[2] = format.dwBBitMask;
  masks[3] = format.dwRGBAlphaBitMask;
}

}  // namespace jexlet::q3d::d3d
