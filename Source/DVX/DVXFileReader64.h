// Binary input file with 64-bit offsets, for restart files. Every read tells
// whether all requested bytes arrived, so readers stop at the first short read.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

class DVXFileReader64
{
public:
  explicit DVXFileReader64(const std::string& path);
  ~DVXFileReader64();
  DVXFileReader64(const DVXFileReader64&) = delete;
  DVXFileReader64& operator=(const DVXFileReader64&) = delete;

  // Opens the file; true when it is open for reading.
  bool initReader();
  bool isOpen() const { return m_In.is_open(); }
  std::ifstream& getInputStream() { return m_In; }

  // Reads count bytes into data. True only when all count bytes were read; a
  // short read returns false (the stream then stays failed).
  bool readArray(void* data, uint64_t count);
  // Reads one value; on a short read value is left unchanged and false returned.
  template <typename T>
  bool readValue(T& value)
  {
    T tmp;
    if(!readArray(&tmp, sizeof(T)))
    {
      return false;
    }
    value = tmp;
    return true;
  }
  // Bytes delivered by the last read.
  uint64_t getLastReadCount() const { return m_LastReadCount; }

  // True when no further byte can be read (peeks; a failed stream counts as at end).
  bool isAtEnd();
  // Current read position, also after a short read (then the end of the data); -1 when not open.
  int64_t getFilePointer64();
  bool setFilePointer64(int64_t position);
  void close();
  std::string getFilePath() const { return m_Path; }

private:
  std::string m_Path;
  std::ifstream m_In;
  uint64_t m_LastReadCount = 0;
};
