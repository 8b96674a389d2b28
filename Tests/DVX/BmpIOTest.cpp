// BMP reading: every supported depth and row order, grey conversion, and
// malformed files refused with a clear result instead of a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DVX/DVXBmpIO.h"
#include "DVXTestUtil.h"

namespace
{
// The low byte goes first, as BMP header fields are stored. The write is in place and unchecked,
// so the caller must keep at + 1 inside s.
void put16(std::string& s, size_t at, uint16_t v)
{
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
// Overwrites four bytes without changing the length, so a finished image can have one header field
// altered: 0x7FFFFFFF at 18 becomes FF FF FF 7F.
void put32(std::string& s, size_t at, uint32_t v)
{
  for(int i = 0; i < 4; ++i)
  {
    s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}

struct Rgb
{
  uint8_t r, g, b;
};

// The colour of pixel (x, y), y = 0 the top row.
Rgb colourAt(int x, int y)
{
  // For the 7 by 5 image no channel wraps (the largest red is 6 * 40 + 4 = 244), and neighbouring
  // pixels differ, so a flipped row order or swapped channels shows up.
  return Rgb{static_cast<uint8_t>(x * 40 + y), static_cast<uint8_t>(y * 50), static_cast<uint8_t>(255 - x * 30)};
}

uint8_t lum(Rgb c)
{
  // The weights add up to 1000 and the 500 rounds to the nearest value. Pixel (1, 0) is (40, 0,
  // 225): 11960 + 25650 + 500 = 38110, which gives 38.
  return static_cast<uint8_t>((299u * c.r + 587u * c.g + 114u * c.b + 500u) / 1000u);
}

// A BMP of the given depth; 8-bit images use a palette whose entry i is colourAt-like.
std::string makeBmp(int w, int h, int bpp, bool topDown, bool bitfields = false)
{
  const int bytes = bpp / 8;
  // Rows are padded to a multiple of four bytes: 7 pixels take 21 bytes at 24 bits and are stored
  // in 24, at 8 bits 7 bytes in 8.
  const int stride = ((w * bytes) + 3) & ~3;
  const int paletteSize = bpp == 8 ? 256 * 4 : 0;
  const int masks = bitfields ? 12 : 0;
  // File header, info header, then masks or palette: pixels start at 54 for plain 24 and 32 bits,
  // at 66 with masks and at 1078 with a palette.
  const int offset = 14 + 40 + masks + paletteSize;
  std::string s(static_cast<size_t>(offset + stride * h), '\0');
  s[0] = 'B';
  s[1] = 'M';
  put32(s, 2, static_cast<uint32_t>(s.size()));
  put32(s, 10, static_cast<uint32_t>(offset));
  put32(s, 14, 40);
  put32(s, 18, static_cast<uint32_t>(w));
  // A negative height marks a top-down image; -5 is stored as 0xFFFFFFFB.
  put32(s, 22, static_cast<uint32_t>(topDown ? -h : h));
  put16(s, 26, 1);
  put16(s, 28, static_cast<uint16_t>(bpp));
  put32(s, 30, bitfields ? 3 : 0);
  if(bitfields)
  {
    // These masks describe the same blue, green, red byte order as a plain 32-bit file, so the
    // expected pixels stay the same.
    put32(s, 54, 0x00FF0000u);
    put32(s, 58, 0x0000FF00u);
    put32(s, 62, 0x000000FFu);
  }
  if(bpp == 8)
  {
    for(int i = 0; i < 256; ++i)
    {
      // Palette entries are four bytes, the last one left zero. expected8 repeats these three
      // formulas, so both must change together.
      const size_t p = 54 + 4 * i;
      s[p] = static_cast<char>(i);           // blue
      s[p + 1] = static_cast<char>(255 - i); // green
      s[p + 2] = static_cast<char>(i / 2);   // red
    }
  }
  for(int y = 0; y < h; ++y)
  {
    // A bottom-up file stores the last row first: with h = 5 the top row, y = 0, lands in file row
    // 4.
    const int fileRow = topDown ? y : h - 1 - y;
    for(int x = 0; x < w; ++x)
    {
      const size_t p = static_cast<size_t>(offset + fileRow * stride + x * bytes);
      if(bpp == 8)
      {
        s[p] = static_cast<char>((x * 16 + y * 3) & 0xFF);
      }
      else
      {
        const Rgb c = colourAt(x, y);
        s[p] = static_cast<char>(c.b);
        s[p + 1] = static_cast<char>(c.g);
        s[p + 2] = static_cast<char>(c.r);
        if(bytes == 4)
        {
          // The filler byte is not zero, so a reader that mistook it for a colour would give wrong
          // pixels.
          s[p + 3] = static_cast<char>(0xFF);
        }
      }
    }
  }
  return s;
}

// Without grey the raw palette index is expected, with grey the luminance of its palette entry.
// Pixel (1, 1) has index 19, so the colour (9, 236, 19) and the grey value 143.
uint8_t expected8(int x, int y, bool grey)
{
  const int index = (x * 16 + y * 3) & 0xFF;
  if(!grey)
  {
    return static_cast<uint8_t>(index);
  }
  return lum(Rgb{static_cast<uint8_t>(index / 2), static_cast<uint8_t>(255 - index), static_cast<uint8_t>(index)});
}
} // namespace

TEST(BmpIO, ReadsEveryDepthAndRowOrder)
{
  DVXTest::TempDir dir;
  struct Case
  {
    int bpp;
    bool topDown;
    bool grey;
    bool bitfields;
  };
  const Case cases[] = {{8, false, true, false},  {8, true, true, false},  {8, false, false, false},
                        {24, false, true, false}, {24, true, false, false}, {32, false, true, false},
                        {32, true, true, false},  {32, false, true, true}};
  const int w = 7; // odd width: rows are padded
  const int h = 5;
  for(const Case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.bpp) + (c.topDown ? " top-down" : " bottom-up") + (c.grey ? " grey" : "") +
                 (c.bitfields ? " bitfields" : ""));
    const std::string path = dir.file("t.bmp");
    DVXTest::writeFile(path, makeBmp(w, h, c.bpp, c.topDown, c.bitfields));
    DVXBmpIO io;
    ASSERT_EQ(0, io.loadBMPData(path.c_str(), c.grey)) << io.getErrorMessage();
    EXPECT_EQ(w, io.getWidth());
    EXPECT_EQ(h, io.getHeight());
    EXPECT_EQ(c.bpp, io.getBitsPerPixel());
    // The copied image has one byte per pixel and no row padding, 35 bytes here, whatever the
    // depth of the file.
    std::vector<uint8_t> px(w * h, 0);
    ASSERT_GE(io.copyImageData(px.data()), 0);
    for(int y = 0; y < h; ++y)
    {
      for(int x = 0; x < w; ++x)
      {
        // The grey flag matters for 8-bit files alone; 24 and 32 bits are expected as luminance
        // even where the case leaves it off.
        const uint8_t want = c.bpp == 8 ? expected8(x, y, c.grey) : lum(colourAt(x, y));
        ASSERT_EQ(want, px[y * w + x]) << "x " << x << " y " << y;
      }
    }
  }
}

TEST(BmpIO, RefusesMalformedFiles)
{
  DVXTest::TempDir dir;
  // 54 header bytes and four rows of 24 bytes without padding, 150 in all; most cases below spoil
  // one field of this image.
  const std::string good = makeBmp(8, 4, 24, false);
  struct Case
  {
    const char* name;
    std::string bytes;
    int32_t result;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", "", DVXBmpIO::Truncated});
  cases.push_back({"not bmp", std::string(100, 'x'), DVXBmpIO::NotBmp});
  cases.push_back({"header only", good.substr(0, 30), DVXBmpIO::Truncated});
  cases.push_back({"pixels cut", good.substr(0, good.size() - 30), DVXBmpIO::Truncated});
  {
    std::string s = good;
    put32(s, 18, 0x7FFFFFFF); // absurd width
    cases.push_back({"huge width", s, DVXBmpIO::BadSize});
  }
  {
    std::string s = good;
    put32(s, 18, 60000);
    // 60000 * 60000 is 3.6 thousand million, more than a signed 32-bit product can hold.
    put32(s, 22, 60000); // both sides allowed, the pixel count not
    cases.push_back({"huge area", s, DVXBmpIO::BadSize});
  }
  {
    std::string s = good;
    put32(s, 18, 0);
    cases.push_back({"zero width", s, DVXBmpIO::BadSize});
  }
  {
    std::string s = good;
    put32(s, 22, 0);
    cases.push_back({"zero height", s, DVXBmpIO::BadSize});
  }
  {
    std::string s = good;
    // This is the smallest 32-bit integer, whose sign cannot be flipped within 32 bits to get a
    // row count.
    put32(s, 22, 0x80000000u);
    cases.push_back({"min height", s, DVXBmpIO::BadSize});
  }
  {
    std::string s = good;
    // Nine pixels need 27 bytes, padded to 28, so four rows want 112 bytes where 96 are present.
    put32(s, 18, 9); // one more pixel per row than the file holds
    cases.push_back({"wider than data", s, DVXBmpIO::Truncated});
  }
  for(uint16_t bpp : {1, 4, 16, 0, 99})
  {
    std::string s = good;
    put16(s, 28, bpp);
    cases.push_back({"bit depth", s, DVXBmpIO::Unsupported});
  }
  {
    std::string s = good;
    put32(s, 30, 1); // RLE8
    cases.push_back({"compressed", s, DVXBmpIO::Unsupported});
  }
  {
    std::string s = good;
    // 12 is the size of the older core header, whose fields are laid out differently.
    put32(s, 14, 12);
    cases.push_back({"core header", s, DVXBmpIO::Unsupported});
  }
  {
    std::string s = good;
    // In 32 bits, adding the 96 pixel bytes to this offset would wrap to 80, which lies inside the
    // file.
    put32(s, 10, 0xFFFFFFF0u); // pixel offset far beyond the end
    cases.push_back({"offset", s, DVXBmpIO::Truncated});
  }
  {
    std::string s = makeBmp(4, 4, 8, false);
    put32(s, 46, 5000); // palette larger than 256 colours
    cases.push_back({"palette count", s, DVXBmpIO::BadSize});
  }
  {
    std::string s = makeBmp(4, 4, 8, false);
    // The pixels would end at 70 + 16 = 86, well within the file, so the refusal has to come from
    // the palette, which reaches to 1078.
    put32(s, 10, 54 + 16); // pixel data inside the palette
    cases.push_back({"palette overlap", s, DVXBmpIO::Truncated});
  }
  for(const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("bad.bmp");
    DVXTest::writeFile(path, c.bytes);
    DVXBmpIO io;
    EXPECT_EQ(c.result, io.loadBMPData(path.c_str(), true));
    EXPECT_FALSE(io.getErrorMessage().empty());
    // A refused file must leave the reader empty: no width, and a negative result from the copy.
    EXPECT_EQ(0, io.getWidth());
    uint8_t b = 0;
    EXPECT_LT(io.copyImageData(&b), 0);
  }
  DVXBmpIO io;
  EXPECT_EQ(DVXBmpIO::CannotOpen, io.loadBMPData(dir.file("missing.bmp").c_str(), true));
  EXPECT_EQ(DVXBmpIO::CannotOpen, io.loadBMPData(nullptr, true));
}

TEST(BmpIO, LastRowWithoutPaddingIsAccepted)
{
  DVXTest::TempDir dir;
  std::string s = makeBmp(7, 3, 24, false);
  // The cut takes just the padding of the last stored row, so every pixel byte is still there.
  s.resize(s.size() - 3); // 7 * 3 = 21 bytes per row, padded to 24
  const std::string path = dir.file("short.bmp");
  DVXTest::writeFile(path, s);
  DVXBmpIO io;
  EXPECT_EQ(0, io.loadBMPData(path.c_str(), true));
  // Even after a successful load, a null destination gives a negative result.
  EXPECT_LT(io.copyImageData(nullptr), 0);
}
