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

// The range both engines build their pair tables over: the run's range within
// the archive's slices 1 to 9. An end before the archive's last is kept when
// the rule takes it; a range of one slice runs on to the archive's last for
// the table builders.
TEST(VLNSliceRange, TheRangeIsLimitedToTheArchivesSlicesByOneRule)
{
  using VLNSliceRange::EndRule;
  struct Case
  {
    int start, end;
    EndRule rule;
    int first, last;
  } cases[] = {
      {3, 6, EndRule::PastFirst, 3, 6},   {3, 6, EndRule::FromFirst, 3, 6},
      {-1, -1, EndRule::PastFirst, 1, 9}, {-1, -1, EndRule::FromFirst, 1, 9},
      {4, 4, EndRule::PastFirst, 4, 9},   {4, 4, EndRule::FromFirst, 4, 4},
      {0, 1, EndRule::PastFirst, 1, 9},   {0, 1, EndRule::FromFirst, 1, 1},
      {5, 20, EndRule::PastFirst, 5, 9},  {5, 20, EndRule::FromFirst, 5, 9},
      {6, 3, EndRule::PastFirst, 6, 9},   {6, 3, EndRule::FromFirst, 6, 9},
      {12, 15, EndRule::FromFirst, 12, 9},
  };
  for (const Case& c : cases)
  {
    int first = 0, last = 0;
    VLNSliceRange::clamp(c.start, c.end, 1, 9, c.rule, first, last);
    const std::string what = std::to_string(c.start) + " to " + std::to_string(c.end) +
                             (c.rule == EndRule::PastFirst ? " past first" : " from first");
    EXPECT_EQ(first, c.first) << what;
    EXPECT_EQ(last, c.last) << what;
  }
}
