// Fuzz target of the archive reader: each input is taken as an archive file and
// read as the programs read one: the model (dimensions, records, metadata), then
// the slice records of the first slices of the slice dimension and the tile
// records of their first tiles, with the tile count checked against the group.
#include "DVX/H5DVXDataFile.h"
#include "DVX/H5Utilities.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataModel.h"
#include "DVX/IDataRecord.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/SliceModel/ZeissTileInfo.h"

#include <hdf5.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

// Reads are bounded so that one input stays quick whatever its dimensions say.
const int64_t kSlicesRead = 4;
const int64_t kTilesRead = 8;

// HDF5 opens files by name: every input goes to one file of this process, in
// memory-backed storage where there is some.
std::string inputPath()
{
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(base) + "/vln-fuzz-archive-" + std::to_string(getpid()) + ".h5";
}

bool writeInput(const std::string& path, const uint8_t* data, size_t size)
{
  FILE* f = std::fopen(path.c_str(), "wb");
  if(f == nullptr)
  {
    return false;
  }
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

void readSlices(const IDataFile::Pointer& file)
{
  IDataModelPtr model = file->getDataModel();
  IDataDimensionPtr slices = model ? model->getDataDimension(0) : IDataDimensionPtr();
  IDataDimensionPtr tiles = model ? model->getDataDimension(1) : IDataDimensionPtr();
  if(!slices || !tiles || model->getDataRecords().empty() || !model->getDataRecords().front())
  {
    return;
  }
  const std::string recordPath = model->getDataRecords().front()->getRecordPath();
  const hid_t fileId = file->getFileId();
  const int64_t first = slices->getStartValue();
  const int64_t last = std::min<int64_t>(slices->getEndValue(), first + kSlicesRead - 1);
  for(int64_t n = first; n <= last; ++n)
  {
    const std::string slicePath = "/" + model->getDataRoot() + std::to_string(n);
    VLNSliceInfo::Pointer info = VLNSliceInfo::New();
    info->sliceNumber = static_cast<int32_t>(n);
    VLNSliceInfo::ReadMinimalSliceInfo(fileId, slicePath, info);
    int across = 0, down = 0;
    info->getTilesXY(across, down);
    VLNSliceInfo::HeldTileIndices(fileId, slicePath, 0, int64_t(std::max(across, 0)) * std::max(down, 0));
    const std::vector<int64_t> held =
        VLNSliceInfo::HeldTileIndices(fileId, slicePath, tiles->getStartValue(), info->getTileCount());
    for(size_t k = 0; k < held.size() && int64_t(k) < kTilesRead; ++k)
    {
      ZeissTileInfo::Pointer tile = ZeissTileInfo::New();
      ZeissTileInfo::ReadMinimalZeissTileInfo(fileId, slicePath + "/" + std::to_string(held[k]) + "/" + recordPath,
                                              tile);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  // HDF5's own error stack would print for nearly every input.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static const std::string path = inputPath();
  if(!writeInput(path, data, size))
  {
    return 0;
  }
  {
    IDataFile::Pointer file = H5DVXDataFile::OpenFile(path, true);
    if(file)
    {
      readSlices(file);
    }
  }
  std::remove(path.c_str());
  return 0;
}
