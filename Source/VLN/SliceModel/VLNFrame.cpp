/* Rectangle in microns: intersection and printing. */
#include "VLN/SliceModel/VLNFrame.h"

#include <algorithm>

// A frame of zero size at (0, 0), not an "unset" mark: it still intersects a frame that contains
// that point.
VLNFrame::VLNFrame() : VLNFrame(0.0f, 0.0f, 0.0f, 0.0f) {}

VLNFrame::VLNFrame(float x0, float y0, float x1, float y1)
{
  setAll(x0, y0, x1, y1);
}

VLNFrame::Pointer VLNFrame::New()
{
  return std::make_shared<VLNFrame>();
}

VLNFrame::Pointer VLNFrame::New(float x0, float y0, float x1, float y1)
{
  return std::make_shared<VLNFrame>(x0, y0, x1, y1);
}

// Copies the four corner values, so the two frames are independent afterwards. source must not be
// empty.
VLNFrame::Pointer VLNFrame::New(Pointer source)
{
  return std::make_shared<VLNFrame>(source->origin[0], source->origin[1], source->oppositeOrigin[0],
                                    source->oppositeOrigin[1]);
}

void VLNFrame::setAll(float x0, float y0, float x1, float y1)
{
  origin[0] = x0;
  origin[1] = y0;
  oppositeOrigin[0] = x1;
  oppositeOrigin[1] = y1;
}

void VLNFrame::copy(Pointer other)
{
  setAll(other->origin[0], other->origin[1], other->oppositeOrigin[0], other->oppositeOrigin[1]);
}

// Signed, since the corners are stored as given and not sorted: x0 = 10 and x1 = 4 give -6.
float VLNFrame::getWidth() const
{
  return oppositeOrigin[0] - origin[0];
}

float VLNFrame::getHeight() const
{
  return oppositeOrigin[1] - origin[1];
}

void VLNFrame::getOrigin(float* out) const
{
  out[0] = origin[0];
  out[1] = origin[1];
}

void VLNFrame::getSize(float* out) const
{
  out[0] = getWidth();
  out[1] = getHeight();
}

// Looks for a gap on either axis, which needs both frames to have their origin at the smaller
// coordinates. A NaN corner compares false and so never makes a gap.
bool VLNFrame::intersects(Pointer other) const
{
  // Strict tests: touching edges and corners count as intersecting.
  if(other->origin[0] > oppositeOrigin[0] || origin[0] > other->oppositeOrigin[0] ||
     other->origin[1] > oppositeOrigin[1] || origin[1] > other->oppositeOrigin[1])
  {
    return false;
  }
  return true;
}

VLNFrame::Pointer VLNFrame::getIntersection(Pointer other) const
{
  if(!intersects(other))
  {
    return Pointer();
  }
  // The larger origin and the smaller opposite corner on each axis: x ranges 0..10 and 6..15 give
  // 6..10. Ranges 0..10 and 10..20 give a frame of width 0, not an empty pointer.
  return New(std::max(origin[0], other->origin[0]), std::max(origin[1], other->origin[1]),
             std::min(oppositeOrigin[0], other->oppositeOrigin[0]), std::min(oppositeOrigin[1], other->oppositeOrigin[1]));
}

void VLNFrame::printSelf(std::ostream& os) const
{
  os << "VLNFrame Properties" << "\n";
  os << "  Origin:         " << origin[0] << ", " << origin[1] << "\n";
  os << "  Opp. Origin:    " << oppositeOrigin[0] << ", " << oppositeOrigin[1] << "\n";
  os << "  Width x Height: " << getWidth() << " X " << getHeight() << "\n";
  os.flush();
}
