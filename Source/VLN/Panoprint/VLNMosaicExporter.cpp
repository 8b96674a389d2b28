// The per-slice export of both exporters; see VLNMosaicExporter.h.
#include "VLN/Panoprint/VLNMosaicExporter.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXLogger.h"
#include "DVX/IDataFile.h"
#include "VLN/Panoprint/PanoprintLog.h"
#include "VLN/Panoprint/PanoprintPipeline.h"
#include "VLN/SliceModel/VLNMosaic.h"
#include "VLN/SliceModel/VLNSliceChecks.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

namespace
{
std::string pairText(float a, float b)
{
  std::ostringstream os;
  os << a << ", " << b;
  return os.str();
}

std::string sliceList(const std::vector<int>& slices)
{
  std::string text;
  for (size_t i = 0; i < slices.size(); ++i)
  {
    text += (i == 0 ? "" : ", ") + std::to_string(slices[i]);
  }
  return text;
}
} // namespace

struct VLNMosaicExporter::State
{
  std::shared_ptr<IDataFile> file;
  Settings settings;
  std::shared_ptr<VLNMosaicExportProperties> props;
  PanoprintRun::TransformType::Pointer transform;
  std::vector<int> unusableTurns;
  std::vector<int> notExported;
  std::vector<int> withoutTurn;
};

VLNMosaicExporter::VLNMosaicExporter(std::shared_ptr<IDataFile> file, const Settings& settings)
: m_State(new State)
{
  m_State->file = std::move(file);
  m_State->settings = settings;
  m_State->props = std::make_shared<VLNMosaicExportProperties>();
  m_State->transform = PanoprintRun::TransformType::New();
  m_State->props->dataRecordName = settings.recordName;
  m_State->props->verbose = settings.verbose ? 1 : 0;
  // Rotations of an earlier run never carry over.
  PanoprintRun::TransformType::InputPointType centre;
  centre.Fill(0.0);
  m_State->transform->SetCenter(centre);
  m_State->transform->SetAngle(0.0);
}

VLNMosaicExporter::~VLNMosaicExporter() = default;

VLNMosaicExporter::TransformPointer VLNMosaicExporter::transform() const
{
  return m_State->transform;
}

const std::vector<int>& VLNMosaicExporter::slicesNotExported() const
{
  return m_State->notExported;
}

const std::vector<int>& VLNMosaicExporter::slicesWithoutTurn() const
{
  return m_State->withoutTurn;
}

std::string VLNMosaicExporter::outputFile(int slice) const
{
  return outputFile(m_State->settings.outputPrefix, slice);
}

namespace
{
const char* const ImageSuffix = ".tif";

// Whether the file name is that of a slice's image of the range: the prefix's
// own name, the slice number as outputFile writes it, ".tif".
bool sliceOfImageName(const std::string& name, const std::string& prefixName, int first, int last, int& slice)
{
  const std::string suffix = ImageSuffix;
  if (name.size() <= prefixName.size() + suffix.size() || name.compare(0, prefixName.size(), prefixName) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
  {
    return false;
  }
  const std::string number = name.substr(prefixName.size(), name.size() - prefixName.size() - suffix.size());
  int value = 0;
  const auto read = std::from_chars(number.data(), number.data() + number.size(), value);
  if (read.ec != std::errc() || read.ptr != number.data() + number.size() || std::to_string(value) != number)
  {
    return false;
  }
  slice = value;
  return first <= value && value <= last;
}
} // namespace

std::string VLNMosaicExporter::outputFile(const std::string& outputPrefix, int slice)
{
  return outputPrefix + std::to_string(slice) + ImageSuffix;
}

std::vector<DVXRunFile> VLNMosaicExporter::runFiles(const std::string& archive, const std::string& outputPrefix,
                                                    int first, int last, const std::string& logFile)
{
  std::vector<DVXRunFile> files = {{"the archive", archive}};
  if (logFile.empty())
  {
    return files;
  }
  const size_t slash = outputPrefix.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : outputPrefix.substr(0, slash + 1);
  const std::string prefixName = outputPrefix.substr(folder.size());
  // The name the log file is made or opened under, after its links; a log file
  // that exists may also be another name (a hard link) of an image already
  // written, found among the folder's images.
  std::vector<std::string> names = {DVXFileSystemPath::filename(DVXFileSystemPath::resolvedPath(logFile))};
  if (DVXFileSystemPath::isFile(logFile))
  {
    for (const std::string& name : DVXFileSystemPath::entryList(folder.empty() ? std::string(".") : folder))
    {
      names.push_back(name);
    }
  }
  for (const std::string& name : names)
  {
    int slice = 0;
    if (!sliceOfImageName(name, prefixName, first, last, slice))
    {
      continue;
    }
    const std::string image = outputFile(outputPrefix, slice);
    if (DVXFileSystemPath::sameFile(logFile, image))
    {
      files.push_back({"the image of slice " + std::to_string(slice), image});
      break;
    }
  }
  return files;
}

std::string VLNMosaicExporter::cannotStart() const
{
  // Every slice would fail on it: said once, before anything is read.
  std::filesystem::path folder = std::filesystem::path(outputFile(0)).parent_path();
  if (folder.empty())
  {
    folder = ".";
  }
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error))
  {
    return "The output folder does not exist: " + folder.string();
  }
  return std::string();
}

VLNMosaicExporter::SliceOutcome VLNMosaicExporter::exportSlice(int slice)
{
  SliceOutcome outcome;
  outcome.slice = slice;
  try
  {
    outcome = exportOne(slice);
  }
  catch (const std::exception& e)
  {
    // Out of memory while reading the slice's records, say: the slice fails alone.
    PanoprintLog::line(logTime() + "Slice " + std::to_string(slice) + " not exported: " + e.what());
  }
  if (!outcome.written)
  {
    m_State->notExported.push_back(slice);
  }
  else if (!outcome.turnsLeftOut.empty())
  {
    m_State->withoutTurn.push_back(slice);
  }
  return outcome;
}

VLNMosaicExporter::SliceOutcome VLNMosaicExporter::exportOne(int slice)
{
  SliceOutcome outcome;
  outcome.slice = slice;
  if (m_State->settings.verbose)
  {
    PanoprintLog::line(logTime() + "Exporting Mosaic for Slice " + std::to_string(slice));
  }
  m_State->props->sliceNumber = slice;
  m_State->props->imageDescription = m_State->settings.description;
  m_State->props->outputFile = outputFile(slice);

  // Named once; reading it would print a line for every attribute it lacks. Its turn
  // is unknown, so the slices after it cannot have it.
  if (!PanoprintRun::sliceInArchive(m_State->file, slice))
  {
    PanoprintLog::line(logTime() + VLNSliceChecks::notInArchive(slice));
    m_State->unusableTurns.push_back(slice);
    return outcome;
  }
  // Not consulted: a slice whose attributes cannot be read is refused by the assembly,
  // which reads and checks the same attributes.
  std::shared_ptr<VLNSliceInfo> info = VLNSliceInfo::New();
  info->sliceNumber = slice;
  PanoprintRun::readSliceInfo(m_State->file, m_State->settings.recordName, info);

  // The slice's turn enters the run first: every slice after it is turned by it,
  // whether or not this one can be assembled or meets the region.
  const std::vector<int> turnsLeftOut = m_State->unusableTurns;
  float angle = 0.0f;
  float centre[2] = {0.0f, 0.0f};
  if (PanoprintRun::usableRotation(*info, angle, centre))
  {
    PanoprintRun::composeSliceRotation(m_State->transform, info);
  }
  else
  {
    m_State->unusableTurns.push_back(slice);
  }

  PanoprintRun::CutOptions cut;
  if (m_State->settings.useRegion)
  {
    std::copy(m_State->settings.regionOrigin, m_State->settings.regionOrigin + 2, cut.regionOrigin);
    std::copy(m_State->settings.regionSize, m_State->settings.regionSize + 2, cut.regionSize);
  }
  else
  {
    info->getImageOrigin(cut.regionOrigin);
    info->getRealImageDimensions(cut.regionSize);
  }
  double paddedOrigin[2], paddedSize[2];
  PanoprintRun::padRegion(info, m_State->settings.padding, cut.regionOrigin, cut.regionSize, paddedOrigin, paddedSize);
  if (m_State->settings.verbose)
  {
    const float shownOrigin[2] = {static_cast<float>(paddedOrigin[0]), static_cast<float>(paddedOrigin[1])};
    const float shownSize[2] = {static_cast<float>(paddedSize[0]), static_cast<float>(paddedSize[1])};
    PanoprintLog::line("_mosaicOrigin:     " + pairText(cut.regionOrigin[0], cut.regionOrigin[1]) + "\t" +
                       pairText(cut.regionOrigin[0] + cut.regionSize[0], cut.regionOrigin[1] + cut.regionSize[1]));
    PanoprintLog::line("_paddedOrigin:     " + pairText(shownOrigin[0], shownOrigin[1]) + "\t" +
                       pairText(shownOrigin[0] + shownSize[0], shownOrigin[1] + shownSize[1]));
    PanoprintLog::line("_mosaicMicronDims: " + pairText(cut.regionSize[0], cut.regionSize[1]));
    PanoprintLog::line("_paddedMicronSize: " + pairText(shownSize[0], shownSize[1]));
  }
  m_State->props->setVoiOrigin(paddedOrigin);
  m_State->props->setVoiSize(paddedSize);
  m_State->props->resize = m_State->settings.resize;
  m_State->props->resizeFactor = m_State->settings.resizeFactor;
  cut.verbose = m_State->settings.verbose;
  cut.resize = m_State->settings.resize;
  cut.resizeFactor = m_State->settings.resizeFactor;
  cut.resizer = m_State->settings.resizer;

  const int64_t written =
      PanoprintRun::exportTurnedSlice(m_State->file, m_State->transform, m_State->props, info, cut, &outcome.assembled);
  outcome.written = written >= 0;
  if (outcome.written && !turnsLeftOut.empty())
  {
    outcome.turnsLeftOut = turnsLeftOut;
    const bool one = turnsLeftOut.size() == 1;
    PanoprintLog::line(logTime() + "Slice " + std::to_string(slice) + " exported without the turn" +
                       (one ? " of slice " : "s of slices ") + sliceList(turnsLeftOut) +
                       (one ? " (its rotation cannot be used)" : " (their rotations cannot be used)"));
  }
  return outcome;
}
