// Zeiss XML reader: element dispatch by the first letter of the element name
// ("p" tile, "V" value, "I" tag id), entries made through the tag table.
#include "VLN/Import/ZeissXMLReader.h"

#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/SliceModel/ZeissTileInfo.h"
#include "VLN/ZeissMetaData/ZeissMetaEntry.h"
#include "VLN/ZeissMetaData/ZeissMetaFactory.h"
#include "VLN/ZeissMetaData/ZeissTagMapping.h"
#include "VLN/ZeissMetaData/VLNConstants.h"

#include <cctype>
#include <cstdio>
#include <iostream>
#include <locale>
#include <sstream>

namespace
{
// An integer entry takes the leading digits of its text and passes over the
// rest, so "1e8" would be stored as 1: the whole text must be the number, with
// the leading white space a float's text may have as well.
bool isWholeNumberText(const std::string& text)
{
  // Accepts optional white space, at most one sign, then digits up to the end. " +12" passes; "12
  // " does not, because the digit loop stops at the trailing blank before the end of the text.
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) { ++i; }
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) { ++i; }
  const size_t digits = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) { ++i; }
  // Both tests count: "+" leaves i equal to digits, so there is no digit at all, while "1442.5"
  // stops at the point with i at 4 of 6 characters.
  return i > digits && i == text.size();
}

bool isNumberText(const std::string& text)
{
  std::istringstream in(text);
  // A stream starts with the global locale, which may expect a decimal comma; the classic one
  // makes "1442.5" a number on every machine.
  in.imbue(std::locale::classic());
  double value = 0.0;
  // The extraction has to come first, since peek() then looks at what it left over: "1e8" leaves
  // nothing, "12 um" leaves a blank and is refused.
  return static_cast<bool>(in >> value) && in.peek() == std::char_traits<char>::eof();
}
} // namespace

ZeissXMLReader::ZeissXMLReader(const std::string& path, int32_t sliceNumber)
: sliceInfo(std::make_shared<VLNSliceInfo>())
, xmlFilePath(path)
{
  sliceInfo->sliceNumber = sliceNumber;
}

ZeissXMLReader::~ZeissXMLReader() = default;

// Elements with other first letters are passed over, but their children still arrive here. A "V"
// element has to come before the "I" element that names its tag, because the entry is made at the
// end of the "I".
void ZeissXMLReader::OnStartElement(const XML_Char* name, const XML_Char** attrs)
{
  switch (name[0])
  {
    case 'p': onPx_StartTag(name, attrs); break;
    case 'V': onVx_StartTag(name, attrs); break;
    case 'I': onIx_StartTag(name, attrs); break;
    default: break;
  }
}

void ZeissXMLReader::OnEndElement(const XML_Char* name)
{
  switch (name[0])
  {
    case 'p': onPx_EndTag(name); break;
    case 'V': onVx_EndTag(name); break;
    case 'I': onIx_EndTag(name); break;
    default: break;
  }
}

void ZeissXMLReader::OnCharacterData(const XML_Char* data, int len)
{
  // Expat may deliver the text of one element in several calls and without a terminating null, so
  // the pieces are appended by length. White space between elements is dropped because collecting
  // is off there.
  if (collecting && len > 0) { charBuffer.append(data, static_cast<size_t>(len)); }
}

void ZeissXMLReader::onPx_StartTag(const XML_Char*, const XML_Char**)
{
  currentTile = std::make_shared<ZeissTileInfo>();
  // Listed at its start tag, so that while its values are read the tile is the last one in the
  // list; onIx_EndTag relies on this for the tile's place.
  tileInfos.push_back(currentTile);
  section = Zeiss::XML::TileSection;
}

void ZeissXMLReader::onIx_StartTag(const XML_Char*, const XML_Char**)
{
  charBuffer.clear();
  collecting = true;
}

void ZeissXMLReader::onVx_StartTag(const XML_Char* name, const XML_Char** attrs)
{
  onIx_StartTag(name, attrs);
}

void ZeissXMLReader::onVx_EndTag(const XML_Char*)
{
  if (status < 0) { return; }
  // Copied out because the start tag of the following id clears charBuffer.
  valueText = charBuffer;
  collecting = false;
}

void ZeissXMLReader::onIx_EndTag(const XML_Char*)
{
  if (status < 0) { return; }
  // The last integer of the text counts, as the microscope software wrote it.
  std::istringstream in(charBuffer);
  int32_t id = 0;
  bool haveId = false;
  int32_t v = 0;
  while (in >> v)
  {
    // Taken over only after a successful read, since a failed one can set v to 0. "12 34" gives
    // 34, and "12 x" gives 12.
    id = v;
    haveId = true;
  }
  collecting = false;
  if (!haveId) { return; }

  ZeissMetaFactory::Pointer factory = ZeissTagMapping::instance()->factoryForId(id);
  if (!factory) { return; }
  std::shared_ptr<AbstractZeissMetaData> entry = factory->createMetaEntry();
  entry->id = id;
  bool parsed = entry->setValue(valueText) != 0;
  // The table hands out entries by their base type, so the casts are what tells an integer tag
  // from the others.
  const bool integer = std::dynamic_pointer_cast<Int32ZeissMetaEntry>(entry) ||
                       std::dynamic_pointer_cast<Int64ZeissMetaEntry>(entry);
  if (parsed && integer && !isWholeNumberText(valueText))
  {
    // Kept at its default, as a text that does not parse at all.
    entry = factory->createMetaEntry();
    // The first entry already holds the leading digits, so a fresh one replaces it and needs its
    // id again.
    entry->id = id;
    parsed = false;
  }
  const bool inTile = section == Zeiss::XML::TileSection && currentTile;
  // The section is the mosaic's only until the first tile starts. Pairs after a tile's end belong
  // to neither a tile nor the slice and are dropped.
  if (!inTile && section != Zeiss::XML::MosaicSection) { return; }
  if (inTile) { currentTile->addMetaDataEntry(entry); }
  else { sliceInfo->addMetaDataEntry(entry); }

  // The entry keeps its default then; the import decides what that costs.
  const size_t element = inTile ? tileInfos.size() - 1 : 0;
  for (auto it = unparsedValues.begin(); it != unparsedValues.end(); ++it)
  {
    if (it->inTile == inTile && it->tileElement == element && it->id == id)
    {
      // There is at most one record for an id in one place, so the search can stop here; it must,
      // as erase() invalidates the iterator.
      unparsedValues.erase(it);
      break;
    }
  }
  if (!parsed)
  {
    ZeissUnparsedValue v;
    v.inTile = inTile;
    v.tileElement = element;
    v.id = id;
    v.text = valueText;
    v.notWhole = integer && isNumberText(valueText);
    unparsedValues.push_back(v);
  }
}

void ZeissXMLReader::onPx_EndTag(const XML_Char*)
{
  // Not back to the mosaic section: a pair that follows a tile must not land in the slice's own
  // entries.
  section = Zeiss::XML::RootSection;
}

int32_t ZeissXMLReader::_parseXMLFile()
{
  charBuffer.clear();
  ExpatParser parser(this);
  parser.Create(nullptr, nullptr);
  parser.EnableElementHandler(true);
  parser.EnableCharacterDataHandler(true);

  FILE* f = std::fopen(xmlFilePath.c_str(), "r");
  if (f == nullptr)
  {
    failureLine = "Could Not Open XML File for reading: " + xmlFilePath;
    return -1;
  }
  char buffer[1024];
  bool final = false;
  do
  {
    if (status < 0) { break; }
    const size_t bytes = std::fread(buffer, 1, sizeof(buffer), f);
    if (std::ferror(f))
    {
      failureLine = "Error reading XML File: " + xmlFilePath;
      status = -1;
      break;
    }
    // The end shows only once a read comes up short. A file of 1500 bytes is final at its second
    // read of 476 bytes; one of 2048 bytes needs a third read of 0 bytes, which still has to reach
    // the parser as the final piece.
    final = std::feof(f) != 0;
    // A document that is not well formed would otherwise pass as a complete
    // slice holding only the entries before the fault.
    if (!parser.Parse(buffer, static_cast<int>(bytes), final))
    {
      failureLine = "XML File is not well formed: " + xmlFilePath + " line " +
                    std::to_string(parser.GetCurrentLineNumber()) + ": " + parser.GetErrorString();
      status = NotWellFormed;
      // Leaves the loop instead of returning, so that the file is closed below.
      break;
    }
  } while (!final);
  std::fclose(f);
  return status;
}

int32_t ZeissXMLReader::parse()
{
  failureLine.clear();
  if (xmlFilePath.empty())
  {
    failureLine = "Input XML File must be set.";
    return NoPathGiven;
  }
  // The end-tag handlers ignore everything while status is negative, so a value left by an earlier
  // failed read has to be reset first.
  status = 1;
  int32_t result = _parseXMLFile();
  if (result < 0) { return result; }
  // The slice centre is taken from tile 0; a file without tiles describes no slice.
  if (tileInfos.empty())
  {
    failureLine = "XML File holds no tile elements: " + xmlFilePath;
    return NoTileElements;
  }

  // The tile positions are anchored on tile 0 later as well.
  std::shared_ptr<ZeissTileInfo> tile0 = tileZero(tileInfos);
  int32_t w = 0, h = 0;
  tile0->getImageDimensions(w, h);
  float scale[2] = {0.0f, 0.0f};
  sliceInfo->getScaleFactor(scale[0], scale[1]);
  // Possible only after the whole file is read, since the tile with the lowest index may be listed
  // last.
  centreOnTileZero(*sliceInfo, *tile0, w, h, scale);

  addRotationMetaData();
  return result;
}

std::shared_ptr<ZeissTileInfo> ZeissXMLReader::tileZero(const std::vector<std::shared_ptr<ZeissTileInfo>>& tiles)
{
  if (tiles.empty()) { return nullptr; }
  std::shared_ptr<ZeissTileInfo> tile0 = tiles.front();
  int lowest = tile0->getTileIndex();
  for (const auto& tile : tiles)
  {
    const int index = tile->getTileIndex();
    // An index of -1 stands for a tile without one, which any indexed tile displaces. The strict
    // comparison keeps the first listed of equal indices: for -1, 3, 1, 1 the result is the third
    // tile.
    if (index != -1 && (lowest == -1 || index < lowest))
    {
      tile0 = tile;
      lowest = index;
    }
  }
  return tile0;
}

void ZeissXMLReader::centreOnTileZero(VLNSliceInfo& slice, ZeissTileInfo& tile0, int32_t width, int32_t height,
                                      const float scale[2])
{
  float taken[2] = {0.0f, 0.0f};
  tile0.getAsTaken(taken);
  const float sx = scale[0], sy = scale[1];
  float mosaicWidth = 0.0f, mosaicHeight = 0.0f;
  slice.getRealImageDimensions(mosaicWidth, mosaicHeight);
  // The tile's position is that of its centre, so half its size leads to the corner. Taken at x =
  // 100 with 1000 pixels of 0.5 microns, the corner is at 100 - 250 = -150; a mosaic 2000 microns
  // wide then has its centre at 850.
  const float originX = taken[0] - 0.5f * (float(width) * sx);
  const float originY = taken[1] - 0.5f * (float(height) * sy);
  const float centreX = originX + 0.5f * mosaicWidth;
  const float centreY = originY + 0.5f * mosaicHeight;
  slice.setImageCoordinate(centreX, centreY);
  slice.setImageOrgCoordinate(centreX, centreY);
}

void ZeissXMLReader::addRotationMetaData()
{
  // Used directly instead of through the tag table, so these three entries are floats whatever the
  // table holds for their ids.
  FloatZeissMetaFactory factory;
  const int32_t ids[3] = {VLN::Slice::CenterOfRotationXId, VLN::Slice::CenterOfRotationYId,
                          VLN::Slice::RotationAngleRadiansId};
  for (int32_t id : ids)
  {
    std::shared_ptr<AbstractZeissMetaData> entry = factory.createMetaEntry();
    entry->id = id;
    entry->setValue("0.0");
    sliceInfo->addMetaDataEntry(entry);
  }
}

void ZeissXMLReader::printStats(std::ostream& os)
{
  std::cout << "Velorin XML Reader Statistics" << std::endl;
  for (const auto& tile : tileInfos) { tile->printStats(os); }
}
