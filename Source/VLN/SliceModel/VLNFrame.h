/* An axis-aligned rectangle in microns given by its origin corner (x0, y0) and
 * its opposite corner (x1, y1): a slice's mosaic frame, a volume of interest or
 * the overlap of two frames. */
#ifndef VLN_SLICEMODEL_VLNFRAME_H
#define VLN_SLICEMODEL_VLNFRAME_H

#include <memory>
#include <ostream>
#include <string>

class VLNFrame
{
public:
  typedef std::shared_ptr<VLNFrame> Pointer;

  VLNFrame();
  VLNFrame(float x0, float y0, float x1, float y1);
  VLNFrame(const VLNFrame&) = default;
  VLNFrame& operator=(const VLNFrame&) = default;
  virtual std::string getNameOfClass() const { return "VLNFrame"; }
  virtual ~VLNFrame() = default;

  static Pointer New();
  static Pointer New(float x0, float y0, float x1, float y1);
  static Pointer New(Pointer source);

  void setAll(float x0, float y0, float x1, float y1);
  void copy(Pointer other);

  float getWidth() const;
  float getHeight() const;
  void getOrigin(float* out) const;
  void getSize(float* out) const;

  // Frames that only touch along an edge or at a corner intersect.
  bool intersects(Pointer other) const;
  // The overlap as a new frame; empty when the frames do not intersect.
  Pointer getIntersection(Pointer other) const;

  void printSelf(std::ostream& os) const;

  float origin[2];
  float oppositeOrigin[2];
};

#endif
