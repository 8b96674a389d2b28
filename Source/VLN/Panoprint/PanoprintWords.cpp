// The words both exporters give; see PanoprintWords.h.
#include "VLN/Panoprint/PanoprintWords.h"

#include <cmath>
#include <sstream>

namespace PanoprintWords
{
namespace
{
struct Named
{
  const char* name;
  const char* option;
  // True where the value must be above 0; it picks both the test in regionValueProblem and the
  // ending of the sentence in notUsable.
  bool size;
};

// The rows are indexed by the enum's number, so they must stay in the order of RegionValue. The
// mask keeps the index within 0 to 3 and fits a table of exactly four rows.
Named named(RegionValue which)
{
  static const Named values[] = {{"origin x", "--originx", false},
                                 {"origin y", "--originy", false},
                                 {"width", "--width", true},
                                 {"height", "--height", true}};
  return values[static_cast<int>(which) & 3];
}

std::string notUsable(RegionValue which, const std::string& shown)
{
  const Named v = named(which);
  return std::string("The volume of interest's ") + v.name + " (" + v.option + ") " + shown +
         " is not a finite number" + (v.size ? " above 0." : ".");
}
} // namespace

std::string regionValueProblem(RegionValue which, float value)
{
  // NaN and infinity fail for all four values; 0 or a negative number passes as an origin but
  // fails as a width or height.
  if (std::isfinite(value) && (!named(which).size || value > 0.0f))
  {
    return std::string();
  }
  std::ostringstream os;
  // Nine significant digits tell any two floats apart, so a refused value is shown as it was
  // stored.
  os.precision(9);
  os << value;
  return notUsable(which, os.str());
}

std::string regionTextProblem(RegionValue which, const std::string& text)
{
  return notUsable(which, text);
}

std::string unusableRegion(const float origin[2], const float size[2])
{
  // Same order as RegionValue, because the loop casts k to it; with several bad values the origin
  // is reported before the size.
  const float values[4] = {origin[0], origin[1], size[0], size[1]};
  for (int k = 0; k < 4; ++k)
  {
    const std::string why = regionValueProblem(static_cast<RegionValue>(k), values[k]);
    if (!why.empty())
    {
      return why;
    }
  }
  return std::string();
}

std::string emptyRange(int64_t first, int64_t last)
{
  // Both ends belong to the range, so 5 to 5 is one slice and passes.
  if (first <= last)
  {
    return std::string();
  }
  return "The slice range is empty: the start slice " + std::to_string(first) + " is after the end slice " +
         std::to_string(last) + ".";
}

std::string notExportedCount(int64_t notExported, int64_t tried)
{
  return std::to_string(notExported) + " of " + std::to_string(tried) + " slices were not exported";
}

std::string withoutTurnCount(int64_t withoutTurn, int64_t tried)
{
  return std::to_string(withoutTurn) + " of " + std::to_string(tried) +
         " slices were exported without the turn of a slice before them";
}

std::string allExportedCount(int64_t exported, int64_t first, int64_t last)
{
  // The total comes from the inclusive range, not from the slices tried: 1 to 8 gives 8 - 1 + 1 =
  // 8.
  return std::to_string(exported) + " of " + std::to_string(last - first + 1) + " slices of " +
         std::to_string(first) + " to " + std::to_string(last) + " were exported";
}
} // namespace PanoprintWords
