// The OpenGL back end's drawing: textures, viewport, clearing, transformations, lights, material, fog,
// properties and vertex buffers, with OpenGL 1.1 and the range-limited element draw. OpenGL's errors
// are logged and the operation still succeeds; only a texture allocation fails on one.

#include <windows.h>

#include <GL/gl.h>

#include <GL/glext.h>

#include <source_location>
#include <vector>

#include "plugins/Q3DAcceleratorPlugin/backend.h"
#include "plugins/Q3DAcceleratorPlugin/log.h"
#include "plugins/Q3DAcceleratorPlugin/vertex_buffer.h"
#include "plugins/Q3DAcceleratorPlugin/win32_opengl.h"

namespace jexlet::q3d::gl {
namespace {

// Carries out drawing requests, which name a renderer by handle, in that renderer's own OpenGL
// context. Requests arrive through the openGL table near the end, or through the functions after
// it that set up client arrays and draw from them. Operations that touch OpenGL first make the
// renderer's context current and return 0 or -1 if they cannot. Matrices, lights, material, fog
// and blending then stay in the context until changed, so setTransform, the lights and the
// material are set before renderVertexBuffer draws with them. The modelview matrix mode is left
// selected between operations, because compositeTexture and loadLight push that stack without
// selecting it.
constexpr const char* sourceFile = "plugins/Q3DAcceleratorPlugin/win32_opengl_renderer";
constexpr GLfloat blackLight[4] = {0, 0, 0, 0};

// The code last read by checkErrors, kept so that a later message can still name it: reading an
// error from OpenGL also clears it. Each successful check sets it back to GL_NO_ERROR.
GLenum glErr = 0;

// Answers whether an error was pending, and logs it.
bool checkErrors(std::source_location at = std::source_location::current()) {
  // One call takes one error and clears it, so a check reports what went wrong since the previous
  // check, not only in the call just before it. The default argument is evaluated where
  // checkErrors is called, so the logged line is the caller's.
  glErr = glGetError();
  if (glErr == GL_NO_ERROR) return false;
  logAbove(0, "ERROR (file %s, line %d): %s failed -- %s\n", sourceFile, static_cast<int>(at.line()),
           "a GL function", errorText(glErr));
  return true;
}

// The renderer of the handle with its context current, or null.
GLRenderer* use(std::int32_t handle, bool sayWhenInvalid = false) {
  // Null covers two cases: a handle that is out of range or not in use, and a context the system
  // would not make current. No caller may issue OpenGL calls after a null, since they would reach
  // another renderer's context or none.
  GLRenderer* renderer = rendererFromHandle(handle);
  if (renderer && makeCurrent(renderer)) return renderer;
  if (sayWhenInvalid) logAbove(3, "ERROR: Invalid renderer specified\n");
  return nullptr;
}

// Image matrices are row by row; OpenGL's column by column.
void loadTransposed(const float* matrix) {
  // The element at row 0, column 3, where a matrix applied to column vectors keeps its x
  // translation, is matrix[3] and goes to columns[12]. The result replaces the matrix of whichever
  // mode is selected, so the caller selects the mode first.
  GLfloat columns[16];
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) columns[4 * column + row] = matrix[4 * row + column];
  glLoadMatrixf(columns);
}

// The position in this table is the blend code that setIntProperty accepts and getIntProperty
// answers; code 6, for example, is GL_SRC_ALPHA. Reordering it changes what existing codes mean.
constexpr GLenum blendFactors[blendFactorCodes] = {GL_ZERO,
                                                   GL_ONE,
                                                   GL_SRC_COLOR,
                                                   GL_ONE_MINUS_SRC_COLOR,
                                                   GL_DST_COLOR,
                                                   GL_ONE_MINUS_DST_COLOR,
                                                   GL_SRC_ALPHA,
                                                   GL_ONE_MINUS_SRC_ALPHA,
                                                   GL_DST_ALPHA,
                                                   GL_ONE_MINUS_DST_ALPHA,
                                                   GL_SRC_ALPHA_SATURATE};

// The way back through blendFactors: GL_ONE_MINUS_SRC_ALPHA gives 7. A factor that is not in the
// table gives -1.
std::int32_t blendCodeOf(GLint factor) {
  for (std::int32_t code = 0; code < blendFactorCodes; ++code)
    if (static_cast<GLint>(blendFactors[code]) == factor) return code;
  return -1;
}

// Powers of two (0 among them) that the driver says it can hold: within its largest texture, and
// accepted by a proxy definition, which allocates nothing. Larger ones overrun or hang drivers.
bool driverTakesTexture(std::int32_t w, std::int32_t h) {
  // Clearing the lowest set bit leaves nothing of a power of two: 64 & 63 is 0, while 96 & 95 is
  // 64 and is refused. For 0 the unsigned subtraction wraps round to all ones and the result is
  // still 0. Negative sizes are stopped by the first test.
  const auto powerOfTwo = [](std::int32_t n) {
    return n >= 0 && (std::uint32_t(n) & (std::uint32_t(n) - 1)) == 0;
  };
  if (!powerOfTwo(w) || !powerOfTwo(h)) return false;
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  if (w > largest || h > largest) return false;
  // The proxy takes the same format arguments as the real definition in allocateTexture, so the
  // answer holds for that one. Change the two together.
  glTexImage2D(GL_PROXY_TEXTURE_2D, 0, 4, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  GLint proxyWidth = 0;
  // A refused proxy definition reads back with width 0, so comparing the width with w tells
  // whether the driver accepted it.
  glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &proxyWidth);
  // Drops any error the probe raised, so that it is neither logged nor blamed on the allocation
  // that follows.
  glGetError();
  return proxyWidth == w;
}

// Answers the OpenGL texture name as the handle, or -1. The steps run in order until one fails:
// `failure` then names that step, the rest are skipped, and glErr still holds its error for the
// message, since no check runs in between. The depth is only logged; the texture has four
// components whatever it says.
std::int32_t allocateTexture(std::int32_t handle, std::int32_t w, std::int32_t h, std::int32_t depth) {
  if (!use(handle, true)) return -1;
  if (!driverTakesTexture(w, h)) return -1;
  checkErrors();  // what was pending belongs to an earlier call
  logAbove(4, "### Allocating new texture (w = %d, h = %d, d = %d)\n", w, h, depth);
  GLuint name = 0;
  const char* failure = nullptr;
  glGenTextures(1, &name);
  if (checkErrors()) {
    failure = "glGenTextures() failed";
  } else {
    logAbove(4, "Allocated texture id = %d\n", static_cast<int>(name));
    glBindTexture(GL_TEXTURE_2D, name);
    if (checkErrors()) failure = "glBindTexture() failed";
  }
  // With linear minification the texture needs no mipmaps. The default filter expects them, and a
  // texture with only level 0 would count as incomplete and be left out of the drawing.
  const std::pair<GLenum, GLint> parameters[] = {{GL_TEXTURE_MIN_FILTER, GL_LINEAR},
                                                 {GL_TEXTURE_MAG_FILTER, GL_LINEAR},
                                                 {GL_TEXTURE_WRAP_S, GL_REPEAT},
                                                 {GL_TEXTURE_WRAP_T, GL_REPEAT}};
  for (const auto& [parameter, value] : parameters) {
    if (failure) break;
    glTexParameteri(GL_TEXTURE_2D, parameter, value);
    if (checkErrors()) failure = "glTexParameter() failed";
  }
  if (!failure) {
    // The environment mode belongs to the context, not to the texture. Modulation multiplies the
    // texel by the fragment's colour, which is why compositeTexture draws in white.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    if (checkErrors()) failure = "glTexParameter() failed";
  }
  if (!failure) {
    // The null pointer reserves the storage without filling it. The contents are undefined until
    // uploadTexture writes them.
    glTexImage2D(GL_TEXTURE_2D, 0, 4, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (checkErrors()) failure = "glTexImage2D() failed";
  }
  if (failure) {
    logAbove(0, "ERROR (glAllocateTexture): %s -- %s\n", failure, errorText(glErr));
    // Also right when glGenTextures itself failed: the name is then still 0, which
    // glDeleteTextures ignores.
    glDeleteTextures(1, &name);
    return -1;
  }
  logAbove(4, "\tid = %d\n", static_cast<int>(name));
  return static_cast<std::int32_t>(name);
}

std::int32_t destroyTexture(std::int32_t handle, std::int32_t texture) {
  // glIsTexture is false for 0 and for names already deleted, so destroying a texture twice
  // answers 0 the second time and changes nothing.
  if (!use(handle, true) || !glIsTexture(texture)) return 0;
  logAbove(4, "### Destroying texture (id = %d)\n", texture);
  const GLuint name = texture;
  glDeleteTextures(1, &name);
  checkErrors();
  return 1;
}

// Textures are made with 32 bits a pixel here, so the texture argument is not looked at.
// uploadTexture accepts no other depth.
std::int32_t actualTextureDepth(std::int32_t handle, std::int32_t) { return use(handle) ? 32 : -1; }

// Red, green, blue and alpha masks for a pixel read as a 32-bit little-endian word. uploadTexture
// passes GL_RGBA bytes, so red comes first in memory and lies in the lowest byte: 0xFF0000FF is
// opaque red.
std::int32_t textureColorMasks(std::int32_t handle, std::int32_t, std::uint32_t masks[4]) {
  if (!use(handle)) return 0;
  masks[0] = 0xFF;
  masks[1] = 0xFF00;
  masks[2] = 0xFF0000;
  masks[3] = 0xFF000000;
  return 1;
}

std::int32_t textureByteSex(std::int32_t handle, std::int32_t) { return use(handle) ? 0 : -1; }
std::int32_t textureSurfaceHandle(std::int32_t, std::int32_t) { return -1; }

std::int32_t uploadTexture(std::int32_t handle, std::int32_t texture, std::int32_t w, std::int32_t h,
                           std::int32_t depth, const std::uint32_t* bits) {
  // Pixels are handed over unconverted, so the caller must already have them in the layout that
  // textureColorMasks describes, w * h words without gaps between rows.
  if (!use(handle, true) || depth != 32 || !glIsTexture(texture)) return 0;
  logAbove(4, "### Uploading texture (w = %d, h = %d, d = %d, id = %d)\n", w, h, 32, texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  checkErrors();
  // Each row goes over as an update one pixel high. The offset is computed in 64 bits, because y *
  // w could exceed 32. An error in one row is logged and the remaining rows still go; the answer
  // is 1 either way.
  for (std::int32_t y = 0; y < h; ++y) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, w, 1, GL_RGBA, GL_UNSIGNED_BYTE, bits + std::int64_t{y} * w);
    checkErrors();
  }
  return 1;
}

// A screen-aligned rectangle in the main window's coordinates, one unit a pixel, origin top left.
std::int32_t compositeTexture(std::int32_t handle, std::int32_t texture, std::int32_t x, std::int32_t y,
                              std::int32_t w, std::int32_t h, std::int32_t translucent) {
  GLRenderer* renderer = use(handle, true);
  if (!renderer || !glIsTexture(texture)) return 0;
  checkErrors();
  logAbove(6, "glCompositeTexture(%d, %d, %d, %d)\n", x, y, w, h);
  // Saves the modelview matrix, then the projection matrix, and sets both to the identity. The
  // first push reaches the modelview stack only because setTransform and this method both leave
  // that mode selected.
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  checkErrors();
  const double bw = renderer->w, bh = renderer->h;
  glViewport(0, 0, renderer->w, renderer->h);
  // Maps pixels to OpenGL's range from -1 to 1 and turns y downwards. Transformations apply last
  // one first, so a point is moved, then scaled. In a 640 by 480 window, (0, 0) becomes (-320,
  // -240) and then (-1, 1), the top left corner; (640, 480) becomes (1, -1).
  glScaled(2 / bw, -2 / bh, 1);
  glTranslated(-bw / 2, -bh / 2, 0);
  checkErrors();
  // Taken after the switch to projection mode, so the saved state includes that mode. glPopAttrib
  // brings it back, and the first glPopMatrix below therefore takes the projection stack.
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glShadeModel(GL_FLAT);
  glEnable(GL_TEXTURE_2D);
  // Keeps the scene's settings out of a flat picture. Culling matters in particular: the corners
  // run clockwise on the screen, so with counter-clockwise fronts the whole rectangle would
  // vanish.
  for (const GLenum off : {GL_COLOR_MATERIAL, GL_DITHER, GL_LIGHTING, GL_DEPTH_TEST, GL_BLEND, GL_CULL_FACE})
    glDisable(off);
  glDepthMask(GL_FALSE);
  // White leaves the texels unchanged under modulation.
  glColor4f(1, 1, 1, 1);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
  checkErrors();
  if (translucent) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    checkErrors();
  }
  glBindTexture(GL_TEXTURE_2D, texture);
  checkErrors();
  // From the main window's coordinates to the child window's: x = 110 with the renderer at 100
  // draws at 10.
  x -= renderer->x;
  y -= renderer->y;
  logAbove(6, "glRecti(%d, %d, %d, %d)\n", x, y, w, h);
  glBegin(GL_QUADS);
  // Texture row 0, the first that uploadTexture sends, goes to the top edge, so the picture
  // appears upright under the flipped y axis.
  glTexCoord2f(0, 0);
  glVertex2i(x, y);
  glTexCoord2f(1, 0);
  glVertex2i(x + w, y);
  glTexCoord2f(1, 1);
  glVertex2i(x + w, y + h);
  glTexCoord2f(0, 1);
  glVertex2i(x, y + h);
  glEnd();
  checkErrors();
  // The pops mirror the pushes in reverse: attributes, projection, then modelview, which is also
  // the mode that later operations expect. A push without its pop would fill the stacks after
  // repeated calls.
  glPopAttrib();
  glShadeModel(GL_SMOOTH);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  checkErrors();
  return 1;
}

std::int32_t setViewport(std::int32_t handle, std::int32_t x, std::int32_t y, std::int32_t w,
                         std::int32_t h) {
  GLRenderer* renderer = use(handle);
  if (!renderer) return 0;
  logAbove(4, "### New Viewport\n");
  logAbove(4, "\tx: %d\n\ty: %d\n\tw: %d\n\th: %d\n", x, y, w, h);
  // The record keeps the rectangle in the main window's coordinates, so it is stored before x and
  // y are made relative to the child window.
  renderer->vx = x;
  renderer->vy = y;
  renderer->vw = w;
  renderer->vh = h;
  x -= renderer->x;
  y -= renderer->y;
  logAbove(4, "\tx: %d\n\ty: %d\n\tw: %d\n\th: %d\n", x, y, w, h);
  // OpenGL counts y from the bottom edge. In a window 480 high, a viewport at y = 10 and 100 high
  // starts at 480 - 100 - 10 = 370.
  glViewport(x, renderer->h - h - y, w, h);
  checkErrors();
  return 1;
}

// glClear is not bounded by glViewport, so this fills the window's whole colour buffer.
std::int32_t clearViewport(std::int32_t handle, std::uint32_t colour) {
  if (!use(handle)) return 0;
  logAbove(4, "### Clearing viewport buffer\n");
  const Colour clear = colourOf(colour);
  glClearColor(clear.red, clear.green, clear.blue, clear.alpha);
  glClear(GL_COLOR_BUFFER_BIT);
  checkErrors();
  return 1;
}

std::int32_t clearDepthBuffer(std::int32_t handle) {
  if (!use(handle)) return 0;
  logAbove(4, "### Clearing depth buffer\n");
  // Fills with the depth of 1.0 that setInitialState chose, the farthest value. glClear obeys the
  // depth mask, so it relies on compositeTexture's glPopAttrib having restored the mask.
  glClear(GL_DEPTH_BUFFER_BIT);
  checkErrors();
  return 1;
}

std::int32_t finishRenderer(std::int32_t handle) {
  if (!use(handle)) return 0;
  logAbove(4, "### Finishing renderer\n");
  // Waits until the commands given so far have been carried out; flushRenderer only sends them on
  // their way.
  glFinish();
  checkErrors();
  return 1;
}

std::int32_t flushRenderer(std::int32_t handle) {
  if (!use(handle)) return 0;
  logAbove(4, "### Flushing renderer\n");
  glFlush();
  checkErrors();
  return 1;
}

std::int32_t swapRendererBuffers(std::int32_t handle) {
  GLRenderer* renderer = use(handle);
  if (!renderer) return 0;
  logAbove(4, "### Swapping renderer buffers\n");
  // The answer is taken before the error check, which only logs and does not change it.
  const std::int32_t swapped = swapBuffers(renderer);
  checkErrors();
  return swapped;
}

// Matrices are replaced, not multiplied. A null pointer leaves the identity in its place.
// Projection comes first so that the method ends in modelview mode.
std::int32_t setTransform(std::int32_t handle, const float* modelView, const float* projection) {
  if (!use(handle)) return 0;
  logAbove(4, "### Installing new transformations\n");
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  checkErrors();
  if (projection) loadTransposed(projection);
  checkErrors();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  checkErrors();
  if (modelView) loadTransposed(modelView);
  checkErrors();
  return 1;
}

std::int32_t disableLights(std::int32_t handle) {
  if (!use(handle, true)) return 0;
  logAbove(4, "### Disabling all lights\n");
  GLint count = 0;
  // The number of lights is the driver's own, at least eight, and their enumerators follow one
  // another from GL_LIGHT0.
  glGetIntegerv(GL_MAX_LIGHTS, &count);
  for (GLint light = 0; light < count; ++light) {
    glDisable(GL_LIGHT0 + light);
    if (checkErrors() && glGetError() != GL_NO_ERROR)
      logAbove(0, "ERROR (glDisableLights): glDisable(GL_LIGHT%d) failed -- %s\n", light, errorText(glErr));
  }
  return 1;
}

// Sets one light completely, so that little of the slot's previous light remains. Null switches
// the slot off. Errors, as from an index beyond the driver's lights, are logged and the answer is
// still 1.
std::int32_t loadLight(std::int32_t handle, std::int32_t index, const Light* light) {
  if (!use(handle, true)) return 0;
  const GLenum number = GL_LIGHT0 + index;
  logAbove(4, "### New Light (%d)\n", index);
  if (light == nullptr) {
    logAbove(4, "\tDISABLED\n");
    glDisable(number);
    checkErrors();
    return 1;
  }
  logLight(index, *light);
  logLightSettings(*light);
  glEnable(number);
  checkErrors();
  const std::pair<std::uint32_t, GLenum> colours[] = {
      {lightAmbient, GL_AMBIENT}, {lightDiffuse, GL_DIFFUSE}, {lightSpecular, GL_SPECULAR}};
  const float* values[] = {light->ambient, light->diffuse, light->specular};
  for (int i = 0; i < 3; ++i) {
    // A colour whose flag is missing is set to black, because the slot would otherwise keep the
    // colour of the light it held before.
    glLightfv(number, colours[i].second, (light->flags & colours[i].first) ? values[i] : blackLight);
    checkErrors();
  }
  // Position and spot direction are in eye coordinates.
  glPushMatrix();
  // OpenGL transforms a light's position and spot direction by the modelview matrix at the moment
  // they are set. The identity keeps them as given, and the glPopMatrix below must come after
  // both.
  glLoadIdentity();
  if (light->flags & lightPositional) {
    // The fourth coordinate decides the kind: 1 is a point in space, 0 a direction towards a light
    // infinitely far away. A light flagged as both counts as positional.
    const GLfloat position[4] = {light->position[0], light->position[1], light->position[2], 1};
    glLightfv(number, GL_POSITION, position);
  } else if (light->flags & lightDirectional) {
    const GLfloat direction[4] = {light->direction[0], light->direction[1], light->direction[2], 0};
    glLightfv(number, GL_POSITION, direction);
  }
  checkErrors();
  const bool attenuated = light->flags & lightAttenuated;
  // The factors 1, 0 and 0 give 1 / (1 + 0 + 0) = 1 at any distance, which is no attenuation. With
  // 1, 0.5 and 0, a vertex at distance 2 gets 1 / (1 + 1), half the light.
  glLightf(number, GL_CONSTANT_ATTENUATION, attenuated ? light->attenuation[0] : 1);
  glLightf(number, GL_LINEAR_ATTENUATION, attenuated ? light->attenuation[1] : 0);
  glLightf(number, GL_QUADRATIC_ATTENUATION, attenuated ? light->attenuation[2] : 0);
  checkErrors();
  if (light->flags & lightHasSpot) {
    glLightf(number, GL_SPOT_EXPONENT, light->spotExponent);
    // OpenGL wants the cone's half angle in degrees, whereas the light stores a cosine.
    glLightf(number, GL_SPOT_CUTOFF, static_cast<GLfloat>(spotCutoffDegrees(light->cosOuterCone)));
    glLightfv(number, GL_SPOT_DIRECTION, light->direction);
  } else {
    glLightf(number, GL_SPOT_EXPONENT, 0);
    // 180 is the special value for a light that shines in all directions; it also ends a cone left
    // in this slot.
    glLightf(number, GL_SPOT_CUTOFF, 180);
  }
  checkErrors();
  glPopMatrix();
  checkErrors();
  return 1;
}

std::int32_t loadMaterial(std::int32_t handle, const Material* material) {
  if (!use(handle, true)) return 0;
  logAbove(4, "### New Material\n");
  if (material == nullptr) {
    logAbove(4, "\tOFF (material == nil)\n");
    // Without a material, lighting is off and surfaces take the current colour. The lights keep
    // their settings for the next material.
    glDisable(GL_LIGHTING);
    checkErrors();
    return 1;
  }
  logMaterial(*material);
  glEnable(GL_LIGHTING);
  checkErrors();
  const std::pair<GLenum, const float*> colours[] = {{GL_AMBIENT, material->ambient},
                                                     {GL_DIFFUSE, material->diffuse},
                                                     {GL_SPECULAR, material->specular},
                                                     {GL_EMISSION, material->emission}};
  for (const auto& [which, values] : colours) {
    glMaterialfv(GL_FRONT_AND_BACK, which, values);
    checkErrors();
  }
  // OpenGL accepts 0 to 128 here. Another value raises an error, which is logged, and the previous
  // shininess stays.
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, material->shininess);
  checkErrors();
  return 1;
}

std::int32_t setFog(std::int32_t handle, std::int32_t type, double density, double start, double end,
                    std::uint32_t colour) {
  if (!use(handle)) return 0;
  if (type == 0) {
    glDisable(GL_FOG);
  } else {
    glEnable(GL_FOG);
    constexpr GLint modes[] = {GL_LINEAR, GL_EXP, GL_EXP2};
    // Types 1, 2 and 3 select linear, exponential and squared exponential fog. Another nonzero
    // type switches fog on with the mode last set.
    if (type >= 1 && type <= 3) glFogi(GL_FOG_MODE, modes[type - 1]);
    // All parameters are set whatever the mode: density serves the exponential ones, start and end
    // the linear one. With start 10 and end 30, a fragment at distance 20 is half fog.
    glFogf(GL_FOG_DENSITY, static_cast<GLfloat>(density));
    glFogf(GL_FOG_START, static_cast<GLfloat>(start));
    glFogf(GL_FOG_END, static_cast<GLfloat>(end));
    const Colour fog = colourOf(colour);
    const GLfloat fogColour[4] = {fog.red, fog.green, fog.blue, fog.alpha};
    glFogfv(GL_FOG_COLOR, fogColour);
    glHint(GL_FOG_HINT, GL_NICEST);
  }
  checkErrors();
  return 1;
}

// The platform's own negative properties: none.
std::int32_t setIntPropertyOS(std::int32_t, std::int32_t) { return 0; }
std::int32_t getIntPropertyOS(std::int32_t) { return 0; }

std::int32_t setIntProperty(std::int32_t handle, std::int32_t property, std::int32_t value) {
  // The answer 0 means a bad handle, an unknown property or a value outside its table. A value
  // that OpenGL itself rejects, such as a line width of 0, is only logged and answers 1.
  if (!use(handle)) return 0;
  if (property < 0) return setIntPropertyOS(property, value);
  switch (static_cast<Property>(property)) {
    case Property::Culling:
      if (value == 0) {
        glDisable(GL_CULL_FACE);
      } else {
        glEnable(GL_CULL_FACE);
        // 1 makes counter-clockwise faces the front, any other nonzero value clockwise ones.
        // getIntProperty reads these back as 1 and -1, so 5 comes back as -1.
        glFrontFace(value == 1 ? GL_CCW : GL_CW);
        glCullFace(GL_BACK);
      }
      break;
    case Property::PolygonMode: {
      constexpr GLenum modes[] = {GL_FILL, GL_LINE, GL_POINT};
      if (value < 0 || value > 2) return 0;
      glPolygonMode(GL_FRONT_AND_BACK, modes[value]);
      break;
    }
    case Property::PointSize: glPointSize(static_cast<GLfloat>(value)); break;
    case Property::LineWidth: glLineWidth(static_cast<GLfloat>(value)); break;
    case Property::Blending: value ? glEnable(GL_BLEND) : glDisable(GL_BLEND); break;
    case Property::BlendSource:
    case Property::BlendDestination: {
      if (value < 0 || value >= blendFactorCodes) return 0;
      const bool source = property == static_cast<std::int32_t>(Property::BlendSource);
      GLint other = 0;
      // glBlendFunc sets both factors at once, so the one not being changed is read back and
      // passed again.
      glGetIntegerv(source ? GL_BLEND_DST : GL_BLEND_SRC, &other);
      if (source)
        glBlendFunc(blendFactors[value], other);
      else
        glBlendFunc(other, blendFactors[value]);
      break;
    }
    default: return 0;
  }
  checkErrors();
  return 1;
}

std::int32_t getIntProperty(std::int32_t handle, std::int32_t property) {
  if (!use(handle)) return 0;
  if (property < 0) return getIntPropertyOS(property);
  // Two elements, because GL_POLYGON_MODE answers one mode for front faces and one for back faces.
  // setIntProperty sets both alike, so the first is enough.
  GLint values[2] = {0, 0};
  switch (static_cast<Property>(property)) {
    case Property::Culling:
      if (!glIsEnabled(GL_CULL_FACE)) return 0;
      glGetIntegerv(GL_FRONT_FACE, values);
      return values[0] == GL_CCW ? 1 : -1;
    case Property::PolygonMode:
      glGetIntegerv(GL_POLYGON_MODE, values);
      return values[0] == GL_LINE ? 1 : values[0] == GL_POINT ? 2 : 0;
    case Property::PointSize:
    case Property::LineWidth:
      // Both are floating-point in OpenGL; asking for an integer rounds them.
      glGetIntegerv(
          property == static_cast<std::int32_t>(Property::PointSize) ? GL_POINT_SIZE : GL_LINE_WIDTH, values);
      checkErrors();
      return values[0];
    case Property::Blending: return glIsEnabled(GL_BLEND) ? 1 : 0;
    case Property::BlendSource:
    case Property::BlendDestination:
      glGetIntegerv(
          property == static_cast<std::int32_t>(Property::BlendSource) ? GL_BLEND_SRC : GL_BLEND_DST, values);
      checkErrors();
      return blendCodeOf(values[0]);
    default: return 0;
  }
}

void enableArray(GLenum array, bool on) { on ? glEnableClientState(array) : glDisableClientState(array); }

// Shared by all renderers. glDrawElements reads client memory before it returns, so the next draw
// may overwrite this.
std::vector<std::uint32_t> drawn;  // the indices of the last indexed draw, counted from 0

// Draws one vertex buffer with the matrices, lights and material already installed. The flags say
// which vertex fields are used and which material colour follows the vertex colours. A primitive
// outside 1 to 6 draws nothing and still answers 1.
std::int32_t renderVertexBuffer(std::int32_t handle, std::int32_t primitive, std::uint32_t flags,
                                std::int32_t texture, Vertex* vertices, std::int32_t vertexCount,
                                std::uint32_t* indices, std::int32_t indexCount) {
  if (!use(handle, true)) return 0;
  logVertexBuffer(primitive, flags, texture);
  const bool tracking = flags & trackAny;
  // Indexed by the value of trackedColour, so the order must follow it. The 0 in front only fills
  // the place of that value.
  constexpr GLenum trackedModes[] = {0,          GL_AMBIENT_AND_DIFFUSE, GL_DIFFUSE, GL_AMBIENT, GL_SPECULAR,
                                     GL_EMISSION};
  if (tracking) {
    // Comes before the enable: once GL_COLOR_MATERIAL is on, the current colour is written at once
    // into whichever material colour is then selected.
    glColorMaterial(GL_FRONT_AND_BACK, trackedModes[static_cast<int>(trackedColour(flags))]);
    checkErrors();
    glEnable(GL_COLOR_MATERIAL);
    checkErrors();
  }
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, (flags & localViewer) ? 1 : 0);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, (flags & twoSided) ? 1 : 0);
  checkErrors();
  if (texture > 0) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
  } else {
    glDisable(GL_TEXTURE_2D);
  }
  checkErrors();
  // Every array this draw does not use is switched off, so that none points at a moved object.
  const std::span buffer{vertices, static_cast<std::size_t>(vertexCount)};
  if (tracking) {
    // OpenGL reads the four colour bytes as red, green, blue, alpha, so red and blue change places
    // first. The span covers the caller's own vertices, not a copy.
    exchangeRedAndBlue(buffer);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(Vertex), &vertices->colour);
  }
  enableArray(GL_COLOR_ARRAY, tracking);
  // The arrays are interleaved: each pointer names a field of the first vertex, and a stride of
  // sizeof(Vertex) leads to the same field of the next.
  if (flags & hasNormals) glNormalPointer(GL_FLOAT, sizeof(Vertex), vertices->normal);
  enableArray(GL_NORMAL_ARRAY, flags & hasNormals);
  if (flags & hasTextures) glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), vertices->texCoord);
  enableArray(GL_TEXTURE_COORD_ARRAY, flags & hasTextures);
  glVertexPointer(3, GL_FLOAT, sizeof(Vertex), vertices->position);
  glEnableClientState(GL_VERTEX_ARRAY);
  checkErrors();
  // Primitives 1 to 3 draw the vertices in order; 4 to 6 go through the indices. Primitive 5 takes
  // modes[4], triangles.
  constexpr GLenum modes[] = {GL_POINTS, GL_LINES, GL_POLYGON, GL_LINES, GL_TRIANGLES, GL_QUADS};
  if (primitive >= 1 && primitive <= 3) {
    glDrawArrays(modes[primitive - 1], 0, vertexCount);
  } else if (primitive >= 4 && primitive <= 6) {
    // The draw uses the indices that drawnIndices leaves in `drawn`, not the caller's array, and
    // is skipped when there are none.
    drawnIndices({indices, static_cast<std::size_t>(indexCount)}, groupSize(primitive), drawn);
    if (!drawn.empty()) glDrawElements(modes[primitive - 1], drawn.size(), GL_UNSIGNED_INT, drawn.data());
  }
  checkErrors();
  logAbove(4, "\n");
  // While tracking is on, vertex colours override the tracked material colour, so leaving it on
  // would defeat the next loadMaterial.
  glDisable(GL_COLOR_MATERIAL);
  checkErrors();
  // This also ends arrays that loadClientState set up in the same context; they must be loaded
  // again before drawArrays or drawElements.
  for (const GLenum array : {GL_COLOR_ARRAY, GL_NORMAL_ARRAY, GL_TEXTURE_COORD_ARRAY, GL_VERTEX_ARRAY})
    glDisableClientState(array);
  checkErrors();
  return 1;
}

std::int32_t noSurface(std::int32_t) { return -1; }
std::int32_t noMasks(std::int32_t, std::uint32_t*) { return 0; }
std::int32_t isOverlay(std::int32_t) { return 1; }
std::int32_t setLevel(std::int32_t level) {
  verboseLevel = level;
  return 1;
}

}  // namespace
}  // namespace jexlet::q3d::gl

namespace jexlet::q3d {

// Filled by position, so the order must match the members of Backend. The compiler catches a swap
// only where signatures differ: exchanging flushRenderer and finishRenderer would go unnoticed.
const Backend openGL = {
    gl::initialize,
    gl::shutdown,
    gl::createRenderer,
    gl::destroyRenderer,
    gl::isOverlay,
    gl::setBufferRect,
    gl::setViewport,
    gl::setTransform,
    gl::disableLights,
    gl::loadLight,
    gl::loadMaterial,
    gl::setFog,
    gl::setIntProperty,
    gl::getIntProperty,
    gl::setLevel,
    gl::clearViewport,
    gl::clearDepthBuffer,
    gl::renderVertexBuffer,
    gl::flushRenderer,
    gl::finishRenderer,
    gl::swapRendererBuffers,
    gl::noSurface,
    gl::noSurface,
    gl::noSurface,
    gl::noSurface,
    gl::noMasks,
    gl::allocateTexture,
    gl::destroyTexture,
    gl::actualTextureDepth,
    gl::textureColorMasks,
    gl::textureByteSex,
    gl::textureSurfaceHandle,
    gl::uploadTexture,
    gl::compositeTexture,
};

// Points OpenGL at the caller's arrays for the draws that follow. Only the addresses are kept, so
// the memory must stay in place until those draws are done. Sizes count floats per element.
std::int32_t loadClientState(std::int32_t handle, const float* vertices, std::int32_t vertexSize,
                             const float* colours, std::int32_t colourSize, const float* normals,
                             std::int32_t normalSize, const float* texCoords, std::int32_t texCoordSize) {
  gl::GLRenderer* renderer = gl::rendererFromHandle(handle);
  if (renderer == nullptr || !gl::makeCurrent(renderer)) {
    logAbove(-1, "ERROR: Invalid renderer specified: %d\n", handle);
    return 0;
  }
  const struct {
    GLenum array;
    const float* floats;
    std::int32_t size;
  } arrays[] = {{GL_COLOR_ARRAY, colours, colourSize},
                {GL_NORMAL_ARRAY, normals, normalSize},
                {GL_TEXTURE_COORD_ARRAY, texCoords, texCoordSize}};
  for (const auto& [array, floats, size] : arrays) {
    // A missing array is switched off, or later draws would go on reading the one loaded before.
    if (floats == nullptr) {
      glDisableClientState(array);
      continue;
    }
    // Elements are packed without gaps: 4 floats for a colour give a stride of 16 bytes.
    // glNormalPointer has no size argument, since a normal has three components, so its size
    // serves only for the stride.
    const GLsizei stride = size * sizeof(float);
    if (array == GL_COLOR_ARRAY) glColorPointer(size, GL_FLOAT, stride, floats);
    if (array == GL_NORMAL_ARRAY) glNormalPointer(GL_FLOAT, stride, floats);
    if (array == GL_TEXTURE_COORD_ARRAY) glTexCoordPointer(size, GL_FLOAT, stride, floats);
    glEnableClientState(array);
  }
  glVertexPointer(vertexSize, GL_FLOAT, vertexSize * sizeof(float), vertices);
  glEnableClientState(GL_VERTEX_ARRAY);
  return 1;
}

std::int32_t drawArrays(std::int32_t handle, std::int32_t mode, std::int32_t first, std::int32_t count) {
  gl::GLRenderer* renderer = gl::rendererFromHandle(handle);
  if (renderer == nullptr || !gl::makeCurrent(renderer)) return 0;
  // The mode is OpenGL's own number, not a primitive code as in renderVertexBuffer. Errors are not
  // read here; they stay pending until a later check, which is why allocateTexture clears them
  // first.
  glDrawArrays(mode, first, count);
  return 1;
}

std::int32_t drawElements(std::int32_t handle, std::int32_t mode, std::int32_t count,
                          const std::uint32_t* indices) {
  gl::GLRenderer* renderer = gl::rendererFromHandle(handle);
  if (renderer == nullptr || !gl::makeCurrent(renderer)) return 0;
  // The indices go to OpenGL as they are, without renderVertexBuffer's drawnIndices step, so 0 is
  // the first vertex.
  glDrawElements(mode, count, GL_UNSIGNED_INT, indices);
  return 1;
}

std::int32_t drawRangeElements(std::int32_t handle, std::int32_t mode, std::int32_t minIndex,
                               std::int32_t maxIndex, std::int32_t count, const std::uint32_t* indices) {
  gl::GLRenderer* renderer = gl::rendererFromHandle(handle);
  if (renderer == nullptr || !gl::makeCurrent(renderer)) return 0;
  // wglGetProcAddress needs a current context, and its answer holds for that context's pixel
  // format, so the lookup follows makeCurrent and is stored per renderer. createRenderer clears it
  // when a slot is reused.
  if (renderer->drawRangeElements == nullptr) {
    renderer->drawRangeElements = reinterpret_cast<void*>(wglGetProcAddress("glDrawRangeElements"));
    if (renderer->drawRangeElements == nullptr) {
      logAbove(0, "ERROR: Cannot find glDrawRangeElements\n");
      // The extension's function takes the same arguments, so either address serves the call
      // below. When both are missing the field stays null and the next call looks again.
      renderer->drawRangeElements = reinterpret_cast<void*>(wglGetProcAddress("glDrawRangeElementsEXT"));
      if (renderer->drawRangeElements == nullptr) {
        logAbove(0, "ERROR: Cannot find glDrawRangeElementsEXT\n");
        return 0;
      }
    }
  }
  // The caller promises that every index lies between minIndex and maxIndex; the driver may rely
  // on it when fetching vertices.
  reinterpret_cast<PFNGLDRAWRANGEELEMENTSPROC>(renderer->drawRangeElements)(mode, minIndex, maxIndex, count,
                                                                            GL_UNSIGNED_INT, indices);
  return 1;
}

}  // namespace jexlet::q3d
