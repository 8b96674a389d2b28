/* Rectangle intersection (touching edges count) and copies. */
#include <gtest/gtest.h>

#include <sstream>

#include "VLN/SliceModel/VLNFrame.h"

// Exercises VLNFrame through its corners: where two frames overlap, whether a copy stands apart
// from its source, and what is printed. The intersection table runs each pair in both orders, so
// intersects and getIntersection must agree with each other whichever frame is asked. The later
// tests rely on width and height being the difference between opposite corner and origin.
TEST(VLNFrame, IntersectionTable)
{
  struct Case
  {
    float a[4];
    float b[4];
    bool hit;
    // Left, top, right and bottom of the overlap; not compared when hit is false, because the
    // returned pointer is then null.
    float expected[4];
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {10, 0, 20, 10}, true, {10, 0, 10, 10}},   // touching edge
      {{0, 0, 10, 10}, {10, 10, 20, 20}, true, {10, 10, 10, 10}}, // touching corner
      {{0, 0, 10, 10}, {10.5f, 0, 20, 10}, false, {0, 0, 0, 0}},
      {{0, 0, 10, 10}, {0, 10.5f, 10, 20}, false, {0, 0, 0, 0}},
      {{0, 0, 10, 10}, {2, -5, 4, 20}, true, {2, 0, 4, 10}},
      {{0, 0, 10, 10}, {-5, -5, 20, 20}, true, {0, 0, 10, 10}},   // containment
      {{0, 0, 10, 10}, {3, 3, 4, 4}, true, {3, 3, 4, 4}},
  };
  for(const Case& c : cases)
  {
    VLNFrame::Pointer a = VLNFrame::New(c.a[0], c.a[1], c.a[2], c.a[3]);
    VLNFrame::Pointer b = VLNFrame::New(c.b[0], c.b[1], c.b[2], c.b[3]);
    for(int order = 0; order < 2; ++order)
    {
      VLNFrame::Pointer p = order == 0 ? a : b;
      VLNFrame::Pointer q = order == 0 ? b : a;
      EXPECT_EQ(p->intersects(q), c.hit);
      VLNFrame::Pointer i = p->getIntersection(q);
      ASSERT_EQ(static_cast<bool>(i), c.hit);
      if(i)
      {
        EXPECT_EQ(i->origin[0], c.expected[0]);
        EXPECT_EQ(i->origin[1], c.expected[1]);
        EXPECT_EQ(i->oppositeOrigin[0], c.expected[2]);
        EXPECT_EQ(i->oppositeOrigin[1], c.expected[3]);
      }
    }
  }
}

TEST(VLNFrame, CopiesAreIndependent)
{
  VLNFrame::Pointer f = VLNFrame::New(1, 2, 3, 5);
  VLNFrame::Pointer g = VLNFrame::New(f);
  // Zeroing the copy would show up in f if the two shared storage; f must still give 3 - 1 = 2 and
  // 5 - 2 = 3.
  g->setAll(0, 0, 0, 0);
  EXPECT_EQ(f->origin[0], 1.0f);
  EXPECT_EQ(f->getWidth(), 2.0f);
  EXPECT_EQ(f->getHeight(), 3.0f);
  g->copy(f);
  float o[2], s[2];
  g->getOrigin(o);
  g->getSize(s);
  EXPECT_EQ(o[1], 2.0f);
  EXPECT_EQ(s[0], 2.0f);
  EXPECT_EQ(s[1], 3.0f);
  VLNFrame::Pointer z = VLNFrame::New();
  EXPECT_EQ(z->oppositeOrigin[1], 0.0f);
  EXPECT_EQ(z->getNameOfClass(), "VLNFrame");
}

TEST(VLNFrame, PrintSelf)
{
  std::ostringstream os;
  VLNFrame::New(1.5f, 2, 4, 7)->printSelf(os);
  EXPECT_EQ(os.str(),
            "VLNFrame Properties\n  Origin:         1.5, 2\n  Opp. Origin:    4, 7\n  Width x Height: 2.5 X 5\n");
}
