// The words of an export that both exporters give, so that the Panoprint command line
// and the Panodesk window say the same thing in the same words: why a volume of
// interest or a slice range makes no run, and the count lines a run ends with.
#ifndef VLN_PANOPRINT_PANOPRINTWORDS_H
#define VLN_PANOPRINT_PANOPRINTWORDS_H

#include <cstdint>
#include <string>

namespace PanoprintWords
{
// The four values of a volume of interest, in microns: origin x, origin y, width and
// height (the options --originx, --originy, --width and --height).
enum RegionValue
{
  OriginX = 0,
  OriginY = 1,
  Width = 2,
  Height = 3
};

// Why the value makes no volume of interest, or "": an origin must be a finite number,
// a size a finite number above 0. "The volume of interest's width (--width) 0 is not a
// finite number above 0."
std::string regionValueProblem(RegionValue which, float value);
// The same line for a value given as text that is no number at all (as typed).
std::string regionTextProblem(RegionValue which, const std::string& text);
// The first of the four values that makes no volume of interest, or "".
std::string unusableRegion(const float origin[2], const float size[2]);

// Why the range first..last holds no slice, or "": "The slice range is empty: the
// start slice 5 is after the end slice 3."
std::string emptyRange(int64_t first, int64_t last);

// The count lines a run ends with (without the time stamp):
// "2 of 8 slices were not exported"
std::string notExportedCount(int64_t notExported, int64_t tried);
// "1 of 8 slices were exported without the turn of a slice before them"
std::string withoutTurnCount(int64_t withoutTurn, int64_t tried);
// The slices written, counted against the range asked for: "8 of 8 slices of 1 to 8
// were exported"; a run cancelled after slice 7 "7 of 8 slices of 1 to 8 were exported".
std::string allExportedCount(int64_t exported, int64_t first, int64_t last);
} // namespace PanoprintWords

#endif
