/* Deterministic band-limited random texture for synthetic test images.
 *
 * The texture is a continuous function over the whole plane: a sum of octaves of
 * smoothly interpolated lattice noise (quintic fade, so C2-smooth), octave k having
 * period basePeriod / 2^k pixels and amplitude persistence^k. It can therefore be
 * sampled at any real position, which is how rotated copies are rendered exactly
 * without resampling a finite image. The same seed and spec always give the same
 * values, on every platform with IEEE doubles.
 *
 * Grey values: 127.5 + 127.5 * contrast * (normalised noise), clamped to 0..255 and
 * rounded. With the default contrast the grey values of a window of a few hundred
 * pixels span most of 0..255 (standard deviation roughly 40-60 grey levels).
 */
#ifndef VLN_TESTS_SUPPORT_ARCHIVES_TEXTURE_H
#define VLN_TESTS_SUPPORT_ARCHIVES_TEXTURE_H

#include <cstdint>
#include <vector>

namespace VLNTest
{

struct TextureSpec
{
  uint32_t seed = 1;
  int octaves = 4;            // number of noise octaves (1..12)
  double basePeriod = 32.0;   // period of the coarsest octave, pixels
  double persistence = 0.55;  // amplitude ratio from one octave to the next
  double contrast = 1.4;      // gain before mapping to 8 bits
};

class Texture
{
public:
  explicit Texture(const TextureSpec& spec = TextureSpec());

  const TextureSpec& spec() const { return m_Spec; }

  // Noise at (x, y) in pixel units, normalised so that it mostly lies in [-1, 1].
  double noise(double x, double y) const;
  // Grey value 0..255 (unrounded, clamped) at (x, y).
  double grey(double x, double y) const;
  // Grey value rounded to 8 bits; pixel (col, row) of a rendered image is
  // pixel(x0 + col, y0 + row).
  uint8_t pixel(double x, double y) const;

  // width x height bytes, row after row, top row first: pixel(x0 + col, y0 + row).
  std::vector<uint8_t> render(int width, int height, double x0 = 0.0, double y0 = 0.0) const;

private:
  double lattice(int64_t ix, int64_t iy, int octave) const;
  double octaveNoise(double x, double y, int octave) const;

  TextureSpec m_Spec;
  double m_Norm;
};

// Shorthand: Texture(spec).render(width, height).
std::vector<uint8_t> generateTexture(int width, int height, const TextureSpec& spec = TextureSpec());

} // namespace VLNTest

#endif
