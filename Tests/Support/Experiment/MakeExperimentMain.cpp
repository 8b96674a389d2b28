// vln-make-experiment: writes a sample instrument experiment with known truth
// (settings file, slice export folders with "_meta.xml" and BMP tiles, truth file).
#include "Support/Experiment/SampleExperiment.h"

#include <boost/program_options.hpp>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace po = boost::program_options;

namespace
{

// "AxB" or "A,B" into two numbers.
template <typename A, typename B>
bool parsePair(const std::string& text, A& a, B& b)
{
  // Works on a copy in which the separators become blanks, so that one stream read serves both
  // forms: "3x2" and "3,2" both turn into "3 2". Reading stops after the second number, and what
  // follows it is not looked at. On failure a and b may already have been changed.
  std::string t = text;
  for (char& c : t)
  {
    if (c == 'x' || c == 'X' || c == ',') { c = ' '; }
  }
  std::istringstream in(t);
  return bool(in >> a >> b);
}

// Blanks out the commas and reads numbers until one fails. The end-of-text test tells a finished
// list from a broken one: "1,2,3" stops at the end and passes, "1,2,x" stops at the x and is
// refused, as is an empty text. Order and duplicates are kept as given.
bool parseList(const std::string& text, std::vector<int>& out)
{
  std::string t = text;
  for (char& c : t)
  {
    if (c == ',') { c = ' '; }
  }
  std::istringstream in(t);
  out.clear();
  int v = 0;
  while (in >> v) { out.push_back(v); }
  return !out.empty() && in.eof();
}

} // namespace

// Exit codes: 0 for success or help, 1 for arguments that cannot be used, 2 when makeExperiment
// fails.
int main(int argc, char* argv[])
{
  VLNTestExperiment::ExperimentPlan plan;
  // Options made of two numbers or a list are taken as text and converted after parsing. These
  // defaults go through the same conversion, so they replace whatever the plan was constructed
  // with. The centre has no default text: left empty, it leaves the plan's own centre values
  // alone.
  std::string slices = "1,2,3", grid = "3x2", tile = "64x48", overlap = "16x12", scale = "0.5x0.5";
  std::string origin = "1000,2000", centre, bmp = "grey8";
  std::vector<std::string> rotations, noXml, missing, uniform, extra;

  po::options_description opts("vln-make-experiment options");
  opts.add_options()
    ("help", "Print this help listing and exit")
    ("output,o", po::value<std::string>(&plan.folder), "Experiment folder to write (created when missing)")
    ("prefix,p", po::value<std::string>(&plan.filePrefix), "FilePrefix of the settings file and slice folders (default Exp)")
    ("slices,s", po::value<std::string>(&slices), "Comma-separated slice numbers (default 1,2,3)")
    ("grid,g", po::value<std::string>(&grid), "Tiles across x down (default 3x2)")
    ("tile,t", po::value<std::string>(&tile), "Tile size in pixels, WxH (default 64x48)")
    ("overlap", po::value<std::string>(&overlap), "Pixels shared by neighbouring tiles, XxY (default 16x12)")
    ("scale", po::value<std::string>(&scale), "Microns per pixel, SXxSY (default 0.5x0.5)")
    ("origin", po::value<std::string>(&origin), "Stage microns of mosaic pixel (0,0), X,Y (default 1000,2000)")
    ("stage-error", po::value<float>(&plan.stageErrorMicrons), "Largest stage-position error in microns per axis (default 0)")
    ("stage-sigma", po::value<float>(&plan.stageErrorSigmaPixels), "Standard deviation in pixels of a Gaussian stage error per axis, not clipped (default 0)")
    ("noise", po::value<float>(&plan.tileNoiseGrey), "Standard deviation in grey levels of a camera's Gaussian noise, every tile its own (default 0)")
    ("exposure", po::value<double>(&plan.exposureSigma), "Every tile's grey values multiplied by a gain of its own from N(1, S) (default 0)")
    ("shading", po::value<double>(&plan.shading), "Every tile multiplied by 1 - F (r / r_corner)^2, r from the tile's centre (default 0)")
    ("source", po::value<std::string>(&plan.sourceImage), "Binary 8-bit PGM to cut the slices from instead of the texture")
    ("uniform-tile", po::value<std::vector<std::string>>(&uniform), "N:T: write tile T of slice N all black (repeatable)")
    ("error-on-tile0", "Give tile 0 a stage error too (it sets the slice frame)")
    ("fractional-tiles", "Cut every tile of the texture at a fractional pixel position of its own")
    ("rotate", po::value<std::vector<std::string>>(&rotations), "N:DEG plants an absolute rotation of slice N in degrees (repeatable)")
    ("rotation-centre", po::value<std::string>(&centre), "Rotation centre in mosaic pixels, X,Y (default the mosaic centre)")
    ("seed", po::value<uint32_t>(&plan.seed), "Texture and error seed (default 1)")
    ("bmp", po::value<std::string>(&bmp), "Tile BMP layout: grey8, bgr24 or bgra32 (default grey8)")
    ("top-down", "Write top-down BMPs (negative height)")
    ("no-xml", po::value<std::vector<std::string>>(&noXml), "N: write slice N without _meta.xml (repeatable)")
    ("missing-tile", po::value<std::vector<std::string>>(&missing), "N:T: leave out the BMP of tile T of slice N (repeatable)")
    ("setting", po::value<std::vector<std::string>>(&extra), "KEY=VALUE line appended to the settings file (repeatable)")
    ("truth-images", "Also write each slice's true image as truth_slice_<N>.pgm")
    ("vlr", po::value<std::string>(&plan.vlrName), "Settings file name (default experiment.vlr)")
    ("truth", po::value<std::string>(&plan.truthName), "Truth file name (default truth.txt)");

  po::variables_map vm;
  try
  {
    // store() only fills vm; it is notify() that copies the values into plan and the strings bound
    // above, so nothing may read them before it has run.
    po::store(po::parse_command_line(argc, argv, opts), vm);
    po::notify(vm);
  }
  catch (std::exception& e)
  {
    std::cout << "** Unknown Arguments. Displaying help listing instead. **" << std::endl << opts << std::endl;
    return 1;
  }
  // Shading F leaves a factor of 1 - F at the tile's corner, so F below 1 keeps the light above
  // zero everywhere in the tile. The negated form of the test refuses NaN as well.
  if (plan.exposureSigma < 0.0 || !(plan.shading >= 0.0 && plan.shading < 1.0))
  {
    std::cout << "vln-make-experiment: --exposure must not be negative and --shading must lie in [0, 1)." << std::endl;
    return 1;
  }
  // Answered before the required --output is checked, so that --help works on its own.
  if (vm.count("help"))
  {
    std::cout << opts << std::endl
              << "Truth file: one record per line, '<kind> key=value ...':\n"
              << "  experiment vlr= prefix= tilesX= tilesY= tileWidth= tileHeight= overlapX= overlapY=\n"
              << "             scaleX= scaleY= originX= originY= mosaicWidth= mosaicHeight=\n"
              << "  slice number= angleRadians= relativeAngleRadians= centreU= centreV= xml=0|1\n"
              << "  tile slice= index= column= row= pixelX= pixelY= trueU= trueV= takenU= takenV= bmp=0|1\n"
              << "       [gain=, where the tiles differ in exposure]\n";
    return 0;
  }
  // The chain stops at the first value that does not parse and leaves the later ones unconverted.
  // That does no harm, because a false ok ends the program before the plan is used.
  bool ok = !plan.folder.empty() && parseList(slices, plan.slices) &&
            parsePair(grid, plan.tilesX, plan.tilesY) && parsePair(tile, plan.tileWidth, plan.tileHeight) &&
            parsePair(overlap, plan.overlapX, plan.overlapY) && parsePair(scale, plan.scaleX, plan.scaleY) &&
            parsePair(origin, plan.originX, plan.originY);
  if (ok && !centre.empty()) { ok = parsePair(centre, plan.rotationCentreX, plan.rotationCentreY); }
  // "2:1.5" becomes "2,1.5" so that parsePair can read it. Once ok is false, n stays 0 and a
  // meaningless entry for slice 0 is stored, but the plan is then never used. A slice named twice
  // keeps its last angle.
  for (const std::string& r : rotations)
  {
    int n = 0;
    double deg = 0.0;
    const std::string::size_type colon = r.find(':');
    ok = ok && colon != std::string::npos && parsePair(std::string(r).replace(colon, 1, ","), n, deg);
    plan.rotationDegrees[n] = deg;
  }
  for (const std::string& n : noXml) { plan.slicesWithoutXml.insert(std::atoi(n.c_str())); }
  // T is the tile's index in the back-and-forth order of tileIndexForCell, not a count along rows:
  // in a 3x2 grid, tile 3 is the right-hand tile of the second row.
  for (const std::string& m : missing)
  {
    int n = 0, t = 0;
    const std::string::size_type colon = m.find(':');
    ok = ok && colon != std::string::npos && parsePair(std::string(m).replace(colon, 1, ","), n, t);
    plan.missingTiles.insert(std::make_pair(n, t));
  }
  for (const std::string& m : uniform)
  {
    int n = 0, t = 0;
    const std::string::size_type colon = m.find(':');
    ok = ok && colon != std::string::npos && parsePair(std::string(m).replace(colon, 1, ","), n, t);
    plan.uniformTiles.insert(std::make_pair(n, t));
  }
  plan.extraSettingsLines = extra;
  plan.errorOnTile0 = vm.count("error-on-tile0") > 0;
  plan.fractionalTiles = vm.count("fractional-tiles") > 0;
  plan.topDown = vm.count("top-down") > 0;
  plan.writeTruthImages = vm.count("truth-images") > 0;
  // The names are compared exactly, case included; another spelling counts as a bad value.
  if (bmp == "grey8") { plan.bmpFormat = VLNTestExperiment::BmpFormat::Grey8; }
  else if (bmp == "bgr24") { plan.bmpFormat = VLNTestExperiment::BmpFormat::Bgr24; }
  else if (bmp == "bgra32") { plan.bmpFormat = VLNTestExperiment::BmpFormat::Bgra32; }
  else { ok = false; }
  // Common exit for the conversions above: they only clear ok, and the message and help are
  // printed once, here.
  if (!ok)
  {
    std::cout << "vln-make-experiment: --output is required and every value must have its documented form."
              << std::endl << opts << std::endl;
    return 1;
  }
  // The reason for a failure has already gone to the error stream, so the different negative
  // results become a single exit code.
  if (VLNTestExperiment::makeExperiment(plan) != 0) { return 2; }
  // The settings file's path is the only line printed on success, so a calling script can take the
  // output as it is.
  std::cout << plan.folder << "/" << plan.vlrName << std::endl;
  return 0;
}
