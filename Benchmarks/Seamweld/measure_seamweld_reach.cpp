// Reach and match measure of the pair registration, measured in process on
// many pairs cut from one source image (the suite's texture or a grey
// photograph as binary PGM): each tile's stage centre off by a Gaussian error
// of sigma pixels per axis (not clipped, tile 0 too), positions stored as the
// archive stores them (32-bit floats). Every pair goes through the engine's
// overlap computation and registration with the search settings given.
//
// Each tile gets Gaussian grey noise of its own (clamped to 0-255). Prints one
// table row per overlap, sigma and noise: the pairs whose tiles truly overlap
// by at least the least overlap searched and how many of those were named (a
// false alarm; also over the pairs whose noise is no more than their overlap's
// grey spread), the pairs more than a pixel off that were not named, and the
// error of the accepted pairs, and how many of the pairs whose noise is no
// more than their spread no registration, and no mean squares on smoothed
// overlaps, could place within the match limit (see reachOf). --pairs FILE
// appends one line per pair.
//
//   measure_seamweld_reach [--source texture:PERIOD | FILE.pgm] [--name NAME]
//       [--sigma 3,5,8] [--noise 0,2,5,10] [--overlap 0.15,0.2] [--scale 0.37]
//       [--seeds 1-16] [--grid 3x2] [--tile 160x120] [--pairs FILE] [--no-header]
//       [--subpixel] [--exposure 0,0.15] [--shading 0,0.4] [--levelling slice|pair|none|flat|truth|offsets]
//       [--costs] [--interpolation linear|bspline|sinc] [--narrow] [--no-finer-run] [--no-halves] [--polish]
//
// --exposure multiplies every tile by a gain of its own from N(1, S), as a
// camera's exposure varies; --shading multiplies it by 1 - F (r / r_corner)^2
// from its centre, as an objective darkens its corners. Both before the noise
// and the rounding; every combination of the values given is measured. The
// tiles of each mosaic are levelled together before their pairs are
// registered, as the engine levels a slice's (SeamweldLevels);
// --levelling pair levels each pair's two tiles from that pair alone, none
// registers them as cut, flat takes the slice's gains with a flat field, and
// truth divides every tile by the gain and shading it was given and rounds it
// again (exact levels, rounded twice as the engine's are), and offsets fits the
// levels from every two neighbouring tiles at their true offsets instead of the
// searched ones (all for comparison).
// Every pair line gives levelsGainError: the ratio of the two tiles' gains as
// the slice's levels took them against the ratio they were given, less 1.
//
// --costs adds to each pair line the mean squares of the two tiles, both
// smoothed by the refinement's wider Gaussian, at the true translation and at
// the one the registration ended at (the moving tile taken between its pixels
// by a Catmull-Rom cubic): on the tiles as registered (rounded to grey levels,
// noise and all; costTruth, costFound) and on their exact grey values before
// the noise and the rounding (exactTruth, exactFound; tiles cut at fractional
// positions or given a gain). Where the tiles as registered are cheaper at the
// end than at the truth while their exact values are not, the data themselves
// hold the pair there, not the registration.
//
// --interpolation, --narrow, --no-finer-run, --no-halves and --polish register
// every pair another way than the engine does, for comparison
// (RegistrationVariants.h); without them every pair is registered by the
// engine's own registerOverlap.
#include "RegistrationVariants.h"
#include "Support/Archives/Texture.h"
#include "TileImage.h"
#include "VLN/Seamweld/SeamweldLevels.h"
#include "VLN/Seamweld/SeamweldRegistration.h"


#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fftw3.h>

namespace
{

struct Grey
{
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

bool readPgm(const std::string& path, Grey& out)
{
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  in >> magic;
  auto skip = [&in]() {
    in >> std::ws;
    while (in.peek() == '#') { std::string line; std::getline(in, line); in >> std::ws; }
  };
  skip();
  in >> out.width;
  skip();
  in >> out.height;
  skip();
  in >> maxValue;
  in.get();
  if (magic != "P5" || out.width < 1 || out.height < 1 || maxValue != 255 || out.width > 100000 ||
      out.height > 100000)
  {
    return false;
  }
  out.pixels.resize(size_t(out.width) * size_t(out.height));
  in.read(reinterpret_cast<char*>(out.pixels.data()), std::streamsize(out.pixels.size()));
  return bool(in);
}

std::vector<double> numbers(const std::string& text)
{
  std::vector<double> v;
  std::string t = text;
  for (char& c : t) { if (c == ',') { c = ' '; } }
  std::istringstream in(t);
  double d;
  while (in >> d) { v.push_back(d); }
  return v;
}

// What a registration and mean squares can reach on an overlap (see reachOf).
struct Reach
{
  double attainable = std::numeric_limits<double>::infinity();
  double meanSquares = std::numeric_limits<double>::infinity();
};

struct PairFigure
{
  double error = 0.0;        // px, where the registration ended against the truth (largest axis)
  double startError = 0.0;   // px, the offset as taken against the truth (largest axis)
  bool named = false;        // not taken as a match
  bool eligible = false;     // the tiles truly overlap by at least the least overlap searched
  bool noiseWithinSpread = false;  // the noise no more than the overlap's grey spread
  double spread = 0.0;       // grey spread of the true overlap without noise
  double leastError = 0.0;   // the bound any registration has on that overlap (px)
  Reach reach;               // what a registration and mean squares can reach there (px)
  double standOut = 0.0;
  double seconds = 0.0;
  // Along the axis the pair was taken apart: where the registration put the
  // moving tile against the truth, negative where it pulled the tiles together (px).
  double signedError = 0.0;
};

// Standard deviation of the grey values of a w x h window of a tile.
double spreadOf(const std::vector<uint8_t>& tile, int tileW, int x0, int y0, int w, int h)
{
  double s = 0.0, s2 = 0.0;
  for (int y = y0; y < y0 + h; ++y)
  {
    for (int x = x0; x < x0 + w; ++x)
    {
      const double g = tile[size_t(y) * tileW + x];
      s += g;
      s2 += g * g;
    }
  }
  const double n = double(w) * h;
  if (n < 1) { return 0.0; }
  return std::sqrt(std::max(0.0, s2 / n - (s / n) * (s / n)));
}

// The least error (one deviation, pixels, the larger axis) any registration
// can place the true overlap of a w x h window of the fixed tile with: the
// Cramer-Rao bound of a translation between two copies of the window, each
// with white noise of variance noise2 (the tiles' noise and the rounding to
// grey levels).
template <typename Grey>
double leastError(const std::vector<Grey>& tile, int tileW, int tileH, int x0, int y0, int w, int h, double noise2)
{
  double gxx = 0.0, gyy = 0.0, gxy = 0.0;
  for (int y = std::max(1, y0); y < std::min(tileH - 1, y0 + h); ++y)
  {
    for (int x = std::max(1, x0); x < std::min(tileW - 1, x0 + w); ++x)
    {
      const double gx = 0.5 * (double(tile[size_t(y) * tileW + x + 1]) - tile[size_t(y) * tileW + x - 1]);
      const double gy = 0.5 * (double(tile[size_t(y + 1) * tileW + x]) - tile[size_t(y - 1) * tileW + x]);
      gxx += gx * gx;
      gyy += gy * gy;
      gxy += gx * gy;
    }
  }
  const double det = gxx * gyy - gxy * gxy;
  if (!(det > 0.0)) { return std::numeric_limits<double>::infinity(); }
  return std::sqrt(2.0 * noise2 * std::max(gyy, gxx) / det);
}

// How closely the detail and noise of the true overlap let a registration of
// its two noisy copies place it (one deviation, pixels, the larger axis), by
// the frequencies of the window's cosine transform (which mirrors the window
// at its edges, so that they add no detail of their own), P being the power
// of a frequency and noise2 each tile's noise variance:
// - attainable: what any registration can reach when the grey values between
//   the copies are unknown too: the bound above with each frequency weighed
//   by the coherence of the two copies there, P / (P + noise2 / 2). Detail well
//   above the noise counts in full, detail below it as its square.
// - meanSquares: what mean squares itself comes to on the two copies, both
//   smoothed alike by a Gaussian of 1, 1.5 or 2 pixels (the best of the three
//   for that overlap), the pull of interpolation left aside: each frequency
//   weighed by the square of the Gaussian instead of by the coherence, the
//   translation's variance sum(W^2 w^2 (2 noise2 P + noise2^2)) / sum(W w^2 P)^2.
// Both are what a registration cannot beat, so that the share of overlaps
// beyond a limit is the least share a match rule with that limit must name.
template <typename Grey>
Reach reachOf(const std::vector<Grey>& tile, int tileW, int x0, int y0, int w, int h, double noise2)
{
  Reach out;
  if (w < 2 || h < 2) { return out; }
  std::vector<float> in(size_t(w) * h), cosines(size_t(w) * h);
  double mean = 0.0;
  for (int y = 0; y < h; ++y)
  {
    for (int x = 0; x < w; ++x) { mean += double(tile[size_t(y0 + y) * tileW + x0 + x]); }
  }
  mean /= double(w) * h;
  for (int y = 0; y < h; ++y)
  {
    for (int x = 0; x < w; ++x) { in[size_t(y) * w + x] = float(double(tile[size_t(y0 + y) * tileW + x0 + x]) - mean); }
  }
  fftwf_plan plan = fftwf_plan_r2r_2d(h, w, in.data(), cosines.data(), FFTW_REDFT10, FFTW_REDFT10, FFTW_ESTIMATE);
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  const double pi = 3.14159265358979323846;
  const double smoothings[3] = {1.0, 1.5, 2.0};
  // Per axis: the information of the coherence-weighed detail; per smoothing
  // and axis, the two sums of mean squares' variance.
  double information[2] = {0.0, 0.0}, spreadSum[3][2] = {}, curveSum[3][2] = {};
  for (int ky = 0; ky < h; ++ky)
  {
    const double scaleY = std::sqrt((ky == 0 ? 0.25 : 0.5) / h), wy = pi * ky / h;
    for (int kx = 0; kx < w; ++kx)
    {
      // The transform scaled to keep the sum of squares: white noise keeps its variance.
      const double scaleX = std::sqrt((kx == 0 ? 0.25 : 0.5) / w), wx = pi * kx / w;
      const double c = double(cosines[size_t(ky) * w + kx]) * scaleX * scaleY;
      const double power = c * c, coherence = power / (power + 0.5 * noise2);
      const double along[2] = {wx * wx, wy * wy};
      for (int a = 0; a < 2; ++a) { information[a] += along[a] * power * coherence; }
      const double residual = 2.0 * noise2 * power + noise2 * noise2;
      for (int k = 0; k < 3; ++k)
      {
        const double weight = std::exp(-(wx * wx + wy * wy) * smoothings[k] * smoothings[k]);
        for (int a = 0; a < 2; ++a)
        {
          spreadSum[k][a] += weight * weight * along[a] * residual;
          curveSum[k][a] += weight * along[a] * power;
        }
      }
    }
  }
  out.attainable = std::sqrt(2.0 * noise2 / std::max(1e-300, std::min(information[0], information[1])));
  for (int k = 0; k < 3; ++k)
  {
    double most = 0.0;
    for (int a = 0; a < 2; ++a)
    {
      most = std::max(most, spreadSum[k][a] / std::max(1e-300, curveSum[k][a] * curveSum[k][a]));
    }
    out.meanSquares = std::min(out.meanSquares, std::sqrt(most));
  }
  return out;
}

// A tile smoothed by the Gaussian the first refinement takes (kSmoothingPixels,
// out to three deviations), its edges repeated outward.
template <typename Grey>
std::vector<double> smoothedTile(const std::vector<Grey>& tile, int w, int h)
{
  const std::vector<double>& k = SeamweldRegistration::smoothingKernel(false);
  const int r = int(k.size() / 2);
  std::vector<double> rows(size_t(w) * h), out(size_t(w) * h);
  for (int y = 0; y < h; ++y)
  {
    for (int x = 0; x < w; ++x)
    {
      double s = 0.0;
      for (int i = -r; i <= r; ++i) { s += k[size_t(i + r)] * double(tile[size_t(y) * w + std::clamp(x + i, 0, w - 1)]); }
      rows[size_t(y) * w + x] = s;
    }
  }
  for (int y = 0; y < h; ++y)
  {
    for (int x = 0; x < w; ++x)
    {
      double s = 0.0;
      for (int i = -r; i <= r; ++i) { s += k[size_t(i + r)] * rows[size_t(std::clamp(y + i, 0, h - 1)) * w + x]; }
      out[size_t(y) * w + x] = s;
    }
  }
  return out;
}

// The mean squares of two smoothed w x h tiles with the moving tile's origin
// at (ux, uy) pixels of the fixed one, over the fixed pixels whose place in
// both tiles lies 8 px or more inside them (Catmull-Rom between the moving
// pixels); NaN where none does.
double costAt(const std::vector<double>& fixed, const std::vector<double>& moving, int w, int h, double ux, double uy)
{
  const auto cubic = [](double t, double c[4]) {
    const double t2 = t * t, t3 = t2 * t;
    c[0] = 0.5 * (-t3 + 2.0 * t2 - t);
    c[1] = 0.5 * (3.0 * t3 - 5.0 * t2 + 2.0);
    c[2] = 0.5 * (-3.0 * t3 + 4.0 * t2 + t);
    c[3] = 0.5 * (t3 - t2);
  };
  const int inset = 8;
  double sum = 0.0;
  long n = 0;
  for (int y = inset; y < h - inset; ++y)
  {
    for (int x = inset; x < w - inset; ++x)
    {
      const double mx = x - ux, my = y - uy;
      if (mx < inset || my < inset || mx > w - 1 - inset || my > h - 1 - inset) { continue; }
      const int x0 = int(std::floor(mx)), y0 = int(std::floor(my));
      double cx[4], cy[4];
      cubic(mx - x0, cx);
      cubic(my - y0, cy);
      double v = 0.0;
      for (int j = 0; j < 4; ++j)
      {
        for (int i = 0; i < 4; ++i) { v += cx[i] * cy[j] * moving[size_t(y0 - 1 + j) * w + x0 - 1 + i]; }
      }
      const double d = fixed[size_t(y) * w + x] - v;
      sum += d * d;
      ++n;
    }
  }
  return n > 0 ? sum / double(n) : std::nan("");
}

double quantile(std::vector<double> v, double q)
{
  if (v.empty()) { return std::nan(""); }
  std::sort(v.begin(), v.end());
  const size_t k = std::min(v.size() - 1, size_t(std::floor(q * double(v.size() - 1) + 0.5)));
  return v[k];
}

} // namespace

int main(int argc, char** argv)
{
  std::string source = "texture:8", name, pairsPath;
  std::vector<double> sigmas = {3.0, 5.0, 8.0}, noises = {0.0, 2.0, 5.0, 10.0}, overlaps = {0.15, 0.2};
  std::vector<double> exposures = {0.0}, shadings = {0.0};
  double scale = 0.37;
  int seedFirst = 1, seedLast = 16, tilesX = 3, tilesY = 2, tileW = 160, tileH = 120;
  bool header = true, costs = false;
  // Tiles cut at fractional positions of the photograph (Lanczos-3), so that
  // the true offsets of neighbours are no whole pixels.
  bool subpixel = false;
  // How the tiles are levelled before their pairs are registered: "slice" as
  // the engine does; "pair" (each pair's tiles from that pair alone) and
  // "none" (the tiles as cut) for comparison.
  std::string levelling = "slice";
  VLNBench::RegistrationVariant variant;
  for (int i = 1; i < argc; ++i)
  {
    const std::string k = argv[i];
    if (k == "--no-header") { header = false; continue; }
    if (k == "--subpixel") { subpixel = true; continue; }
    if (k == "--costs") { costs = true; continue; }
    if (variant.takeFlag(k)) { continue; }
    if (i + 1 >= argc) { std::cerr << "option " << k << " needs a value" << std::endl; return 1; }
    const std::string v = argv[++i];
    if (k == "--source") { source = v; }
    else if (k == "--name") { name = v; }
    else if (variant.takeOption(k, v)) {}
    else if (k == "--sigma") { sigmas = numbers(v); }
    else if (k == "--noise") { noises = numbers(v); }
    else if (k == "--overlap") { overlaps = numbers(v); }
    else if (k == "--exposure") { exposures = numbers(v); }
    else if (k == "--shading") { shadings = numbers(v); }
    else if (k == "--scale") { scale = std::atof(v.c_str()); }
    else if (k == "--pairs") { pairsPath = v; }
    else if (k == "--levelling" && (v == "slice" || v == "pair" || v == "none" || v == "truth" || v == "flat" || v == "offsets")) { levelling = v; }
    else if (k == "--seeds") { std::sscanf(v.c_str(), "%d-%d", &seedFirst, &seedLast); }
    else if (k == "--grid") { std::sscanf(v.c_str(), "%dx%d", &tilesX, &tilesY); }
    else if (k == "--tile") { std::sscanf(v.c_str(), "%dx%d", &tileW, &tileH); }
    else { std::cerr << "unknown option " << k << std::endl; return 1; }
  }
  if (name.empty()) { name = source.substr(source.find_last_of('/') + 1); }
  std::ofstream pairsOut;
  if (!pairsPath.empty()) { pairsOut.open(pairsPath, std::ios::app); }
  if (header)
  {
    std::printf("| source | tile | overlap | sigma | noise | exposure | shading | pairs | within least overlap | named of those "
                "(all / noise <= spread) | off > 1 px, not named | error of accepted: median / 95 %% / worst (px) "
                "| accepted > 0.01 px | noise <= spread, beyond the match limit for any registration / for mean squares "
                "| accepted, mean signed error along the pair's axis (px) | ms per pair |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  }

  Grey photo;
  double period = 0.0;
  if (source.rfind("texture:", 0) == 0) { period = std::atof(source.c_str() + 8); }
  else if (!readPgm(source, photo))
  {
    std::cerr << "cannot read " << source << " as a binary 8-bit PGM" << std::endl;
    return 1;
  }
  for (double overlap : overlaps)
  {
    const int ox = int(std::lround(tileW * overlap)), oy = int(std::lround(tileH * overlap));
    const int W = (tilesX - 1) * (tileW - ox) + tileW, H = (tilesY - 1) * (tileH - oy) + tileH;
    if (period <= 0.0 && (photo.width < W || photo.height < H))
    {
      std::cerr << source << " is smaller than a mosaic of " << W << " x " << H << std::endl;
      return 1;
    }
    for (double sigma : sigmas)
    {
      for (double noise : noises)
      for (double exposure : exposures)
      for (double shading : shadings)
      {
        std::vector<PairFigure> figures;
        for (int seed = seedFirst; seed <= seedLast; ++seed)
        {
          // The mosaic: the texture from a point of its own per seed, or a window of the photograph.
          std::mt19937 random(uint32_t(seed) * 7919u + uint32_t(sigma * 100.0) + uint32_t(noise * 13.0));
          std::vector<uint8_t> mosaic(size_t(W) * size_t(H));
          int photoX = 0, photoY = 0;
          if (period > 0.0)
          {
            VLNTest::TextureSpec spec;
            spec.seed = uint32_t(seed);
            spec.basePeriod = period;
            mosaic = VLNTest::Texture(spec).render(W, H);
          }
          else
          {
            const int margin = subpixel ? 4 : 0;
            const int x0 = std::uniform_int_distribution<int>(margin, photo.width - W - margin)(random);
            const int y0 = std::uniform_int_distribution<int>(margin, photo.height - H - margin)(random);
            photoX = x0;
            photoY = y0;
            for (int y = 0; y < H; ++y)
            {
              std::copy_n(&photo.pixels[size_t(y0 + y) * photo.width + x0], W, &mosaic[size_t(y) * W]);
            }
          }
          std::normal_distribution<double> error(0.0, sigma);
          const int n = tilesX * tilesY;
          std::vector<int> px(n), py(n);
          std::vector<double> ex(n), ey(n);
          std::vector<float> takenX(n), takenY(n);
          const double stageX = 1234.567 + 17.3 * seed, stageY = 876.321 - 5.1 * seed;
          for (int row = 0; row < tilesY; ++row)
          {
            for (int col = 0; col < tilesX; ++col)
            {
              const int t = row % 2 == 0 ? row * tilesX + col : row * tilesX + (tilesX - 1 - col);
              px[t] = col * (tileW - ox);
              py[t] = row * (tileH - oy);
            }
          }
          std::vector<double> fx(n, 0.0), fy(n, 0.0);
          // Each tile's exposure gain, from a stream of its own so that the
          // stage errors and the noise stay those of the same seed without it.
          std::vector<double> gain(n, 1.0);
          {
            std::mt19937 lightRandom(uint32_t(seed) * 69069u + 41u);
            std::normal_distribution<double> drawn(1.0, exposure > 0.0 ? exposure : 1.0);
            for (int t = 0; t < n && exposure > 0.0; ++t) { gain[size_t(t)] = drawn(lightRandom); }
          }
          const auto light = [&](int t, int x, int y) {
            if (shading <= 0.0) { return gain[size_t(t)]; }
            const double cx = 0.5 * tileW, cy = 0.5 * tileH, dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            return gain[size_t(t)] * (1.0 - shading * (dx * dx + dy * dy) / (cx * cx + cy * cy));
          };
          if (subpixel && period <= 0.0)
          {
            std::uniform_real_distribution<double> fraction(0.0, 1.0);
            for (int t = 0; t < n; ++t)
            {
              fx[t] = fraction(random);
              fy[t] = fraction(random);
            }
          }
          for (int t = 0; t < n; ++t)
          {
            ex[t] = error(random);
            ey[t] = error(random);
            // The archive holds a tile's stage position as a 32-bit float.
            takenX[t] = float(stageX + (px[t] + ex[t]) * scale);
            takenY[t] = float(stageY + (py[t] + ey[t]) * scale);
          }
          // Each tile cut once and given a camera's noise of its own.
          // A camera's noise comes before its tiles are rounded to grey
          // levels: a tile cut at a fractional position keeps its exact grey
          // values until its noise is added (rounded first, every tile of a
          // smooth photograph would be a staircase on its own pixel grid).
          std::vector<std::vector<uint8_t>> clean(static_cast<size_t>(n)), tiles(static_cast<size_t>(n));
          std::vector<std::vector<double>> exact(static_cast<size_t>(n));
          std::normal_distribution<double> grain(0.0, noise > 0.0 ? noise : 1.0);
          for (int t = 0; t < n; ++t)
          {
            clean[size_t(t)].resize(size_t(tileW) * tileH);
            if (subpixel && period <= 0.0)
            {
              // Lanczos-3 at the tile's fraction, the same six weights for every pixel.
              const auto weights = [](double f, double w[6]) {
                double sum = 0.0;
                for (int k = 0; k < 6; ++k)
                {
                  const double d = double(k - 2) - f;
                  const double pd = 3.14159265358979323846 * d;
                  w[k] = std::fabs(d) < 1e-12 ? 1.0 : 3.0 * std::sin(pd) * std::sin(pd / 3.0) / (pd * pd);
                  sum += w[k];
                }
                for (int k = 0; k < 6; ++k) { w[k] /= sum; }
              };
              double wx[6], wy[6];
              weights(fx[t], wx);
              weights(fy[t], wy);
              for (int y = 0; y < tileH; ++y)
              {
                for (int x = 0; x < tileW; ++x)
                {
                  double v = 0.0;
                  for (int j = 0; j < 6; ++j)
                  {
                    const uint8_t* row = &photo.pixels[size_t(photoY + py[t] + y + j - 2) * photo.width];
                    double h = 0.0;
                    for (int k = 0; k < 6; ++k) { h += wx[k] * row[photoX + px[t] + x + k - 2]; }
                    v += wy[j] * h;
                  }
                  v *= light(t, x, y);
                  exact[size_t(t)].push_back(v);
                  clean[size_t(t)][size_t(y) * tileW + x] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
                }
              }
            }
            else
            {
              for (int y = 0; y < tileH; ++y)
              {
                std::copy_n(&mosaic[size_t(py[t] + y) * W + px[t]], tileW, &clean[size_t(t)][size_t(y) * tileW]);
              }
              if (exposure > 0.0 || shading > 0.0)
              {
                for (int y = 0; y < tileH; ++y)
                {
                  for (int x = 0; x < tileW; ++x)
                  {
                    uint8_t& g = clean[size_t(t)][size_t(y) * tileW + x];
                    exact[size_t(t)].push_back(g * light(t, x, y));
                    g = uint8_t(std::clamp(std::lround(exact[size_t(t)].back()), 0L, 255L));
                  }
                }
              }
            }
            tiles[size_t(t)] = clean[size_t(t)];
            if (noise > 0.0)
            {
              for (size_t k = 0; k < tiles[size_t(t)].size(); ++k)
              {
                const double g = exact[size_t(t)].empty() ? double(clean[size_t(t)][k]) : exact[size_t(t)][k];
                tiles[size_t(t)][k] = uint8_t(std::clamp(std::lround(g + grain(random)), 0L, 255L));
              }
            }
          }
          // The slice's tiles brought to one brightness from all its pairs, as
          // the engine does before it registers them; its time shared by the pairs.
          double levellingSeconds = 0.0;
          // Each tile's gain as the slice's levels took it (1 where they were not applied).
          std::vector<double> fittedGain(static_cast<size_t>(n), 1.0);
          {
            const auto started = std::chrono::steady_clock::now();
            std::vector<SeamweldRegistration::Pixels> slice(static_cast<size_t>(n));
            std::vector<std::pair<size_t, size_t>> chain;
            for (int t = 0; t < n; ++t)
            {
              SeamweldRegistration::Pixels& v = slice[size_t(t)];
              v.p = tiles[size_t(t)].data();
              v.nx = tileW;
              v.ny = tileH;
              v.ox = takenX[t];
              v.oy = takenY[t];
              v.sx = v.sy = scale;
              if (t > 0) { chain.emplace_back(size_t(t - 1), size_t(t)); }
            }
            SeamweldRegistration::SliceLevels levels =
              levelling == "slice" || levelling == "flat" ? SeamweldRegistration::sliceLevels(slice, chain) : SeamweldRegistration::SliceLevels();
            if (levelling == "offsets")
            {
              std::vector<VLNTileLevels::Pair> known;
              for (int a = 0; a < n; ++a)
              {
                for (int b = a + 1; b < n; ++b)
                {
                  const int ddx = std::abs(px[b] - px[a]), ddy = std::abs(py[b] - py[a]);
                  if ((ddx == 0) == (ddy == 0)) { continue; }
                  if (ddx > tileW || ddy > tileH) { continue; }
                  known.push_back({size_t(a), size_t(b), (px[b] + fx[b]) - (px[a] + fx[a]), (py[b] + fy[b]) - (py[a] + fy[a])});
                }
              }
              std::vector<const uint8_t*> raw;
              for (int t = 0; t < n; ++t) { raw.push_back(tiles[size_t(t)].data()); }
              levels = SeamweldRegistration::levelsOf(
                slice, VLNTileLevels::fit(tileW, tileH, raw, known).significant(SeamweldRegistration::kLeastGainErrors, SeamweldRegistration::kLeastFieldChiSquare));
            }
            if (levelling == "flat")
            {
              std::vector<double> g;
              for (int t = 0; t < n; ++t) { g.push_back(levels.levels.gain(size_t(t))); }
              if (levels.applies) { levels = SeamweldRegistration::levelsOf(slice, VLNTileLevels(tileW, tileH, g, {0.0, 0.0, 0.0})); }
            }
            for (int t = 0; t < n; ++t) { SeamweldRegistration::levelTile(levels, size_t(t), tiles[size_t(t)].data()); }
            for (int t = 0; t < n && levels.applies; ++t) { fittedGain[size_t(t)] = levels.levels.gain(size_t(t)); }
            if (levelling == "truth")
            {
              for (int t = 0; t < n; ++t)
              {
                for (int y = 0; y < tileH; ++y)
                {
                  for (int x = 0; x < tileW; ++x)
                  {
                    uint8_t& g = tiles[size_t(t)][size_t(y) * tileW + x];
                    g = uint8_t(std::clamp(std::lround(g / light(t, x, y)), 0L, 255L));
                  }
                }
              }
            }
            levellingSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / std::max(1, n - 1);
          }
          for (int t = 1; t < n; ++t)
          {
            const double P = takenX[t - 1], Q = takenY[t - 1], R = takenX[t], S = takenY[t];
            std::vector<uint8_t> fixedTile = tiles[size_t(t - 1)], movingTile = tiles[size_t(t)];
            const auto pairStarted = std::chrono::steady_clock::now();
            if (levelling == "pair")
            {
              std::vector<SeamweldRegistration::Pixels> two(2);
              uint8_t* pixels[2] = {fixedTile.data(), movingTile.data()};
              const double at[2][2] = {{P, Q}, {R, S}};
              for (int k = 0; k < 2; ++k)
              {
                two[size_t(k)].p = pixels[k];
                two[size_t(k)].nx = tileW;
                two[size_t(k)].ny = tileH;
                two[size_t(k)].ox = at[k][0];
                two[size_t(k)].oy = at[k][1];
                two[size_t(k)].sx = two[size_t(k)].sy = scale;
              }
              const SeamweldRegistration::SliceLevels levels = SeamweldRegistration::sliceLevels(two, {{0, 1}});
              for (int k = 0; k < 2; ++k) { SeamweldRegistration::levelTile(levels, size_t(k), pixels[k]); }
            }
            const double pairLevellingSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pairStarted).count();
            auto fixed = VLNBench::tileImage(fixedTile, tileW, tileH, P, Q, scale);
            auto moving = VLNBench::tileImage(movingTile, tileW, tileH, R, S, scale);
            // The translation that puts the content back: taken offset less the true one.
            const double truth[2] = {(R - P) - (px[t] + fx[t] - px[t - 1] - fx[t - 1]) * scale,
                                     (S - Q) - (py[t] + fy[t] - py[t - 1] - fy[t - 1]) * scale};
            const auto started = std::chrono::steady_clock::now();
            const auto o = SeamweldRegistration::computeOverlap(P, Q, R, S, scale, tileW, tileH);
            const auto r = VLNBench::registerVariant(fixed, moving, o, variant);
            PairFigure f;
            f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() + levellingSeconds +
                        pairLevellingSeconds;
            f.error = std::max(std::fabs(r.trace.found[0] - truth[0]), std::fabs(r.trace.found[1] - truth[1])) / scale;
            f.startError = std::max(std::fabs(truth[0]), std::fabs(truth[1])) / scale;
            f.named = !r.ok;
            f.standOut = r.evidence.standOut;
            {
              const double trueOffset[2] = {px[t] + fx[t] - px[t - 1] - fx[t - 1], py[t] + fy[t] - py[t - 1] - fy[t - 1]};
              const int a = std::fabs(trueOffset[0]) >= std::fabs(trueOffset[1]) ? 0 : 1;
              const double foundOffset = (a == 0 ? R - P : S - Q) / scale - r.trace.found[a] / scale;
              f.signedError = (foundOffset - trueOffset[a]) * (trueOffset[a] >= 0.0 ? 1.0 : -1.0);
            }
            // The true overlap and its grey spread without noise.
            const int dx = px[t] - px[t - 1], dy = py[t] - py[t - 1];
            const int wx = tileW - std::abs(dx), wy = tileH - std::abs(dy);
            // Pairs whose overlap as taken is empty have no least overlap; none are made here.
            f.eligible = o.overlaps && wx >= r.evidence.leastOverlap[0] && wy >= r.evidence.leastOverlap[1] && r.evidence.leastOverlap[0] > 0;
            f.spread = wx > 0 && wy > 0 ? spreadOf(clean[size_t(t - 1)], tileW, std::max(0, dx), std::max(0, dy), wx, wy) : 0.0;
            f.noiseWithinSpread = noise <= f.spread;
            // The bounds of a tile cut at a fractional position from its exact grey
            // values: rounded, a smooth overlap's staircase would count as detail.
            // Both tiles' noise holds the camera's and the rounding to grey levels.
            if (wx > 0 && wy > 0)
            {
              const double noise2 = noise * noise + 1.0 / 12.0;
              const int ax = std::max(0, dx), ay = std::max(0, dy);
              const auto ofTruth = [&](const auto& measure) {
                return exact[size_t(t - 1)].empty() ? measure(clean[size_t(t - 1)]) : measure(exact[size_t(t - 1)]);
              };
              f.leastError = ofTruth([&](const auto& tile) { return leastError(tile, tileW, tileH, ax, ay, wx, wy, noise2); });
              f.reach = ofTruth([&](const auto& tile) { return reachOf(tile, tileW, ax, ay, wx, wy, noise2); });
            }
            else
            {
              f.leastError = std::numeric_limits<double>::infinity();
            }
            figures.push_back(f);
            if (pairsOut)
            {
              pairsOut << name << " tile=" << tileW << "x" << tileH << " overlap=" << overlap << " sigma=" << sigma
                       << " noise=" << noise << " exposure=" << exposure << " shading=" << shading << " seed=" << seed << " pair=" << t - 1 << "-" << t
                       << " start=" << f.startError << " error=" << f.error << " signed=" << f.signedError << " named=" << f.named
                       << " eligible=" << f.eligible << " spread=" << f.spread << " bound=" << f.leastError
                       << " attainable=" << f.reach.attainable << " meanSquares=" << f.reach.meanSquares << " peak=" << r.evidence.peak
                       << " second=" << r.evidence.second << " median=" << r.trace.median << " standOut=" << r.evidence.standOut
                       << " edge=" << r.evidence.peakOnEdge << " least=" << r.evidence.leastOverlap[0] << "x" << r.evidence.leastOverlap[1]
                       << " corr=" << r.evidence.correlation << " uncertainty=" << r.evidence.uncertainty << " halves=" << r.evidence.halvesApart << " fine=" << r.evidence.fine << " fineWalk=" << r.trace.fineWalk << " fineUnc=" << r.trace.fineUncertainty
                       << " fineError=" << std::max(std::fabs(r.trace.fineFound[0] - truth[0]), std::fabs(r.trace.fineFound[1] - truth[1])) / scale << " expected=" << r.evidence.expected << " iterations=" << r.iterations
                       << " flattened=" << r.evidence.flattened
                       << " rawError=" << std::max(std::fabs(r.trace.rawFound[0] - truth[0]), std::fabs(r.trace.rawFound[1] - truth[1])) / scale
                       << " rawApart=" << std::max(std::fabs(r.trace.rawFound[0] - r.trace.found[0]), std::fabs(r.trace.rawFound[1] - r.trace.found[1])) / scale
                       << " peakError=" << std::max(std::fabs(r.trace.start[0] - truth[0]), std::fabs(r.trace.start[1] - truth[1])) / scale
                       << " levelsGainError=" << (fittedGain[size_t(t - 1)] / fittedGain[size_t(t)]) / (gain[size_t(t - 1)] / gain[size_t(t)]) - 1.0;
              if (costs)
              {
                // The moving tile's origin in pixels of the fixed one, true and as registered.
                const double atTruth[2] = {(R - P - truth[0]) / scale, (S - Q - truth[1]) / scale};
                const double atEnd[2] = {(R - P - r.trace.found[0]) / scale, (S - Q - r.trace.found[1]) / scale};
                const auto both = [&](const char* name, const std::vector<double>& a, const std::vector<double>& b) {
                  pairsOut << " " << name << "Truth=" << costAt(a, b, tileW, tileH, atTruth[0], atTruth[1]) << " " << name
                           << "Found=" << costAt(a, b, tileW, tileH, atEnd[0], atEnd[1]);
                };
                both("cost", smoothedTile(fixedTile, tileW, tileH), smoothedTile(movingTile, tileW, tileH));
                if (!exact[size_t(t - 1)].empty() && !exact[size_t(t)].empty())
                {
                  both("exact", smoothedTile(exact[size_t(t - 1)], tileW, tileH), smoothedTile(exact[size_t(t)], tileW, tileH));
                }
              }
              pairsOut << (r.failure.empty() ? "" : " why=\"" + r.failure + "\"") << "\n";
            }
          }
        }
        int eligible = 0, eligibleNamed = 0, within = 0, withinNamed = 0, wrongKept = 0, over001 = 0;
        int beyondAny = 0, beyondMeanSquares = 0;
        std::vector<double> errors;
        double seconds = 0.0, signedSum = 0.0;
        for (const PairFigure& f : figures)
        {
          seconds += f.seconds;
          if (f.eligible)
          {
            ++eligible;
            eligibleNamed += f.named ? 1 : 0;
            if (f.noiseWithinSpread)
            {
              ++within;
              withinNamed += f.named ? 1 : 0;
              beyondAny += f.reach.attainable > SeamweldRegistration::kMostUncertaintyPixels ? 1 : 0;
              beyondMeanSquares += f.reach.meanSquares > SeamweldRegistration::kMostUncertaintyPixels ? 1 : 0;
            }
          }
          if (!f.named)
          {
            errors.push_back(f.error);
            signedSum += f.signedError;
            wrongKept += f.error > 1.0 ? 1 : 0;
            over001 += f.error > 0.01 ? 1 : 0;
          }
        }
        const auto percent = [](int a, int b) { return b > 0 ? 100.0 * a / b : 0.0; };
        std::printf("| %s | %dx%d | %g %% | %g | %g | %g | %g | %zu | %d | %d = %.1f %% / %d of %d = %.1f %% | %d | %.3f / %.3f / %.3f "
                    "| %d | %d / %d | %+.3f | %.1f |\n",
                    name.c_str(), tileW, tileH, overlap * 100.0, sigma, noise, exposure, shading, figures.size(), eligible, eligibleNamed,
                    percent(eligibleNamed, eligible), withinNamed, within, percent(withinNamed, within), wrongKept,
                    quantile(errors, 0.5), quantile(errors, 0.95), errors.empty() ? std::nan("") : *std::max_element(errors.begin(), errors.end()),
                    over001, beyondAny, beyondMeanSquares, errors.empty() ? std::nan("") : signedSum / double(errors.size()),
                    1000.0 * seconds / std::max<size_t>(1, figures.size()));
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
