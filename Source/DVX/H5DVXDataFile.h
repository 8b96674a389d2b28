// The HDF5 archive file. The model is stored as plain groups and attributes:
// "/Data Model" (version, type, root) with "Data Dimensions" and "Data Records",
// "/Meta Data/Required" and "/Meta Data/User Defined".
#pragma once

#include "DVX/IDataFile.h"

class H5DVXDataFile : public IDataFile
{
public:
  using Pointer = std::shared_ptr<H5DVXDataFile>;

  // Opens an existing archive. Null for a missing file, a file that is not
  // HDF5 and an HDF5 file without a model; HDF5 prints no errors while probing.
  // Null as well while another process holds the file: a read-write open needs
  // it to be held by no other process, a read-only open by no other writer.
  // The logger then says "The archive is in use by another program: " + path.
  static IDataFile::Pointer OpenFile(const std::string& path, bool readOnly);
  // The same; on failure whyNot says why, in one line that names the path
  // (the file is missing, is no archive, is in use by another program, cannot
  // be opened, or holds no model). Untouched on success. No archive is opened
  // without the file driver for full disks (H5KeptWritesDriver): when the HDF5
  // library does not take it, the open is refused with "The archive cannot be
  // opened: the HDF5 library did not take the file driver that keeps a full
  // disk from crashing the program: " + path, also logged.
  static IDataFile::Pointer OpenFile(const std::string& path, bool readOnly, std::string& whyNot);
  // Creates (or truncates) the file and stores the model in it; null on failure,
  // leaving no half-written file behind (also when the disk has no room for it).
  static IDataFile::Pointer CreateFileWithModel(const std::string& path, const IDataModelPtr& model);
  // The same; when the system refused to create the file ("No such file or
  // directory", "Permission denied", "Read-only file system") or the disk had
  // no room for it ("No space left on device"), writeFailure says why, else
  // it stays as it is. Without the file driver for full disks nothing is
  // created or truncated and writeFailure is "The archive cannot be created:
  // ..." as for OpenFile.
  static IDataFile::Pointer CreateFileWithModel(const std::string& path, const IDataModelPtr& model,
                                                std::string& writeFailure);
  // Whether another opener holds the archive's lock now (never while the file
  // locking is switched off), so that a failed open or creation can say why.
  static bool isInUseByAnotherProgram(const std::string& path);
  // For a run that will open the archive for writing later: "The archive is in
  // use by another program: " + path (also logged, as OpenFile logs it) while
  // another opener holds it, a reader too; "" when none does.
  static std::string inUseRefusal(const std::string& path);

  // Releasing the last holder closes the file without rewriting the model.
  ~H5DVXDataFile() override;

  std::string getFilename() const override { return m_Filename; }
  IDataModelPtr getDataModel() const override { return m_DataModel; }
  hid_t getFileId() const override { return m_FileId; }
  bool isFileOpen() const override { return m_FileId >= 0; }
  bool isReadOnly() const override { return m_ReadOnly; }
  int32_t writeDataModel() override;
  int32_t readDataModel() override;
  int32_t closeFile(bool saveModel) override;
  int32_t flushFile() override;
  int32_t flushFileLeavingRoom(uint64_t roomAfter) override;
  std::string writeFailure() const override;
  int32_t discardFile() override;

protected:
  H5DVXDataFile(const std::string& path, bool readOnly);

private:
  // flushFile, tried only when the disk has room for the flush and roomAfter
  // bytes more; refused otherwise, without writing, as a full disk refuses.
  int32_t flushWithRoomFor(unsigned long long roomAfter);

  // A flush refused for want of room, or a refused write met at the close.
  std::string m_WriteFailure;
  std::string m_Filename;
  bool m_ReadOnly = true;
  hid_t m_FileId = -1;
  IDataModelPtr m_DataModel;
};
