// An open archive: the HDF5 file and the data model stored in it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <hdf5.h>

#include "DVX/DVXTypes.h"
#include "DVX/IDataModel.h"

class IDataFile
{
public:
  using Pointer = std::shared_ptr<IDataFile>;

  IDataFile() = default;
  virtual ~IDataFile() = default;
  IDataFile(const IDataFile&) = delete;
  IDataFile& operator=(const IDataFile&) = delete;

  virtual std::string getFilename() const = 0;
  virtual IDataModelPtr getDataModel() const = 0;
  // The HDF5 file identifier; negative when the file is not open.
  virtual hid_t getFileId() const = 0;
  virtual bool isFileOpen() const = 0;
  virtual bool isReadOnly() const = 0;
  // Replaces the model stored in the file by the one held; negative on failure
  // (the stored model is then left as it was).
  virtual int32_t writeDataModel() = 0;
  // Reads the stored model into a new model object; negative on failure.
  virtual int32_t readDataModel() = 0;
  // saveModel true writes the model first (not for a read-only file); false
  // never rewrites it. Closing a closed file does nothing and returns 0.
  // Negative on failure.
  virtual int32_t closeFile(bool saveModel) = 0;
  // Writes everything the library still holds for the file into it, so that a
  // refused write shows now and the file on disk is whole. Refused like a
  // write to a full disk, without writing, while the disk lacks room for the
  // flush, for roomAfter bytes more (the caller's next writes) and for the
  // file's ending (the model written again and the file closed). Negative on
  // failure.
  virtual int32_t flushFile(uint64_t roomAfter) = 0;
  // Gives up a file that could not be written whole: frees its space, closes it
  // and removes it from the disk. 0 when it is gone, negative when the path
  // could not be removed.
  virtual int32_t discardFile() = 0;
};
