/* The binary form of a restart record, for both alignment engines: fields
 * packed in the machine's byte order, each record a fixed number of bytes
 * after the file's four-byte tag. A record lists its fields once, in file
 * order, in a member template that takes a field visitor:
 *
 *   template <class Fields> void fields(Fields& f) { f & slice & fixedTile & ...; }
 *
 * and is written with VLNRecordWriter and read with VLNRecordReader through
 * that one list. A file is read record by record with VLNReadRestartRecords,
 * which hands on whole records only: a file cut short never has a record
 * filled from the bytes that are there. */
#ifndef VLN_ALIGNMENT_VLNRESTARTRECORD_H
#define VLN_ALIGNMENT_VLNRESTARTRECORD_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <istream>
#include <ostream>
#include <string>

// Writes the fields in order; stops at the first the stream refuses.
class VLNRecordWriter
{
public:
  explicit VLNRecordWriter(std::ostream& out) : m_Out(out) {}
  template <typename T>
  VLNRecordWriter& operator&(const T& value)
  {
    if (m_Ok)
    {
      m_Out.write(reinterpret_cast<const char*>(&value), sizeof(T));
      m_Ok = !m_Out.fail();
    }
    return *this;
  }
  bool ok() const { return m_Ok; }

private:
  std::ostream& m_Out;
  bool m_Ok = true;
};

// Reads the fields in order from the bytes of one record, each byte-swapped
// when swap is set (a file of the other byte order). A field past the end of
// the bytes is left as it was, and ok() is false from there on.
class VLNRecordReader
{
public:
  VLNRecordReader(const char* bytes, size_t size, bool swap) : m_Bytes(bytes), m_Size(size), m_Swap(swap) {}
  template <typename T>
  VLNRecordReader& operator&(T& value)
  {
    if (!m_Ok || m_Size - m_Offset < sizeof(T))
    {
      m_Ok = false;
      return *this;
    }
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, m_Bytes + m_Offset, sizeof(T));
    if (m_Swap) { std::reverse(raw, raw + sizeof(T)); }
    std::memcpy(&value, raw, sizeof(T));
    m_Offset += sizeof(T);
    return *this;
  }
  bool ok() const { return m_Ok; }

private:
  const char* m_Bytes;
  size_t m_Size;
  bool m_Swap;
  size_t m_Offset = 0;
  bool m_Ok = true;
};

// Reads a whole record of recordSize bytes from in into record (a class with
// fields() as above): 1, or -1 when the stream ends or fails first (then the
// record is left as it was and the stream is not read again).
template <class Record>
int VLNReadRecord(std::istream& in, Record& record, size_t recordSize, bool swap)
{
  std::string bytes(recordSize, '\0');
  if (!in.good()) { return -1; }
  in.read(&bytes[0], static_cast<std::streamsize>(recordSize));
  if (in.gcount() != static_cast<std::streamsize>(recordSize)) { return -1; }
  VLNRecordReader reader(bytes.data(), bytes.size(), swap);
  record.fields(reader);
  return reader.ok() ? 1 : -1;
}

// Writes record's fields to out: 1, or -1 as soon as the stream refuses one.
template <class Record>
int VLNWriteRecord(std::ostream& out, Record& record)
{
  VLNRecordWriter writer(out);
  record.fields(writer);
  return writer.ok() ? 1 : -1;
}

// Reads the restart file at path: its tag (any four bytes other than "LITE"
// mean the other byte order), then each whole record of recordSize bytes,
// handed to take(record bytes, swap) in file order. What follows the last
// whole record (a save cut short) is not read. False when the file cannot be
// opened.
bool VLNReadRestartRecords(const std::string& path, size_t recordSize,
                           const std::function<void(const char* record, bool swap)>& take);

#endif
