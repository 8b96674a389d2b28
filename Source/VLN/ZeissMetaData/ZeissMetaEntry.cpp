/* Parsing, printing and attribute storage of the concrete metadata entries. */
#include "VLN/ZeissMetaData/ZeissMetaEntry.h"

#include <clocale>
#include <cstdlib>
#include <iostream>
#include <locale>
#include <sstream>

#include <locale.h>

#include "DVX/H5Lite.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"
#include "VLN/ZeissMetaData/ZeissTagMapping.h"

namespace
{
// Extracts a leading integer; the value changes only when the extraction succeeds
// (a failed extraction would otherwise store 0 or the range limit).
template <typename T>
int parseInteger(const std::string& text, T& value)
{
  // The stream is set to the classic locale because one taken from a grouping locale could read
  // "1,234" as 1234; here the comma ends the number and 1 is taken.
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  T tmp = 0;
  in >> tmp;
  // Empty text, text without a leading integer and a number outside the range of T all end here:
  // "3000000000" fails for int32_t and passes for int64_t. Reaching the end of the text right
  // after the digits sets only eofbit, so "42" is accepted.
  if(in.fail())
  {
    return 0;
  }
  value = tmp;
  return 1;
}

// The classic "C" numeric notation, independent of the process locale (the window
// programs switch it).
locale_t classicLocale()
{
  // Built once on the first call and kept for the life of the process. strtod_l takes it as an
  // argument, so neither the process locale nor that of the calling thread is changed.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// Reports an id that has no name in ZeissTagMapping. Without a name there is no attribute to
// address, so the callers return -19 before they touch the HDF5 file.
void missingTagLine(const char* function, const char* what, int32_t id)
{
  std::cout << function << ": Error " << what << " attribute. No zeiss id was found "
            << " for id=" << id << std::endl;
}

// Puts the line together in a local stream first, so that entry.printValue can add the value and
// the text reaches std::cout in one insertion, not in pieces that other threads could split. The
// verb and the preposition bring their own blanks, as in " to data set ".
template <typename Entry>
void failureLine(Entry& entry, const char* verb, const std::string& name, const char* preposition,
                 const std::string& objPath)
{
  std::ostringstream line;
  line << logTime() << verb << name << " with value ";
  entry.printValue(line);
  line << preposition << objPath;
  std::cout << line.str() << std::endl;
}

// Stores the value as an attribute of objPath, named by the tag name of entry.id. Stored is
// deduced from the member passed in, which lets one body serve int32_t, int64_t and float. Returns
// -19 for an id without a name, otherwise the status of H5Lite, where a negative one is also
// logged with the value.
template <typename Entry, typename Stored>
herr_t writeScalar(Entry& entry, hid_t locId, const std::string& objPath, Stored v)
{
  const std::string name = ZeissTagMapping::instance()->nameForId(entry.id);
  if(name.empty())
  {
    missingTagLine("writeHDF5Attribute", "writing", entry.id);
    return -19;
  }
  const herr_t status = H5Lite::writeScalarAttribute(locId, objPath, name, v);
  if(status < 0)
  {
    failureLine(entry, "Error writing attribute ", name, " to data set ", objPath);
  }
  return status;
}

// Counterpart of writeScalar: the same id lookup gives the attribute name, so an entry needs its
// id set before it is read. v refers to the entry's own member, which H5Lite is given to fill in
// place.
template <typename Entry, typename Stored>
herr_t readScalar(Entry& entry, hid_t locId, const std::string& objPath, Stored& v)
{
  const std::string name = ZeissTagMapping::instance()->nameForId(entry.id);
  if(name.empty())
  {
    missingTagLine("readHDF5Attribute", "reading", entry.id);
    return -19;
  }
  const herr_t status = H5Lite::readScalarAttribute(locId, objPath, name, v);
  if(status < 0)
  {
    std::cout << logTime() << "Error reading attribute " << name << " from data set " << objPath << std::endl;
  }
  return status;
}
} // namespace

// ---------------------------------------------------------------------------
int Int32ZeissMetaEntry::setValue(const std::string& text)
{
  return parseInteger(text, value);
}

// Takes a number that needs no parsing, so it always reports 1, the success code of the text
// overload.
int Int32ZeissMetaEntry::setValue(int32_t v)
{
  value = v;
  return 1;
}

herr_t Int32ZeissMetaEntry::writeHDF5Attribute(hid_t locId, const std::string& objPath)
{
  return writeScalar(*this, locId, objPath, value);
}

herr_t Int32ZeissMetaEntry::readHDF5Attribute(hid_t locId, const std::string& objPath)
{
  return readScalar(*this, locId, objPath, value);
}

void Int32ZeissMetaEntry::printValue(std::ostream& os)
{
  os << value;
}

// ---------------------------------------------------------------------------
int Int64ZeissMetaEntry::setValue(const std::string& text)
{
  return parseInteger(text, value);
}

int Int64ZeissMetaEntry::setValue(int32_t v)
{
  value = static_cast<int64_t>(v);
  return 1;
}

herr_t Int64ZeissMetaEntry::writeHDF5Attribute(hid_t locId, const std::string& objPath)
{
  return writeScalar(*this, locId, objPath, value);
}

herr_t Int64ZeissMetaEntry::readHDF5Attribute(hid_t locId, const std::string& objPath)
{
  return readScalar(*this, locId, objPath, value);
}

void Int64ZeissMetaEntry::printValue(std::ostream& os)
{
  os << value;
}

// ---------------------------------------------------------------------------
int FloatZeissMetaEntry::setValue(const std::string& text)
{
  const char* begin = text.c_str();
  char* end = nullptr;
  // Under a locale with a decimal comma plain strtod would stop at the point of "0.5" and give 0;
  // the fixed locale reads 0.5 everywhere.
  const double d = strtod_l(begin, &end, classicLocale());
  // Nothing converted, or anything after the number (a trailing blank included).
  if(end == begin || *end != '\0' || static_cast<size_t>(end - begin) != text.size())
  {
    // The old value stays. "0,5" stops at the comma and "1234.5 " at the blank. The length
    // comparison catches a NUL character inside the text, where *end alone would look like the
    // proper end.
    return 0;
  }
  value = static_cast<float>(d);
  return 1;
}

herr_t FloatZeissMetaEntry::writeHDF5Attribute(hid_t locId, const std::string& objPath)
{
  return writeScalar(*this, locId, objPath, value);
}

herr_t FloatZeissMetaEntry::readHDF5Attribute(hid_t locId, const std::string& objPath)
{
  return readScalar(*this, locId, objPath, value);
}

void FloatZeissMetaEntry::printValue(std::ostream& os)
{
  // The precision of the stream applies: with the default of six digits 1234.567 prints as
  // 1234.57.
  os << static_cast<double>(value);
}

// ---------------------------------------------------------------------------
int StringZeissMetaEntry::setValue(const std::string& text)
{
  // Any text is a valid value, the empty one included, so this cannot fail.
  value = text;
  return 1;
}

// Follows the steps of writeScalar, with the same -19 for an id without a name, but needs its own
// body because text goes through writeStringAttribute.
herr_t StringZeissMetaEntry::writeHDF5Attribute(hid_t locId, const std::string& objPath)
{
  const std::string name = ZeissTagMapping::instance()->nameForId(id);
  if(name.empty())
  {
    missingTagLine("writeHDF5Attribute", "writing", id);
    return -19;
  }
  const herr_t status = H5Lite::writeStringAttribute(locId, objPath, name, value);
  if(status < 0)
  {
    failureLine(*this, "Error adding attribute ", name, " to data set ", objPath);
  }
  return status;
}

herr_t StringZeissMetaEntry::readHDF5Attribute(hid_t locId, const std::string& objPath)
{
  const std::string name = ZeissTagMapping::instance()->nameForId(id);
  if(name.empty())
  {
    missingTagLine("readHDF5Attribute", "reading", id);
    return -19;
  }
  // A failed read keeps the old value.
  std::string text;
  const herr_t status = H5Lite::readStringAttribute(locId, objPath, name, text);
  if(status >= 0)
  {
    value = text;
  }
  else
  {
    std::cout << logTime() << "Error reading attribute " << name << " from data set " << objPath << std::endl;
  }
  return status;
}

void StringZeissMetaEntry::printValue(std::ostream& os)
{
  os << value;
}
