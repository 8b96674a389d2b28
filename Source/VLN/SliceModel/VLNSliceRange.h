/* The range of slices a run is asked for, beside the slices the archive holds:
 * the one check of a range that holds nothing to do, the range limited to the
 * archive's slices that both alignment engines build their pair tables over,
 * and the words both end a run with for the part of a range that lies outside
 * the archive. */
#ifndef VLN_SLICEMODEL_VLNSLICERANGE_H
#define VLN_SLICEMODEL_VLNSLICERANGE_H

#include <cstdint>
#include <string>

namespace VLNSliceRange
{

// Why the range start..end holds nothing to do, or "" when it holds something:
// "The slice range is empty: the start slice 3 is after the end slice 1"; a
// run over pairs of slices also needs two slices: "The slice range holds no
// slice pair: the start slice 3 is also the end slice".
std::string emptyRange(int64_t start, int64_t end, bool pairs);

// How clamp() takes an end slice that lies before the archive's last one.
enum class EndRule
{
  // Only past the clamped first slice: a range of one slice runs on to the
  // archive's last (the table builders).
  PastFirst,
  // Also at the clamped first slice (the check of a restart table's span).
  FromFirst
};

// The range start..end limited to the archive's slices archiveFirst..
// archiveLast: first is the later of start and archiveFirst; last is end when
// end lies before archiveLast and the rule takes it, else archiveLast.
void clamp(int start, int end, int archiveFirst, int archiveLast, EndRule rule, int& first, int& last);

// The part of start..end outside the archive's slices first..last, as the end
// of a run's last line: "; slices 4 to 1000 are not in the archive",
// "; slice 0 is not in the archive", "; slices -5 to 0 and 4 to 1000 are not
// in the archive"; "" when the range lies within the archive's slices.
std::string outsideArchive(int64_t start, int64_t end, int64_t first, int64_t last);

} // namespace VLNSliceRange

#endif
