// The Segmora command line (see SegmoraCommandLine.h).
#include "VLN/Segmora/SegmoraCommandLine.h"

#include <boost/program_options.hpp>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXLogger.h"
#include "VLN/Segmora/SegmoraEMMPM.h"
#include "VLN/Segmora/SegmoraInputs.h"
#include "VLN/Segmora/SegmoraLog.h"
#include "VLN/Segmora/SegmoraPostStep.h"
#include "VLN/Segmora/SegmoraThreadParameters.h"
#include "VLN/Segmora/SegmoraTiffIO.h"
#include "VLN/Segmora/VLNSegmentationData.h"
#include "VLN/SliceModel/VLNMosaic.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"
#include "VLN/ZeissMetaData/VLNVersion.h"
#include "itkMacro.h"

namespace po = boost::program_options;

namespace
{

// beta and gamma: a finite number in single precision. NaN and the
// infinities parse as floats, but the classifier's weights made from them are
// NaN for every class, and it then writes a label image of noise as though it
// had segmented the input. They are refused as a value past the float range
// is, and the line names the range.
struct FiniteFloat
{
  float value = 0.0f;
};

std::string floatRange()
{
  std::ostringstream range;
  range << "a number from " << -std::numeric_limits<float>::max() << " to " << std::numeric_limits<float>::max();
  return range.str();
}

// Found by program_options for values of FiniteFloat options.
void validate(boost::any& out, const std::vector<std::string>& values, FiniteFloat*, int)
{
  po::validators::check_first_occurrence(out);
  const std::string& text = po::validators::get_single_string(values);
  // The whole text, without leading blanks, as the stream parse of a float
  // takes it; a value past the range parses as an infinity.
  const char* begin = text.c_str();
  char* end = nullptr;
  float value = std::numeric_limits<float>::quiet_NaN();
  if (!text.empty() && !std::isspace(static_cast<unsigned char>(text[0]))) { value = std::strtof(begin, &end); }
  if (end != begin + text.size() || !std::isfinite(value))
  {
    throw po::invalid_option_value(text);
  }
  out = FiniteFloat{value};
}

// The line for a value the option's type cannot take, naming the value and what
// the option takes: "mpmIter takes a whole number from -2147483648 to 2147483647
// (given 4294967295)."
std::string refusedValue(const po::invalid_option_value& e)
{
  // Boost's text is "the argument ('V') for option '--name' is invalid".
  const std::string what = e.what();
  std::string value;
  const size_t open = what.find("('");
  const size_t close = what.find("')", open == std::string::npos ? 0 : open + 2);
  if (open != std::string::npos && close != std::string::npos)
  {
    value = what.substr(open + 2, close - open - 2);
  }
  // The option as given: "--mpmIter", or "-m" for its short form.
  const std::string given = e.get_option_name();
  const std::string whole = "a whole number from " + std::to_string(std::numeric_limits<int>::min()) + " to " +
                            std::to_string(std::numeric_limits<int>::max());
  const struct
  {
    const char* name;
    const char* shortName;
    bool whole;
  } numbers[] = {{"beta", "-b", false},
                 {"gamma", "-g", false},
                 {"emIter", "-e", true},
                 {"mpmIter", "-m", true},
                 {"numClasses", "-c", true}};
  std::string name;
  std::string takes;
  for (const auto& n : numbers)
  {
    if (given == std::string("--") + n.name || given == n.shortName)
    {
      name = n.name;
      takes = n.whole ? whole : floatRange();
    }
  }
  if (name.empty())
  {
    return what + ".";
  }
  return name + " takes " + takes + " (given " + value + ").";
}

bool hasNonzeroPixel(const VLNMosaic& mosaic)
{
  const unsigned char* p = mosaic.getImageBuffer();
  const size_t n = mosaic.getPixelCount();
  for (size_t i = 0; p && i < n; ++i)
  {
    if (p[i] != 0)
    {
      return true;
    }
  }
  return false;
}

// Refuses values the classifier cannot run with: its tables hold 16 classes,
// one class divides the final scaling by zero, zero sweeps give 0/0 marginals.
bool parametersUsable(int numClasses, int emIter, int mpmIter, const std::string& outputFile)
{
  bool usable = true;
  if (!SegmoraEM::validClassCount(numClasses))
  {
    std::ostringstream text;
    text << logTime() << "Error: numClasses must lie in 2.." << SegmoraEM::MaxClasses << " (given "
         << numClasses << ").";
    segmoraLogLine(text.str());
    usable = false;
  }
  if (emIter < 1)
  {
    segmoraLogLine(logTime() + "Error: emIter must be at least 1 (given " + std::to_string(emIter) + ").");
    usable = false;
  }
  if (mpmIter < 1)
  {
    segmoraLogLine(logTime() + "Error: mpmIter must be at least 1 (given " + std::to_string(mpmIter) + ").");
    usable = false;
  }
  if (outputFile.empty())
  {
    segmoraLogLine(logTime() + "Error: no outputfile given.");
    usable = false;
  }
  return usable;
}

int run(const std::string& inputFile, const std::string& outputFile, float beta, float gamma, int emIter,
        int mpmIter, int numClasses)
{
  std::shared_ptr<SegmoraInputs> inputs(new SegmoraInputs);
  inputs->beta = beta;
  inputs->gamma = gamma;
  inputs->mpmIterations = static_cast<std::uint32_t>(mpmIter);
  inputs->emIterations = static_cast<std::uint32_t>(emIter);
  inputs->numClasses = numClasses;

  std::shared_ptr<VLNSegmentationData> data(new VLNSegmentationData);
  if (readTiffFile(inputFile, true, data) < 0)
  {
    segmoraLogLine(logTime() + "Error reading the input tif file.");
    return 1;
  }
  // Class statistics come from the nonzero pixels; without one they are 0/0.
  if (!hasNonzeroPixel(*data->inputMosaic))
  {
    segmoraLogLine(logTime() + "Error: the input image has no nonzero pixel; there is nothing to segment.");
    return 1;
  }

  std::shared_ptr<SegmoraThreadParameters> params(new SegmoraThreadParameters);
  params->inputs = inputs;
  params->segmentationData = data;

  segmoraLogLine(logTime() + "Starting Segmora Algorithm...");
  segmoraLogLine(logTime() + "Input File: " + inputFile);
  {
    std::ostringstream text;
    text << logTime() << "Parameters\n Beta=" << static_cast<double>(beta) << "\n Gamma=" << static_cast<double>(gamma)
         << "\n EM=" << emIter << "\n MPM=" << mpmIter << "\n Classes=" << numClasses;
    segmoraLogLine(text.str());
  }

  execute(params, data->inputMosaic->getImageBuffer(), data->labelMosaic->getImageBuffer());

  std::ostringstream description;
  description << "Segmora Image Beta=" << static_cast<double>(beta) << " Gamma=" << static_cast<double>(gamma)
              << " EM=" << emIter << " MPM=" << mpmIter << " Classes=" << numClasses;

  segmoraLogLine(logTime() + "Writing output file...");
  if (writeOutputAsTiff(data, outputFile, description.str()) < 0)
  {
    segmoraLogLine(logTime() + "Error writing the output tif file.");
    return 1;
  }
  if (na(params, outputFile) < 0)
  {
    return 1;
  }
  segmoraLogLine(logTime() + "Complete");
  return 0;
}

// A log file that is the input or one of the images written would be truncated
// by its own open, before anything is read; the reason goes to the terminal.
// False when the log file is refused.
bool openRunLog(DVXLogger& logger, const std::string& logFile, const std::string& inputFile,
                const std::string& outputFile)
{
  std::vector<DVXRunFile> runFiles = {{"the input image", inputFile}};
  if (!outputFile.empty())
  {
    runFiles.push_back({"the label image", outputFile});
    for (const char* suffix : {SegmoraPostStep::AugmentSuffix, SegmoraPostStep::HistogramAdjustmentSuffix})
    {
      runFiles.push_back({"the post-step image", SegmoraPostStep::companionFileName(outputFile, suffix)});
    }
  }
  std::string logRefusal;
  if (!logger.dvxLogger()->openForRun(logFile, runFiles, logRefusal))
  {
    segmoraLogLine(logTime() + logRefusal + ".");
    return false;
  }
  return true;
}

// The run; a failure that leaves it as an exception is said in the log and gives
// status 1.
int runReportingFailure(const std::string& inputFile, const std::string& outputFile, float beta, float gamma,
                        int emIter, int mpmIter, int numClasses)
{
  try
  {
    return run(inputFile, outputFile, beta, gamma, emIter, mpmIter, numClasses);
  }
  catch (const std::bad_alloc&)
  {
    segmoraLogLine(logTime() + "Error: not enough memory to segment " + inputFile + ".");
  }
  catch (const itk::ExceptionObject& e)
  {
    segmoraLogLine(logTime() + "Error: " + e.GetDescription());
  }
  catch (const std::exception& e)
  {
    segmoraLogLine(logTime() + "Error: " + e.what());
  }
  return 1;
}

} // namespace

int segmoraMain(int argc, char* argv[])
{
  std::string inputFile;
  std::string logFile;
  std::string outputFile;
  FiniteFloat beta;
  FiniteFloat gamma;
  int emIter = 0;
  int mpmIter = 0;
  int numClasses = 0;
  _debug = false;

  po::options_description desc("Required Parameters");
  desc.add_options()
    ("help", "Produce help message")
    ("inputfile,i", po::value<std::string>(&inputFile), "Image File to be used as input")
    ("logfile,l", po::value<std::string>(&logFile), "Name of the Log file to store any output into")
    ("beta,b", po::value<FiniteFloat>(&beta), "Beta Value")
    ("gamma,g", po::value<FiniteFloat>(&gamma), "Gamma Value")
    ("emIter,e", po::value<int>(&emIter), "Number of EM Iterations")
    ("mpmIter,m", po::value<int>(&mpmIter), "Number of MPM Iterations")
    ("numClasses,c", po::value<int>(&numClasses), "The Number of classes or phases in the material")
    ("outputfile,o", po::value<std::string>(&outputFile), "The New DVX Output File")
    ("verbose,v", "Verbose Output");

  po::variables_map vm;
  // why: the line that names what was not understood, printed after the listing.
  auto unknownArguments = [&](const std::string& why) {
    std::cout << "** Unknown Arguments. Displaying help listing instead. **" << std::endl;
    std::cout << desc << std::endl;
    for (int i = 0; i < argc; ++i)
    {
      std::cout << argv[i] << std::endl;
    }
    if (!why.empty())
    {
      std::cout << logTime() << "Error: " << why << std::endl;
    }
    return 1;
  };
  try
  {
    po::store(po::parse_command_line(argc, argv, desc), vm);
    po::notify(vm);
  }
  catch (const po::invalid_option_value& e)
  {
    // An option it knows, with a value it cannot take: the reason alone, as
    // for the values the run refuses.
    std::cout << logTime() << "Error: " << refusedValue(e) << std::endl;
    return 1;
  }
  catch (const std::exception& e)
  {
    return unknownArguments(std::string(e.what()) + ".");
  }
  catch (...)
  {
    return unknownArguments(std::string());
  }
  if (vm.count("help") || argc < 2)
  {
    try
    {
      std::cout << desc << std::endl;
    }
    catch (...)
    {
      return unknownArguments(std::string());
    }
    return 0;
  }
  _debug = vm.count("verbose") > 0;

  DVXLogger::Pointer logger = DVXLogger::instance();
  inputFile = DVXFileSystemPath::toNativeSeparators(inputFile);
  logFile = DVXFileSystemPath::toNativeSeparators(logFile);
  outputFile = DVXFileSystemPath::toNativeSeparators(outputFile);
  if (!openRunLog(*logger, logFile, inputFile, outputFile))
  {
    return 1;
  }
  segmoraLogLine(logTime() + "Segmora Version " + VLN::Version::Complete + " Starting ");

  int status = 1;
  if (parametersUsable(numClasses, emIter, mpmIter, outputFile))
  {
    status = runReportingFailure(inputFile, outputFile, beta.value, gamma.value, emIter, mpmIter, numClasses);
  }
  if (!logFile.empty())
  {
    logger->dvxLogger()->close();
  }
  return status;
}
