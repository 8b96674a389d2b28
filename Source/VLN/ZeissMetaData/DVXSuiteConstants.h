/* The rest of the archive library's vocabulary that the suite writes and reads:
 * model paths and XML tags, the dataset signal, export and endian tags, render
 * hints and support-file types. The names the library itself uses come from
 * DVX/DVXConstants.h. */
#ifndef VLN_ZEISSMETADATA_DVXSUITECONSTANTS_H
#define VLN_ZEISSMETADATA_DVXSUITECONSTANTS_H

#include <cstdint>
#include <string>

#include "DVX/DVXConstants.h"

namespace DVX
{
const std::string SupportFiles("SupportFiles");
const std::string ModelVersionPath("Model Version");
const std::string ModelTypePath("Model Type");
const std::string DataRootPath("Data Model/Data Root");
const std::string SupportFilesPath("SupportFiles");

// A name only: the suite never fetches it (the host is deliberately unresolvable).
const std::string XML_DTD_URL("http://dvx.invalid/viewvc/Trov/DVXDataModel/Resources/dvx_0.4.dtd");

const std::string DVX_FILESYSTEM_PATH_TAG("FileSystem_Path");
const std::string DVX_FILETYPE_TAG("File_Type");
const std::string DVX_FILENAME_TAG("Filename");
const std::string DVX_BINARY_TAG("Binary");
const std::string DVX_TEXT_TAG("Text");
const std::string DVX_INDICES_TAG("Indices");
const std::string DVX_CREATOR_TAG("Creator");
const std::string DVX_DATE_TAG("Date");
const std::string DVX_DSET_NAME_TAG("Name");
const std::string DVX_DESCRIPTION_TAG("Description");
const std::string DVX_PEDIGREE_TAG("Pedigree");
const std::string DVX_DERIVED_SRC_TAG("Original_Source_File");
const std::string DVX_RIGHTS_TAG("Distribution_Rights");
const std::string DVX_RELEASE_LIMITATION_TAG("Release_Limitation");
const std::string DVX_RELEASE_NUMBER_TAG("Release_Number");

// Every tile image dataset carries the text attribute "Signal" = "Image".
const std::string FieldVariable("Signal");
const std::string DataTypeImage("Image");

namespace Export
{
const std::string Comma(",");
const std::string Tab("\t");
const std::string Space(" ");
const std::string HDFFileId("HDFFileId");
const std::string HDFDatasetPath("HDFDatasetPath");
const std::string ExportFile("ExportFile");
const std::string FileType("FileType");
const std::string AsciiDelimiter("AsciiDelimiter");
const std::string Endian("Endian");
} // namespace Export

namespace Endian
{
// The tag both alignment engines' restart files begin with, written in the
// machine's byte order; "BIGE" names the other order. Spelled here only: the
// restart files' reader and writer (VLN/Alignment) take it from here.
constexpr char LiteTag[] = "LITE";
const std::string BIGE_STR("BIGE");
const std::string LITE_STR(LiteTag);
// The integer whose four bytes in memory read the tag.
#if defined(__BYTE_ORDER__) && (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
const int32_t LITE = (LiteTag[0] << 24) | (LiteTag[1] << 16) | (LiteTag[2] << 8) | LiteTag[3];
#else
const int32_t LITE = (LiteTag[3] << 24) | (LiteTag[2] << 16) | (LiteTag[1] << 8) | LiteTag[0];
#endif
} // namespace Endian

namespace Bmp
{
const std::string FileExtension("bmp");
} // namespace Bmp
} // namespace DVX

namespace RenderHint
{
const std::string RenderHint("RenderHint");
const std::string ImageRGB("ImageRGB");
const std::string ImageRGBA("ImageRGBA");
const std::string ImageGrayScale("ImageGrayScale");
const std::string ImageFloatingPoint("ImageFloatingPoint");
const std::string ImageIndexed("ImageIndexed");
} // namespace RenderHint

namespace SupportFile
{
namespace FileType
{
// Copies of the model tags; declared after them so they are initialised later.
const std::string Text(DVX::DVX_TEXT_TAG);
const std::string Binary(DVX::DVX_BINARY_TAG);
} // namespace FileType
} // namespace SupportFile

#endif
