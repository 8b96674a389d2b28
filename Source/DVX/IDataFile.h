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
  // (the stored model is then left as it was), also when the disk lacks room
  // for it (as for flushFileLeavingRoom).
  virtual int32_t writeDataModel() = 0;
  // Reads the stored model into a new model object; negative on failure.
  virtual int32_t readDataModel() = 0;
  // saveModel true writes the model first (not for a read-only file); false
  // never rewrites it. Closing a closed file does nothing and returns 0.
  // Negative on failure, also when a write into the file was refused (what
  // was kept from the disk is lost with the close), and, for the last open of
  // the file in this process, when the disk refuses the room for what the
  // close writes (what the library still holds, the file marked closed):
  // those writes reach the disk all together or not at all, so the file on
  // disk then stays as its last flush left it.
  virtual int32_t closeFile(bool saveModel) = 0;
  // Writes out everything the library still holds for the file, so that what
  // was written is on the disk now. Negative on failure, also when a write
  // into the file was refused now or earlier (writeFailure() says why; from
  // the first refused write on, the file on disk stays as it stood then and
  // later writes reach only the open file).
  virtual int32_t flushFile() = 0;
  // The same for a writer that must leave a whole file: tried only while the
  // disk has room for the flush, for roomAfter bytes more (the caller's next
  // writes) and for the file's ending (the model written again and the file
  // closed); otherwise refused, without writing, as a full disk refuses
  // ("No space left on device"), and the file on disk keeps its last flush.
  virtual int32_t flushFileLeavingRoom(uint64_t roomAfter) = 0;
  // Why a write into the file was refused since it was opened, by the disk
  // or for want of room ("No space left on device"); "" while none was. A
  // refusal met at closing is still told after the close.
  virtual std::string writeFailure() const = 0;
  // flushFile(), told in words: "" when it worked, else why not (writeFailure(),
  // or "the archive could not be flushed" when no write was refused).
  std::string flushSayingWhyNot()
  {
    if(flushFile() >= 0)
    {
      return std::string();
    }
    const std::string why = writeFailure();
    return why.empty() ? std::string("the archive could not be flushed") : why;
  }
  // Gives up a file that could not be written whole: frees its space, closes it
  // and removes it from the disk. 0 when it is gone, negative when the path
  // could not be removed.
  virtual int32_t discardFile() = 0;
};
