// The aligned centre of a tile or of a slice: "ImageCoordinateU"/"ImageCoordinateV",
// microns, stored as floats on the tile's image dataset or the slice's group. The
// mosaics place a tile at it and a slice's frame is measured from it; the import, the
// tile and slice records, the tile alignment's write-back, the slices' checks and the
// window that moves a slice all read and write it through this pair of functions.
#ifndef VLN_SLICEMODEL_VLNALIGNEDCENTRE_H
#define VLN_SLICEMODEL_VLNALIGNEDCENTRE_H

#include <string>

#include <hdf5.h>

namespace VLNAlignedCentre
{

// The attribute that holds one axis of the centre: "ImageCoordinateU" for axis 0,
// "ImageCoordinateV" for axis 1.
const std::string& attribute(int axis);

// A centre as the archive holds it, axis by axis: a program that can go on with one
// axis does, and one that needs both asks whole().
struct Centre
{
  float at[2] = {0.0f, 0.0f};    // u, v in microns; 0 on an axis not held
  bool held[2] = {false, false}; // whether the axis was read (or, from write, stored as given)
  bool whole() const { return held[0] && held[1]; }
};

// Reads the centre of the tile dataset or slice group at path under location. An axis
// whose attribute is missing, of more than one element or not a number is not held.
// Prints nothing: the caller says what did not read, in its own words. Whether the
// values can be used is VLNSliceChecks' to say (unusableAlignedPosition).
Centre read(hid_t location, const std::string& path);
// The same on an object already open, so that its other attributes are read on the
// one open handle.
Centre read(hid_t object);

// Writes the centre (u, v) at path under location, each attribute over the one stored
// as a float (H5Lite::writeScalarAttribute), and reads it back: an axis is held when
// its write succeeded and the archive gives back exactly the bits given; at is what it
// gives back. Prints nothing of its own.
Centre write(hid_t location, const std::string& path, float u, float v);

} // namespace VLNAlignedCentre

#endif
