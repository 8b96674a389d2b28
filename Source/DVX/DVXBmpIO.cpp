// BMP reader. Every size in the file is checked against the file length and
// sane limits before any pixel memory is allocated or any byte copied.
#include "DVX/DVXBmpIO.h"

#include <cstdio>
#include <fstream>
#include <limits>

namespace
{
// Largest side and pixel count accepted (far beyond any microscope tile).
const int64_t MaxSide = 65536;
const int64_t MaxPixels = int64_t(1) << 28;

uint16_t u16(const uint8_t* p)
{
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t u32(const uint8_t* p)
{
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
int32_t s32(const uint8_t* p)
{
  return static_cast<int32_t>(u32(p));
}
uint8_t luminance(uint8_t r, uint8_t g, uint8_t b)
{
  return static_cast<uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}
} // namespace

DVXBmpIO::DVXBmpIO() = default;
DVXBmpIO::~DVXBmpIO() = default;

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

int32_t DVXBmpIO::loadBMPData(const char* fileName, bool convertToGrayscale)
{
  m_ErrorMessage.clear();
  if(nullptr == fileName)
  {
    return fail(CannotOpen, "No file name given.");
  }
  std::ifstream in(fileName, std::ios::in | std::ios::binary);
  if(!in.is_open())
  {
    return fail(CannotOpen, std::string("Could not open '") + fileName + "'.");
  }
  in.seekg(0, std::ios::end);
  const std::streamoff fileLength = in.tellg();
  in.seekg(0, std::ios::beg);
  if(fileLength < 0)
  {
    return fail(CannotOpen, "Could not determine the file length.");
  }
  const uint64_t fileSize = static_cast<uint64_t>(fileLength);

  uint8_t fh[18] = {0};
  const std::streamsize headLength = static_cast<std::streamsize>(fileSize < sizeof(fh) ? fileSize : sizeof(fh));
  if(!in.read(reinterpret_cast<char*>(fh), headLength))
  {
    return fail(CannotOpen, "Could not read the file.");
  }
  if(headLength >= 2 && (fh[0] != 'B' || fh[1] != 'M'))
  {
    return fail(NotBmp, "Not a BMP file.");
  }
  if(headLength < static_cast<std::streamsize>(sizeof(fh)))
  {
    return fail(Truncated, "The file is too short for a BMP header.");
  }
  const uint64_t dataOffset = u32(fh + 10);
  const uint32_t headerSize = u32(fh + 14);
  if(headerSize == 12)
  {
    return fail(Unsupported, "OS/2 BMP headers are not supported.");
  }
  if(headerSize < 40 || headerSize > 1024)
  {
    return fail(Unsupported, "Unknown BMP header size.");
  }
  if(14ull + headerSize > fileSize)
  {
    return fail(Truncated, "The file ends inside the BMP header.");
  }
  std::vector<uint8_t> ih(headerSize);
  std::copy(fh + 14, fh + 18, ih.begin());
  if(!in.read(reinterpret_cast<char*>(ih.data() + 4), headerSize - 4))
  {
    return fail(Truncated, "The file ends inside the BMP header.");
  }
  const int32_t width = s32(&ih[4]);
  const int32_t rawHeight = s32(&ih[8]);
  const uint16_t planes = u16(&ih[12]);
  const uint16_t bpp = u16(&ih[14]);
  const uint32_t compression = u32(&ih[16]);
  const uint32_t colorsUsed = u32(&ih[32]);

  if(planes != 1)
  {
    return fail(Unsupported, "BMP plane count is not 1.");
  }
  if(bpp != 8 && bpp != 24 && bpp != 32)
  {
    return fail(Unsupported, "Unsupported BMP bit depth " + std::to_string(bpp) + ".");
  }
  uint64_t paletteOffset = 14ull + headerSize;
  if(compression == 3 && bpp == 32)
  {
    // Bit fields: accept only the plain BGRA layout.
    uint32_t masks[3];
    if(headerSize >= 52)
    {
      masks[0] = u32(&ih[40]);
      masks[1] = u32(&ih[44]);
      masks[2] = u32(&ih[48]);
    }
    else
    {
      uint8_t m[12];
      if(paletteOffset + 12 > fileSize || !in.read(reinterpret_cast<char*>(m), 12))
      {
        return fail(Truncated, "The file ends inside the BMP colour masks.");
      }
      masks[0] = u32(m);
      masks[1] = u32(m + 4);
      masks[2] = u32(m + 8);
      paletteOffset += 12;
    }
    if(masks[0] != 0x00FF0000u || masks[1] != 0x0000FF00u || masks[2] != 0x000000FFu)
    {
      return fail(Unsupported, "Unsupported BMP colour masks.");
    }
  }
  else if(compression != 0)
  {
    return fail(Unsupported, "Compressed BMP files are not supported.");
  }
  if(width <= 0 || rawHeight == 0 || rawHeight == std::numeric_limits<int32_t>::min())
  {
    return fail(BadSize, "Invalid BMP image size.");
  }
  const bool topDown = rawHeight < 0;
  const int64_t height = topDown ? -static_cast<int64_t>(rawHeight) : rawHeight;
  if(width > MaxSide || height > MaxSide || static_cast<int64_t>(width) * height > MaxPixels)
  {
    return fail(BadSize, "BMP image size " + std::to_string(width) + " x " + std::to_string(height) +
                             " is beyond the supported limits.");
  }

  // Palette of 8-bit images.
  std::vector<uint8_t> palette;
  if(bpp == 8)
  {
    const uint32_t n = colorsUsed == 0 ? 256u : colorsUsed;
    if(n > 256)
    {
      return fail(BadSize, "BMP palette is larger than 256 colours.");
    }
    const uint64_t paletteBytes = 4ull * n;
    if(paletteOffset + paletteBytes > dataOffset || paletteOffset + paletteBytes > fileSize)
    {
      return fail(Truncated, "The BMP palette does not fit before the pixel data.");
    }
    palette.resize(paletteBytes);
    in.seekg(static_cast<std::streamoff>(paletteOffset), std::ios::beg);
    if(!in.read(reinterpret_cast<char*>(palette.data()), static_cast<std::streamsize>(paletteBytes)))
    {
      return fail(Truncated, "The file ends inside the BMP palette.");
    }
  }

  const uint64_t bytesPerPixel = bpp / 8u;
  const uint64_t rowBytes = bytesPerPixel * static_cast<uint64_t>(width);
  const uint64_t stride = (rowBytes + 3u) & ~uint64_t(3);
  if(dataOffset < paletteOffset)
  {
    return fail(NotBmp, "The BMP pixel data overlaps its header.");
  }
  // The last row's padding may be missing; its pixels may not.
  const uint64_t needed = dataOffset + stride * static_cast<uint64_t>(height - 1) + rowBytes;
  if(needed > fileSize)
  {
    return fail(Truncated, "The BMP file is shorter than its pixel data (" + std::to_string(fileSize) + " of " +
                               std::to_string(needed) + " bytes).");
  }

  std::vector<uint8_t> pixels;
  std::vector<uint8_t> row;
  try
  {
    pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    row.resize(static_cast<size_t>(rowBytes));
  }
  catch(const std::bad_alloc&)
  {
    return fail(NoMemory, "Not enough memory for the BMP image.");
  }
  const uint32_t paletteCount = static_cast<uint32_t>(palette.size() / 4);
  for(int64_t r = 0; r < height; ++r)
  {
    in.seekg(static_cast<std::streamoff>(dataOffset + stride * static_cast<uint64_t>(r)), std::ios::beg);
    if(!in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(rowBytes)))
    {
      return fail(Truncated, "The file ends inside the BMP pixel data.");
    }
    // File rows run bottom-up unless the height is negative; ours run top-down.
    const int64_t y = topDown ? r : height - 1 - r;
    uint8_t* out = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    const uint8_t* p = row.data();
    if(bpp == 8)
    {
      for(int32_t x = 0; x < width; ++x)
      {
        const uint8_t index = p[x];
        if(convertToGrayscale && index < paletteCount)
        {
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
      for(int32_t x = 0; x < width; ++x)
      {
        const uint8_t* c = p + bytesPerPixel * static_cast<uint64_t>(x);
        out[x] = luminance(c[2], c[1], c[0]);
      }
    }
  }
  m_Width = width;
  m_Height = static_cast<int32_t>(height);
  m_BitsPerPixel = bpp;
  m_Pixels.swap(pixels);
  return Success;
}

int32_t DVXBmpIO::copyImageData(uint8_t* buffer) const
{
  if(nullptr == buffer || m_Pixels.empty())
  {
    return -1;
  }
  std::copy(m_Pixels.begin(), m_Pixels.end(), buffer);
  return 0;
}
