// The per-slice export of both exporters (the Panoprint command line and Panodesk's
// export thread): set up once per run with the open archive, the data record, the
// region, the padding, the resize and the output naming; it owns the run's accumulated
// rotation and exports one slice at a time, each ending as written or with the line
// that says why not. The drivers keep only their loop, progress, cancel and ending.
#ifndef VLN_PANOPRINT_VLNMOSAICEXPORTER_H
#define VLN_PANOPRINT_VLNMOSAICEXPORTER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IDataFile;
class VLNMosaic;
struct DVXRunFile;

// The toolkit's types by name only: a file that includes this header does not pay for
// the toolkit's headers (PanoprintPipeline.h has them, as TransformType).
namespace itk
{
template <typename TObjectType>
class SmartPointer;
template <typename TParametersValueType>
class CenteredRigid2DTransform;
} // namespace itk

class VLNMosaicExporter
{
public:
  typedef itk::CenteredRigid2DTransform<double> TransformType;
  typedef itk::SmartPointer<TransformType> TransformPointer;
  // Rescales a cut mosaic by a factor: an image with its own buffer, or empty when it
  // cannot. The export window supplies one; the command line exports at the archive's
  // scale.
  typedef std::function<std::shared_ptr<VLNMosaic>(std::shared_ptr<VLNMosaic>, float)> Resizer;

  // What one run exports and how.
  struct Settings
  {
    std::string recordName;   // the data record whose tiles are placed
    std::string outputPrefix; // a slice's file: the prefix, its number in decimal and ".tif"
    std::string description;  // begins every file's image description
    // The region in microns, the same for every slice; otherwise each slice's own frame.
    bool useRegion = false;
    float regionOrigin[2] = {0.0f, 0.0f};
    float regionSize[2] = {0.0f, 0.0f};
    // The fraction of the region's size assembled around it (half on each side), so
    // that the turn brings in pixels of the slice and not black.
    float padding = 0.4f;
    bool resize = false;
    float resizeFactor = 1.0f;
    Resizer resizer;
    // Detailed lines, here and in the mosaic engine.
    bool verbose = false;
  };

  // How one slice ended.
  struct SliceOutcome
  {
    int slice = 0;
    bool written = false;
    // False when the slice is not in the archive or its mosaic could not be assembled
    // (its values, its tiles, its region).
    bool assembled = false;
    // Earlier slices of the run whose turn a written file lacks: their rotation could
    // not be used.
    std::vector<int> turnsLeftOut;
  };

  // file: the archive, open for the whole run.
  VLNMosaicExporter(std::shared_ptr<IDataFile> file, const Settings& settings);
  ~VLNMosaicExporter();
  VLNMosaicExporter(const VLNMosaicExporter&) = delete;
  VLNMosaicExporter& operator=(const VLNMosaicExporter&) = delete;

  // Why no slice of the run could be written (its output folder does not exist), or "".
  std::string cannotStart() const;

  // Exports the slice to its file. Its stored rotation enters the run's transform first
  // when it is a finite angle and centre, whether or not its mosaic can be assembled or
  // meets the region: every later slice is turned by it. A slice whose rotation cannot
  // be used adds nothing, and every later slice written is named once as exported
  // without that turn. No exception leaves it.
  SliceOutcome exportSlice(int slice);

  // The rotation accumulated over the slices exported so far (identity at the start).
  TransformPointer transform() const;
  // The slices of the run so far that were not written, and those written without the
  // turn of a slice before them.
  const std::vector<int>& slicesNotExported() const;
  const std::vector<int>& slicesWithoutTurn() const;

  // The file of a slice: the prefix, the number and ".tif".
  std::string outputFile(int slice) const;
  static std::string outputFile(const std::string& outputPrefix, int slice);

  // The files an export of slices first to last from the archive reads or
  // writes that logFile must not be (DVXLogFileRefusal): the archive and, of
  // the images, the one logFile names by any path or link, if any (a range
  // may name millions).
  static std::vector<DVXRunFile> runFiles(const std::string& archive, const std::string& outputPrefix, int first,
                                          int last, const std::string& logFile);

private:
  SliceOutcome exportOne(int slice);

  // The run's state, the toolkit's transform among it.
  struct State;
  std::unique_ptr<State> m_State;
};

#endif
