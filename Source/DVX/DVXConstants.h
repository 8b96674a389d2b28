// Names the archive library itself writes and reads: model groups and their
// attribute tags, required-metadata keys and the HDF5 image attribute set.
// The suite's constant headers include this file instead of repeating these.
#pragma once

#include <string>

namespace DVX
{
// Model identity and the groups that hold the stored model.
const std::string DVXCurrentFileType("DVX");
const std::string ModelVersion("Model Version");
const std::string ModelType("Model Type");
const std::string DataModel("Data Model");
const std::string DataRoot("Data Root");
const std::string DataDimensions("Data Dimensions");
const std::string DataRecords("Data Records");
const std::string MetaData("Meta Data");
const std::string RequiredMetaData("Required");
const std::string UserMetaData("User Defined");
const std::string DataModelPath("Data Model");
const std::string DataDimensionsPath("Data Model/Data Dimensions");
const std::string DataRecordsPath("Data Model/Data Records");
const std::string MetaDataPath("Meta Data");
const std::string RequiredMetaDataPath("Meta Data/Required");
const std::string UserMetaDataPath("Meta Data/User Defined");

// Attribute names of stored dimensions and records.
const std::string DVX_NAME_TAG("Name");
const std::string DVX_ALT_NAME_TAG("Alt_Name");
const std::string DVX_COUNT_TAG("Count");
const std::string DVX_START_VALUE_TAG("Start_Value");
const std::string DVX_END_VALUE_TAG("End_Value");
const std::string DVX_UNIFORM_TAG("Uniform");
const std::string DVX_INCREMENT_TAG("Increment");
const std::string DVX_INDEX_TAG("Index");
const std::string DVX_LUID_TAG("LUID");
const std::string DVX_GUID_TAG("GUID");

// Values used by the default required metadata.
const std::string DVX_DATE_TIME_FORMAT("yyyy/MM/dd HH:mm:ss");
const std::string DVX_PEDIGREE_ORIGINAL_VALUE("Original");
const std::string DVX_PEDIGREE_DERIVED_VALUE("Derived");
const std::string DVX_RIGHTS_UNLIMITED_VALUE("Unlimited");
const std::string DVX_RIGHTS_LIMITED_VALUE("Limited");
const std::string DVX_NOT_APPLICABLE_VALUE("Not Applicable");

// Required-metadata keys (attribute names under "/Meta Data/Required").
const std::string MD_Creator("REQ_MD_CREATOR");
const std::string MD_DateCreated("REQ_MD_DATE_CREATED");
const std::string MD_DatasetName("REQ_MD_DATASET_NAME");
const std::string MD_Description("REQ_MD_DESCRIPTION");
const std::string MD_Pedigree("REQ_MD_PEDIGREE");
const std::string MD_DistributionRights("REQ_MD_DISTRIBUTION_RIGHTS");
const std::string MD_DerivedSourceFiles("REQ_MD_DERIVED_SOURCE_FILES");
const std::string MD_ReleaseNumber("REQ_MD_RELEASE_NUMBER");

namespace H5Image
{
// Attribute names and values of the HDF5 image and palette conventions.
const std::string ImageClass("CLASS");
const std::string Image("IMAGE");
const std::string ImageVersion("IMAGE_VERSION");
const std::string ImageSubclass("IMAGE_SUBCLASS");
const std::string ImageIndexed("IMAGE_INDEXED");
const std::string InterlacePixel("INTERLACE_PIXEL");
const std::string InterlacePlane("INTERLACE_PLANE");
const std::string ImageTrueColor("IMAGE_TRUECOLOR");
const std::string InterlaceMode("INTERLACE_MODE");
const std::string Palette("PALETTE");
const std::string PalVersion("PAL_VERSION");
const std::string PalColorMap("PAL_COLORMAP");
const std::string PalType("PAL_TYPE");
const std::string Standard8("STANDARD8");
const std::string RGB_COLOR("RGB");
const std::string PalVersionValue("1.2");
const std::string ImageGrayScale("IMAGE_GRAYSCALE");
const std::string ImageWhiteIsZero("IMAGE_WHITE_IS_ZERO");
const std::string ImageColorModel("IMAGE_COLORMODEL");
const std::string DisplayOrigin("DISPLAY_ORIGIN");
const std::string UpperLeft("UL");
const std::string LowerLeft("LL");
const std::string UpperRight("UR");
const std::string LowerRight("LR");
} // namespace H5Image
} // namespace DVX
