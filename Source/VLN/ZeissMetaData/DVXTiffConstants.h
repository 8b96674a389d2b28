/* TIFF file-name extensions and the interlace name of the HDF5 image calls. */
#ifndef VLN_ZEISSMETADATA_DVXTIFFCONSTANTS_H
#define VLN_ZEISSMETADATA_DVXTIFFCONSTANTS_H

#include <string>

namespace DVX
{
namespace Tiff
{
const std::string FileExtension("tif");
const std::string TiffExtension("tiff");
} // namespace Tiff
} // namespace DVX

const std::string H5IM_INTERLACE_PIXEL("INTERLACE_PIXEL");

#endif
