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

// Why the values read into info (ReadMinimalSliceInfo) cannot be used, or "" when they
// can. The line names the slice, the attribute and its value:
// - "ScaleFactorForWidth"/"ScaleFactorForHeight" (microns per pixel) and
//   "ScaleWidth"/"ScaleHeight" (the slice's size in microns): finite and above 0;
// - "ImageCoordinateU"/"ImageCoordinateV" (the slice's centre),
//   "CenterOfRotationX"/"CenterOfRotationY" and "RotationAngleRadians": finite;
// - "ImageCountU" x "ImageCountV" (the tile grid): at least 1 x 1 and as many tiles as
//   "ImageCountRaw" counts.
std::string unusableValue(VLNSliceInfo& info);

// Why the slice holds fewer tiles than "ImageCountRaw" counts, or "" when it holds them
// all; heldTiles is the number of its tile groups numbered within the count. Call after
// unusableValue found nothing.
std::string tilesMissing(VLNSliceInfo& info, int64_t heldTiles);

// Why the slice's size in microns is more than its tiles can cover, or "" when it is
// not: the grid's tiles laid side by side, with one tile more for the gaps a stage
// may leave, must reach across "ScaleWidth" and "ScaleHeight". tileWidth and
// tileHeight are the largest of the tiles' tileCover, in pixels of the slice's scale.
// A guard against sizes no tiles could fill, checked before anything is sized from
// them; not a tight bound, which cannot be told after a crop and a resize at import.
// Call after unusableValue found nothing.
std::string unfillableSize(VLNSliceInfo& info, int64_t tileWidth, int64_t tileHeight);

// Why a tile's position as taken ("ImageOrgCoordinateU"/"ImageOrgCoordinateV", the stage
// centre the tile alignment starts from) cannot be used, or "" when it can: both finite.
// The line names the slice, the tile, the attribute and its value.
std::string unusableTakenPosition(int slice, int64_t tile, float u, float v);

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
// tile of its grid (tilesMissing), each tile's image is one plane of 8-bit grey of at
// least 1 x 1 pixels and no larger than the slice's own mosaic, each tile's aligned
// centre is a finite number and its frame meets the slice's frame (touching edges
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
