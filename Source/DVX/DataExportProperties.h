// Settings of a value array's file export: output path, file type (0 text,
// 1 raw binary), delimiter for the text form and a byte-swap switch for the
// raw form; also the HDF5 source of the values, for callers that record it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <hdf5.h>

class DataExportProperties
{
public:
  using Pointer = std::shared_ptr<DataExportProperties>;

  enum FileType : int32_t
  {
    Ascii = 0,
    Binary = 1
  };

  static Pointer New() { return Pointer(new DataExportProperties()); }
  virtual ~DataExportProperties() = default;
  DataExportProperties(const DataExportProperties&) = delete;
  DataExportProperties& operator=(const DataExportProperties&) = delete;

  std::string getExportFile() const { return m_ExportFile; }
  void setExportFile(const std::string& path) { m_ExportFile = path; }
  int32_t getFileType() const { return m_FileType; }
  void setFileType(int32_t type) { m_FileType = type; }
  std::string getDelimiter() const { return m_Delimiter; }
  void setDelimiter(const std::string& delimiter) { m_Delimiter = delimiter; }
  // Non-zero swaps the bytes of every element in a raw export.
  int32_t getByteSwap() const { return m_ByteSwap; }
  void setByteSwap(int32_t swap) { m_ByteSwap = swap; }
  hid_t getHDFFileId() const { return m_HDFFileId; }
  void setHDFFileId(hid_t id) { m_HDFFileId = id; }
  std::string getHDFDatasetPath() const { return m_HDFDatasetPath; }
  void setHDFDatasetPath(const std::string& path) { m_HDFDatasetPath = path; }

protected:
  DataExportProperties() = default;

private:
  std::string m_ExportFile;
  int32_t m_FileType = Ascii;
  std::string m_Delimiter = ",";
  int32_t m_ByteSwap = 0;
  hid_t m_HDFFileId = -1;
  std::string m_HDFDatasetPath;
};
