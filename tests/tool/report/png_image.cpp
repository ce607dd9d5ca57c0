/*
 * Turns a PNG held in memory into one 0xRRGGBB value per pixel. A walk over the chunks takes size
 * and format from IHDR and joins the IDAT payloads, which form one zlib stream however they are
 * split. That stream is inflated whole, then each row has its filter undone and its pixels packed.
 * Rows go top to bottom, because undoing a filter may need the finished bytes of the row above.
 */
#include "tool/report/png_image.h"

#include <string.h>
#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

namespace kqhal_tool_test {
namespace {

uint32_t be32(const std::string& b, size_t at) {
  return uint32_t{static_cast<uint8_t>(b[at])} << 24 | uint32_t{static_cast<uint8_t>(b[at + 1])} << 16 |
         uint32_t{static_cast<uint8_t>(b[at + 2])} << 8 | uint32_t{static_cast<uint8_t>(b[at + 3])};
}

// The image data (the IDAT chunks' bytes inflated): `size` bytes exactly.
std::vector<uint8_t> inflated(const std::string& compressed, size_t size) {
  std::vector<uint8_t> out(size);
  uLongf length = static_cast<uLongf>(size);
  // length goes in as the room in out and comes back as the bytes written, so a longer stream
  // fails the call and a shorter one fails the comparison.
  if (uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(compressed.data()),
                 static_cast<uLong>(compressed.size())) != Z_OK ||
      length != size)
    throw std::runtime_error("PNG: the image data does not inflate to " + std::to_string(size) + " bytes");
  return out;
}

// Picks the neighbour nearest to a + b - c, ties going to a, then b. With a=10, b=20, c=12 the
// estimate is 18, the distances 8, 2 and 6, so b is returned.
uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

}  // namespace

PngImage decode_png(const std::string& bytes) {
  if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) throw std::runtime_error("not a PNG file");
  PngImage image;
  int channels = 0;
  std::string data;
  // The 12 bytes around each payload are its length, type and CRC, four each.
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const uint32_t length = be32(bytes, at);
    if (at + 12 + length > bytes.size()) throw std::runtime_error("PNG: a chunk runs past the end of the file");
    const std::string type = bytes.substr(at + 4, 4);
    if (type == "IHDR") {
      image.width = be32(bytes, at + 8);
      image.height = be32(bytes, at + 12);
      const int depth = static_cast<uint8_t>(bytes[at + 16]), colour = static_cast<uint8_t>(bytes[at + 17]);
      const int interlace = static_cast<uint8_t>(bytes[at + 20]);
      if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0)
        throw std::runtime_error("PNG: only 8-bit RGB or RGBA without interlacing is read");
      channels = colour == 2 ? 3 : 4;
    } else if (type == "IDAT") {
      data.append(bytes, at + 8, length);
    } else if (type == "IEND") {
      break;
    }
    at += 12 + length;
  }
  if (channels == 0 || image.width == 0 || image.height == 0) throw std::runtime_error("PNG: no image header");
  const size_t stride = size_t{image.width} * channels;
  // Each row is preceded by its filter byte: 2 by 2 RGB pixels inflate to (6 + 1) * 2 = 14 bytes.
  std::vector<uint8_t> raw = inflated(data, (stride + 1) * image.height);
  std::vector<uint8_t> previous(stride, 0), line(stride);
  image.pixels.reserve(size_t{image.width} * image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t filter = raw[y * (stride + 1)];
    memcpy(line.data(), &raw[y * (stride + 1) + 1], stride);
    for (size_t x = 0; x < stride; ++x) {
      // line[x - channels] is already unfiltered here, so x must ascend; left of the first pixel
      // counts as 0.
      const int a = x >= static_cast<size_t>(channels) ? line[x - channels] : 0, b = previous[x];
      const int c = x >= static_cast<size_t>(channels) ? previous[x - channels] : 0;
      switch (filter) {
        case 0: break;
        case 1: line[x] = static_cast<uint8_t>(line[x] + a); break;
        case 2: line[x] = static_cast<uint8_t>(line[x] + b); break;
        case 3: line[x] = static_cast<uint8_t>(line[x] + (a + b) / 2); break;
        case 4: line[x] = static_cast<uint8_t>(line[x] + paeth(a, b, c)); break;
        default: throw std::runtime_error("PNG: unknown row filter " + std::to_string(filter));
      }
    }
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = &line[size_t{x} * channels];
      image.pixels.push_back(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    }
    previous.swap(line);
  }
  return image;
}

}  // namespace kqhal_tool_test
