// Work-unit sweep of the pair registration: the same overlap pairs registered
// one after another and on four threads at once, for several per-registration
// toolkit work-unit counts, so the engine's fixed count can be chosen from
// measured wall times.
#include "Common/BenchUtil.h"
#include "Support/Archives/Texture.h"
#include "VLN/Seamweld/SeamweldRegistration.h"

#include <itkImportImageFilter.h>
#include <itkMultiThreaderBase.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace
{

using ImageType = SeamweldRegistration::ImageType;

// Copies one window of the texture into an image of its own, placed at (ox, oy). The spacing stays
// at the toolkit's default of 1, so origins count in pixels, matching the scale of 1.0 given to
// computeOverlap. The window must lie wholly inside the texture, as nothing is clipped here.
ImageType::Pointer cut(const std::vector<unsigned char>& tex, int texW, int x0, int y0, int w, int h,
                       double ox, double oy)
{
  using Import = itk::ImportImageFilter<unsigned char, 2>;
  auto* buf = new unsigned char[static_cast<size_t>(w) * h];
  for (int y = 0; y < h; ++y)
  {
    std::copy_n(&tex[static_cast<size_t>(y0 + y) * texW + x0], w, &buf[static_cast<size_t>(y) * w]);
  }
  Import::Pointer f = Import::New();
  Import::RegionType region;
  region.SetSize({{static_cast<itk::SizeValueType>(w), static_cast<itk::SizeValueType>(h)}});
  f->SetRegion(region);
  const double origin[2] = {ox, oy};
  f->SetOrigin(origin);
  // The last argument hands the buffer to the image's pixel container, which frees it with
  // delete[]; hence the new[] above and no delete here.
  f->SetImportPointer(buf, static_cast<itk::SizeValueType>(w) * h, true);
  f->Update();
  ImageType::Pointer img = f->GetOutput();
  // Cuts the image loose from the filter, which goes out of scope on return.
  img->DisconnectPipeline();
  return img;
}

struct Pair
{
  ImageType::Pointer fixed, moving;
  SeamweldRegistration::Overlap overlap;
};

} // namespace

int main()
{
  // 1388 * 0.9 truncates to a step of 1249, so neighbours share 139 columns.
  const int w = 1388, h = 1040, step = static_cast<int>(w * 0.9);
  const int pairs = std::getenv("VLN_BENCH_QUICK") ? 4 : 8;
  // The last moving tile starts at step * pairs and needs w more columns. Windows start at row 4,
  // leaving four spare rows above and below.
  const int texW = step * pairs + w + 8, texH = h + 8;
  VLNTest::TextureSpec spec;
  spec.seed = 11;
  const std::vector<unsigned char> tex = VLNTest::generateTexture(texW, texH, spec);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> err(-3.0, 3.0);
  std::vector<Pair> list;
  for (int i = 0; i < pairs; ++i)
  {
    // Only the recorded origins are off, by up to 3 px per axis; the pixels are cut at exact
    // steps. The two errors of a pair can add up to 6 px for the registration to recover.
    const double P = i * step + err(rng), Q = 4 + err(rng);
    const double R = (i + 1) * step + err(rng), S = 4 + err(rng);
    Pair p;
    p.fixed = cut(tex, texW, i * step, 4, w, h, P, Q);
    p.moving = cut(tex, texW, (i + 1) * step, 4, w, h, R, S);
    p.overlap = SeamweldRegistration::computeOverlap(P, Q, R, S, 1.0, w, h);
    list.push_back(p);
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned defaultUnits = itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads();
  std::printf("cores %u, toolkit default work units %u, %d pairs of %dx%d, overlap %ld x %ld\n",
              cores, defaultUnits, pairs, w, h, list[0].overlap.size[0], list[0].overlap.size[1]);

  std::atomic<int> iterations(0);
  auto runAll = [&](unsigned units, int threads) {
    std::atomic<int> next(0);
    iterations = 0;
    auto body = [&]() {
      // Workers claim indices from one shared counter, so each pair is registered once per run
      // however the threads interleave.
      for (int i = next++; i < pairs; i = next++)
      {
        auto r = SeamweldRegistration::registerOverlap(list[i].fixed, list[i].moving,
                                                       list[i].overlap, units);
        iterations += r.iterations;
      }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) { pool.emplace_back(body); }
    // Joining here keeps next and body alive for the threads that use them by reference.
    for (auto& t : pool) { t.join(); }
  };

  const unsigned unitCounts[] = {1, 2, 4, defaultUnits};
  VLNBench::report("engine's work units at 1 / 4 workers",
                   std::to_string(SeamweldRegistration::workUnitsFor(1)) + " / " +
                     std::to_string(SeamweldRegistration::workUnitsFor(4)),
                   "-", "-");
  for (unsigned units : unitCounts)
  {
    for (int threads : {1, 2, 4})
    {
      // The run's wall time is divided by the pairs, not by the workers: 2 s for 8 pairs reads as
      // 250 ms at any worker count.
      const double t = VLNBench::bestOf(2, [&] { runAll(units, threads); });
      VLNBench::report("work units " + std::to_string(units) + ", " + std::to_string(threads) +
                         " workers: wall per pair (ms)",
                       VLNBench::fmt(1000.0 * t / pairs, 1), "-", "-");
      // runAll resets the count, so it covers the last run alone.
      VLNBench::report("work units " + std::to_string(units) + ", " + std::to_string(threads) +
                         " workers: wall per iteration (ms)",
                       VLNBench::fmt(1000.0 * t / iterations.load(), 3), "-", "-");
    }
  }
  return 0;
}
