/* Writes small archives with known truth in the layout of an imported archive. */
#include "Support/Archives/SyntheticArchive.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include "DVX/DVXArrayTemplate.h"
#include "DVX/DVXDataDimension.h"
#include "DVX/DVXDataModel.h"
#include "DVX/DVXDataRecord.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/H5DVXRequiredMetaData.h"
#include "DVX/H5DVXUtilities.h"
#include "DVX/H5Image.h"
#include "DVX/H5Utilities.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/SliceModel/ZeissTileInfo.h"
#include "VLN/ZeissMetaData/VLNConstants.h"
#include "VLN/ZeissMetaData/ZeissMetaEntry.h"
#include "VLN/ZeissMetaData/ZeissTagMapping.h"

namespace VLNTest
{
namespace
{
// Builds a synthetic slice stack in memory and, on request, stores it as an archive file.
// computeSyntheticTruth checks the spec, fixes the mosaic geometry that the slices share, renders
// each slice from one continuous texture and cuts the tiles out of it; writeSyntheticArchive calls
// it first and then writes the result out. True and stored tile positions stay separate
// throughout: pixels come from the true corner, while the file receives the stored centre, so the
// stage error is the difference between the two.
void fail(const std::string& message)
{
  throw std::runtime_error("writeSyntheticArchive: " + message);
}

// Unsigned arithmetic wraps modulo 2^64 by definition, so an input hashes to the same value on
// every platform. Changing a constant changes the stage errors drawn for a given seed.
uint64_t mix(uint64_t x)
{
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Deterministic draw from [-n, n], independent of the standard library's distributions.
int drawError(uint32_t seed, int slice, int tile, int axis, int n)
{
  // A negative n would turn 2 * n + 1 into a huge unsigned modulus below, so it counts as no
  // error, like 0.
  if(n <= 0)
  {
    return 0;
  }
  // Each value is folded in after a further mix, so swapping slice and tile leads to a different
  // chain. No draw depends on an earlier one: adding slices or tiles leaves the existing errors as
  // they were.
  uint64_t h = mix(static_cast<uint64_t>(seed) + 0x1234567ull);
  h = mix(h ^ static_cast<uint64_t>(static_cast<uint32_t>(slice)));
  h = mix(h ^ static_cast<uint64_t>(tile));
  h = mix(h ^ static_cast<uint64_t>(axis));
  // The remainder is shifted down by n: with n = 3, h % 7 gives 0..6 and the result is -3..3. The
  // cast to int comes before the subtraction because an unsigned one would wrap below zero.
  return static_cast<int>(h % static_cast<uint64_t>(2 * n + 1)) - n;
}

// Calculates in double and rounds to float once, at the end. With origin 1000, corner 51, size 64
// and scale 0.5 the centre is 1000 + (51 + 32) * 0.5 = 1041.5.
float micronCentre(double origin, int corner, int size, float scale)
{
  return static_cast<float>(origin + (static_cast<double>(corner) + 0.5 * size) * static_cast<double>(scale));
}

// A null pointer from the mapping and an entry of another type both make the cast return null, so
// both end in the same exception.
template <typename Entry>
std::shared_ptr<Entry> makeEntry(const std::string& tagName)
{
  AbstractZeissMetaData::Pointer e = ZeissTagMapping::instance()->metaDataForTagName(tagName);
  std::shared_ptr<Entry> typed = std::dynamic_pointer_cast<Entry>(e);
  if(!typed)
  {
    fail("tag " + tagName + " has an unexpected type");
  }
  return typed;
}

void addFloat(VLNSliceInfo& info, const std::string& name, float v)
{
  auto e = makeEntry<FloatZeissMetaEntry>(name);
  e->value = v;
  info.addMetaDataEntry(e);
}

void addInt(VLNSliceInfo& info, const std::string& name, int v)
{
  auto e = makeEntry<Int32ZeissMetaEntry>(name);
  e->setValue(static_cast<int32_t>(v));
  info.addMetaDataEntry(e);
}

void addFloat(ZeissTileInfo& info, const std::string& name, float v)
{
  auto e = makeEntry<FloatZeissMetaEntry>(name);
  e->value = v;
  info.addMetaDataEntry(e);
}

void addInt(ZeissTileInfo& info, const std::string& name, int v)
{
  auto e = makeEntry<Int32ZeissMetaEntry>(name);
  e->setValue(static_cast<int32_t>(v));
  info.addMetaDataEntry(e);
}
} // namespace

// Needs nx >= 1, which computeSyntheticTruth checks before it calls this. With nx = 3, tile 2 is
// at column 2 of row 0, and tile 3 has row 1 and k = 0, hence column 2 again, directly below it.
void meanderPosition(int t, int nx, int& column, int& row)
{
  row = t / nx;
  const int k = t % nx;
  column = (row % 2 == 0) ? k : nx - 1 - k;
}

// Searches by slice number, not by position: with firstSlice = 5, slice(5) is slices[0]. The
// returned reference points into the vector and lives only as long as that element.
const SyntheticSlice& SyntheticArchiveTruth::slice(int sliceNumber) const
{
  for(const SyntheticSlice& s : slices)
  {
    if(s.sliceNumber == sliceNumber)
    {
      return s;
    }
  }
  throw std::out_of_range("SyntheticArchiveTruth: no slice " + std::to_string(sliceNumber));
}

SyntheticArchiveTruth computeSyntheticTruth(const SyntheticArchiveSpec& spec)
{
  if(spec.slices < 1 || spec.nx < 1 || spec.ny < 1 || spec.tileWidth < 1 || spec.tileHeight < 1)
  {
    fail("slices, nx, ny and the tile size must be at least 1");
  }
  // The negated form also rejects NaN, for which every comparison is false. The scale check below
  // works the same way.
  if(!(spec.overlap >= 0.0 && spec.overlap < 1.0))
  {
    fail("overlap must lie in [0, 1)");
  }
  if(!(spec.scale > 0.0f))
  {
    fail("scale must be positive");
  }
  const int nTiles = spec.nx * spec.ny;
  if(!spec.tileErrors.empty())
  {
    if(static_cast<int>(spec.tileErrors.size()) != nTiles)
    {
      fail("tileErrors must hold one entry per tile");
    }
    // The tile loop never reads entry 0, so a non-zero value would be dropped silently if it were
    // not rejected here.
    if(spec.tileErrors[0][0] != 0 || spec.tileErrors[0][1] != 0)
    {
      fail("tile 0 is the reference and cannot have a stage error");
    }
  }

  SyntheticArchiveTruth truth;
  truth.scaleX = spec.scale;
  truth.scaleY = spec.scaleY > 0.0f ? spec.scaleY : spec.scale;
  truth.tileWidth = spec.tileWidth;
  truth.tileHeight = spec.tileHeight;
  truth.nx = spec.nx;
  truth.ny = spec.ny;
  truth.recordName = spec.recordName;
  // Rounding the overlap to whole pixels lets tiles be cut without resampling. A width of 64 at
  // overlap 0.2 gives lround(12.8) = 13 and step 51; a height of 48 gives lround(9.6) = 10 and
  // step 38.
  truth.stepX = spec.tileWidth - static_cast<int>(std::lround(spec.overlap * spec.tileWidth));
  truth.stepY = spec.tileHeight - static_cast<int>(std::lround(spec.overlap * spec.tileHeight));
  // An overlap below 1 can still round up to a full tile: 0.9 of 4 pixels is 3.6, rounded to 4,
  // which leaves step 0.
  if(truth.stepX < 1 || truth.stepY < 1)
  {
    fail("overlap leaves no step between tiles");
  }
  truth.mosaicWidth = (spec.nx - 1) * truth.stepX + spec.tileWidth;
  truth.mosaicHeight = (spec.ny - 1) * truth.stepY + spec.tileHeight;
  truth.sliceMicronWidth = static_cast<float>(truth.mosaicWidth) * truth.scaleX;
  truth.sliceMicronHeight = static_cast<float>(truth.mosaicHeight) * truth.scaleY;
  // The slice frame as the import derives it: tile 0's corner is the origin.
  const float tu0 = micronCentre(spec.originX, 0, spec.tileWidth, truth.scaleX);
  const float tv0 = micronCentre(spec.originY, 0, spec.tileHeight, truth.scaleY);
  // Going back from the rounded float centre gives the frame the same rounding as the position
  // stored for tile 0; casting spec.originX directly could differ in the last bits.
  truth.originX = tu0 - 0.5f * (static_cast<float>(spec.tileWidth) * truth.scaleX);
  truth.originY = tv0 - 0.5f * (static_cast<float>(spec.tileHeight) * truth.scaleY);
  truth.sliceCentreU = truth.originX + 0.5f * truth.sliceMicronWidth;
  truth.sliceCentreV = truth.originY + 0.5f * truth.sliceMicronHeight;

  const Texture texture(spec.texture);
  const double sx = truth.scaleX;
  const double sy = truth.scaleY;
  const double defaultCx = spec.originX + 0.5 * truth.mosaicWidth * sx;
  const double defaultCy = spec.originY + 0.5 * truth.mosaicHeight * sy;

  struct Step
  {
    double angle, cx, cy;
  };
  // Grows across the slice loop, one step per slice after the first, so slices must be rendered in
  // order: each needs its own turn and all earlier ones.
  std::vector<Step> chain;
  double accumulated = 0.0;
  for(int k = 0; k < spec.slices; ++k)
  {
    SyntheticSlice s;
    s.sliceNumber = spec.firstSlice + k;
    s.groupPath = "/" + VLN::DefaultDataRoot + "/" + std::to_string(s.sliceNumber);
    s.centreX = defaultCx;
    s.centreY = defaultCy;
    // Slices beyond the end of the list keep angle 0 and the mosaic centre; surplus entries are
    // ignored.
    if(k >= 1 && static_cast<size_t>(k - 1) < spec.rotations.size())
    {
      const PlantedRotation& r = spec.rotations[static_cast<size_t>(k - 1)];
      s.angleRadians = r.angleRadians;
      // Each axis is tested separately, so one coordinate can be planted while the other keeps its
      // default.
      if(!std::isnan(r.centreX))
      {
        s.centreX = r.centreX;
      }
      if(!std::isnan(r.centreY))
      {
        s.centreY = r.centreY;
      }
    }
    if(k >= 1)
    {
      // Must happen before the pixels are rendered, since this slice's own turn is the first to be
      // undone. An unplanted slice adds a step of angle 0.
      chain.push_back({s.angleRadians, s.centreX, s.centreY});
    }
    // Plane rotations add their angles even about different centres; the centres affect only the
    // shift.
    accumulated += s.angleRadians;
    s.accumulatedAngleRadians = accumulated;

    // Each pixel maps back through the chain of rotations to the first slice, and
    // from there to the continuous texture.
    s.texture.resize(static_cast<size_t>(truth.mosaicWidth) * static_cast<size_t>(truth.mosaicHeight));
    for(int r = 0; r < truth.mosaicHeight; ++r)
    {
      for(int c = 0; c < truth.mosaicWidth; ++c)
      {
        double x = spec.originX + c * sx;
        double y = spec.originY + r * sy;
        // Undoes the latest turn first, because turns about different centres do not commute: for
        // k = 2, j runs 1, then 0. The decrement sits in the condition because j is unsigned and j
        // >= 0 would always hold.
        for(size_t j = chain.size(); j-- > 0;)
        {
          const double ca = std::cos(-chain[j].angle);
          const double sa = std::sin(-chain[j].angle);
          // Both offsets are taken before x is overwritten, as the new y needs the old x.
          const double dx = x - chain[j].cx;
          const double dy = y - chain[j].cy;
          x = chain[j].cx + ca * dx - sa * dy;
          y = chain[j].cy + sa * dx + ca * dy;
        }
        // Converts microns back to texture units of one per pixel, so column c of an unturned
        // slice samples textureOffsetX + c.
        const double tx = spec.textureOffsetX + (x - spec.originX) / sx;
        const double ty = spec.textureOffsetY + (y - spec.originY) / sy;
        s.texture[static_cast<size_t>(r) * static_cast<size_t>(truth.mosaicWidth) + static_cast<size_t>(c)] =
            texture.pixel(tx, ty);
      }
    }

    for(int t = 0; t < nTiles; ++t)
    {
      SyntheticTile tile;
      tile.index = t;
      meanderPosition(t, spec.nx, tile.column, tile.row);
      tile.truePixelX = tile.column * truth.stepX;
      tile.truePixelY = tile.row * truth.stepY;
      int ex = 0;
      int ey = 0;
      if(t != 0)
      {
        if(!spec.tileErrors.empty())
        {
          ex = spec.tileErrors[static_cast<size_t>(t)][0];
          ey = spec.tileErrors[static_cast<size_t>(t)][1];
        }
        else
        {
          // Keyed by slice number, not by k, so a slice's errors follow its number when firstSlice
          // changes.
          ex = drawError(spec.errorSeed, s.sliceNumber, t, 0, spec.stageErrorPixels);
          ey = drawError(spec.errorSeed, s.sliceNumber, t, 1, spec.stageErrorPixels);
        }
      }
      // Only the stored corner takes the error. It can be negative: an error of -3 in column 0
      // gives -3.
      tile.storedPixelX = tile.truePixelX + ex;
      tile.storedPixelY = tile.truePixelY + ey;
      tile.trueCentreU = micronCentre(spec.originX, tile.truePixelX, spec.tileWidth, truth.scaleX);
      tile.trueCentreV = micronCentre(spec.originY, tile.truePixelY, spec.tileHeight, truth.scaleY);
      tile.storedCentreU = micronCentre(spec.originX, tile.storedPixelX, spec.tileWidth, truth.scaleX);
      tile.storedCentreV = micronCentre(spec.originY, tile.storedPixelY, spec.tileHeight, truth.scaleY);
      tile.datasetPath = s.groupPath + "/" + std::to_string(t) + "/" + spec.recordName;
      tile.pixels.resize(static_cast<size_t>(spec.tileWidth) * static_cast<size_t>(spec.tileHeight));
      for(int r = 0; r < spec.tileHeight; ++r)
      {
        // Reads at the true corner, so neighbouring tiles hold identical pixels where they
        // overlap. The range stays inside the mosaic because its size is the last tile's corner
        // plus one tile.
        const size_t src = static_cast<size_t>(tile.truePixelY + r) * static_cast<size_t>(truth.mosaicWidth) +
                           static_cast<size_t>(tile.truePixelX);
        std::copy(s.texture.begin() + static_cast<std::ptrdiff_t>(src),
                  s.texture.begin() + static_cast<std::ptrdiff_t>(src + static_cast<size_t>(spec.tileWidth)),
                  tile.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(r) * spec.tileWidth));
      }
      s.tiles.push_back(std::move(tile));
    }
    truth.slices.push_back(std::move(s));
  }
  return truth;
}

SyntheticArchiveTruth writeSyntheticArchive(const std::string& path, const SyntheticArchiveSpec& spec)
{
  // Runs before the file is touched, so an invalid spec leaves an existing file in place.
  SyntheticArchiveTruth truth = computeSyntheticTruth(spec);
  truth.path = path;
  const int nTiles = spec.nx * spec.ny;

  IDataModelPtr model = DVXDataModel::New(0.4f, DVX::DVXCurrentFileType, VLN::DefaultDataRoot);
  model->setRequiredMetaData(H5DVXRequiredMetaData::DefaultMetaData());
  model->setDataRoot(VLN::DefaultDataRoot);
  const int first = spec.firstSlice;
  const int last = spec.firstSlice + spec.slices - 1;
  model->addDataDimension(
      DVXDataDimension::New(VLN::SliceDimName, VLN::SliceDimName, 0, spec.slices, first, last, 1, 1));
  model->addDataDimension(DVXDataDimension::New(VLN::TileDimName, VLN::TileDimName, 1, nTiles, 0, nTiles - 1, 1, 1));
  IDataRecordPtr record = DVXDataRecord::New(0, spec.recordName, spec.recordName);
  model->addDataRecord(record);
  model->addUserMetaData(VLN::Scaling, DVXArrayTemplate<double>::CreateSingleValueArray(static_cast<double>(truth.scaleY)));

  // This overload reports a failed removal in ec instead of throwing, and ec is not looked at; the
  // null check below decides whether the file could be created.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  IDataFile::Pointer file = H5DVXDataFile::CreateFileWithModel(path, model);
  if(!file)
  {
    fail("cannot create '" + path + "'");
  }
  const hid_t fileId = file->getFileId();

  for(const SyntheticSlice& s : truth.slices)
  {
    const std::string groupPath = "/" + model->getDataRoot() + std::to_string(s.sliceNumber);
    if(H5Utilities::createGroupsFromPath(groupPath, fileId) < 0)
    {
      fail("cannot create group " + groupPath);
    }
    VLNSliceInfo::Pointer info = VLNSliceInfo::New();
    info->sliceNumber = s.sliceNumber;
    namespace MX = Zeiss::MetaXML;
    addFloat(*info, MX::ImageCoordinateU, truth.sliceCentreU);
    addFloat(*info, MX::ImageCoordinateV, truth.sliceCentreV);
    addFloat(*info, MX::ImageOrgCoordinateU, truth.sliceCentreU);
    addFloat(*info, MX::ImageOrgCoordinateV, truth.sliceCentreV);
    addFloat(*info, MX::ScaleFactorForWidth, truth.scaleX);
    addFloat(*info, MX::ScaleFactorForHeight, truth.scaleY);
    addFloat(*info, MX::ScaleWidth, truth.sliceMicronWidth);
    addFloat(*info, MX::ScaleHeight, truth.sliceMicronHeight);
    addInt(*info, MX::ImageWidth, truth.mosaicWidth);
    addInt(*info, MX::ImageHeight, truth.mosaicHeight);
    addInt(*info, MX::ImageCountU, spec.nx);
    addInt(*info, MX::ImageCountV, spec.ny);
    addInt(*info, MX::ImageCountRaw, nTiles);
    // The first slice has no predecessor, so it stores zeros in either mode. A later slice without
    // a planted turn stores its mosaic centre with angle 0 when the flag is set.
    const bool planted = spec.storePlantedRotations && s.sliceNumber != first;
    addFloat(*info, VLN::Slice::CenterOfRotationX, planted ? static_cast<float>(s.centreX) : 0.0f);
    addFloat(*info, VLN::Slice::CenterOfRotationY, planted ? static_cast<float>(s.centreY) : 0.0f);
    addFloat(*info, VLN::Slice::RotationAngleRadians, planted ? static_cast<float>(s.angleRadians) : 0.0f);
    if(VLNSliceInfo::WriteSliceMetaData(fileId, groupPath, info) < 0)
    {
      fail("cannot write the attributes of " + groupPath);
    }

    for(const SyntheticTile& tile : s.tiles)
    {
      const std::string dsetPath = H5DVXUtilities::generateH5PathToDataset(model, {s.sliceNumber, tile.index}, record);
      const std::string parent = dsetPath.substr(0, dsetPath.rfind('/'));
      if(H5Utilities::createGroupsFromPath(parent, fileId) < 0)
      {
        fail("cannot create group " + parent);
      }
      // The pointer carries no length: tile.pixels must hold tileWidth * tileHeight bytes, as
      // computeSyntheticTruth sized it.
      if(H5Image::H5IMmake_image_8bit(fileId, dsetPath, static_cast<hsize_t>(spec.tileWidth),
                                      static_cast<hsize_t>(spec.tileHeight), DVX::H5Image::UpperLeft,
                                      tile.pixels.data()) < 0)
      {
        fail("cannot write image " + dsetPath);
      }
      ZeissTileInfo::Pointer tileInfo = ZeissTileInfo::New();
      addInt(*tileInfo, MX::ImageIndexP, tile.index);
      addInt(*tileInfo, MX::ImageIndexU, tile.column);
      addInt(*tileInfo, MX::ImageIndexV, tile.row);
      addInt(*tileInfo, MX::ImageWidth, spec.tileWidth);
      addInt(*tileInfo, MX::ImageHeight, spec.tileHeight);
      // The stored centre is written, not the true one, so a reader of the file meets the stage
      // error.
      addFloat(*tileInfo, MX::ImageCoordinateU, tile.storedCentreU);
      addFloat(*tileInfo, MX::ImageCoordinateV, tile.storedCentreV);
      addFloat(*tileInfo, MX::ImageOrgCoordinateU, tile.storedCentreU);
      addFloat(*tileInfo, MX::ImageOrgCoordinateV, tile.storedCentreV);
      // The attributes attach to the image dataset, which therefore has to be written first.
      if(ZeissTileInfo::WriteZeissTileInfo(fileId, dsetPath, tileInfo) < 0)
      {
        fail("cannot write the attributes of " + dsetPath);
      }
    }
  }
  // HDF5 may still flush buffered data on closing, so a write error can surface only here.
  if(file->closeFile(false) < 0)
  {
    fail("cannot close '" + path + "'");
  }
  return truth;
}

} // namespace VLNTest
