// BMP reader. Every size in the file is checked against the file length and
// sane limits before any pixel memory is allocated or any byte copied.
#include "DVX/DVXBmpIO.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <new>
#include <string>

namespace
{
// Largest side and pixel count accepted (far beyond any microscope tile).
const int64_t MaxSide = 65536;
// 2^28 pixels, well below the 2^32 that two sides of 65536 would allow: 16384 x 16384 just passes.
// At one grey byte a pixel, this caps the image at 256 MiB.
const int64_t MaxPixels = int64_t(1) << 28;

// Puts the value together from bytes, low byte first as BMP stores it, so neither the host's byte
// order nor the alignment of p matters.
uint16_t u16(const uint8_t* p)
{
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t u32(const uint8_t* p)
{
  // Each byte is widened to unsigned before its shift; a top byte of 128 or more would otherwise
  // shift into the sign bit of an int.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
int32_t s32(const uint8_t* p)
{
  return static_cast<int32_t>(u32(p));
}
uint8_t luminance(uint8_t r, uint8_t g, uint8_t b)
{
  // The weights add up to 1000 and the 500 rounds to nearest: white gives 255500 / 1000 = 255,
  // pure red 76745 / 1000 = 76. The result therefore fits a byte.
  return static_cast<uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// What a step of the read found wrong: a DVXBmpIO::Result and its message.
struct Problem
{
  // A default Problem means success, which is why the steps end with return Problem().
  int32_t code = DVXBmpIO::Success;
  std::string message;
  bool none() const { return code == DVXBmpIO::Success; }
};

Problem problem(int32_t code, const std::string& message)
{
  return Problem{code, message};
}

// What the headers say about the file, as far as the steps have checked it.
struct Layout
{
  // Offsets and lengths are 64-bit so that sums of 32-bit values from the file cannot wrap.
  uint64_t fileSize = 0;
  uint64_t dataOffset = 0;
  uint32_t headerSize = 0;
  // The info header, headerSize bytes.
  std::vector<uint8_t> info;
  int32_t width = 0;
  // The height as stored, with its sign; checkSize splits it into topDown and a positive height.
  int32_t rawHeight = 0;
  uint16_t bpp = 0;
  uint32_t colorsUsed = 0;
  // The first byte after the headers, and after the colour masks when they follow the header.
  // Pixel data may not start before it.
  uint64_t paletteOffset = 0;
  bool topDown = false;
  int64_t height = 0;
  uint64_t bytesPerPixel = 0;
  // rowBytes counts a row's pixels alone; stride adds the padding up to the next row.
  uint64_t rowBytes = 0;
  uint64_t stride = 0;
};

Problem openFile(const char* fileName, std::ifstream& in, Layout& bmp)
{
  if(nullptr == fileName)
  {
    return problem(DVXBmpIO::CannotOpen, "No file name given.");
  }
  in.open(fileName, std::ios::in | std::ios::binary);
  if(!in.is_open())
  {
    return problem(DVXBmpIO::CannotOpen, std::string("Could not open '") + fileName + "'.");
  }
  in.seekg(0, std::ios::end);
  const std::streamoff fileLength = in.tellg();
  in.seekg(0, std::ios::beg);
  // tellg gives -1 on failure, which must not become a huge unsigned file size.
  if(fileLength < 0)
  {
    return problem(DVXBmpIO::CannotOpen, "Could not determine the file length.");
  }
  bmp.fileSize = static_cast<uint64_t>(fileLength);
  return Problem();
}

// The file header and the info header, with the image's size and depth.
Problem readHeaders(std::ifstream& in, Layout& bmp)
{
  // 14 bytes of file header plus the 4 bytes that open the info header and give its size.
  uint8_t fh[18] = {0};
  const std::streamsize headLength =
      static_cast<std::streamsize>(bmp.fileSize < sizeof(fh) ? bmp.fileSize : sizeof(fh));
  if(!in.read(reinterpret_cast<char*>(fh), headLength))
  {
    return problem(DVXBmpIO::CannotOpen, "Could not read the file.");
  }
  // The signature is tested before the length, so a short file of another kind is reported as
  // NotBmp, and only one that starts with BM, or has fewer than two bytes, as Truncated.
  if(headLength >= 2 && (fh[0] != 'B' || fh[1] != 'M'))
  {
    return problem(DVXBmpIO::NotBmp, "Not a BMP file.");
  }
  if(headLength < static_cast<std::streamsize>(sizeof(fh)))
  {
    return problem(DVXBmpIO::Truncated, "The file is too short for a BMP header.");
  }
  bmp.dataOffset = u32(fh + 10);
  bmp.headerSize = u32(fh + 14);
  if(bmp.headerSize == 12)
  {
    return problem(DVXBmpIO::Unsupported, "OS/2 BMP headers are not supported.");
  }
  // The lower bound makes the fixed offsets read below valid, the last being bytes 32 to 35; the
  // upper one limits what the file can make info allocate.
  if(bmp.headerSize < 40 || bmp.headerSize > 1024)
  {
    return problem(DVXBmpIO::Unsupported, "Unknown BMP header size.");
  }
  if(14ull + bmp.headerSize > bmp.fileSize)
  {
    return problem(DVXBmpIO::Truncated, "The file ends inside the BMP header.");
  }
  bmp.info.resize(bmp.headerSize);
  // The size field has already been read with the first 18 bytes, so it is copied in and the
  // stream carries on at byte 4 of the info header.
  std::copy(fh + 14, fh + 18, bmp.info.begin());
  if(!in.read(reinterpret_cast<char*>(bmp.info.data() + 4), bmp.headerSize - 4))
  {
    return problem(DVXBmpIO::Truncated, "The file ends inside the BMP header.");
  }
  bmp.width = s32(&bmp.info[4]);
  bmp.rawHeight = s32(&bmp.info[8]);
  bmp.bpp = u16(&bmp.info[14]);
  bmp.colorsUsed = u32(&bmp.info[32]);
  bmp.paletteOffset = 14ull + bmp.headerSize;
  return Problem();
}

// One plane, 8, 24 or 32 bits, uncompressed or (32 bits) the plain BGRA bit fields.
Problem checkFormat(std::ifstream& in, Layout& bmp)
{
  const uint16_t planes = u16(&bmp.info[12]);
  const uint32_t compression = u32(&bmp.info[16]);
  if(planes != 1)
  {
    return problem(DVXBmpIO::Unsupported, "BMP plane count is not 1.");
  }
  if(bmp.bpp != 8 && bmp.bpp != 24 && bmp.bpp != 32)
  {
    return problem(DVXBmpIO::Unsupported, "Unsupported BMP bit depth " + std::to_string(bmp.bpp) + ".");
  }
  if(compression == 3 && bmp.bpp == 32)
  {
    uint32_t masks[3];
    // A header of 52 bytes or more contains the masks at bytes 40 to 51. After a shorter one they
    // come next in the file, where readHeaders left the stream, so no other read may come between
    // the two steps.
    if(bmp.headerSize >= 52)
    {
      masks[0] = u32(&bmp.info[40]);
      masks[1] = u32(&bmp.info[44]);
      masks[2] = u32(&bmp.info[48]);
    }
    else
    {
      uint8_t m[12];
      if(bmp.paletteOffset + 12 > bmp.fileSize || !in.read(reinterpret_cast<char*>(m), 12))
      {
        return problem(DVXBmpIO::Truncated, "The file ends inside the BMP colour masks.");
      }
      masks[0] = u32(m);
      masks[1] = u32(m + 4);
      masks[2] = u32(m + 8);
      // The masks take the place right after the header, so what follows starts 12 bytes later: 66
      // instead of 54 for a 40-byte header.
      bmp.paletteOffset += 12;
    }
    // Only this layout puts blue, green and red in bytes 0, 1 and 2, the order that convertRow
    // reads.
    if(masks[0] != 0x00FF0000u || masks[1] != 0x0000FF00u || masks[2] != 0x000000FFu)
    {
      return problem(DVXBmpIO::Unsupported, "Unsupported BMP colour masks.");
    }
  }
  else if(compression != 0)
  {
    return problem(DVXBmpIO::Unsupported, "Compressed BMP files are not supported.");
  }
  return Problem();
}

Problem checkSize(Layout& bmp)
{
  // The lowest 32-bit value is refused because its positive counterpart does not fit in 32 bits.
  if(bmp.width <= 0 || bmp.rawHeight == 0 || bmp.rawHeight == std::numeric_limits<int32_t>::min())
  {
    return problem(DVXBmpIO::BadSize, "Invalid BMP image size.");
  }
  bmp.topDown = bmp.rawHeight < 0;
  bmp.height = bmp.topDown ? -static_cast<int64_t>(bmp.rawHeight) : bmp.rawHeight;
  // The product is taken in 64 bits, and only once both sides are known to be at most 65536, so it
  // cannot overflow.
  if(bmp.width > MaxSide || bmp.height > MaxSide || static_cast<int64_t>(bmp.width) * bmp.height > MaxPixels)
  {
    return problem(DVXBmpIO::BadSize, "BMP image size " + std::to_string(bmp.width) + " x " +
                                          std::to_string(bmp.height) + " is beyond the supported limits.");
  }
  return Problem();
}

// The palette of an 8-bit image (none for colour images).
Problem readPalette(std::ifstream& in, const Layout& bmp, std::vector<uint8_t>& palette)
{
  if(bmp.bpp != 8)
  {
    return Problem();
  }
  // A stored count of 0 stands for the full 256 colours of an 8-bit image.
  const uint32_t n = bmp.colorsUsed == 0 ? 256u : bmp.colorsUsed;
  if(n > 256)
  {
    return problem(DVXBmpIO::BadSize, "BMP palette is larger than 256 colours.");
  }
  const uint64_t paletteBytes = 4ull * n;
  // The palette must end before the pixels begin as well as inside the file: 256 entries after a
  // 40-byte header end at 54 + 1024 = 1078, the smallest dataOffset accepted then.
  if(bmp.paletteOffset + paletteBytes > bmp.dataOffset || bmp.paletteOffset + paletteBytes > bmp.fileSize)
  {
    return problem(DVXBmpIO::Truncated, "The BMP palette does not fit before the pixel data.");
  }
  palette.resize(paletteBytes);
  in.seekg(static_cast<std::streamoff>(bmp.paletteOffset), std::ios::beg);
  if(!in.read(reinterpret_cast<char*>(palette.data()), static_cast<std::streamsize>(paletteBytes)))
  {
    return problem(DVXBmpIO::Truncated, "The file ends inside the BMP palette.");
  }
  return Problem();
}

// The rows' length and stride, and the pixel data inside the file.
Problem checkPixelData(Layout& bmp)
{
  bmp.bytesPerPixel = bmp.bpp / 8u;
  bmp.rowBytes = bmp.bytesPerPixel * static_cast<uint64_t>(bmp.width);
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, and (15 + 3) with
  // its two low bits cleared gives 16.
  bmp.stride = (bmp.rowBytes + 3u) & ~uint64_t(3);
  // Colour images pass readPalette unchecked, so this is where a pixel offset that points into the
  // headers is caught for them.
  if(bmp.dataOffset < bmp.paletteOffset)
  {
    return problem(DVXBmpIO::NotBmp, "The BMP pixel data overlaps its header.");
  }
  // The last row's padding may be missing; its pixels may not.
  const uint64_t needed = bmp.dataOffset + bmp.stride * static_cast<uint64_t>(bmp.height - 1) + bmp.rowBytes;
  // Compared before readPixels allocates, so a small file that claims a large image costs no pixel
  // memory.
  if(needed > bmp.fileSize)
  {
    return problem(DVXBmpIO::Truncated, "The BMP file is shorter than its pixel data (" +
                                            std::to_string(bmp.fileSize) + " of " + std::to_string(needed) +
                                            " bytes).");
  }
  return Problem();
}

// One file row into one row of grey pixels.
void convertRow(const Layout& bmp, const std::vector<uint8_t>& palette, bool convertToGrayscale, const uint8_t* p,
                uint8_t* out)
{
  if(bmp.bpp == 8)
  {
    const uint32_t paletteCount = static_cast<uint32_t>(palette.size() / 4);
    for(int32_t x = 0; x < bmp.width; ++x)
    {
      const uint8_t index = p[x];
      // A palette may have fewer than 256 entries; an index beyond it is written unchanged instead
      // of reading past the end. Without convertToGrayscale the indices themselves are the result.
      if(convertToGrayscale && index < paletteCount)
      {
        // Palette entries are 4 bytes in the order blue, green, red and one unused, hence the
        // reversed arguments.
        const uint8_t* c = &palette[4u * index];
        out[x] = luminance(c[2], c[1], c[0]);
      }
      else
      {
        out[x] = index;
      }
    }
  }
  else
  {
    for(int32_t x = 0; x < bmp.width; ++x)
    {
      // Colour pixels become grey whatever convertToGrayscale says, as the output has one byte per
      // pixel. The fourth byte of a 32-bit pixel is ignored.
      const uint8_t* c = p + bmp.bytesPerPixel * static_cast<uint64_t>(x);
      out[x] = luminance(c[2], c[1], c[0]);
    }
  }
}

Problem readPixels(std::ifstream& in, const Layout& bmp, const std::vector<uint8_t>& palette,
                   bool convertToGrayscale, std::vector<uint8_t>& pixels)
{
  std::vector<uint8_t> row;
  try
  {
    // Both sizes were bounded by checkSize; what can still fail is the allocation, which becomes a
    // result code here instead of an exception.
    pixels.resize(static_cast<size_t>(bmp.width) * static_cast<size_t>(bmp.height));
    row.resize(static_cast<size_t>(bmp.rowBytes));
  }
  catch(const std::bad_alloc&)
  {
    return problem(DVXBmpIO::NoMemory, "Not enough memory for the BMP image.");
  }
  for(int64_t r = 0; r < bmp.height; ++r)
  {
    // Seeking to each row skips the padding, which row has no room for and which the last row may
    // lack.
    in.seekg(static_cast<std::streamoff>(bmp.dataOffset + bmp.stride * static_cast<uint64_t>(r)), std::ios::beg);
    if(!in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(bmp.rowBytes)))
    {
      return problem(DVXBmpIO::Truncated, "The file ends inside the BMP pixel data.");
    }
    // File rows run bottom-up unless the height is negative; ours run top-down.
    const int64_t y = bmp.topDown ? r : bmp.height - 1 - r;
    // For a bottom-up image of height 3, file rows 0, 1 and 2 land in output rows 2, 1 and 0.
    convertRow(bmp, palette, convertToGrayscale, row.data(),
               pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(bmp.width));
  }
  return Problem();
}
} // namespace

DVXBmpIO::DVXBmpIO() = default;
DVXBmpIO::~DVXBmpIO() = default;

// Leaves the object empty, so that an image from an earlier load cannot be mistaken for the one
// that failed. clear alone would keep the memory, hence the shrink_to_fit.
int32_t DVXBmpIO::fail(int32_t code, const std::string& message)
{
  m_Width = 0;
  m_Height = 0;
  m_BitsPerPixel = 0;
  m_Pixels.clear();
  m_Pixels.shrink_to_fit();
  m_ErrorMessage = message;
  return code;
}

// Runs the steps in order until one reports a problem, working on locals throughout. The members
// receive the image only after the last step has succeeded, and a failure goes through fail, which
// empties them.
int32_t DVXBmpIO::loadBMPData(const char* fileName, bool convertToGrayscale)
{
  m_ErrorMessage.clear();
  std::ifstream in;
  Layout bmp;
  std::vector<uint8_t> palette;
  std::vector<uint8_t> pixels;
  // Each step checks what the next one sizes or reads from.
  Problem found = openFile(fileName, in, bmp);
  if(found.none())
  {
    found = readHeaders(in, bmp);
  }
  if(found.none())
  {
    found = checkFormat(in, bmp);
  }
  if(found.none())
  {
    found = checkSize(bmp);
  }
  if(found.none())
  {
    found = readPalette(in, bmp, palette);
  }
  if(found.none())
  {
    found = checkPixelData(bmp);
  }
  if(found.none())
  {
    found = readPixels(in, bmp, palette, convertToGrayscale, pixels);
  }
  if(!found.none())
  {
    return fail(found.code, found.message);
  }
  m_Width = bmp.width;
  // checkSize has limited the height to 65536, so the narrowing loses nothing.
  m_Height = static_cast<int32_t>(bmp.height);
  // The depth in the file, not that of m_Pixels, which has one byte per pixel in every case.
  m_BitsPerPixel = bmp.bpp;
  m_Pixels.swap(pixels);
  return Success;
}

// buffer must have room for width times height bytes; its size is not passed, so it cannot be
// checked. The rows are tightly packed, top row first.
int32_t DVXBmpIO::copyImageData(uint8_t* buffer) const
{
  // m_Pixels is empty before a successful load and after a failed one, and buffer is then left as
  // it was.
  if(nullptr == buffer || m_Pixels.empty())
  {
    return -1;
  }
  std::copy(m_Pixels.begin(), m_Pixels.end(), buffer);
  return 0;
}
