/* Tile metadata record: typed accessors and the tile dataset's attributes. */
#include "VLN/SliceModel/ZeissTileInfo.h"

#include <iostream>
#include <string>

#include "DVX/DVXLogger.h"
#include "DVX/H5Image.h"
#include "DVX/H5Lite.h"
#include "VLN/SliceModel/VLNAlignedCentre.h"
#include "VLN/ZeissMetaData/VLNConstants.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"
#include "VLN/ZeissMetaData/ZeissMetaEntry.h"
#include "VLN/ZeissMetaData/ZeissTagMapping.h"

namespace MX = Zeiss::MetaXML;

// Updates the entry under id in place, or makes one from the tag mapping and stores it. The name
// picks the entry that is made and id the key it is stored under, so both must belong to the same
// tag.
void ZeissTileInfo::setOrCreateInt(int32_t id, const std::string& name, int v)
{
  // The cast gives null for an absent entry and also for one of another type, so an entry of the
  // wrong type is replaced rather than written through.
  auto entry = std::dynamic_pointer_cast<Int32ZeissMetaEntry>(lookup(id));
  if(!entry)
  {
    entry = std::static_pointer_cast<Int32ZeissMetaEntry>(ZeissTagMapping::instance()->metaDataForTagName(name));
    metaDataEntries[id] = entry;
  }
  entry->setValue(static_cast<int32_t>(v));
}

// The float counterpart of setOrCreateInt(), with the same demand that id and name belong to one
// tag.
void ZeissTileInfo::setOrCreateFloat(int32_t id, const std::string& name, float v)
{
  auto entry = std::dynamic_pointer_cast<FloatZeissMetaEntry>(lookup(id));
  if(!entry)
  {
    entry = std::static_pointer_cast<FloatZeissMetaEntry>(ZeissTagMapping::instance()->metaDataForTagName(name));
    metaDataEntries[id] = entry;
  }
  entry->value = v;
}

// ---------------------------------------------------------------------------
int ZeissTileInfo::getTileIndex()
{
  // Preset to the "absent" answer, which stands when the record has no such entry.
  int v = -1;
  getInt(MX::ImageIndexPId, v);
  return v;
}

int ZeissTileInfo::getTileHorizontalIndex()
{
  int v = -1;
  getInt(MX::ImageIndexUId, v);
  return v;
}

int ZeissTileInfo::getTileVerticalIndex()
{
  int v = -1;
  getInt(MX::ImageIndexVId, v);
  return v;
}

void ZeissTileInfo::getImageDimensions(int* out)
{
  getImageDimensions(out[0], out[1]);
}

// An absent entry leaves its argument as it was, so callers set both to a known value first.
void ZeissTileInfo::getImageDimensions(int& width, int& height)
{
  getInt(MX::ImageWidthId, width);
  getInt(MX::ImageHeightId, height);
}

void ZeissTileInfo::getAsAligned(float* out)
{
  getAsAligned(out[0], out[1]);
}

void ZeissTileInfo::getAsAligned(float& x, float& y)
{
  getFloat(MX::ImageCoordinateUId, x);
  getFloat(MX::ImageCoordinateVId, y);
}

void ZeissTileInfo::getAsTaken(float* out)
{
  getAsTaken(out[0], out[1]);
}

void ZeissTileInfo::getAsTaken(float& x, float& y)
{
  getFloat(MX::ImageOrgCoordinateUId, x);
  getFloat(MX::ImageOrgCoordinateVId, y);
}

// The stored coordinates are those of the tile's centre, so the origin lies half the tile's extent
// before it on each axis. With a centre at 100 microns, a width of 200 pixels and a scale of 0.5,
// the origin is 100 - 0.5 * 200 * 0.5 = 50. Both arrays hold two values, x first.
void ZeissTileInfo::getAsAlignedTileOrigin(float* scale, float* origin)
{
  float centre[2] = {0.0f, 0.0f};
  // Zero sizes as the start: without size entries the half extent is 0 and the origin falls on the
  // centre.
  int dims[2] = {0, 0};
  getAsAligned(centre);
  getImageDimensions(dims);
  origin[0] = centre[0] - 0.5f * static_cast<float>(dims[0]) * scale[0];
  origin[1] = centre[1] - 0.5f * static_cast<float>(dims[1]) * scale[1];
}

// Same arithmetic as getAsAlignedTileOrigin(), but from the centre as taken, so a later
// setAsAligned() does not move this result.
void ZeissTileInfo::getAsTakenTileOrigin(float* scale, float* origin)
{
  float centre[2] = {0.0f, 0.0f};
  int dims[2] = {0, 0};
  getAsTaken(centre);
  getImageDimensions(dims);
  origin[0] = centre[0] - 0.5f * static_cast<float>(dims[0]) * scale[0];
  origin[1] = centre[1] - 0.5f * static_cast<float>(dims[1]) * scale[1];
}

void ZeissTileInfo::setTileIndex(int index)
{
  setOrCreateInt(MX::ImageIndexPId, MX::ImageIndexP, index);
}

// The arguments are references but are only read; each coordinate goes into an entry of its own.
void ZeissTileInfo::setAsAligned(float& x, float& y)
{
  setOrCreateFloat(MX::ImageCoordinateUId, MX::ImageCoordinateU, x);
  setOrCreateFloat(MX::ImageCoordinateVId, MX::ImageCoordinateV, y);
}

// ---------------------------------------------------------------------------
namespace
{
struct TileAttribute
{
  // Points at the tag's name constant instead of copying it, so the constant has to outlive the
  // table.
  const std::string* name;
  int32_t id;
  bool isFloat;
};
} // namespace

// Collects everything in a local map and hands it to info only after the last check has passed,
// which is what keeps info unchanged on failure.
int ZeissTileInfo::ReadMinimalZeissTileInfo(hid_t fileId, const std::string& datasetPath, Pointer info)
{
  // The aligned centre first, by the one reader of centres.
  MetaDataMap entries;
  readAlignedCentre(fileId, datasetPath, entries);
  // The tags read besides the aligned centre. isFloat must match the type the getters ask for, as
  // it decides which kind of entry is stored.
  const TileAttribute rows[] = {
      {&MX::ImageOrgCoordinateU, MX::ImageOrgCoordinateUId, true},
      {&MX::ImageOrgCoordinateV, MX::ImageOrgCoordinateVId, true},
      {&MX::ImageWidth, MX::ImageWidthId, false},
      {&MX::ImageHeight, MX::ImageHeightId, false},
      {&MX::ImageIndexP, MX::ImageIndexPId, false},
      {&MX::ImageIndexU, MX::ImageIndexUId, false},
      {&MX::ImageIndexV, MX::ImageIndexVId, false},
  };
  for(const TileAttribute& row : rows)
  {
    if(row.isFloat)
    {
      // A fresh zero before every read: a missing attribute must not inherit the
      // value of the attribute read before it.
      float value = 0.0f;
      // The outcome of the read is not tested: an entry is stored either way, and a missing
      // attribute does not fail the whole read.
      readLoggedAttribute(fileId, datasetPath, *row.name, value);
      auto entry = std::make_shared<FloatZeissMetaEntry>();
      entry->id = row.id;
      entry->value = value;
      entries[row.id] = entry;
    }
    else
    {
      uint64_t value = 0;
      readLoggedAttribute(fileId, datasetPath, *row.name, value);
      auto entry = std::make_shared<Int32ZeissMetaEntry>();
      entry->id = row.id;
      // The attribute is a 32-bit integer; its low 32 bits carry the value.
      entry->setValue(static_cast<int32_t>(static_cast<uint32_t>(value & 0xFFFFFFFFu)));
      entries[row.id] = entry;
    }
  }

  hsize_t width = 0;
  hsize_t height = 0;
  hsize_t planes = 0;
  std::string interlace;
  hssize_t npals = 0;
  // Serves only as a test that the dataset is an image. The sizes it returns are dropped; the
  // record's width and height come from the attributes read above.
  if(H5Image::H5IMget_image_info(fileId, datasetPath, &width, &height, &planes, interlace, &npals) < 0)
  {
    return -1;
  }
  std::string subclass;
  // The text itself is not used; only the status counts, and on success it becomes the return
  // value.
  const herr_t status = H5Lite::readStringAttribute(fileId, datasetPath, DVX::H5Image::ImageSubclass, subclass);
  if(status < 0)
  {
    return -1;
  }
  // The swap replaces the whole map, so entries info held before, under other tags too, are gone
  // from it afterwards.
  info->metaDataEntries.swap(entries);
  return status;
}

namespace
{
// Writes the centre, and says each value the archive did not take as an entry says it.
void writeCentre(hid_t fileId, const std::string& datasetPath, const float centre[2])
{
  // The writer reports for each coordinate whether it was held, so one can be logged as failed
  // while the other went in. The failure is only logged and does not reach the caller.
  const VLNAlignedCentre::Centre stored = VLNAlignedCentre::write(fileId, datasetPath, centre[0], centre[1]);
  for(int k = 0; k < 2; ++k)
  {
    if(!stored.held[k])
    {
      std::cout << logTime() << "Error writing attribute " << VLNAlignedCentre::attribute(k) << " with value "
                << static_cast<double>(centre[k]) << " to data set " << datasetPath << std::endl;
    }
  }
}
} // namespace

int ZeissTileInfo::WriteZeissTileInfo(hid_t fileId, const std::string& datasetPath, Pointer info)
{
  const herr_t status = H5Lite::writeStringAttribute(fileId, datasetPath, DVX::FieldVariable, DVX::DataTypeImage);
  // A failure here is logged but does not stop the entries below from being written; it still
  // shows in the return value.
  if(status < 0)
  {
    std::cout << logTime() << "Error adding attribute " << DVX::FieldVariable << " with value " << DVX::DataTypeImage
              << " to data set " << datasetPath << std::endl;
  }
  // A record that holds the whole aligned centre writes it by the one writer of
  // centres, where its entries fall among the others.
  float centre[2] = {0.0f, 0.0f};
  // If the first coordinate is missing, the second is not fetched, which does no harm: centre is
  // used only when both are held.
  const bool wholeCentre = info->heldFloat(MX::ImageCoordinateUId, centre[0]) &&
                           info->heldFloat(MX::ImageCoordinateVId, centre[1]);
  for(auto& item : info->metaDataEntries)
  {
    const bool ofCentre = item.first == MX::ImageCoordinateUId || item.first == MX::ImageCoordinateVId;
    if(!item.second)
    {
      continue;
    }
    // A record with just one of the two coordinates takes this path, and that entry writes itself
    // like the others.
    if(!wholeCentre || !ofCentre)
    {
      item.second->writeHDF5Attribute(fileId, datasetPath);
    }
    else if(item.first == MX::ImageCoordinateUId)
    {
      writeCentre(fileId, datasetPath, centre);
    }
  }
  // Reflects the first attribute only; failures while writing the entries do not change it.
  return status;
}

// ---------------------------------------------------------------------------
void ZeissTileInfo::printStats(std::ostream& os)
{
  float aligned[2] = {0.0f, 0.0f};
  float taken[2] = {0.0f, 0.0f};
  int dims[2] = {0, 0};
  // Everything is fetched into preset locals before printing, so absent entries show as -1 for the
  // indices and 0 for the sizes.
  const int index = getTileIndex();
  const int horz = getTileHorizontalIndex();
  const int vert = getTileVerticalIndex();
  getAsAligned(aligned);
  getAsTaken(taken);
  getImageDimensions(dims);
  os << "Tile Index: " << index << "\n";
  os << " Tile Horz. Index: " << horz << "\n";
  os << " Tile Vert. Index: " << vert << "\n";
  os << " Tile Coordinates: " << aligned[0] << ", " << aligned[1] << "\n";
  os << " Tile Original Coordinates: " << taken[0] << ", " << taken[1] << "\n";
  os << " Tile Dimensions: " << dims[0] << " x " << dims[1] << "\n";
}

void ZeissTileInfo::printMetaData(std::ostream& os)
{
  DVXLogger::instance()->writeLine(std::string(58, '-'));
  // Only the entries held on entry are listed, not the empty ones printStats adds.
  const MetaDataMap held = metaDataEntries;
  printStats(os);
  ZeissTagMapping::Pointer tags = ZeissTagMapping::instance();
  for(auto& item : held)
  {
    os << logTime() << item.first << "\t" << tags->nameForId(item.first) << "\t";
    // A tag can be present with no entry behind it; it is listed with a marker instead of being
    // dereferenced.
    if(item.second)
    {
      item.second->printValue(os);
    }
    else
    {
      os << "PTR WAS NULL";
    }
    os << "\n";
  }
}
