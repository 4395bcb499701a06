/*
 * Appends printf-style messages to the log file, and spells out lights, materials and vertex
 * buffer flags in readable form for the trace. Text reaches the file through writeLog, which
 * applies no threshold of its own. The functions that take a record or flags therefore test the
 * shared verboseLevel first and return before formatting anything. They build one entry from
 * several writeLog calls, so an entry's parts are joined only by the line breaks in the format
 * strings.
 */
#include "plugins/Q3DAcceleratorPlugin/log.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "plugins/Q3DAcceleratorPlugin/vertex_buffer.h"

namespace jexlet::q3d {

// The arguments must match the format as for printf. Floats passed here are promoted to double,
// which is what %g expects.
void writeLog(const char* format, ...) {
  std::FILE* file = std::fopen("Jexlet3D.log", "at");
  // A log that can't be opened drops the message silently, so logging never makes its caller fail.
  if (file == nullptr) return;
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(file, format, arguments);
  va_end(arguments);
  std::fflush(file);
  std::fclose(file);
}

// Prints the fields as stored, whatever the flags say; logLightSettings is the one that honours
// the flags. The line naming the light's index comes after its values.
void logLight(std::int32_t index, const Light& light) {
  if (verboseLevel <= 4) return;
  const auto four = [](const char* format, const float* v) { writeLog(format, v[0], v[1], v[2], v[3]); };
  const auto three = [](const char* format, const float* v) { writeLog(format, v[0], v[1], v[2]); };
  four("\tambient       : %g, %g, %g, %g\n", light.ambient);
  four("\tdiffuse       : %g, %g, %g, %g\n", light.diffuse);
  four("\tspecular      : %g, %g, %g, %g\n", light.specular);
  three("\tposition      : %g, %g, %g\n", light.position);
  three("\tdirection     : %g, %g, %g\n", light.direction);
  three("\tattenuation   : %g, %g, %g\n", light.attenuation);
  writeLog("\tflags [%d]:", static_cast<int>(light.flags));
  // Names are appended to the open "flags" line, which ends only with the line break that starts
  // the spot exponent's format.
  static constexpr std::pair<std::uint32_t, const char*> names[] = {
      {lightAmbient, " Q3D_LIGHT_AMBIENT"},         {lightDiffuse, " Q3D_LIGHT_DIFFUSE"},
      {lightSpecular, " Q3D_LIGHT_SPECULAR"},       {lightPositional, " Q3D_LIGHT_POSITIONAL"},
      {lightDirectional, " Q3D_LIGHT_DIRECTIONAL"}, {lightAttenuated, " Q3D_LIGHT_ATTENUATED"},
      {lightHasSpot, " Q3D_LIGHT_HAS_SPOT"}};
  for (const auto& [flag, name] : names)
    if (light.flags & flag) writeLog("%s", name);
  writeLog("\n\tspot exponent : %g\n", light.spotExponent);
  writeLog("### Installing Light (%d)\n", index);
}

// Shows what takes effect rather than what is stored: a colour whose flag is clear is shown as OFF
// with 0, 0, 0, 1, even if the record holds other values.
void logLightSettings(const Light& light) {
  if (verboseLevel <= 4) return;
  const struct {
    std::uint32_t flag;
    const char *on, *off;
    const float* values;
  } colours[] = {
      {lightAmbient, "\tambient  : %g, %g, %g, %g\n", "\tambient  : OFF (0, 0, 0, 1)\n", light.ambient},
      {lightDiffuse, "\tdiffuse  : %g, %g, %g, %g\n", "\tdiffuse  : OFF (0, 0, 0, 1)\n", light.diffuse},
      {lightSpecular, "\tspecular : %g, %g, %g, %g\n", "\tspecular : OFF (0, 0, 0, 1)\n", light.specular}};
  // The "on" format takes four values and the "off" text none, so the two need separate calls.
  for (const auto& [flag, on, off, v] : colours) {
    if (light.flags & flag)
      writeLog(on, v[0], v[1], v[2], v[3]);
    else
      writeLog("%s", off);
  }
  // A light with both flags set is logged as positional only, and one with neither gets no line
  // here.
  if (light.flags & lightPositional)
    writeLog("\tposition : %g, %g, %g\n", light.position[0], light.position[1], light.position[2]);
  else if (light.flags & lightDirectional)
    writeLog("\tdirection: %g, %g, %g\n", light.direction[0], light.direction[1], light.direction[2]);
  if (light.flags & lightAttenuated)
    writeLog("\tattenuation: %g, %g, %g\n", light.attenuation[0], light.attenuation[1], light.attenuation[2]);
  else
    writeLog("\tattenuation: OFF (1, 0, 0)\n");
  if (light.flags & lightHasSpot) {
    writeLog("\tspot exponent : %g\n", light.spotExponent);
    writeLog("\tspot cutoff   : %g\n", spotCutoffDegrees(light.cosOuterCone));
    writeLog("\tspot direction: %g, %g, %g\n", light.direction[0], light.direction[1], light.direction[2]);
  }
}

void logMaterial(const Material& material) {
  if (verboseLevel <= 4) return;
  const auto four = [](const char* format, const float* v) { writeLog(format, v[0], v[1], v[2], v[3]); };
  four("\tambient  : %g, %g, %g, %g\n", material.ambient);
  four("\tdiffuse  : %g, %g, %g, %g\n", material.diffuse);
  four("\tspecular : %g, %g, %g, %g\n", material.specular);
  four("\temission : %g, %g, %g, %g\n", material.emission);
  writeLog("\tshininess: %g\n", material.shininess);
}

void logVertexBuffer(std::int32_t primitive, std::uint32_t flags, std::int32_t texture) {
  if (verboseLevel <= 4) return;
  writeLog("### Primitive : %d\n", primitive);
  writeLog("\ttexHandle   : %d\n", texture);
  writeLog("\tcolor flags :");
  // A zero flag marks a heading or line break, not a flag. With trackDiffuse and hasNormals set,
  // the output is the colour heading with TRACK_DIFFUSE, an empty light heading, then the vertex
  // heading with HAS_NORMALS. The order of the rows is the order of the output.
  static constexpr std::pair<std::uint32_t, const char*> names[] = {{trackAmbient, " Q3D_VB_TRACK_AMBIENT"},
                                                                    {trackDiffuse, " Q3D_VB_TRACK_DIFFUSE"},
                                                                    {trackSpecular, " Q3D_VB_TRACK_SPECULAR"},
                                                                    {trackEmission, " Q3D_VB_TRACK_EMISSION"},
                                                                    {0, "\n\tlight flags :"},
                                                                    {localViewer, " Q3D_VB_LOCAL_VIEWER"},
                                                                    {twoSided, " Q3D_VB_TWO_SIDED"},
                                                                    {0, "\n\tvertex flags:"},
                                                                    {hasNormals, " Q3D_VB_HAS_NORMALS"},
                                                                    {hasTextures, " Q3D_VB_HAS_TEXTURES"},
                                                                    {0, "\n"}};
  // The test for zero is needed because flags & 0 is zero, which would drop the headings.
  for (const auto& [flag, name] : names)
    if (flag == 0 || (flags & flag)) writeLog("%s", name);
}

}  // namespace jexlet::q3d
