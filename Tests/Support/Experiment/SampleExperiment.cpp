// Sample-experiment writer: settings file, Zeiss export folders, BMP tiles and truth.
#include "Support/Experiment/SampleExperiment.h"

#include "Support/Archives/Texture.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <cstdlib>
#include <locale>
#include <map>
#include <random>
#include <sstream>

namespace VLNTestExperiment
{

namespace
{

const double Pi = 3.141592653589793;

// False for an empty path or when a folder cannot be made. Parents created before the failure
// stay.
bool makeDirectory(const std::string& path)
{
  if (path.empty()) { return false; }
  // Create every missing parent, like "mkdir -p".
  for (std::string::size_type pos = 1; pos <= path.size(); ++pos)
  {
    // Each '/' and the end of the path close one prefix: "/a/b" makes "/a" and then "/a/b".
    // Starting at position 1 keeps a leading '/' from giving an empty name. EEXIST is accepted so
    // that a second run can write into the same folders.
    if (pos == path.size() || path[pos] == '/')
    {
      const std::string part = path.substr(0, pos);
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
      {
        std::cerr << "vln-make-experiment: cannot create folder " << part << ": " << std::strerror(errno) << std::endl;
        return false;
      }
    }
  }
  return true;
}

// BMP numbers are little-endian. Writing byte by byte gives that order on any host and needs no
// alignment of the position; the caller must keep the bytes inside the buffer.
void putLE16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
  b[at] = uint8_t(v & 0xff);
  b[at + 1] = uint8_t(v >> 8);
}

// Lowest byte first: 54 is stored as 36 00 00 00 in hexadecimal.
void putLE32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i) { b[at + i] = uint8_t((v >> (8 * i)) & 0xff); }
}

// Float text that the metadata entries read back exactly (no blanks, classic locale).
std::string num(double v)
{
  // Nine significant digits are enough to tell any two 32-bit floats apart. The classic locale
  // fixes the decimal point and keeps out digit grouping, whatever the global locale is.
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s << std::setprecision(9) << v;
  return s.str();
}

// One metadata entry: a numeric id and its value as text. The value goes into the XML unchanged,
// so special characters must already be escaped.
struct Pair
{
  int id;
  std::string value;
};

// Writes one entry per line, such as <V0>3</V0><I0>2817</I0><A0>0</A0>, numbered from 0 and
// preceded by the count. setMetaValueText edits the file line by line and depends on value and id
// sharing a line.
void writePairs(std::ostream& os, const std::vector<Pair>& pairs, const std::string& indent)
{
  os << indent << "<Tags>\n" << indent << " <Count>" << pairs.size() << "</Count>\n";
  for (size_t k = 0; k < pairs.size(); ++k)
  {
    os << indent << " <V" << k << ">" << pairs[k].value << "</V" << k << ">"
       << "<I" << k << ">" << pairs[k].id << "</I" << k << ">"
       << "<A" << k << ">0</A" << k << ">\n";
  }
  os << indent << "</Tags>\n";
}

// A slice without an entry gets exactly 0.0, which sliceImage compares against to skip the
// rotation.
double sliceAngleRadians(const ExperimentPlan& plan, int slice)
{
  auto it = plan.rotationDegrees.find(slice);
  return (it == plan.rotationDegrees.end()) ? 0.0 : it->second * Pi / 180.0;
}

// A negative coordinate means "use the mosaic's centre", decided for each axis separately. For 3x2
// tiles of 64x48 with overlap 16x12 the mosaic is 160x84 and the default centre (80, 42).
void rotationCentrePixels(const ExperimentPlan& plan, double& cx, double& cy)
{
  cx = plan.rotationCentreX >= 0.0 ? plan.rotationCentreX : 0.5 * mosaicWidth(plan);
  cy = plan.rotationCentreY >= 0.0 ? plan.rotationCentreY : 0.5 * mosaicHeight(plan);
}


// What a tile of exposure gain `gain` makes of the light at its pixel (x, y):
// the gain and the objective's shading, 1 - F (r / r_corner)^2 from the tile's centre.
double light(const ExperimentPlan& plan, double gain, int x, int y)
{
  // Distances are taken at pixel centres, hence the 0.5, so even a corner pixel lies slightly
  // inside r_corner. With a 64x48 tile, F = 0.2 and gain 1, pixel (0,0) has dx = -31.5 and dy =
  // -23.5, which gives 1 - 0.2 * 1544.5 / 1600, about 0.807.
  if (plan.shading <= 0.0) { return gain; }
  const double cx = 0.5 * plan.tileWidth, cy = 0.5 * plan.tileHeight;
  const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
  return gain * (1.0 - plan.shading * (dx * dx + dy * dy) / (cx * cx + cy * cy));
}

} // namespace

// Returns the first match in list order, or null. The pointer leads into the slices vector and is
// good only until that vector changes.
const SliceTruth* ExperimentTruth::slice(int number) const
{
  for (const SliceTruth& s : slices)
  {
    if (s.slice == number) { return &s; }
  }
  return nullptr;
}

// Needs both numbers, because tile indices start again at 0 in each slice. The pointer has the
// same lifetime limit as that of slice().
const TileTruth* ExperimentTruth::tile(int sliceNumber, int index) const
{
  for (const TileTruth& t : tiles)
  {
    if (t.slice == sliceNumber && t.index == index) { return &t; }
  }
  return nullptr;
}

// Even rows run left to right and odd rows right to left, so consecutive indices are neighbours in
// the grid. With three columns, row 0 holds 0 1 2 and row 1 holds 5 4 3.
int tileIndexForCell(int column, int row, int tilesX)
{
  return (row % 2 == 0) ? row * tilesX + column : row * tilesX + (tilesX - 1 - column);
}

// Every tile but the last adds its width less the overlap: three tiles of 64 sharing 16 give 2 *
// 48 + 64 = 160.
int mosaicWidth(const ExperimentPlan& plan)
{
  return (plan.tilesX - 1) * (plan.tileWidth - plan.overlapX) + plan.tileWidth;
}

// The same sum downwards: two tiles of 48 sharing 12 give 36 + 48 = 84.
int mosaicHeight(const ExperimentPlan& plan)
{
  return (plan.tilesY - 1) * (plan.tileHeight - plan.overlapY) + plan.tileHeight;
}

// Returns the slice's undisturbed mosaic, row by row, one byte per pixel. Gain, shading, noise and
// stage errors are added later, in makeExperiment, and never here.
std::vector<uint8_t> sliceImage(const ExperimentPlan& plan, int slice)
{
  const int w = mosaicWidth(plan);
  const int h = mosaicHeight(plan);
  if (!plan.sourceImage.empty())
  {
    int sw = 0, sh = 0;
    std::vector<uint8_t> source;
    // An empty vector reports a source that cannot be read or is too small. makeExperiment makes
    // the same test before it writes anything.
    if (!readPgm(plan.sourceImage, sw, sh, source) || sw < w || sh < h) { return std::vector<uint8_t>(); }
    // The cut-out's corner follows from the seed alone, so all slices show the same part of the
    // source. The ranges include their ends: a source exactly as wide as the mosaic leaves 0 as
    // the only x0.
    std::mt19937 random(plan.seed * 104729u + 3u);
    const int x0 = std::uniform_int_distribution<int>(0, sw - w)(random);
    const int y0 = std::uniform_int_distribution<int>(0, sh - h)(random);
    std::vector<uint8_t> image(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
    {
      std::memcpy(&image[size_t(y) * w], &source[size_t(y0 + y) * sw + x0], size_t(w));
    }
    (void)slice;
    return image;
  }
  // The slice number plays no part in the texture, so slices differ only by their rotation.
  // makeExperiment fills its own TextureSpec with the same three fields; the two must stay alike
  // for fractional tiles to match the truth images.
  VLNTest::TextureSpec ts;
  ts.seed = plan.seed;
  ts.basePeriod = plan.texturePeriod;
  ts.contrast = plan.textureContrast;
  const VLNTest::Texture texture(ts);
  const double angle = sliceAngleRadians(plan, slice);
  if (angle == 0.0) { return texture.render(w, h); }
  // slice(p) = texture(c + R(-angle) (p - c)): the content turns by +angle about c
  // (x right, y down). The turn is the specimen's, in microns: with pixels that are
  // not square, p - c is taken to microns by each axis's own size, turned, and taken
  // back. The texture is continuous, so no resampling blurs it.
  double cx = 0.0, cy = 0.0;
  rotationCentrePixels(plan, cx, cy);
  const double ca = std::cos(angle), sa = std::sin(angle);
  // Microns of y per micron of x in pixels, and the reverse (both 1 for square pixels).
  const double yOverX = double(plan.scaleY) / double(plan.scaleX);
  // With pixels of 0.5 by 0.25 microns, yOverX is 0.5 and xOverY is 2: ten pixels down are 2.5
  // microns, which are five pixels across.
  const double xOverY = double(plan.scaleX) / double(plan.scaleY);
  std::vector<uint8_t> image(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
  {
    for (int x = 0; x < w; ++x)
    {
      // The loop runs over output pixels and looks up where each came from, so no pixel is left
      // unfilled. For +90 degrees and square pixels, the pixel 10 to the right of the centre reads
      // the texture 10 above it: the content turns clockwise on screen.
      const double dx = x - cx, dy = y - cy;
      image[size_t(y) * w + x] =
        texture.pixel(cx + ca * dx + sa * (yOverX * dy), cy - sa * (xOverY * dx) + ca * dy);
    }
  }
  return image;
}

// The caller must supply width * height bytes. A failed open makes the later writes do nothing, so
// the one test at the end covers that case too.
bool writePgm(const std::string& path, const uint8_t* grey, int width, int height)
{
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out << "P5\n" << width << " " << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(grey), std::streamsize(size_t(width) * size_t(height)));
  return bool(out);
}

// Takes grey rows from top to bottom whatever the file layout, builds the whole file in memory and
// writes it in one go.
bool writeBmp(const std::string& path, const uint8_t* grey, int width, int height, BmpFormat format,
              bool topDown)
{
  const int bits = (format == BmpFormat::Grey8) ? 8 : (format == BmpFormat::Bgr24 ? 24 : 32);
  const size_t bytesPerPixel = size_t(bits / 8);
  // BMP rows are padded to a multiple of four bytes: a 65-pixel row takes 68 bytes in grey8 and,
  // from 195, 196 in bgr24.
  const size_t stride = (size_t(width) * bytesPerPixel + 3) / 4 * 4;
  const size_t paletteBytes = (bits == 8) ? 256 * 4 : 0;
  // File header, info header and palette come before the pixels: 1078 bytes for grey8 and 54 for
  // the two colour layouts, which have no palette.
  const size_t offset = 14 + 40 + paletteBytes;
  const size_t fileSize = offset + stride * size_t(height);
  // The zero fill also supplies the row padding and the header fields not set below, among them
  // the compression field, where 0 means uncompressed.
  std::vector<uint8_t> b(fileSize, 0);
  b[0] = 'B';
  b[1] = 'M';
  putLE32(b, 2, uint32_t(fileSize));
  putLE32(b, 10, uint32_t(offset));
  putLE32(b, 14, 40);
  putLE32(b, 18, uint32_t(width));
  // A negative height, stored in two's complement, is how BMP marks rows that run from top to
  // bottom.
  putLE32(b, 22, uint32_t(topDown ? -height : height));
  putLE16(b, 26, 1);
  putLE16(b, 28, uint16_t(bits));
  putLE32(b, 34, uint32_t(stride * size_t(height)));
  putLE32(b, 38, 2835);
  putLE32(b, 42, 2835);
  if (bits == 8)
  {
    // Grey8 pixels are palette indices. Entry i is the grey i, so the stored bytes are the grey
    // values themselves; the fourth byte of an entry is reserved and stays 0.
    putLE32(b, 46, 256);
    for (int i = 0; i < 256; ++i)
    {
      b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = uint8_t(i);
    }
  }
  for (int y = 0; y < height; ++y)
  {
    // A bottom-up file starts with the lowest image row: at height 48, image row 0 goes to file
    // row 47.
    const int fileRow = topDown ? y : height - 1 - y;
    uint8_t* row = &b[offset + size_t(fileRow) * stride];
    for (int x = 0; x < width; ++x)
    {
      const uint8_t g = grey[size_t(y) * width + x];
      if (bits == 8) { row[x] = g; }
      else
      {
        uint8_t* p = row + size_t(x) * bytesPerPixel;
        // Blue, green and red get the same value, so a reader recovers the grey from any of them.
        // The fourth byte of bgra32 is set to fully opaque.
        p[0] = p[1] = p[2] = g;
        if (bits == 32) { p[3] = 255; }
      }
    }
  }
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return bool(out);
}

// Returns 0 on success, -1 for a plan that cannot be used, -2 when a folder and -3 when a file
// cannot be written. The plan is checked before the disk is touched; after that, a failure leaves
// behind what was already written. truthOut may be null and is filled only on success.
int makeExperiment(const ExperimentPlan& plan, ExperimentTruth* truthOut)
{
  // An overlap smaller than the tile keeps the step between tiles at one pixel or more. The scales
  // are tested as "not greater than zero" so that NaN is refused too.
  if (plan.tilesX < 1 || plan.tilesY < 1 || plan.tileWidth < 1 || plan.tileHeight < 1 ||
      plan.overlapX < 0 || plan.overlapY < 0 || plan.overlapX >= plan.tileWidth ||
      plan.overlapY >= plan.tileHeight || !(plan.scaleX > 0.0f) || !(plan.scaleY > 0.0f))
  {
    std::cerr << "vln-make-experiment: the grid, tile size, overlap or scale is not usable" << std::endl;
    return -1;
  }
  // Rotations are refused with a source image because sliceImage cuts whole pixels from it and
  // ignores the slice's angle; the truth would then name a turn the images do not have.
  if (!plan.sourceImage.empty())
  {
    int sw = 0, sh = 0;
    std::vector<uint8_t> source;
    if (!readPgm(plan.sourceImage, sw, sh, source) || sw < mosaicWidth(plan) || sh < mosaicHeight(plan) ||
        !plan.rotationDegrees.empty())
    {
      std::cerr << "vln-make-experiment: the source image " << plan.sourceImage << " is not a binary 8-bit PGM of at least "
                << mosaicWidth(plan) << " x " << mosaicHeight(plan) << " pixels, or rotations were asked for" << std::endl;
      return -1;
    }
  }
  // Fractional tiles are sampled straight from the unrotated texture, so neither a source image
  // nor a planted angle would show in them.
  if (plan.fractionalTiles && (!plan.sourceImage.empty() || !plan.rotationDegrees.empty()))
  {
    std::cerr << "vln-make-experiment: tiles at fractional positions are cut from the texture, without rotations"
              << std::endl;
    return -1;
  }
  if (!makeDirectory(plan.folder)) { return -2; }

  ExperimentTruth truth;
  truth.vlrPath = plan.folder + "/" + plan.vlrName;
  truth.filePrefix = plan.filePrefix;
  truth.tilesX = plan.tilesX;
  truth.tilesY = plan.tilesY;
  truth.tileWidth = plan.tileWidth;
  truth.tileHeight = plan.tileHeight;
  truth.overlapX = plan.overlapX;
  truth.overlapY = plan.overlapY;
  truth.scaleX = plan.scaleX;
  truth.scaleY = plan.scaleY;
  truth.originX = plan.originX;
  truth.originY = plan.originY;
  truth.mosaicWidth = mosaicWidth(plan);
  truth.mosaicHeight = mosaicHeight(plan);

  {
    // The block closes the settings file before the slices are written. CurrentSlice is the last
    // number in the list, or 0 for an empty list.
    std::ofstream vlr(truth.vlrPath.c_str(), std::ios::trunc);
    vlr.imbue(std::locale::classic());
    vlr << "# Velorin settings written by vln-make-experiment\n"
        << "SampleNumber=7\n"
        << "CurrentSlice=" << (plan.slices.empty() ? 0 : plan.slices.back()) << "\n"
        << "PolishTime=30\n"
        << "TrackWidth=1.5\n"
        << "RPM=150\n"
        << "NumSlices=" << plan.slices.size() << "\n"
        << "SliceThickness=1.25\n"
        << "VLComString=\"COM1\"\n"
        << "CoolentDo=True\n"
        << "PreLubeDo=False\n"
        << "DirName=\"" << plan.folder << "\"\n"
        << "FilePrefix=\"" << plan.filePrefix << "\"\n"
        << "FileExtension=0\n"
        << "MosaicDo=True\n"
        << "SampleMag=5000000000\n"
        << "SampOptovar=1.25\n"
        << "Operatorname=\"Sample Operator\"\n"
        << "MachineID=\"VLR-TEST\"\n"
        << "PolishingMedia=\"Diamond 1um\"\n"
        << "DateCollected=\"2009/09/08\"\n"
        << "TimeCollected=\"07:05:03\"\n";
    // Copied unchanged after the standard keys, so a key already written above then stands in the
    // file twice.
    for (const std::string& line : plan.extraSettingsLines) { vlr << line << "\n"; }
    if (!vlr)
    {
      std::cerr << "vln-make-experiment: cannot write " << truth.vlrPath << std::endl;
      return -3;
    }
  }

  const int tileCount = plan.tilesX * plan.tilesY;
  const int W = truth.mosaicWidth, H = truth.mosaicHeight;
  int width = 1;
  // Counts the digits of the highest tile index for zero-padded file names: 6 tiles end at 5 and
  // need one digit, 12 tiles end at 11 and need two.
  for (int highest = tileCount - 1; highest >= 10; highest /= 10) { ++width; }
  // Uniform errors, Gaussian errors, fractions and gains each have their own generator, seeded
  // from the plan's seed by a different formula. Switching one effect on therefore leaves the
  // draws of the others unchanged. The standard fixes the generators' numbers but not the
  // distributions' method, so another standard library may give other values.
  std::mt19937 random(plan.seed * 7919u + 17u);
  std::uniform_real_distribution<double> error(-1.0, 1.0);
  std::mt19937 gaussianRandom(plan.seed * 2654435761u + 5u);
  std::normal_distribution<double> gaussian(0.0, 1.0);
  // A stream of its own, so that the stage errors of a plan do not change with it.
  std::mt19937 fractionRandom(plan.seed * 40503u + 29u);
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  std::mt19937 exposureRandom(plan.seed * 69069u + 41u);
  // A normal distribution needs a positive deviation. With exposureSigma at 0 the 1.0 only
  // satisfies that rule, since no gain is then drawn.
  std::normal_distribution<double> exposure(1.0, plan.exposureSigma > 0.0 ? plan.exposureSigma : 1.0);
  VLNTest::TextureSpec textureSpec;
  textureSpec.seed = plan.seed;
  textureSpec.basePeriod = plan.texturePeriod;
  textureSpec.contrast = plan.textureContrast;
  const VLNTest::Texture texture(textureSpec);
  // Carried from slice to slice in list order, to give each slice its angle relative to the one
  // before.
  double previousAngle = 0.0;
  bool firstSlice = true;
  double cxPix = 0.0, cyPix = 0.0;
  rotationCentrePixels(plan, cxPix, cyPix);

  for (int n : plan.slices)
  {
    const std::string folder =
      plan.folder + "/" + plan.filePrefix + "_" + std::to_string(n) + "-Raw.bmp_Files";
    if (!makeDirectory(folder)) { return -2; }
    // Ordinary tiles are copied out of this image. With fractional tiles it serves only as the
    // truth image.
    const std::vector<uint8_t> image = sliceImage(plan, n);
    if (plan.writeTruthImages &&
        !writePgm(plan.folder + "/truth_slice_" + std::to_string(n) + ".pgm", image.data(), W, H))
    {
      std::cerr << "vln-make-experiment: cannot write the truth image of slice " << n << std::endl;
      return -3;
    }

    SliceTruth st;
    st.slice = n;
    st.angleRadians = sliceAngleRadians(plan, n);
    // Relative to the previous slice in the list, not to slice number n - 1. Absolute angles of 0,
    // 2 and 5 degrees give 0, 2 and 3, in radians; the first slice gets 0 even when it is rotated
    // itself.
    st.relativeAngleRadians = firstSlice ? 0.0 : st.angleRadians - previousAngle;
    // Stage microns are the origin plus pixels times scale: pixel (80, 42) at 0.5 microns from
    // origin (1000, 2000) is (1040, 2021).
    st.centreU = plan.originX + cxPix * plan.scaleX;
    st.centreV = plan.originY + cyPix * plan.scaleY;
    st.hasXml = plan.slicesWithoutXml.count(n) == 0;
    truth.slices.push_back(st);
    previousAngle = st.angleRadians;
    firstSlice = false;

    // Filled by tile index, not in loop order, because odd rows run backwards; the XML can then be
    // written in index order.
    std::vector<std::vector<Pair>> tilePairs(static_cast<size_t>(tileCount));
    // One buffer serves all tiles of the slice. Both branches below that use it overwrite it
    // completely, so nothing of the previous tile remains.
    std::vector<uint8_t> tile(size_t(plan.tileWidth) * size_t(plan.tileHeight));
    for (int row = 0; row < plan.tilesY; ++row)
    {
      for (int column = 0; column < plan.tilesX; ++column)
      {
        TileTruth tt;
        tt.slice = n;
        tt.column = column;
        tt.row = row;
        tt.index = tileIndexForCell(column, row, plan.tilesX);
        tt.pixelX = column * (plan.tileWidth - plan.overlapX);
        tt.pixelY = row * (plan.tileHeight - plan.overlapY);
        // Fractions lie in [0, 1), so a tile in the last column may sample just beyond the
        // mosaic's last pixel. The texture can supply that; the slice image could not.
        if (plan.fractionalTiles)
        {
          tt.fractionX = fraction(fractionRandom);
          tt.fractionY = fraction(fractionRandom);
        }
        // A stage position is that of the tile's centre, hence the half tile: tile 0 of 64x48 at
        // scale 0.5 and origin (1000, 2000) lies at (1016, 2012).
        tt.trueU = float(plan.originX + (tt.pixelX + tt.fractionX + 0.5 * plan.tileWidth) * plan.scaleX);
        tt.trueV = float(plan.originY + (tt.pixelY + tt.fractionY + 0.5 * plan.tileHeight) * plan.scaleY);
        // Drawn even for tiles that stay exact or have no BMP, so that tile n gets the same error
        // whatever those options say.
        const double ex = error(random), ey = error(random);
        const bool exact = tt.index == 0 && !plan.errorOnTile0;
        // Drawn for every tile, so that a plan without it keeps its uniform errors.
        const double gx = gaussian(gaussianRandom) * plan.stageErrorSigmaPixels * plan.scaleX;
        const double gy = gaussian(gaussianRandom) * plan.stageErrorSigmaPixels * plan.scaleY;
        // The uniform part lies within stageErrorMicrons of zero. The Gaussian part was given in
        // pixels and is in microns by now: a sigma of 2 pixels at scale 0.5 is 1 micron.
        tt.takenU = tt.trueU + (exact ? 0.0f : float(ex * plan.stageErrorMicrons + gx));
        tt.takenV = tt.trueV + (exact ? 0.0f : float(ey * plan.stageErrorMicrons + gy));
        tt.hasBmp = plan.missingTiles.count(std::make_pair(n, tt.index)) == 0;
        // Drawn for missing tiles too, so leaving out a BMP does not change the gains of the tiles
        // after it.
        if (plan.exposureSigma > 0.0) { tt.gain = exposure(exposureRandom); }

        // The texture is sampled as a continuous grey value, so light and noise are applied before
        // the only rounding. The other branch starts from pixels already rounded to bytes.
        if (tt.hasBmp && plan.fractionalTiles)
        {
          // Seeded from plan, slice and tile, so a tile's noise does not depend on which other
          // tiles are written.
          std::mt19937 grain(plan.seed * 2654435761u + uint32_t(n) * 40503u + uint32_t(tt.index));
          std::normal_distribution<double> noise(0.0, plan.tileNoiseGrey > 0.0f ? plan.tileNoiseGrey : 1.0f);
          for (int y = 0; y < plan.tileHeight; ++y)
          {
            for (int x = 0; x < plan.tileWidth; ++x)
            {
              double g = texture.grey(tt.pixelX + tt.fractionX + x, tt.pixelY + tt.fractionY + y) *
                         light(plan, tt.gain, x, y);
              if (plan.tileNoiseGrey > 0.0f) { g += noise(grain); }
              // Rounded and then limited, because a plain conversion to a byte would wrap: 260
              // would become 4 instead of 255.
              tile[size_t(y) * plan.tileWidth + x] = uint8_t(std::clamp(std::lround(g), 0L, 255L));
            }
          }
          // Comes last so that it overrides light and noise: a uniform tile is 0 in every pixel.
          if (plan.uniformTiles.count(std::make_pair(n, tt.index))) { std::fill(tile.begin(), tile.end(), uint8_t(0)); }
        }
        else if (tt.hasBmp)
        {
          // Copies the tile's window row by row; the image's rows are W pixels apart, the tile's
          // only tileWidth.
          for (int y = 0; y < plan.tileHeight; ++y)
          {
            std::memcpy(&tile[size_t(y) * plan.tileWidth], &image[size_t(tt.pixelY + y) * W + tt.pixelX],
                        size_t(plan.tileWidth));
          }
          if (plan.uniformTiles.count(std::make_pair(n, tt.index))) { std::fill(tile.begin(), tile.end(), uint8_t(0)); }
          else if (plan.tileNoiseGrey > 0.0f || plan.exposureSigma > 0.0 || plan.shading > 0.0)
          {
            // A stream of its own, so that the stage errors of a plan do not change with the noise.
            std::mt19937 grain(plan.seed * 2654435761u + uint32_t(n) * 40503u + uint32_t(tt.index));
            std::normal_distribution<double> noise(0.0, plan.tileNoiseGrey > 0.0f ? plan.tileNoiseGrey : 1.0f);
            for (int y = 0; y < plan.tileHeight; ++y)
            {
              for (int x = 0; x < plan.tileWidth; ++x)
              {
                // A reference, so the pixel is read, changed and stored in place.
                uint8_t& g = tile[size_t(y) * plan.tileWidth + x];
                double v = g * light(plan, tt.gain, x, y);
                if (plan.tileNoiseGrey > 0.0f) { v += noise(grain); }
                g = uint8_t(std::clamp(std::lround(v), 0L, 255L));
              }
            }
          }
        }
        if (tt.hasBmp)
        {
          // With 12 tiles, tile 3 of slice 1 is named Exp_1-Raw_p03.bmp. The field width applies
          // only to the index that follows it.
          std::ostringstream name;
          name << folder << "/" << plan.filePrefix << "_" << n << "-Raw_p" << std::setw(width)
               << std::setfill('0') << tt.index << ".bmp";
          if (!writeBmp(name.str(), tile.data(), plan.tileWidth, plan.tileHeight, plan.bmpFormat, plan.topDown))
          {
            std::cerr << "vln-make-experiment: cannot write " << name.str() << std::endl;
            return -3;
          }
        }
        // Stored for missing tiles as well, so the metadata then lists a tile that has no file.
        // The positions are the taken ones, errors included; the true ones go only to the truth
        // file.
        tilePairs[size_t(tt.index)] = {
          {2822, std::to_string(tt.index)},  {2817, std::to_string(column)},
          {2818, std::to_string(row)},       {515, std::to_string(plan.tileWidth)},
          {516, std::to_string(plan.tileHeight)}, {2073, num(tt.takenU)},
          {2074, num(tt.takenV)},            {2841, num(tt.takenU)},
          {2842, num(tt.takenV)},            {2072, num(1234.5)},
          {1549, "Tile &amp; " + std::to_string(tt.index)}};
        // Tiles are added cell by cell, so their place in the list is not their index; look them
        // up with ExperimentTruth::tile.
        truth.tiles.push_back(tt);
      }
    }

    // A slice without XML still has its folder and tiles, and its truth record says xml=0.
    if (st.hasXml)
    {
      // The grid has at least one cell and cell (0, 0) has index 0, so a match exists and t0 is
      // not null below. If a slice number is listed twice, the last match is the current one.
      const TileTruth* t0 = nullptr;
      for (const TileTruth& t : truth.tiles)
      {
        if (t.slice == n && t.index == 0) { t0 = &t; }
      }
      // The mosaic centre as the microscope reports it: from tile 0's stage position.
      const float centreU = t0->takenU - 0.5f * plan.tileWidth * plan.scaleX + 0.5f * W * plan.scaleX;
      // Half a tile back from tile 0's centre is the mosaic's corner, and half a mosaic on is its
      // centre: 2012 - 12 + 21 = 2021 in the default plan. An error on tile 0 therefore moves the
      // whole slice's frame.
      const float centreV = t0->takenV - 0.5f * plan.tileHeight * plan.scaleY + 0.5f * H * plan.scaleY;
      // Ids 515 and 516 carry the mosaic's size here but the tile's size in the tile entries, so
      // an id has a meaning only together with its element.
      std::vector<Pair> mosaic = {
        {2838, std::to_string(plan.tilesX)}, {2839, std::to_string(plan.tilesY)},
        {517, std::to_string(tileCount)},    {515, std::to_string(W)},
        {516, std::to_string(H)},            {769, num(plan.scaleX)},
        {772, num(plan.scaleY)},             {771, num(double(W) * plan.scaleX)},
        {774, num(double(H) * plan.scaleY)}, {2073, num(centreU)},
        {2074, num(centreV)},                {2841, num(centreU)},
        {2842, num(centreV)},                {770, "1"},
        {2075, "Sample Microscope"},         {2076, num(20.0)}};
      std::ofstream xml((folder + "/_meta.xml").c_str(), std::ios::trunc);
      xml << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ROOT>\n";
      writePairs(xml, mosaic, " ");
      // Reverses only the order of the elements in the file; each keeps its own number. With six
      // tiles, p5 comes first, and element 0 for setMetaValueText is then tile 5.
      const bool reversed = plan.slicesWithReversedTileList.count(n) > 0;
      for (int k = 0; k < tileCount; ++k)
      {
        const int t = reversed ? tileCount - 1 - k : k;
        xml << " <p" << t << ">\n";
        writePairs(xml, tilePairs[size_t(t)], "  ");
        xml << " </p" << t << ">\n";
      }
      xml << "</ROOT>\n";
      if (!xml)
      {
        std::cerr << "vln-make-experiment: cannot write " << folder << "/_meta.xml" << std::endl;
        return -3;
      }
    }
  }

  // Written last, so a run that fails earlier writes no truth file.
  if (!writeTruthFile(plan.folder + "/" + plan.truthName, truth))
  {
    std::cerr << "vln-make-experiment: cannot write the truth file" << std::endl;
    return -3;
  }
  if (truthOut) { *truthOut = truth; }
  return 0;
}

// Values are written bare and readTruthFile splits at blanks, so the path and prefix must not
// contain any to come back whole.
bool writeTruthFile(const std::string& path, const ExperimentTruth& t)
{
  std::ofstream out(path.c_str(), std::ios::trunc);
  out.imbue(std::locale::classic());
  // Nine digits are enough for the float fields; the double fields are rounded to nine digits.
  out << std::setprecision(9);
  out << "# vln-make-experiment truth file 1: one record per line, <kind> key=value ...\n";
  out << "experiment vlr=" << t.vlrPath << " prefix=" << t.filePrefix << " tilesX=" << t.tilesX
      << " tilesY=" << t.tilesY << " tileWidth=" << t.tileWidth << " tileHeight=" << t.tileHeight
      << " overlapX=" << t.overlapX << " overlapY=" << t.overlapY << " scaleX=" << t.scaleX
      << " scaleY=" << t.scaleY << " originX=" << t.originX << " originY=" << t.originY
      << " mosaicWidth=" << t.mosaicWidth << " mosaicHeight=" << t.mosaicHeight << "\n";
  for (const SliceTruth& s : t.slices)
  {
    out << "slice number=" << s.slice << " angleRadians=" << s.angleRadians
        << " relativeAngleRadians=" << s.relativeAngleRadians << " centreU=" << s.centreU
        << " centreV=" << s.centreV << " xml=" << (s.hasXml ? 1 : 0) << "\n";
  }
  for (const TileTruth& x : t.tiles)
  {
    out << "tile slice=" << x.slice << " index=" << x.index << " column=" << x.column << " row=" << x.row
        << " pixelX=" << x.pixelX << " pixelY=" << x.pixelY << " fractionX=" << x.fractionX
        << " fractionY=" << x.fractionY << " trueU=" << x.trueU << " trueV=" << x.trueV
        << " takenU=" << x.takenU << " takenV=" << x.takenV << " bmp=" << (x.hasBmp ? 1 : 0);
    // Only where the tiles differ in exposure, so that other experiments' truth stays as it was.
    if (x.gain != 1.0) { out << " gain=" << x.gain; }
    out << "\n";
  }
  return bool(out);
}

// Returns false, with t untouched, only when the file cannot be opened. Otherwise t is emptied
// first and filled from the known record kinds; lines of another kind are passed over.
bool readTruthFile(const std::string& path, ExperimentTruth& t)
{
  std::ifstream in(path.c_str());
  if (!in) { return false; }
  t = ExperimentTruth();
  std::string line;
  while (std::getline(in, line))
  {
    if (line.empty() || line[0] == '#') { continue; }
    std::istringstream words(line);
    words.imbue(std::locale::classic());
    std::string kind;
    words >> kind;
    std::map<std::string, std::string> kv;
    std::string word;
    while (words >> word)
    {
      // Splits at the first '=', so a value may itself contain one. Words without '=' are ignored,
      // and of a repeated key the last value counts.
      const std::string::size_type eq = word.find('=');
      if (eq != std::string::npos) { kv[word.substr(0, eq)] = word.substr(eq + 1); }
    }
    // A key absent from the line reads as 0, here and in d below, so a record may lack fields
    // without failing the read.
    auto i = [&kv](const char* k) { return std::atoi(kv[k].c_str()); };
    auto d = [&kv](const char* k) {
      std::istringstream s(kv[k]);
      s.imbue(std::locale::classic());
      double v = 0.0;
      s >> v;
      return v;
    };
    if (kind == "experiment")
    {
      t.vlrPath = kv["vlr"];
      t.filePrefix = kv["prefix"];
      t.tilesX = i("tilesX");
      t.tilesY = i("tilesY");
      t.tileWidth = i("tileWidth");
      t.tileHeight = i("tileHeight");
      t.overlapX = i("overlapX");
      t.overlapY = i("overlapY");
      t.scaleX = float(d("scaleX"));
      t.scaleY = float(d("scaleY"));
      t.originX = float(d("originX"));
      t.originY = float(d("originY"));
      t.mosaicWidth = i("mosaicWidth");
      t.mosaicHeight = i("mosaicHeight");
    }
    else if (kind == "slice")
    {
      SliceTruth s;
      s.slice = i("number");
      s.angleRadians = d("angleRadians");
      s.relativeAngleRadians = d("relativeAngleRadians");
      s.centreU = d("centreU");
      s.centreV = d("centreV");
      s.hasXml = i("xml") != 0;
      t.slices.push_back(s);
    }
    else if (kind == "tile")
    {
      TileTruth x;
      x.slice = i("slice");
      x.index = i("index");
      x.column = i("column");
      x.row = i("row");
      x.pixelX = i("pixelX");
      x.pixelY = i("pixelY");
      x.fractionX = d("fractionX");
      x.fractionY = d("fractionY");
      x.trueU = float(d("trueU"));
      x.trueV = float(d("trueV"));
      x.takenU = float(d("takenU"));
      x.takenV = float(d("takenV"));
      x.hasBmp = i("bmp") != 0;
      // The writer leaves out a gain of 1, so a missing key must keep the field's initial value
      // and not turn into 0.
      if (kv.count("gain")) { x.gain = d("gain"); }
      t.tiles.push_back(x);
    }
  }
  return true;
}

} // namespace VLNTestExperiment

namespace VLNTestExperiment
{
// Replaces one value in a file laid out as writePairs does it. tileElement counts the <p...>
// elements in file order from 0, and -1 addresses the mosaic's own entries before them. False,
// with the file unchanged, when no such entry exists. The text is inserted as it is and must
// already be escaped.
bool setMetaValueText(const std::string& xmlPath, int tileElement, int id, const std::string& text)
{
  std::ifstream in(xmlPath.c_str());
  if (!in) { return false; }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) { lines.push_back(line); }
  in.close();
  int element = -1;
  bool done = false;
  // The leading '>' makes the whole id match, so 515 does not find 2515; the "</I" keeps a value
  // that happens to equal the id from matching.
  const std::string idText = ">" + std::to_string(id) + "</I";
  for (std::string& line : lines)
  {
    const std::string::size_type first = line.find_first_not_of(' ');
    // Only opening tags count: a closing </p3> begins with "</" and leaves the counter alone.
    if (first != std::string::npos && line.compare(first, 2, "<p") == 0) { ++element; }
    if (done || element != tileElement || line.find(idText) == std::string::npos) { continue; }
    // Finds the '>' that ends the <Vk> tag and the "</V" after the value; what lies between is
    // replaced. If "<V" is missing, the not-found position runs through both searches and the line
    // is skipped.
    const std::string::size_type open = line.find('>', line.find("<V"));
    const std::string::size_type close = line.find("</V", open);
    if (open == std::string::npos || close == std::string::npos) { continue; }
    line = line.substr(0, open + 1) + text + line.substr(close);
    done = true;
  }
  // Decided before the output is opened, because opening it empties the file.
  if (!done) { return false; }
  std::ofstream out(xmlPath.c_str(), std::ios::trunc);
  for (const std::string& line : lines) { out << line << "\n"; }
  return static_cast<bool>(out);
}
// Accepts only binary greyscale with one byte per pixel. On failure the output arguments may
// already have been changed.
bool readPgm(const std::string& path, int& width, int& height, std::vector<uint8_t>& pixels)
{
  std::ifstream in(path.c_str(), std::ios::binary);
  std::string magic;
  int maxValue = 0;
  in >> magic;
  auto skip = [&in]() {
    in >> std::ws;
    // Comment lines may stand between the header's fields, several in a row, so blanks and
    // comments are skipped in turn until something else follows.
    while (in.peek() == '#')
    {
      std::string line;
      std::getline(in, line);
      in >> std::ws;
    }
  };
  skip();
  in >> width;
  skip();
  in >> height;
  skip();
  in >> maxValue;
  // Exactly one separator byte follows the maximum value. Skipping all blanks here would also
  // swallow first pixels whose values happen to be blank characters, such as 10 or 32.
  in.get();
  // The size limits are tested before the buffer is allocated, so a damaged header cannot ask for
  // an absurd amount of memory or give a negative size.
  if (!in || magic != "P5" || maxValue != 255 || width < 1 || height < 1 || width > 65536 || height > 65536)
  {
    return false;
  }
  pixels.resize(size_t(width) * size_t(height));
  in.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size()));
  // A file with fewer pixels than its header promises leaves the stream failed and so returns
  // false; extra bytes at the end are ignored.
  return bool(in);
}

} // namespace VLNTestExperiment
