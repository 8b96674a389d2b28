// Reader of BMP tile images (8-bit palette, 24-bit and 32-bit, bottom-up or
// top-down). Files come from outside: sizes, bit depth, row padding and file
// length are checked before anything is allocated or copied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DVXBmpIO
{
public:
  // Results of loadBMPData.
  enum Result : int32_t
  {
    Success = 0,
    CannotOpen = -1,
    NotBmp = -2,
    Unsupported = -3,
    Truncated = -4,
    BadSize = -5,
    NoMemory = -6
  };

  DVXBmpIO();
  ~DVXBmpIO();
  DVXBmpIO(const DVXBmpIO&) = delete;
  DVXBmpIO& operator=(const DVXBmpIO&) = delete;

  // Reads the file into one byte per pixel, row 0 at the top. With
  // convertToGrayscale every pixel is its luminance (0.299 R + 0.587 G +
  // 0.114 B, palette colours looked up); without it an 8-bit image keeps its
  // palette indices and colour images still become luminance. 0 on success,
  // a negative Result otherwise (getErrorMessage says why); nothing is kept
  // after a failure.
  int32_t loadBMPData(const char* fileName, bool convertToGrayscale = false);

  int32_t getWidth() const { return m_Width; }
  int32_t getHeight() const { return m_Height; }
  // Bits per pixel of the file read (8, 24 or 32); 0 before a read.
  int32_t getBitsPerPixel() const { return m_BitsPerPixel; }
  // Copies width * height bytes into buffer; negative when nothing is loaded or buffer is null.
  int32_t copyImageData(uint8_t* buffer) const;
  const std::vector<uint8_t>& getImageData() const { return m_Pixels; }
  std::string getErrorMessage() const { return m_ErrorMessage; }

private:
  int32_t fail(int32_t code, const std::string& message);

  int32_t m_Width = 0;
  int32_t m_Height = 0;
  int32_t m_BitsPerPixel = 0;
  std::vector<uint8_t> m_Pixels;
  std::string m_ErrorMessage;
};
