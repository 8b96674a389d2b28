/* Header constants whose values other programs and stored files rely on. */
#include <gtest/gtest.h>

#include <cstring>

#include "VLN/ZeissMetaData/DVXTiffConstants.h"
#include "VLN/ZeissMetaData/DVXVersion.h"
#include "VLN/ZeissMetaData/VLNConstants.h"
#include "VLN/ZeissMetaData/VLNVersion.h"

// Pins the exact text of shared names, versions and tags, so that an edit to a header fails here
// before stored files or other programs stop matching. The first test covers the VLN names and
// version, the second the DVX, HDF5 image, support file and render hint names and the byte-order
// tag. The tests keep no state and can run in any order.
TEST(Constants, SuiteVocabulary)
{
  EXPECT_EQ(VLN::OperatorName, "Operatorname");
  // The small n is part of the stored name; this line stops a respelling with a capital N.
  EXPECT_NE(VLN::OperatorName, "OperatorName");
  EXPECT_EQ(VLN::ZeissImageRecName, "Zeiss Image");
  EXPECT_EQ(VLN::ZeissImage, VLN::ZeissImageRecName);
  EXPECT_EQ(VLN::DefaultDataRoot, "Data");
  EXPECT_EQ(VLN::SliceDimName, "Slice");
  EXPECT_EQ(VLN::TileDimName, "Tile Index");
  EXPECT_EQ(VLN::ZeissExportDirSuffix, "-Raw.bmp_Files");
  EXPECT_EQ(VLN::ZeissMetaXMLSuffix, "_meta.xml");
  EXPECT_EQ(VLN::VLRValueNotFound, "VLR VALUE NOT FOUND");
  EXPECT_EQ(VLN::TimeCollected, "TimeCollected");
  EXPECT_EQ(VLN::Version::Complete, "2009.09.08");
  // The parts are joined as text, which keeps the leading zeros of 09 and 08. A version change has
  // to touch both the parts and Complete.
  EXPECT_EQ(VLN::Version::Major + "." + VLN::Version::Minor + "." + VLN::Version::Patch, VLN::Version::Complete);
}

TEST(Constants, ArchiveLibraryVocabulary)
{
  EXPECT_EQ(DVX::FieldVariable, "Signal");
  EXPECT_EQ(DVX::DataTypeImage, "Image");
  EXPECT_EQ(DVX::DataRootPath, "Data Model/Data Root");
  EXPECT_EQ(DVX::H5Image::ImageSubclass, "IMAGE_SUBCLASS");
  EXPECT_EQ(DVX::Export::Tab, "\t");
  EXPECT_EQ(DVX::Version::DVXVersion, "2009.09.02");
  EXPECT_EQ(DVX::Tiff::FileExtension, "tif");
  EXPECT_EQ(H5IM_INTERLACE_PIXEL, "INTERLACE_PIXEL");
  EXPECT_EQ(SupportFile::FileType::Text, "Text");
  EXPECT_EQ(SupportFile::FileType::Binary, "Binary");
  EXPECT_EQ(RenderHint::ImageGrayScale, "ImageGrayScale");
  // The restart files' tag reads "LITE" byte by byte.
  char bytes[4];
  // Copying the number's own bytes makes the check depend on the host: on a little-endian machine
  // the lowest byte comes first and must be 'L'.
  std::memcpy(bytes, &DVX::Endian::LITE, 4);
  EXPECT_EQ(std::string(bytes, 4), DVX::Endian::LITE_STR);
  // The document type location is a name only: never a reachable host.
  EXPECT_NE(DVX::XML_DTD_URL.find("/viewvc/Trov/DVXDataModel/Resources/dvx_0.4.dtd"), std::string::npos);
}
