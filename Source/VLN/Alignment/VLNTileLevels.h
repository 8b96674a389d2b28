// The brightness levels of tiles taken through one objective: each tile's own gain
// (its exposure) and one smooth shading field common to every tile (the objective's
// darkening toward the corners), fitted together from the overlaps of tile pairs.
//
// Model: tile_i(x, y) = content · gain_i · S(x, y), with (x, y) in the tile's own pixel
// coordinates. Content cancels in the ratio of the two tiles' local means over the
// same part of the specimen, so the fit uses the logarithms of those ratios over boxes
// in each overlap: log m_i(p) − log m_j(p − d) = log gain_i − log gain_j
// + log S(p) − log S(p − d), d the second tile's origin relative to the first's.
//
// S(x, y) = 1 + a_uu (u² − ⟨u²⟩) + a_uv (u v − ⟨u v⟩) + a_vv (v² − ⟨v²⟩), with u and v
// running from −1 to 1 across the tile, so that S averages 1 over the tile's pixels.
// The field has no linear terms: over tiles placed by translations, a field rising
// linearly across each tile changes every pair's ratio exactly as gains rising linearly
// with the tiles' positions would, so no overlap can tell the two apart; that part is in
// the gains. The gains of tiles linked by pairs have a geometric mean of 1 (the overall
// brightness is the content's).
//
// The fit is robust: boxes whose ratio departs from the fit are down-weighted, and a pair
// whose boxes mostly disagree (a wrong offset, moving content) is left out and reported.
// Dark or saturated boxes are left out, since there the ratio is not the gain's. A tile
// that no used pair links keeps gain 1 and is reported as not levelled.
//
// Plain C++, no toolkit: the slice model uses none.
#ifndef VLN_ALIGNMENT_VLNTILELEVELS_H
#define VLN_ALIGNMENT_VLNTILELEVELS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

class VLNTileLevels
{
public:
  // Two overlapping tiles (indices into the list of tiles) and the second tile's origin
  // relative to the first's, in pixels (fractional allowed; needed to within about a
  // pixel: the boxes keep inside the overlap's edges by the margin, and boxes on steep
  // content count less).
  struct Pair
  {
    std::size_t first = 0;
    std::size_t second = 0;
    double dx = 0.0;
    double dy = 0.0;
  };

  // The field's three terms a_uu, a_uv, a_vv (see above).
  using Field = std::array<double, 3>;

  struct Options
  {
    // Side of the boxes whose means are compared, in pixels; narrowed where an overlap is
    // narrower, and the pair left out where less than minimumBox remains.
    int box = 8;
    int minimumBox = 4;
    // Boxes kept this far inside the overlap, for the offsets' uncertainty.
    int margin = 2;
    // How far the offsets may be off (pixels), and the spread of a box's ratio that needs
    // no explanation (log units): a box whose mean changes steeply with its position is
    // weighed by how little its ratio can be trusted under that uncertainty.
    double offsetUncertainty = 1.0;
    double ratioSpread = 0.01;
    // Boxes whose mean on either side is darker than this (grey) are left out: the
    // rounding of the grey values dominates their ratio. So are boxes with more than
    // saturatedShare of their pixels at 0 or 255.
    double minimumMean = 4.0;
    double saturatedShare = 0.02;
    // A pair is left out where the median departure of its boxes from the fit exceeds
    // this many times the median pair's, and more than pairFloor (in log units: 0.01
    // is a 1 % ratio). With two pairs or fewer none is left out: no majority.
    double pairRejection = 3.0;
    double pairFloor = 0.01;
    // False: the field is not fitted but held at heldField (a field estimated apart, for
    // instance over a whole run), and only the gains are fitted.
    bool fitField = true;
    Field heldField = {0.0, 0.0, 0.0};
    // The field's terms are held toward 0 as by a prior of this standard deviation,
    // and a fitted field whose terms' standard error exceeds mostFieldError is not
    // kept: the gains are then fitted with a flat field (fieldFitted() false). A
    // field the pairs barely determine takes up their noise, and divided out of every
    // tile it leaves them a pattern in common that a wrong shift can match.
    double fieldPrior = 0.5;
    double mostFieldError = 0.03;
    // The threads the pairs' boxes are gathered on; the levels are the same for any count.
    unsigned threads = 1;
    int iterations = 12;
  };

  enum class PairUse
  {
    Used,
    Disagrees, // its ratios depart from the fit of the others: left out
    TooFew     // no box of its overlap could be compared (too narrow, dark or saturated)
  };

  // Neutral levels: every gain 1, a flat field.
  VLNTileLevels();
  VLNTileLevels(int width, int height, std::size_t tileCount);
  // Given gains and field (for instance a field estimated apart, with gains 1).
  VLNTileLevels(int width, int height, const std::vector<double>& gains, const Field& field);

  // Fit from tiles of width × height 8-bit pixels, each stored row by row without
  // padding, and the pairs that overlap. Pairs naming a tile out of range, or a tile
  // with itself, are reported TooFew.
  static VLNTileLevels fit(int width, int height, const std::vector<const std::uint8_t*>& tiles,
                           const std::vector<Pair>& pairs);
  static VLNTileLevels fit(int width, int height, const std::vector<const std::uint8_t*>& tiles,
                           const std::vector<Pair>& pairs, const Options& options);

  int width() const { return m_width; }
  int height() const { return m_height; }
  std::size_t tileCount() const { return m_gains.size(); }

  double gain(std::size_t tile) const;
  // Whether the tile's gain was fitted (some used pair links it); false: gain 1.
  bool levelled(std::size_t tile) const;
  // The standard error of the tile's log gain against its linked group's geometric mean
  // (infinite where the gain was not fitted).
  double gainError(std::size_t tile) const;
  const Field& field() const { return m_field; }
  // The fitted field's terms squared in units of their covariance: a chi-square of three
  // degrees of freedom where the field is only noise (0 where it was not fitted).
  double fieldChiSquare() const { return m_fieldChiSquare; }
  // The same levels where they stand out of the fit's own noise: a gain within
  // gainErrors standard errors of 1 is taken as 1 (the tile as not levelled), and a
  // fitted field within the chi-square fieldChiSquare as flat (fieldFitted() false).
  VLNTileLevels significant(double gainErrors, double fieldChiSquare) const;
  // S(x, y) at a position in the tile's pixel coordinates (pixel centres at whole
  // numbers), never below 0.05.
  double shading(double x, double y) const;
  // shading(x, y) for x = 0 .. width - 1 of row y, into out (width values): the
  // same values, computed a row at a time.
  void shadingRow(int y, double* out) const;
  // gain_i · S(x, y): what tile i's content is multiplied by at (x, y).
  double level(std::size_t tile, double x, double y) const;
  // Tile i's pixels divided by its level: the content at the common brightness.
  std::vector<float> levelledCopy(std::size_t tile, const std::uint8_t* pixels) const;
  // The same for pixels already in floats (width × height, row by row), in place.
  void levelInPlace(std::size_t tile, float* pixels) const;

  // Per pair of the fit, in the order given: how it was used, and its boxes compared.
  PairUse pairUse(std::size_t pair) const;
  std::size_t pairBoxes(std::size_t pair) const;
  std::size_t pairCount() const { return m_pairUse.size(); }
  std::size_t pairsUsed() const;
  // The robust spread of the used boxes' log-ratios about the fit (0.01: 1 %).
  double spread() const { return m_spread; }
  // Whether the field was fitted and kept (false: flat or held), and the largest
  // standard error of its fitted terms (infinite where none could be had, NaN
  // where the field was not fitted).
  bool fieldFitted() const { return m_fieldFitted; }
  double fieldError() const { return m_fieldError; }

private:
  int m_width = 0;
  int m_height = 0;
  std::vector<double> m_gains;
  std::vector<bool> m_levelled;
  std::vector<double> m_gainErrors;
  double m_fieldChiSquare = 0.0;
  Field m_field = {0.0, 0.0, 0.0};
  // ⟨u²⟩, ⟨u v⟩, ⟨v²⟩ over the tile's pixels, so that S averages 1.
  Field m_means = {0.0, 0.0, 0.0};
  std::vector<PairUse> m_pairUse;
  std::vector<std::size_t> m_pairBoxes;
  double m_spread = 0.0;
  bool m_fieldFitted = false;
  double m_fieldError = std::numeric_limits<double>::quiet_NaN();

  void setSize(int width, int height);
  void terms(double x, double y, Field& phi) const;

  // The steps of fit() over its boxes, in VLNTileLevels.cpp.
  struct Fitting;
};

#endif
