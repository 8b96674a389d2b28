// The per-slice export of both exporters; see VLNMosaicExporter.h.
#include "VLN/Panoprint/VLNMosaicExporter.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <sstream>
#include <system_error>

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
  return m_State->settings.outputPrefix + std::to_string(slice) + ".tif";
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
