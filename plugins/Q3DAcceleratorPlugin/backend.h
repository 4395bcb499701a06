// The renderer operations that each back end offers. The front end checks the image's arguments and
// calls the table of the back end chosen when the module started; the back ends keep every renderer
// and texture, under handles of their own. Unless a comment says otherwise an operation answers 1 or
// 0, and a renderer handle not in use answers the failure value: 0, or -1 for handles and sizes.
#pragma once

#include <cstdint>

#include "plugins/Q3DAcceleratorPlugin/records.h"

namespace jexlet::q3d {

struct Backend {
  std::int32_t (*initialize)();
  std::int32_t (*shutdown)();
  std::int32_t (*createRenderer)(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                                 std::int32_t flags);      // the handle or -1
  std::int32_t (*destroyRenderer)(std::int32_t renderer);  // 1 for a handle not in use too
  std::int32_t (*isOverlayRenderer)(std::int32_t renderer);
  std::int32_t (*setBufferRect)(std::int32_t renderer, std::int32_t x, std::int32_t y, std::int32_t w,
                                std::int32_t h);
  std::int32_t (*setViewport)(std::int32_t renderer, std::int32_t x, std::int32_t y, std::int32_t w,
                              std::int32_t h);
  // Null matrices are identities.
  std::int32_t (*setTransform)(std::int32_t renderer, const float* modelView, const float* projection);
  std::int32_t (*disableLights)(std::int32_t renderer);
  std::int32_t (*loadLight)(std::int32_t renderer, std::int32_t index, const Light* light);  // null disables
  std::int32_t (*loadMaterial)(std::int32_t renderer, const Material* material);  // null: no lighting
  std::int32_t (*setFog)(std::int32_t renderer, std::int32_t type, double density, double start, double end,
                         std::uint32_t colour);
  std::int32_t (*setIntProperty)(std::int32_t renderer, std::int32_t property, std::int32_t value);
  std::int32_t (*getIntProperty)(std::int32_t renderer, std::int32_t property);  // 0 when unknown
  std::int32_t (*setVerboseLevel)(std::int32_t level);
  std::int32_t (*clearViewport)(std::int32_t renderer, std::uint32_t colour);
  std::int32_t (*clearDepthBuffer)(std::int32_t renderer);
  // Both arrays are scratch: a back end may rewrite colours and indices.
  std::int32_t (*renderVertexBuffer)(std::int32_t renderer, std::int32_t primitive, std::uint32_t flags,
                                     std::int32_t texture, Vertex* vertices, std::int32_t vertexCount,
                                     std::uint32_t* indices, std::int32_t indexCount);
  std::int32_t (*flushRenderer)(std::int32_t renderer);
  std::int32_t (*finishRenderer)(std::int32_t renderer);
  std::int32_t (*swapRendererBuffers)(std::int32_t renderer);
  // Of the render target; -1 when there is none to be had.
  std::int32_t (*rendererSurfaceHandle)(std::int32_t renderer);
  std::int32_t (*rendererSurfaceWidth)(std::int32_t renderer);
  std::int32_t (*rendererSurfaceHeight)(std::int32_t renderer);
  std::int32_t (*rendererSurfaceDepth)(std::int32_t renderer);
  std::int32_t (*rendererColorMasks)(std::int32_t renderer,
                                     std::uint32_t masks[4]);  // red, green, blue, alpha
  std::int32_t (*allocateTexture)(std::int32_t renderer, std::int32_t w, std::int32_t h,
                                  std::int32_t depth);  // the handle or -1
  std::int32_t (*destroyTexture)(std::int32_t renderer, std::int32_t texture);
  std::int32_t (*actualTextureDepth)(std::int32_t renderer, std::int32_t texture);
  std::int32_t (*textureColorMasks)(std::int32_t renderer, std::int32_t texture, std::uint32_t masks[4]);
  std::int32_t (*textureByteSex)(std::int32_t renderer, std::int32_t texture);  // 1 most significant first
  std::int32_t (*textureSurfaceHandle)(std::int32_t renderer, std::int32_t texture);
  std::int32_t (*uploadTexture)(std::int32_t renderer, std::int32_t texture, std::int32_t w, std::int32_t h,
                                std::int32_t depth, const std::uint32_t* bits);
  std::int32_t (*compositeTexture)(std::int32_t renderer, std::int32_t texture, std::int32_t x,
                                   std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t translucent);
};

extern const Backend openGL;
extern const Backend direct3D;

// The OpenGL back end's draws from separate client arrays, which index from 0. A null array is
// switched off.
std::int32_t loadClientState(std::int32_t renderer, const float* vertices, std::int32_t vertexSize,
                             const float* colours, std::int32_t colourSize, const float* normals,
                             std::int32_t normalSize, const float* texCoords, std::int32_t texCoordSize);
std::int32_t drawArrays(std::int32_t renderer, std::int32_t mode, std::int32_t first, std::int32_t count);
std::int32_t drawElements(std::int32_t renderer, std::int32_t mode, std::int32_t count,
                          const std::uint32_t* indices);
std::int32_t drawRangeElements(std::int32_t renderer, std::int32_t mode, std::int32_t minIndex,
                               std::int32_t maxIndex, std::int32_t count, const std::uint32_t* indices);

}  // namespace jexlet::q3d
