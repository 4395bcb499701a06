// zlib's fixed-code blocks, beside the tables of tests/support/fixed_deflate_code.h.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/support/fixed_deflate_code.h"

namespace jexlet::zip::fixed {

// Raw deflate with fixed codes only, as the image's fixed blocks are.
inline Bytes zlibCompressFixed(const Bytes& input) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_FIXED), Z_OK);
  Bytes output(input.size() * 2 + 64);
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = input.size();
  stream.next_out = output.data();
  stream.avail_out = output.size();
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  output.resize(stream.total_out);
  deflateEnd(&stream);
  return output;
}

}  // namespace jexlet::zip::fixed
