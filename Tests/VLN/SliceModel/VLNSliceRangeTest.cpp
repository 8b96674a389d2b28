/* The words both alignment engines use for a range of slices: a range with
 * nothing to do, and the part of a range outside the archive's slices. */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "VLN/SliceModel/VLNSliceRange.h"

TEST(VLNSliceRange, ARangeWithNothingToDoIsNamedInOneWording)
{
  struct Case
  {
    int64_t start, end;
    bool pairs;
    const char* said;
  } cases[] = {
      {3, 1, false, "The slice range is empty: the start slice 3 is after the end slice 1"},
      {3, 1, true, "The slice range is empty: the start slice 3 is after the end slice 1"},
      {2, 2, true, "The slice range holds no slice pair: the start slice 2 is also the end slice"},
      {-1, -1, true, "The slice range holds no slice pair: the start slice -1 is also the end slice"},
      {2, 2, false, ""},
      {-1, -1, false, ""},
      {1, 3, true, ""},
      {INT_MAX, INT_MIN, false, "The slice range is empty: the start slice 2147483647 is after the end slice -2147483648"},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(VLNSliceRange::emptyRange(c.start, c.end, c.pairs), c.said) << c.start << " " << c.end << " " << c.pairs;
  }
}

TEST(VLNSliceRange, ThePartOutsideTheArchiveIsNamed)
{
  struct Case
  {
    int64_t start, end;
    const char* said;
  } cases[] = {
      {1, 3, ""},
      {2, 2, ""},
      {1, 1000, "; slices 4 to 1000 are not in the archive"},
      {1, 4, "; slice 4 is not in the archive"},
      {0, 3, "; slice 0 is not in the archive"},
      {-5, 3, "; slices -5 to 0 are not in the archive"},
      {-5, 1000, "; slices -5 to 0 and 4 to 1000 are not in the archive"},
      {0, 4, "; slices 0 and 4 are not in the archive"},
      {7, 9, "; slices 7 to 9 are not in the archive"},
      {3, 1, ""},
      {1, INT_MAX, "; slices 4 to 2147483647 are not in the archive"},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(VLNSliceRange::outsideArchive(c.start, c.end, 1, 3), c.said) << c.start << " to " << c.end;
  }
}
