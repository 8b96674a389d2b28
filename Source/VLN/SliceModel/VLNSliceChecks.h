// Checks of a slice's stored values before anything is placed, sized or written from
// them: the one place that says which values a slice must hold to be used, and the
// line each program gives for a slice it cannot use.
#ifndef VLN_SLICEMODEL_VLNSLICECHECKS_H
#define VLN_SLICEMODEL_VLNSLICECHECKS_H

#include <cstdint>
#include <string>

#include <hdf5.h>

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
// tileHeight are the largest stored tile image's, in pixels of the slice's scale.
// Call after unusableValue found nothing.
std::string unfillableSize(VLNSliceInfo& info, int64_t tileWidth, int64_t tileHeight);

// Why a tile's position as taken ("ImageOrgCoordinateU"/"ImageOrgCoordinateV", the stage
// centre the tile alignment starts from) cannot be used, or "" when it can: both finite.
// The line names the slice, the tile, the attribute and its value.
std::string unusableTakenPosition(int slice, int64_t tile, float u, float v);

// Why the stored image of a slice's tile cannot be placed, or "" when it can: one plane
// of at least 1 x 1 pixels within the 32-bit sizes, as the tile alignment reads it. A
// tile cropped or resized at import keeps the microscope's "ImageWidth"/"ImageHeight",
// so only the stored image says how many pixels there are; width and height get them.
std::string unusableTileImage(hid_t fileId, const std::string& tilePath, int slice, int64_t tile,
                              int64_t& width, int64_t& height);

} // namespace VLNSliceChecks

#endif
