// Checks of a slice's stored values before anything is placed, sized or written from
// them: the one place that says which values a slice must hold to be used, and the
// line each program gives for a slice it cannot use.
#ifndef VLN_SLICEMODEL_VLNSLICECHECKS_H
#define VLN_SLICEMODEL_VLNSLICECHECKS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <hdf5.h>

class IDataModel;
class IDataRecord;
class VLNSliceInfo;

namespace VLNSliceChecks
{

// "Slice N is not in the archive": the line for a slice that a run's range names and
// the archive lacks.
std::string notInArchive(int slice);

// True when the archive holds a group at the slice's path.
bool isInArchive(hid_t fileId, const std::string& groupPath);

// What a specimen on a stage can mean. Values outside these bounds are no measurement
// but damage, and the toolkit turns them into nonsense (a transform that maps nothing
// inside the buffer, a turn by an arbitrary angle, a slice of no pixels) instead of an
// error; every program refuses a slice holding one before anything is written.
// - Positions (a slice's or tile's centre, as taken or aligned, and a centre of
//   rotation), microns: within +-kMostPosition, ten metres, far past any stage.
const double kMostPosition = 1.0e7;
// - Pixel sizes ("ScaleFactorForWidth"/"ScaleFactorForHeight"), microns per pixel:
//   from kLeastScale (0.01 nm, below any optical pixel) to kMostScale (1 cm).
const double kLeastScale = 1.0e-5;
const double kMostScale = 1.0e4;
// - A stored turn ("RotationAngleRadians", against the slice before): within +-pi,
//   half a turn either way.
const double kMostTurn = 3.14159265358979323846;

// Why the values read into info (ReadMinimalSliceInfo) cannot be used, or "" when they
// can. The line names the slice, the attribute and its value, as in
// Slice 2 cannot be used: its "ScaleFactorForWidth" is 1.00000002e+30 (outside 1e-05 to 10000 um per pixel)
// - "ScaleFactorForWidth"/"ScaleFactorForHeight": finite, within kLeastScale..kMostScale;
// - "ScaleWidth"/"ScaleHeight" (the slice's size in microns): finite and above 0; its
//   upper bound is what the slice's tiles can cover (unfillableSize), tighter than the
//   stage's for any grid;
// - "ImageCoordinateU"/"ImageCoordinateV" (the slice's centre): finite, within
//   +-kMostPosition;
// - the rotation (unusableRotation);
// - "ImageCountU" x "ImageCountV" (the tile grid): at least 1 x 1 and as many tiles as
//   "ImageCountRaw" counts.
std::string unusableValue(VLNSliceInfo& info);

// Why the slice's stored rotation cannot be used, or "": "RotationAngleRadians" finite
// and within +-kMostTurn, "CenterOfRotationX"/"CenterOfRotationY" finite and within
// +-kMostPosition. A missing value is not finite. The export turns every later slice by
// it, so it is checked apart from the rest as well.
std::string unusableRotation(VLNSliceInfo& info);

// Why the slice holds fewer tiles than "ImageCountRaw" counts, or "" when it holds them
// all; heldTiles is the number of its tile groups numbered within the count. Call after
// unusableValue found nothing.
std::string tilesMissing(VLNSliceInfo& info, int64_t heldTiles);

// The tiles of the slice's grid that its group holds, or why they cannot be used:
// the tiles of a slice are numbered from 0 (its "ImageIndexP"), and every program
// places and pairs them by those numbers, so an archive whose "Tile Index" dimension
// starts elsewhere is refused (a model without that dimension counts from 0); then
// tilesMissing. held gets the tiles numbered 0 .. "ImageCountRaw" - 1, in order.
// Call after unusableValue found nothing.
std::string heldTiles(hid_t fileId, const std::string& groupPath, const std::shared_ptr<IDataModel>& model,
                      VLNSliceInfo& info, std::vector<int64_t>& held);

// Why the slice's size in microns is more than its tiles can cover, or "" when it is
// not: the grid's tiles laid side by side, with one tile more for the gaps a stage
// may leave, must reach across "ScaleWidth" and "ScaleHeight". tileWidth and
// tileHeight are the largest of the tiles' tileCover, in pixels of the slice's scale.
// A guard against sizes no tiles could fill, checked before anything is sized from
// them; not a tight bound, which cannot be told after a crop and a resize at import.
// Call after unusableValue found nothing.
std::string unfillableSize(VLNSliceInfo& info, int64_t tileWidth, int64_t tileHeight);

// Why a tile's position as taken ("ImageOrgCoordinateU"/"ImageOrgCoordinateV", the stage
// centre the tile alignment starts from) cannot be used, or "" when it can: both finite
// and within +-kMostPosition. The line names the slice, the tile, the attribute and its
// value.
std::string unusableTakenPosition(int slice, int64_t tile, float u, float v);

// The same for a tile's aligned centre ("ImageCoordinateU"/"ImageCoordinateV"), which
// the mosaics place it at and the tile alignment measures a slice from.
std::string unusableAlignedPosition(int slice, int64_t tile, float u, float v);

// Why two tiles of one slice cannot be placed together, or "" when their stored images
// are of one size: the pair registration crops both with one size, and the mosaic would
// hold a hole where a smaller one lies. The reason alone, as in
// the tile sizes differ (tile 0 is 24x16, tile 3 is 2x2 pixels)
// which the tile alignment gives for a pair and differentTileSizes for a slice.
std::string tileSizesDiffer(int64_t tileA, int64_t widthA, int64_t heightA, int64_t tileB, int64_t widthB,
                            int64_t heightB);
// "Slice N cannot be used: " and tileSizesDiffer, or "" for images of one size.
std::string differentTileSizes(int slice, int64_t tileA, int64_t widthA, int64_t heightA, int64_t tileB,
                               int64_t widthB, int64_t heightB);

// What a tile can cover, in pixels at its slice's scale, for unfillableSize: the larger
// of its stored image (width x height) and its own "ImageWidth"/"ImageHeight". A crop at
// import keeps those at the microscope's size while the stored image shrinks, and a
// resize divides the slice's scale instead; attributes that do not read or are not a
// 32-bit size of at least 1 leave the stored size.
void tileCover(hid_t fileId, const std::string& tilePath, int64_t width, int64_t height, int64_t& coverWidth,
               int64_t& coverHeight);

// Why the stored image of a slice's tile cannot be placed, or "" when it can: one plane
// of at least 1 x 1 pixels within the 32-bit sizes, as the tile alignment reads it. A
// tile cropped or resized at import keeps the microscope's "ImageWidth"/"ImageHeight",
// so only the stored image says how many pixels there are; width and height get them.
std::string unusableTileImage(hid_t fileId, const std::string& tilePath, int slice, int64_t tile,
                              int64_t& width, int64_t& height);

// One tile of a slice as unusableSlice found it.
struct TileFacts
{
  int64_t index = 0;
  std::string path;        // its image dataset
  int64_t width = 0;       // its stored image, pixels
  int64_t height = 0;
  int64_t coverWidth = 0;  // tileCover
  int64_t coverHeight = 0;
  double u = 0.0;          // its aligned centre ("ImageCoordinateU"/"ImageCoordinateV"), microns
  double v = 0.0;
};

// Reads slice info->sliceNumber (the group at groupPath) into info and checks all that
// an image of it is made from, before anything is placed or sized from it: the slice is
// in the archive, its attributes read and can be used (unusableValue), it holds every
// tile of its grid (heldTiles), each tile's image is one plane of 8-bit grey of at
// least 1 x 1 pixels, of the size of the others (differentTileSizes) and no larger
// than the slice's own mosaic, each tile's aligned centre can be used
// (unusableAlignedPosition) and its frame meets the slice's frame (touching edges
// count), and the slice's size is one its tiles can cover (unfillableSize). Tiles are
// read from the data record of the model; with a null record only the slice's own
// values are checked. "" when all hold, with tiles (when given) the grid's tiles in
// index order; otherwise the line that names the slice, the tile and the value. The
// export, the working volume and the rotation registration refuse by it, in its words.
std::string unusableSlice(hid_t fileId, const std::string& groupPath, const std::shared_ptr<IDataModel>& model,
                          const std::shared_ptr<IDataRecord>& record, const std::shared_ptr<VLNSliceInfo>& info,
                          std::vector<TileFacts>* tiles = nullptr);

} // namespace VLNSliceChecks

#endif
