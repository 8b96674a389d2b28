// Zeiss XML reader: element dispatch by the first letter of the element name
// ("p" tile, "V" value, "I" tag id), entries made through the tag table.
#include "VLN/Import/ZeissXMLReader.h"

#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/SliceModel/ZeissTileInfo.h"
#include "VLN/ZeissMetaData/ZeissMetaFactory.h"
#include "VLN/ZeissMetaData/ZeissTagMapping.h"
#include "VLN/ZeissMetaData/VLNConstants.h"

#include <cstdio>
#include <iostream>
#include <sstream>

ZeissXMLReader::ZeissXMLReader(const std::string& path, int32_t sliceNumber)
: sliceInfo(std::make_shared<VLNSliceInfo>())
, xmlFilePath(path)
{
  sliceInfo->sliceNumber = sliceNumber;
}

ZeissXMLReader::~ZeissXMLReader() = default;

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
  if (collecting && len > 0) { charBuffer.append(data, static_cast<size_t>(len)); }
}

void ZeissXMLReader::onPx_StartTag(const XML_Char*, const XML_Char**)
{
  currentTile = std::make_shared<ZeissTileInfo>();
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
    id = v;
    haveId = true;
  }
  collecting = false;
  if (!haveId) { return; }

  ZeissMetaFactory::Pointer factory = ZeissTagMapping::instance()->factoryForId(id);
  if (!factory) { return; }
  std::shared_ptr<AbstractZeissMetaData> entry = factory->createMetaEntry();
  entry->id = id;
  const bool parsed = entry->setValue(valueText) != 0;
  const bool inTile = section == Zeiss::XML::TileSection && currentTile;
  if (!inTile && section != Zeiss::XML::MosaicSection) { return; }
  if (inTile) { currentTile->addMetaDataEntry(entry); }
  else { sliceInfo->addMetaDataEntry(entry); }

  // The entry keeps its default then; the import decides what that costs.
  const size_t element = inTile ? tileInfos.size() - 1 : 0;
  for (auto it = unparsedValues.begin(); it != unparsedValues.end(); ++it)
  {
    if (it->inTile == inTile && it->tileElement == element && it->id == id)
    {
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
    unparsedValues.push_back(v);
  }
}

void ZeissXMLReader::onPx_EndTag(const XML_Char*)
{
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
    std::cout << "Could Not Open XML File for reading: " << xmlFilePath << std::endl;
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
      std::cout << "Error reading XML File: " << xmlFilePath << std::endl;
      status = -1;
      break;
    }
    final = std::feof(f) != 0;
    // A document that is not well formed would otherwise pass as a complete
    // slice holding only the entries before the fault.
    if (!parser.Parse(buffer, static_cast<int>(bytes), final))
    {
      std::cout << "XML File is not well formed: " << xmlFilePath << " line "
                << parser.GetCurrentLineNumber() << ": " << parser.GetErrorString() << std::endl;
      status = NotWellFormed;
      break;
    }
  } while (!final);
  std::fclose(f);
  return status;
}

int32_t ZeissXMLReader::parse()
{
  if (xmlFilePath.empty())
  {
    std::cout << "Input XML File must be set." << std::endl;
    return NoPathGiven;
  }
  status = 1;
  int32_t result = _parseXMLFile();
  if (result < 0) { return result; }
  // The slice centre is taken from tile 0; a file without tiles describes no slice.
  if (tileInfos.empty())
  {
    std::cout << "XML File holds no tile elements: " << xmlFilePath << std::endl;
    return NoTileElements;
  }

  // Tile 0 is the tile with the lowest ImageIndexP, wherever the file lists it
  // (the first listed when no tile has an index); the tile positions are
  // anchored on it later as well.
  std::shared_ptr<ZeissTileInfo> tile0 = tileInfos.front();
  int lowest = tile0->getTileIndex();
  for (const auto& tile : tileInfos)
  {
    const int index = tile->getTileIndex();
    if (index != -1 && (lowest == -1 || index < lowest))
    {
      tile0 = tile;
      lowest = index;
    }
  }
  int32_t w = 0, h = 0;
  tile0->getImageDimensions(w, h);
  float taken[2] = {0.0f, 0.0f};
  tile0->getAsTaken(taken);
  float sx = 0.0f, sy = 0.0f;
  sliceInfo->getScaleFactor(sx, sy);
  float mosaicWidth = 0.0f, mosaicHeight = 0.0f;
  sliceInfo->getRealImageDimensions(mosaicWidth, mosaicHeight);
  const float originX = taken[0] - 0.5f * (float(w) * sx);
  const float originY = taken[1] - 0.5f * (float(h) * sy);
  const float centreX = originX + 0.5f * mosaicWidth;
  const float centreY = originY + 0.5f * mosaicHeight;
  sliceInfo->setImageCoordinate(centreX, centreY);
  sliceInfo->setImageOrgCoordinate(centreX, centreY);

  addRotationMetaData();
  return result;
}

void ZeissXMLReader::addRotationMetaData()
{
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
