/*
 * Describes and limits a requested span of slices: two functions build text for a run to report,
 * and one cuts the span down to what the archive holds. None keeps state or calls another, so
 * their order is free. Both ends of a span are inclusive, and an empty string means there is
 * nothing to report.
 */
#include "VLN/SliceModel/VLNSliceRange.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace VLNSliceRange
{

std::string emptyRange(int64_t start, int64_t end, bool pairs)
{
  std::ostringstream s;
  if(start > end)
  {
    s << "The slice range is empty: the start slice " << start << " is after the end slice " << end;
  }
  else if(pairs && start == end)
  {
    s << "The slice range holds no slice pair: the start slice " << start << " is also the end slice";
  }
  return s.str();
}

void clamp(int start, int end, int archiveFirst, int archiveLast, EndRule rule, int& first, int& last)
{
  first = std::max(archiveFirst, start);
  last = archiveLast;
  // With an archive of 1 to 10, a request of 3 to 3 becomes 3 to 10 under PastFirst, since 3 < 3
  // fails, but stays 3 to 3 under the other rule.
  const bool taken = rule == EndRule::PastFirst ? first < end : first <= end;
  if (end < archiveLast && taken) { last = end; }
}

std::string outsideArchive(int64_t start, int64_t end, int64_t first, int64_t last)
{
  // The pieces of start..end before and after first..last (all of it when
  // the two do not meet).
  std::vector<std::pair<int64_t, int64_t>> pieces;
  if(first > last || end < first || start > last)
  {
    pieces.emplace_back(start, end);
  }
  else
  {
    if(start < first)
    {
      pieces.emplace_back(start, first - 1);
    }
    if(end > last)
    {
      pieces.emplace_back(last + 1, end);
    }
  }
  // A reversed range can still have collected a piece above, so it is tested here as well;
  // emptyRange() has the words for it.
  if(pieces.empty() || start > end)
  {
    return std::string();
  }
  std::ostringstream s;
  // Singular only for one piece of one slice: 0 to 3 against 1 to 3 leaves 0 to 0, hence "slice 0
  // is".
  const bool one = pieces.size() == 1 && pieces[0].first == pieces[0].second;
  s << "; " << (one ? "slice " : "slices ");
  for(size_t i = 0; i < pieces.size(); ++i)
  {
    if(i > 0)
    {
      s << " and ";
    }
    s << pieces[i].first;
    if(pieces[i].second != pieces[i].first)
    {
      s << " to " << pieces[i].second;
    }
  }
  s << (one ? " is" : " are") << " not in the archive";
  return s.str();
}

} // namespace VLNSliceRange
