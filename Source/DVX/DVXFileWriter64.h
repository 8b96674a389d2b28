// Binary output file with 64-bit offsets, for restart files: raw bytes in the
// machine's byte order. Destroying the writer closes the file.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

class DVXFileWriter64
{
public:
  explicit DVXFileWriter64(const std::string& path);
  ~DVXFileWriter64();
  DVXFileWriter64(const DVXFileWriter64&) = delete;
  DVXFileWriter64& operator=(const DVXFileWriter64&) = delete;

  // Creates or truncates the file; true when it is open for writing.
  bool initWriter();
  bool isOpen() const { return m_Out.is_open(); }
  // False once a write has failed.
  bool good() const { return m_Out.good(); }
  std::ofstream& getOutputStream() { return m_Out; }

  // Writes count raw bytes; false on a stream error.
  bool writeArray(const void* data, uint64_t count);
  template <typename T>
  bool writeValue(const T& value)
  {
    return writeArray(&value, sizeof(T));
  }

  // Current write position; -1 on error.
  int64_t getFilePointer64();
  bool setFilePointer64(int64_t position);
  void close();
  std::string getFilePath() const { return m_Path; }

private:
  std::string m_Path;
  std::ofstream m_Out;
};
