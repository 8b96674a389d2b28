/* Hand-made classic TIFF files for the reader tests: one 8-bit grey image in
 * one uncompressed strip whose tags may claim more than the file holds. Header
 * only, no libtiff: the point is to write what libtiff itself would refuse. */
#ifndef VLN_TESTS_SUPPORT_TINYTIFF_H
#define VLN_TESTS_SUPPORT_TINYTIFF_H

#include <cstdint>
#include <string>

namespace VLNTest
{

// A little-endian TIFF of width x height 8-bit grey pixels whose single strip
// starts right after the directory, is stripByteCount bytes long by its tag,
// and holds the bytes of data (which may be fewer than the tag claims).
inline std::string tinyGreyTiff(uint32_t width, uint32_t height, uint32_t stripByteCount, const std::string& data)
{
  struct Entry
  {
    uint16_t tag;
    uint16_t type; // 3 SHORT, 4 LONG
    uint32_t value;
  };
  const Entry entries[] = {
      {256, 4, width},  {257, 4, height}, {258, 3, 8}, {259, 3, 1},
      {262, 3, 1},      {273, 4, 0},      {277, 3, 1}, {278, 4, height},
      {279, 4, stripByteCount},
  };
  const uint16_t count = sizeof(entries) / sizeof(entries[0]);
  const uint32_t dataOffset = 8 + 2 + 12u * count + 4;
  std::string out;
  auto put16 = [&out](uint16_t v) {
    out += char(v & 0xff);
    out += char(v >> 8);
  };
  auto put32 = [&out](uint32_t v) {
    for (int k = 0; k < 4; ++k) { out += char((v >> (8 * k)) & 0xff); }
  };
  out += "II";
  put16(42);
  put32(8);
  put16(count);
  for (const Entry& e : entries)
  {
    put16(e.tag);
    put16(e.type);
    put32(1);
    const uint32_t value = e.tag == 273 ? dataOffset : e.value;
    if (e.type == 3)
    {
      put16(uint16_t(value));
      put16(0);
    }
    else
    {
      put32(value);
    }
  }
  put32(0);
  return out + data;
}

} // namespace VLNTest

#endif
