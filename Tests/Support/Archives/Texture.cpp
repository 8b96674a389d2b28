/* Band-limited random texture: octaves of smoothly interpolated lattice noise. */
#include "Support/Archives/Texture.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace VLNTest
{
namespace
{
// Evaluates a repeatable noise function at any real point and maps it to 8-bit grey. A pixel
// request passes through grey and noise to one octaveNoise call per octave, which blends four
// hashed lattice values. Nothing is cached and the state is fixed at construction, so the order of
// calls does not affect the values.
uint64_t splitmix(uint64_t x)
{
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Quintic fade: zero first and second derivatives at the lattice points.
double fade(double t)
{
  return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}
} // namespace

Texture::Texture(const TextureSpec& spec)
: m_Spec(spec)
{
  if(spec.octaves < 1 || spec.octaves > 12 || !(spec.basePeriod > 0.0))
  {
    throw std::invalid_argument("TextureSpec: octaves must be 1..12 and basePeriod positive");
  }
  // Sum of the octave amplitudes, by which noise divides. The defaults give 1 + 0.55 + 0.3025 +
  // 0.166375 = 2.018875.
  m_Norm = 0.0;
  double amplitude = 1.0;
  for(int k = 0; k < spec.octaves; ++k)
  {
    m_Norm += amplitude;
    amplitude *= spec.persistence;
  }
}

double Texture::lattice(int64_t ix, int64_t iy, int octave) const
{
  // The octave enters the first hash, so each octave has its own lattice. Further down, h >> 11
  // keeps 53 bits, which a double holds exactly; the result can reach -1 but stays below 1.
  uint64_t h = splitmix(static_cast<uint64_t>(m_Spec.seed) * 0x100000001B3ull + static_cast<uint64_t>(octave));
  h = splitmix(h ^ static_cast<uint64_t>(ix));
  h = splitmix(h ^ static_cast<uint64_t>(iy));
  // Uniform in [-1, 1].
  return static_cast<double>(h >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

double Texture::octaveNoise(double x, double y, int octave) const
{
  const double period = m_Spec.basePeriod / std::ldexp(1.0, octave);
  const double fx = x / period;
  const double fy = y / period;
  // floor, unlike a cast, keeps the fraction in [0, 1) for negative positions: -0.25 gives cell -1
  // and fraction 0.75.
  const double gx = std::floor(fx);
  const double gy = std::floor(fy);
  const int64_t ix = static_cast<int64_t>(gx);
  const int64_t iy = static_cast<int64_t>(gy);
  const double tx = fade(fx - gx);
  const double ty = fade(fy - gy);
  const double v00 = lattice(ix, iy, octave);
  const double v10 = lattice(ix + 1, iy, octave);
  const double v01 = lattice(ix, iy + 1, octave);
  const double v11 = lattice(ix + 1, iy + 1, octave);
  const double top = v00 + (v10 - v00) * tx;
  const double bottom = v01 + (v11 - v01) * tx;
  return top + (bottom - top) * ty;
}

double Texture::noise(double x, double y) const
{
  double sum = 0.0;
  double amplitude = 1.0;
  for(int k = 0; k < m_Spec.octaves; ++k)
  {
    sum += amplitude * octaveNoise(x, y, k);
    amplitude *= m_Spec.persistence;
  }
  return sum / m_Norm;
}

double Texture::grey(double x, double y) const
{
  const double g = 127.5 + 127.5 * m_Spec.contrast * noise(x, y);
  // Clamping must precede the cast in pixel: contrast 1.4 with noise 1 gives 306, which would wrap
  // in 8 bits.
  return std::min(255.0, std::max(0.0, g));
}

uint8_t Texture::pixel(double x, double y) const
{
  return static_cast<uint8_t>(std::lround(grey(x, y)));
}

std::vector<uint8_t> Texture::render(int width, int height, double x0, double y0) const
{
  if(width < 0 || height < 0)
  {
    throw std::invalid_argument("Texture::render: negative size");
  }
  std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height));
  for(int r = 0; r < height; ++r)
  {
    for(int c = 0; c < width; ++c)
    {
      out[static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(c)] = pixel(x0 + c, y0 + r);
    }
  }
  return out;
}

std::vector<uint8_t> generateTexture(int width, int height, const TextureSpec& spec)
{
  return Texture(spec).render(width, height);
}

} // namespace VLNTest
