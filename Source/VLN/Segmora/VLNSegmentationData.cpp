// Segmentation record and its binary file form.
#include "VLN/Segmora/VLNSegmentationData.h"

#include <istream>
#include <ostream>

#include "DVX/DVXFileReader64.h"
#include "DVX/DVXFileWriter64.h"
#include "DVX/DVXLogger.h"
#include "VLN/SliceModel/VLNMosaic.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/SliceModel/ZeissTileInfo.h"

namespace
{

// Shifts an unsigned copy so that the right shifts bring in zeros, not copies of the sign bit:
// 0x01020304 becomes 0x04030201.
std::int32_t byteSwapped(std::int32_t value)
{
  const std::uint32_t u = static_cast<std::uint32_t>(value);
  return static_cast<std::int32_t>(((u & 0xffu) << 24) | ((u & 0xff00u) << 8) | ((u >> 8) & 0xff00u) | (u >> 24));
}

} // namespace

VLNSegmentationData::VLNSegmentationData()
  : reserved0(0)
  , reserved1(0)
  , reserved2(0)
  , logger(DVXLogger::instance())
{
}

VLNSegmentationData::~VLNSegmentationData() = default;

std::string VLNSegmentationData::getNameOfClass() const
{
  return "VLNSegmentationData";
}

// Drops only this record's references: an image that another pointer still shares lives on. The
// logger stays.
void VLNSegmentationData::initValues()
{
  reserved0 = 0;
  reserved1 = 0;
  reserved2 = 0;
  inputMosaic.reset();
  labelMosaic.reset();
  tileInfo.reset();
  sliceInfo.reset();
}

int VLNSegmentationData::writeToFile(DVXFileWriter64& writer)
{
  std::ostream& out = writer.getOutputStream();
  // The order must match the one in readFromFile, because nothing in the stream says which integer
  // is which.
  for (const std::int32_t* value : {&reserved0, &reserved1, &reserved2})
  {
    out.write(reinterpret_cast<const char*>(value), sizeof(std::int32_t));
    if (!out.good())
    {
      return -1;
    }
  }
  return 1;
}

int VLNSegmentationData::readFromFile(DVXFileReader64& reader, bool swap)
{
  std::istream& in = reader.getInputStream();
  for (std::int32_t* value : {&reserved0, &reserved1, &reserved2})
  {
    if (in.peek() == std::char_traits<char>::eof())
    {
      return -1;
    }
    // Read into a local first, so that a short read cannot leave half a value in the field: a
    // stream of 10 bytes sets reserved0 and reserved1, then fails with 2 bytes left and leaves
    // reserved2 as it was.
    std::int32_t v = 0;
    in.read(reinterpret_cast<char*>(&v), sizeof(v));
    // A value cut short by the end of the stream is not stored.
    if (in.gcount() != static_cast<std::streamsize>(sizeof(v)))
    {
      return -1;
    }
    *value = swap ? byteSwapped(v) : v;
  }
  return 1;
}
