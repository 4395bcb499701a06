// The table of contents is a text of lines that the image parses: the time of every packet near the
// start, the regions of continuous time, the streams, the stream's size and its packet size. A line
// that does not fit into the byte object is left out whole.
#pragma once

#include <cstdint>
#include <span>

#include "plugins/Mpeg3Plugin/movie.h"

namespace jexlet::mpeg {

// Unless `timecodeSearch` is set, packets are listed only up to the first megabyte.
void writeTableOfContents(const Movie& movie, bool timecodeSearch, bool printStreams,
                          std::span<std::uint8_t> text);

// The distance between the first two pack headers of a program stream, or 0 when there are not two
// within the first 256 KB.
std::int64_t packSize(const ByteStream& bytes);

}  // namespace jexlet::mpeg
