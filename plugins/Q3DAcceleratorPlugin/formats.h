// The choices a back end makes among what the system offers: the OpenGL pixel format, the Direct3D
// device, z-buffer and texture formats. The bits are the system's own; the win32 files check that.
#pragma once

#include <cstdint>
#include <span>

#include "plugins/Q3DAcceleratorPlugin/records.h"

namespace jexlet::q3d {

// What matters of one OpenGL pixel format.
struct PixelFormat {
  std::uint32_t flags;
  std::uint8_t pixelType;  // 0 RGBA
  std::uint8_t colourBits, depthBits, stencilBits;
  std::uint8_t layerType;  // 0 the main plane
};
inline constexpr std::uint32_t pfdDrawToWindow = 0x04, pfdSupportOpenGL = 0x20, pfdDoubleBuffer = 0x01,
                               pfdGenericFormat = 0x40, pfdGenericAccelerated = 0x1000;

enum class FormatKind { Unsuitable, Accelerated, Software };
constexpr FormatKind kindOf(const PixelFormat& format, std::int32_t flags) {
  constexpr std::uint32_t needed = pfdDrawToWindow | pfdSupportOpenGL | pfdDoubleBuffer;
  if ((format.flags & needed) != needed || format.pixelType != 0 || format.depthBits <= 11 ||
      format.layerType != 0 || ((flags & needStencil) && format.stencilBits == 0))
    return FormatKind::Unsuitable;
  const bool generic = format.flags & pfdGenericFormat;
  return !generic || (format.flags & pfdGenericAccelerated) ? FormatKind::Accelerated : FormatKind::Software;
}

// The 1-based number of the format to use, or 0. A software format is taken only while nothing is
// chosen; an accelerated one also replaces an earlier choice when its colour bits are the screen's.
inline std::int32_t choosePixelFormat(std::span<const PixelFormat> formats, std::int32_t flags,
                                      std::int32_t screenDepth) {
  std::int32_t chosen = 0;
  for (std::int32_t number = 1; number <= static_cast<std::int32_t>(formats.size()); ++number) {
    const PixelFormat& format = formats[number - 1];
    switch (kindOf(format, flags)) {
      case FormatKind::Accelerated:
        if ((flags & allowHardware) && (chosen == 0 || format.colourBits == screenDepth)) chosen = number;
        break;
      case FormatKind::Software:
        if ((flags & allowSoftware) && chosen == 0) chosen = number;
        break;
      case FormatKind::Unsuitable: break;
    }
  }
  return chosen;
}

// What matters of one Direct3D device.
struct DeviceCaps {
  std::uint32_t deviceCaps, renderDepths, zBufferDepths;
  std::uint32_t zCompareCaps, shadeCaps, textureCaps, textureFilterCaps;  // of triangles
};
inline constexpr std::uint32_t devHardwareRasterization = 0x80000;
inline constexpr std::uint32_t depth16 = 0x400, depth24 = 0x200, depth32 = 0x100;  // bit-depth flags
inline constexpr std::uint32_t compareLess = 0x2, compareLessEqual = 0x8;
inline constexpr std::uint32_t shadeGouraudMono = 0x4, shadeGouraudRGB = 0x8;
inline constexpr std::uint32_t texturePerspective = 0x1, filterLinear = 0x2;

constexpr bool isHardware(const DeviceCaps& device) { return device.deviceCaps & devHardwareRasterization; }

// Flags 0 and 1 find nothing: a device is refused unless hardware is allowed.
constexpr bool qualifies(const DeviceCaps& device, std::uint32_t displayDepthFlag, std::int32_t flags) {
  return (device.renderDepths & displayDepthFlag) && (device.zBufferDepths & (depth16 | depth24 | depth32)) &&
         (device.zCompareCaps & (compareLess | compareLessEqual)) &&
         (device.shadeCaps & (shadeGouraudMono | shadeGouraudRGB)) &&
         (device.textureCaps & texturePerspective) && (device.textureFilterCaps & filterLinear) &&
         (flags & allowHardware);
}

// Whether a qualifying device replaces the one chosen so far: a later one does, unless it would
// put software in place of hardware.
constexpr bool replacesDevice(const DeviceCaps& candidate, const DeviceCaps* chosen) {
  return chosen == nullptr || isHardware(candidate) || !isHardware(*chosen);
}

// A 16-bit z-buffer wins; without one, the deepest. `chosenDepth` 0 means nothing yet.
constexpr bool replacesZBuffer(std::uint32_t candidateDepth, std::uint32_t chosenDepth) {
  if (chosenDepth == 0) return true;
  if (chosenDepth == 16) return false;
  return candidateDepth == 16 || candidateDepth > chosenDepth;
}

// Texture formats, in the slots the renderer keeps them in.
enum class TextureSlot { P8, X555, A555, A444, X888, A888, None };
inline constexpr int textureSlots = 6;
struct TextureFormat {
  std::uint32_t flags, bitCount, red, green, blue, alpha;
};
inline constexpr std::uint32_t ddpfAlphaPixels = 0x1, ddpfPaletteIndexed8 = 0x20, ddpfRGB = 0x40;

struct TextureGrade {
  TextureSlot slot;  // None: not kept
  const char* note;  // for the log, or null
};

// The slot a format goes into, given the slots found so far; "perfect" formats replace "lousy" ones.
constexpr TextureGrade gradeTexture(const TextureFormat& format, const bool (&found)[textureSlots]) {
  using enum TextureSlot;
  if (format.flags & ddpfPaletteIndexed8) return {P8, nullptr};
  if (!(format.flags & ddpfRGB) || (format.bitCount != 16 && format.bitCount != 32)) return {None, nullptr};
  const bool hasAlpha = format.flags & ddpfAlphaPixels;
  const auto lousy = [&](TextureSlot slot, const char* note) {
    return TextureGrade{found[static_cast<int>(slot)] ? None : slot, note};
  };
  if (format.bitCount == 16) {
    if (hasAlpha && format.red == 0xF00 && format.green == 0xF0 && format.blue == 0xF &&
        format.alpha == 0xF000)
      return {A444, "[Note: Perfect 4x4x4x4 texture format]\n"};
    if (format.red == 0x7C00 && format.green == 0x3E0 && format.blue == 0x1F) {
      if (!hasAlpha) return {X555, "[Note: Perfect 0x5x5x5 texture format]\n"};
      return format.alpha == 0x8000 ? TextureGrade{A555, "[Note: Perfect 1x5x5x5 texture format]\n"}
                                    : TextureGrade{None, nullptr};
    }
    return hasAlpha ? lousy(A555, "[Note: Lousy 1x5x5x5 texture format]\n")
                    : lousy(X555, "[Note: Lousy 0x5x5x5 texture format]\n");
  }
  if (format.red == 0xFF0000 && format.green == 0xFF00 && format.blue == 0xFF) {
    if (!hasAlpha) return {X888, "[Note: Perfect 0x8x8x8 texture format]\n"};
    return format.alpha == 0xFF000000 ? TextureGrade{A888, "[Note: Perfect 8x8x8x8 texture format]\n"}
                                      : TextureGrade{None, nullptr};
  }
  return hasAlpha ? lousy(A888, "[Note: Lousy 8x8x8x8 texture format]\n")
                  : lousy(X888, "[Note: Lousy 0x8x8x8 texture format]\n");
}

// The texture format a new texture takes: A888, then A444, then X888.
constexpr TextureSlot textureSlotToUse(const bool (&found)[textureSlots]) {
  using enum TextureSlot;
  for (const TextureSlot slot : {A888, A444, X888})
    if (found[static_cast<int>(slot)]) return slot;
  return None;
}

// A blit of a w x h picture to (x, y) on the screen, cut to one visible rectangle [left, right) x
// [top, bottom). The source moves and shrinks with the destination, so the picture is cut, not shifted.
struct Blit {
  std::int32_t sourceX, sourceY, x, y, width, height;
  bool empty() const { return width <= 0 || height <= 0; }
};
constexpr Blit cutBlit(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t left,
                       std::int32_t top, std::int32_t right, std::int32_t bottom) {
  const std::int64_t x0 = x > left ? x : left, y0 = y > top ? y : top;
  const std::int64_t x1 = std::int64_t{x} + w < right ? std::int64_t{x} + w : right;
  const std::int64_t y1 = std::int64_t{y} + h < bottom ? std::int64_t{y} + h : bottom;
  if (x1 <= x0 || y1 <= y0) return {0, 0, x, y, 0, 0};
  return {static_cast<std::int32_t>(x0 - x),  static_cast<std::int32_t>(y0 - y),
          static_cast<std::int32_t>(x0),      static_cast<std::int32_t>(y0),
          static_cast<std::int32_t>(x1 - x0), static_cast<std::int32_t>(y1 - y0)};
}

}  // namespace jexlet::q3d
