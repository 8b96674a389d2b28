// Reach and match measure of the pair registration, measured in process on
// many pairs cut from one source image (the suite's texture or a grey
// photograph as binary PGM): each tile's stage centre off by a Gaussian error
// of sigma pixels per axis (not clipped, tile 0 too), positions stored as the
// archive stores them (32-bit floats). Every pair goes through the engine's
// overlap computation and registration with the search settings given.
//
// Prints, per setting, the pairs wrong by more than 0.5 px by starting error
// band (largest axis of the difference of the two tiles' stage errors), the
// accuracy of the pairs that converged, the match measure's range for right
// pairs (within 0.25 px) and wrong ones (more than 1 px off), the pairs the
// measure misjudges, and the time per pair. --pairs FILE writes one line per pair.
//
//   measure_seamweld_reach [--source texture:PERIOD | FILE.pgm] [--name NAME]
//       [--sigma 3,5] [--scale 0.5] [--seeds 1-16] [--grid 3x2] [--tile 320x240]
//       [--overlap 0.2] [--steps 1,2,4,8] [--search 0,32] [--noise GREY] [--pairs FILE]
#include "Support/Archives/Texture.h"
#include "TileImage.h"
#include "VLN/Seamweld/SeamweldRegistration.h"


#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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

struct PairFigure
{
  double startError = 0.0;   // px
  double error = 0.0;        // px, where the optimizer ended against the truth
  double correlation = 0.0;
  bool flagged = false;      // not taken as a match
  bool featureless = false;
  double seconds = 0.0;
  int seed = 0;
};

const double kBands[] = {0.0, 6.0, 8.0, 10.0, 14.0, 30.0, 1e9};
const int kBandCount = 6;

} // namespace

int main(int argc, char** argv)
{
  std::string source = "texture:8", name, pairsPath;
  std::vector<double> sigmas = {3.0, 5.0}, scales = {0.5}, steps = {1.0}, searches = {0.0, 32.0};
  int seedFirst = 1, seedLast = 16, tilesX = 3, tilesY = 2, tileW = 320, tileH = 240;
  double overlap = 0.2, noise = 0.0;
  for (int i = 1; i + 1 < argc; i += 2)
  {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--source") { source = v; }
    else if (k == "--name") { name = v; }
    else if (k == "--sigma") { sigmas = numbers(v); }
    else if (k == "--scale") { scales = numbers(v); }
    else if (k == "--steps") { steps = numbers(v); }
    else if (k == "--search") { searches = numbers(v); }
    else if (k == "--overlap") { overlap = std::atof(v.c_str()); }
    else if (k == "--pairs") { pairsPath = v; }
    else if (k == "--noise") { noise = std::atof(v.c_str()); }
    else if (k == "--seeds") { std::sscanf(v.c_str(), "%d-%d", &seedFirst, &seedLast); }
    else if (k == "--grid") { std::sscanf(v.c_str(), "%dx%d", &tilesX, &tilesY); }
    else if (k == "--tile") { std::sscanf(v.c_str(), "%dx%d", &tileW, &tileH); }
    else { std::cerr << "unknown option " << k << std::endl; return 1; }
  }
  if (name.empty()) { name = source; }
  const int ox = int(std::lround(tileW * overlap)), oy = int(std::lround(tileH * overlap));
  const int W = (tilesX - 1) * (tileW - ox) + tileW, H = (tilesY - 1) * (tileH - oy) + tileH;

  Grey photo;
  double period = 0.0;
  if (source.rfind("texture:", 0) == 0) { period = std::atof(source.c_str() + 8); }
  else if (!readPgm(source, photo) || photo.width < W || photo.height < H)
  {
    std::cerr << "cannot read " << source << " as a binary PGM of at least " << W << " x " << H << std::endl;
    return 1;
  }
  std::ofstream pairsOut;
  if (!pairsPath.empty()) { pairsOut.open(pairsPath, std::ios::app); }

  for (double search : searches)
  {
    for (double step : steps)
    {
      SeamweldRegistration::Options options;
      options.maximumStepPixels = step;
      options.searchPixels = int(search);
      std::vector<PairFigure> figures;
      int experiments = 0, experimentsWrong = 0;
      for (double scale : scales)
      {
        for (double sigma : sigmas)
        {
          for (int seed = seedFirst; seed <= seedLast; ++seed)
          {
            // The mosaic: the texture from a point of its own per seed, or a window of the photograph.
            std::mt19937 random(uint32_t(seed) * 7919u + uint32_t(sigma * 100.0));
            std::vector<uint8_t> mosaic(size_t(W) * size_t(H));
            if (period > 0.0)
            {
              VLNTest::TextureSpec spec;
              spec.seed = uint32_t(seed);
              spec.basePeriod = period;
              mosaic = VLNTest::Texture(spec).render(W, H);
            }
            else
            {
              const int x0 = std::uniform_int_distribution<int>(0, photo.width - W)(random);
              const int y0 = std::uniform_int_distribution<int>(0, photo.height - H)(random);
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
            for (int t = 0; t < n; ++t)
            {
              ex[t] = error(random);
              ey[t] = error(random);
              // The archive holds a tile's stage position as a 32-bit float.
              takenX[t] = float(stageX + (px[t] + ex[t]) * scale);
              takenY[t] = float(stageY + (py[t] + ey[t]) * scale);
            }
            ++experiments;
            bool anyWrong = false;
            for (int t = 1; t < n; ++t)
            {
              std::vector<uint8_t> a(size_t(tileW) * tileH), b(size_t(tileW) * tileH);
              for (int y = 0; y < tileH; ++y)
              {
                std::copy_n(&mosaic[size_t(py[t - 1] + y) * W + px[t - 1]], tileW, &a[size_t(y) * tileW]);
                std::copy_n(&mosaic[size_t(py[t] + y) * W + px[t]], tileW, &b[size_t(y) * tileW]);
              }
              // A camera's noise, each tile its own.
              if (noise > 0.0)
              {
                std::normal_distribution<double> grain(0.0, noise);
                for (std::vector<uint8_t>* tile : {&a, &b})
                {
                  for (uint8_t& g : *tile) { g = uint8_t(std::clamp(std::lround(g + grain(random)), 0L, 255L)); }
                }
              }
              const double P = takenX[t - 1], Q = takenY[t - 1], R = takenX[t], S = takenY[t];
              auto fixed = VLNBench::tileImage(a, tileW, tileH, P, Q, scale);
              auto moving = VLNBench::tileImage(b, tileW, tileH, R, S, scale);
              // The translation that puts the content back: taken offset less the true one.
              const double truth[2] = {(R - P) - (px[t] - px[t - 1]) * scale, (S - Q) - (py[t] - py[t - 1]) * scale};
              const auto started = std::chrono::steady_clock::now();
              const auto o = SeamweldRegistration::computeOverlap(P, Q, R, S, scale, tileW, tileH);
              const auto r = SeamweldRegistration::registerOverlap(fixed, moving, o, 1, options);
              PairFigure f;
              f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
              f.seed = seed;
              f.startError = std::max(std::fabs(ex[t] - ex[t - 1]), std::fabs(ey[t] - ey[t - 1]));
              f.error = std::max(std::fabs(r.found[0] - truth[0]), std::fabs(r.found[1] - truth[1])) / scale;
              if (r.toolkitFailure || r.featureless) { f.error = f.startError; }
              f.correlation = r.correlation;
              f.flagged = !r.ok;
              f.featureless = r.featureless != 0;
              anyWrong = anyWrong || f.error > 0.5;
              figures.push_back(f);
              if (pairsOut)
              {
                pairsOut << name << " search=" << search << " step=" << step << " scale=" << scale
                         << " sigma=" << sigma << " seed=" << seed << " pair=" << t - 1 << "-" << t
                         << " start=" << f.startError << " error=" << f.error << " corr=" << f.correlation
                         << " flagged=" << f.flagged << " iterations=" << r.iterations
                         << (r.failure.empty() ? "" : " why=\"" + r.failure + "\"") << "\n";
              }
            }
            if (anyWrong) { ++experimentsWrong; }
          }
        }
      }

      // The table of this setting.
      std::printf("\n%s, search %g px, maximum step %g px, %zu pairs of %d experiments:\n", name.c_str(), search,
                  step, figures.size(), experiments);
      std::printf("| starting error | wrong by > 0.5 px |\n|---|---|\n");
      for (int band = 0; band < kBandCount; ++band)
      {
        int total = 0, wrong = 0;
        for (const PairFigure& f : figures)
        {
          if (f.startError >= kBands[band] && f.startError < kBands[band + 1])
          {
            ++total;
            wrong += f.error > 0.5 ? 1 : 0;
          }
        }
        if (band + 1 == kBandCount) { std::printf("| >= %g px | %d of %d |\n", kBands[band], wrong, total); }
        else { std::printf("| %g-%g px | %d of %d |\n", kBands[band], kBands[band + 1], wrong, total); }
      }
      double worstConverged = 0.0, reach = 1e9, rightLow = 2.0, rightHigh = -2.0, wrongLow = 2.0, wrongHigh = -2.0;
      double seconds = 0.0, slowest = 0.0;
      int wrongMeasured = 0;
      int over001 = 0, rightFlagged = 0, wrongKept = 0, between = 0, wrongCount = 0, featureless = 0;
      for (const PairFigure& f : figures)
      {
        seconds += f.seconds;
        slowest = std::max(slowest, f.seconds);
        if (f.featureless) { ++featureless; }
        if (f.error <= 0.5)
        {
          worstConverged = std::max(worstConverged, f.error);
          over001 += f.error > 0.01 ? 1 : 0;
        }
        else { reach = std::min(reach, f.startError); }
        // No measure: the overlap had no structure or the toolkit stopped the registration.
        const bool measured = std::isfinite(f.correlation);
        const double c = f.correlation;
        if (f.error <= 0.25)
        {
          if (measured) { rightLow = std::min(rightLow, c); rightHigh = std::max(rightHigh, c); }
          rightFlagged += f.flagged ? 1 : 0;
        }
        else if (f.error > 1.0)
        {
          ++wrongCount;
          if (measured) { wrongLow = std::min(wrongLow, c); wrongHigh = std::max(wrongHigh, c); ++wrongMeasured; }
          wrongKept += f.flagged ? 0 : 1;
        }
        else { ++between; }
      }
      std::printf("experiments with a wrong pair: %d of %d\n", experimentsWrong, experiments);
      std::printf("smallest starting error of a wrong pair: %g px\n", reach > 1e8 ? -1.0 : reach);
      std::printf("converged pairs: worst %.4f px, %d more than 0.01 px off\n", worstConverged, over001);
      std::printf("match measure (correlation) of right pairs: %.4f to %.4f; of %d wrong pairs: %.4f to %.4f "
                  "(%d without a measure)\n",
                  rightLow, rightHigh, wrongCount, wrongMeasured ? wrongLow : 0.0, wrongMeasured ? wrongHigh : 0.0,
                  wrongCount - wrongMeasured);
      std::printf("right pairs flagged: %d; wrong pairs not flagged: %d; pairs 0.25-1 px off: %d; featureless: %d\n",
                  rightFlagged, wrongKept, between, featureless);
      std::printf("time per pair: %.1f ms mean, %.1f ms slowest\n", 1000.0 * seconds / std::max<size_t>(1, figures.size()),
                  1000.0 * slowest);
      std::fflush(stdout);
    }
  }
  return 0;
}
