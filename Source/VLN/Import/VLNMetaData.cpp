// Settings-file parsing and the copy of the settings into archive user metadata.
#include "VLN/Import/VLNMetaData.h"

#include "DVX/DVXArrayTemplate.h"
#include "DVX/DVXAsciiStringData.h"
#include "DVX/IDataModel.h"

#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>

namespace
{

// Numbers are read in the classic locale into a temporary so that a value that
// does not parse leaves the field as it was.
template <typename T>
void storeNumber(const std::string& text, T& field)
{
  // Extraction skips leading white space and stops at the first character that cannot belong to
  // the number, so "25 um" stores 25 and "3.7" read into an integer field stores 3. Text without a
  // leading number, an empty value or a number outside the range of T fails the extraction, and
  // nothing is written.
  std::istringstream in(text);
  // A new stream takes the global locale, which may expect a decimal comma. Under such a locale
  // "0.25" would stop at the point and store 0, so the imbue has to come before the extraction.
  in.imbue(std::locale::classic());
  T value{};
  if (in >> value) { field = value; }
}

// Unlike storeNumber this overwrites the field whatever the text holds: an empty or unknown word
// gives 0, not the earlier value. Flags need their own reader because int8_t is a character type
// to streams, so storeNumber would turn the text "1" into the character code 49.
void storeFlag(const std::string& text, int8_t& field)
{
  std::istringstream in(text);
  // Extraction into a word drops surrounding white space, including the carriage return that
  // readVLRFile leaves at the end of a CRLF line.
  std::string word;
  in >> word;
  // The comparison is exact and case-sensitive: True gives 1, while true, TRUE and 1 give 0.
  field = (word == "True") ? 1 : 0;
}

// Takes the text between the first and the last quote, so quotes in between are kept. Anything
// outside the outer pair is dropped, including a carriage return after the closing quote. Text
// without a quote is taken whole.
void storeText(const std::string& text, std::string& field)
{
  std::string::size_type q1 = text.find('"');
  std::string taken;
  if (q1 == std::string::npos) { taken = text; }
  else
  {
    // rfind searches from the end and at worst finds q1 again, which means an opening quote
    // without a partner; the text after it is then kept to the end. For "abc" with both quotes, q1
    // is 0 and q2 is 4, so 4 - 0 - 1 = 3 characters are taken from position 1.
    std::string::size_type q2 = text.rfind('"');
    if (q2 == q1) { taken = text.substr(q1 + 1); }
    else { taken = text.substr(q1 + 1, q2 - q1 - 1); }
  }
  // A key that is present with an empty value, written as nothing or as a bare pair of quotes,
  // stores this sentence. A file that lacks the key does not come here and leaves the field alone.
  field = taken.empty() ? std::string("VLR Value Not Set in VLR File") : taken;
}

// Takes the base array pointer so that numeric arrays and strings go through one call. The model
// is dereferenced without a test; copyToModel checks it once before the first entry.
void addEntry(std::shared_ptr<IDataModel>& model, const std::string& key, IDVXArray::Pointer value)
{
  model->addUserMetaData(key, value);
}

} // namespace

// Feeds the file line by line to _readVlrData, which writes into this object. Fields are not reset
// first, so reading a second file into the same object keeps the first file's values for keys that
// the second one lacks. When a key appears twice, the later value that can be stored wins.
int VLNMetaData::readVLRFile(const std::string& path)
{
  if (path.empty()) { return 1; }
  // Binary mode does no newline translation, so lines of a CRLF file still end in a carriage
  // return. That character counts towards the length limit and reaches the value text.
  std::ifstream in(path.c_str(), std::ios::in | std::ios::binary);
  if (!in.is_open())
  {
    std::cout << "VLR file could not be opened: " << path << std::endl;
    return -10;
  }
  // std::getline into a string always consumes the whole line, so an overlong
  // line can neither stall the loop nor spill its tail into the next line.
  std::string line;
  std::size_t lineNumber = 0;
  while (std::getline(in, line))
  {
    ++lineNumber;
    // The length excludes the newline, which getline removes: 1023 characters are parsed, 1024 are
    // skipped. The test comes before the one for '#', so an overlong comment line is reported too.
    if (line.size() > MaxLineLength)
    {
      std::cout << "VLR file line " << lineNumber << " is longer than " << MaxLineLength
                << " characters and was skipped: " << path << std::endl;
      continue;
    }
    // A comment needs its '#' in the very first column. With a blank in front, the line goes to
    // the parser like any other.
    if (!line.empty() && line[0] == '#') { continue; }
    _readVlrData(line);
  }
  // A file without one usable setting also ends here, so 1 does not tell the caller that a field
  // was set.
  return 1;
}

// Enough for the "key = value" form with one blank on each side of '='. Tabs and further blanks
// stay: with two blanks before a key, one remains and takes part in the exact key comparison.
std::string VLNMetaData::trimString(const std::string& s)
{
  std::string r = s;
  if (!r.empty() && r.front() == ' ') { r.erase(0, 1); }
  // The second emptiness test is needed: a string of one blank is empty after the first step, and
  // back() on an empty string is undefined.
  if (!r.empty() && r.back() == ' ') { r.pop_back(); }
  return r;
}

// Each branch pairs a key with the helper for its field's type: storeNumber for numbers, storeText
// for strings, storeFlag for int8_t. A matching branch returns at once. An unknown key runs off
// the end without a message, so a misspelt key in a settings file shows up only as a field that
// kept its earlier value.
void VLNMetaData::_readVlrData(const std::string& line)
{
  // Splitting at the first '=' lets a value contain further ones: K = a=b gives the key K and the
  // value a=b. A line without '=', a blank one for instance, is dropped.
  std::string::size_type eq = line.find('=');
  if (eq == std::string::npos) { return; }
  const std::string key = trimString(line.substr(0, eq));
  const std::string value = trimString(line.substr(eq + 1));
  if (key == VLN::SampleNumber) { storeNumber(value, m_SampleNumber); return; }
  if (key == VLN::CurrentSlice) { storeNumber(value, m_CurrentSlice); return; }
  if (key == VLN::PolishTime) { storeNumber(value, m_PolishTime); return; }
  if (key == VLN::TrackNumber) { storeNumber(value, m_TrackNumber); return; }
  if (key == VLN::TrackWidth) { storeNumber(value, m_TrackWidth); return; }
  if (key == VLN::RPM) { storeNumber(value, m_RPM); return; }
  if (key == VLN::SpecHeight) { storeNumber(value, m_SpecHeight); return; }
  if (key == VLN::NumSlices) { storeNumber(value, m_NumSlices); return; }
  if (key == VLN::SliceThickness) { storeNumber(value, m_SliceThickness); return; }
  if (key == VLN::PolishOffset) { storeNumber(value, m_PolishOffset); return; }
  if (key == VLN::VLComString) { storeText(value, m_VLComString); return; }
  if (key == VLN::CoolentDo) { storeFlag(value, m_CoolentDo); return; }
  if (key == VLN::PreLubeDo) { storeFlag(value, m_PreLubeDo); return; }
  if (key == VLN::PreLubeTime) { storeNumber(value, m_PreLubeTime); return; }
  if (key == VLN::PostRinseDo) { storeFlag(value, m_PostRinseDo); return; }
  if (key == VLN::PostRinseTime) { storeNumber(value, m_PostRinseTime); return; }
  if (key == VLN::DirName) { storeText(value, m_DirName); return; }
  if (key == VLN::FilePrefix) { storeText(value, m_FilePrefix); return; }
  // Despite the key's name the field is an integer, so a value such as tif does not parse and
  // leaves it unchanged.
  if (key == VLN::FileExtension) { storeNumber(value, m_FileExtension); return; }
  if (key == VLN::OneFrame) { storeFlag(value, m_OneFrame); return; }
  if (key == VLN::SampleMag) { storeNumber(value, m_SampleMag); return; }
  if (key == VLN::SampOptovar) { storeNumber(value, m_SampOptovar); return; }
  if (key == VLN::SampMagFocus) { storeNumber(value, m_SampMagFocus); return; }
  if (key == VLN::SampWhiteBalR) { storeNumber(value, m_SampWhiteBalR); return; }
  if (key == VLN::SampWhiteBalB) { storeNumber(value, m_SampWhiteBalB); return; }
  if (key == VLN::SampWhiteBalG) { storeNumber(value, m_SampWhiteBalG); return; }
  if (key == VLN::SampMagExpTim) { storeNumber(value, m_SampMagExpTim); return; }
  if (key == VLN::SampleLight) { storeNumber(value, m_SampleLight); return; }
  if (key == VLN::Fiducial) { storeFlag(value, m_Fiducial); return; }
  if (key == VLN::XPosFid) { storeNumber(value, m_XPosFid); return; }
  if (key == VLN::YPosFid) { storeNumber(value, m_YPosFid); return; }
  if (key == VLN::FiducialMag) { storeNumber(value, m_FiducialMag); return; }
  if (key == VLN::FidOptovar) { storeNumber(value, m_FidOptovar); return; }
  if (key == VLN::FidMagFocus) { storeNumber(value, m_FidMagFocus); return; }
  if (key == VLN::FidWhiteBalRe) { storeNumber(value, m_FidWhiteBalRe); return; }
  if (key == VLN::FidWhiteBalBl) { storeNumber(value, m_FidWhiteBalBl); return; }
  if (key == VLN::FidWhiteBalGr) { storeNumber(value, m_FidWhiteBalGr); return; }
  if (key == VLN::FidMagExpTime) { storeNumber(value, m_FidMagExpTime); return; }
  if (key == VLN::MosaicDo) { storeFlag(value, m_MosaicDo); return; }
  if (key == VLN::MosaicDo2) { storeFlag(value, m_MosaicDo2); return; }
  if (key == VLN::MosTop) { storeNumber(value, m_MosTop); return; }
  if (key == VLN::MosBottom) { storeNumber(value, m_MosBottom); return; }
  if (key == VLN::MosLeft) { storeNumber(value, m_MosLeft); return; }
  if (key == VLN::MosRight) { storeNumber(value, m_MosRight); return; }
  if (key == VLN::SingleAFDO) { storeFlag(value, m_SingleAFDO); return; }
  if (key == VLN::FiducialAFDO) { storeFlag(value, m_FiducialAFDO); return; }
  if (key == VLN::AFConst1) { storeNumber(value, m_AFConst1); return; }
  if (key == VLN::AFConst2) { storeNumber(value, m_AFConst2); return; }
  if (key == VLN::PFMode) { storeNumber(value, m_PFMode); return; }
  // T is deduced from the field, so 3000000000 is accepted for a 64-bit field like this one but
  // refused for an int32_t field, whose limit is 2147483647.
  if (key == VLN::TotalTickCount) { storeNumber(value, m_TotalTickCount); return; }
  if (key == VLN::PreviousFocus) { storeNumber(value, m_PreviousFocus); return; }
  if (key == VLN::OperatorName) { storeText(value, m_OperatorName); return; }
  if (key == VLN::MachineID) { storeText(value, m_MachineID); return; }
  if (key == VLN::PolishingMedia) { storeText(value, m_PolishingMedia); return; }
  if (key == VLN::DateCollected) { storeText(value, m_DateCollected); return; }
  if (key == VLN::TimeCollected) { storeText(value, m_TimeCollected); return; }
}

// Writes one "name: value" line per field in declaration order. The labels are literals, not the
// key constants used for parsing, so changing a constant does not change this output. Numbers
// follow the locale and precision set on os: with the default six digits, 12345.678 prints as
// 12345.7.
void VLNMetaData::printMetaData(std::ostream& os) const
{
  os << "SampleNumber: " << m_SampleNumber << std::endl;
  os << "CurrentSlice: " << m_CurrentSlice << std::endl;
  os << "PolishTime: " << m_PolishTime << std::endl;
  os << "TrackNumber: " << m_TrackNumber << std::endl;
  os << "TrackWidth: " << m_TrackWidth << std::endl;
  os << "RPM: " << m_RPM << std::endl;
  os << "SpecHeight: " << m_SpecHeight << std::endl;
  os << "NumSlices: " << m_NumSlices << std::endl;
  os << "SliceThickness: " << m_SliceThickness << std::endl;
  os << "PolishOffset: " << m_PolishOffset << std::endl;
  os << "VLComString: " << m_VLComString << std::endl;
  os << "CoolentDo: " << static_cast<char>(m_CoolentDo) << std::endl;
  os << "PreLubeDo: " << static_cast<char>(m_PreLubeDo) << std::endl;
  os << "PreLubeTime: " << m_PreLubeTime << std::endl;
  os << "PostRinseDo: " << static_cast<char>(m_PostRinseDo) << std::endl;
  os << "PostRinseTime: " << m_PostRinseTime << std::endl;
  os << "DirName: " << m_DirName << std::endl;
  os << "FilePrefix: " << m_FilePrefix << std::endl;
  os << "FileExtension: " << m_FileExtension << std::endl;
  os << "OneFrame: " << static_cast<char>(m_OneFrame) << std::endl;
  os << "SampleMag: " << m_SampleMag << std::endl;
  os << "SampOptovar: " << m_SampOptovar << std::endl;
  os << "SampMagFocus: " << m_SampMagFocus << std::endl;
  os << "SampWhiteBalR: " << m_SampWhiteBalR << std::endl;
  os << "SampWhiteBalB: " << m_SampWhiteBalB << std::endl;
  os << "SampWhiteBalG: " << m_SampWhiteBalG << std::endl;
  os << "SampMagExpTim: " << m_SampMagExpTim << std::endl;
  os << "SampleLight: " << m_SampleLight << std::endl;
  os << "Fiducial: " << static_cast<char>(m_Fiducial) << std::endl;
  os << "XPosFid: " << m_XPosFid << std::endl;
  os << "YPosFid: " << m_YPosFid << std::endl;
  os << "FiducialMag: " << m_FiducialMag << std::endl;
  os << "FidOptovar: " << m_FidOptovar << std::endl;
  os << "FidMagFocus: " << m_FidMagFocus << std::endl;
  os << "FidWhiteBalRe: " << m_FidWhiteBalRe << std::endl;
  os << "FidWhiteBalBl: " << m_FidWhiteBalBl << std::endl;
  os << "FidWhiteBalGr: " << m_FidWhiteBalGr << std::endl;
  os << "FidMagExpTime: " << m_FidMagExpTime << std::endl;
  os << "MosaicDo: " << static_cast<char>(m_MosaicDo) << std::endl;
  os << "MosaicDo2: " << static_cast<char>(m_MosaicDo2) << std::endl;
  os << "MosTop: " << m_MosTop << std::endl;
  os << "MosBottom: " << m_MosBottom << std::endl;
  os << "MosLeft: " << m_MosLeft << std::endl;
  os << "MosRight: " << m_MosRight << std::endl;
  os << "SingleAFDO: " << static_cast<char>(m_SingleAFDO) << std::endl;
  os << "FiducialAFDO: " << static_cast<char>(m_FiducialAFDO) << std::endl;
  os << "AFConst1: " << m_AFConst1 << std::endl;
  os << "AFConst2: " << m_AFConst2 << std::endl;
  os << "PFMode: " << m_PFMode << std::endl;
  os << "TotalTickCount: " << m_TotalTickCount << std::endl;
  os << "PreviousFocus: " << m_PreviousFocus << std::endl;
  os << "OperatorName: " << m_OperatorName << std::endl;
  os << "MachineID: " << m_MachineID << std::endl;
  os << "PolishingMedia: " << m_PolishingMedia << std::endl;
  os << "DateCollected: " << m_DateCollected << std::endl;
  os << "TimeCollected: " << m_TimeCollected << std::endl;
}

// Uses the same VLN constants as _readVlrData, so an entry carries the key that the file used.
// Fields go in whether or not a file set them, and a default 0 cannot be told from a 0 that was
// read. The element type of each array is chosen by hand to match its field; after a change to a
// field's type, its line here has to follow.
void VLNMetaData::copyToModel(std::shared_ptr<IDataModel>& model) const
{
  if (!model) { return; }
  addEntry(model, VLN::SampleNumber, DVXArrayTemplate<int>::CreateSingleValueArray(m_SampleNumber));
  addEntry(model, VLN::CurrentSlice, DVXArrayTemplate<int>::CreateSingleValueArray(m_CurrentSlice));
  addEntry(model, VLN::PolishTime, DVXArrayTemplate<int>::CreateSingleValueArray(m_PolishTime));
  addEntry(model, VLN::TrackNumber, DVXArrayTemplate<double>::CreateSingleValueArray(m_TrackNumber));
  addEntry(model, VLN::TrackWidth, DVXArrayTemplate<double>::CreateSingleValueArray(m_TrackWidth));
  addEntry(model, VLN::RPM, DVXArrayTemplate<int>::CreateSingleValueArray(m_RPM));
  addEntry(model, VLN::SpecHeight, DVXArrayTemplate<double>::CreateSingleValueArray(m_SpecHeight));
  addEntry(model, VLN::NumSlices, DVXArrayTemplate<int>::CreateSingleValueArray(m_NumSlices));
  addEntry(model, VLN::SliceThickness, DVXArrayTemplate<double>::CreateSingleValueArray(m_SliceThickness));
  addEntry(model, VLN::PolishOffset, DVXArrayTemplate<double>::CreateSingleValueArray(m_PolishOffset));
  addEntry(model, VLN::VLComString, DVXAsciiStringData::Create(m_VLComString));
  // A flag becomes a one-element numeric array; the cast changes the type name, not the value.
  addEntry(model, VLN::CoolentDo, DVXArrayTemplate<signed char>::CreateSingleValueArray(static_cast<signed char>(m_CoolentDo)));
  addEntry(model, VLN::PreLubeDo, DVXArrayTemplate<signed char>::CreateSingleValueArray(static_cast<signed char>(m_PreLubeDo)));
  addEntry(model, VLN::PreLubeTime, DVXArrayTemplate<int>::CreateSingleValueArray(m_PreLubeTime));
  addEntry(model, VLN::PostRinseDo, DVXArrayTemplate<signed char>::CreateSingleValueArray(static_cast<signed char>(m_PostRinseDo)));
  // Stored as double, while PreLubeTime above is stored as int, so a reader has to fetch the two
  // times as different types.
  addEntry(model, VLN::PostRinseTime, DVXArrayTemplate<double>::CreateSingleValueArray(m_PostRinseTime));
  addEntry(model, VLN::DirName, DVXAsciiStringData::Create(m_DirName));
  addEntry(model, VLN::FilePrefix, DVXAsciiStringData::Create(m_FilePrefix));
  addEntry(model, VLN::FileExtension, DVXArrayTemplate<int>::CreateSingleValueArray(m_FileExtension));
  addEntry(model, VLN::OneFrame, DVXArrayTemplate<signed char>::CreateSingleValueArray(static_cast<signed char>(m_OneFrame)));
  // int64_t is long on some platforms and long long on others. Naming long long fixes the stored
  // element type for all of them, and the cast makes the argument match it.
  addEntry(model, VLN::SampleMag, DVXArrayTemplate<long long>::CreateSingleValueArray(static_cast<long long>(m_SampleMag)));
  addEntry(model, VLN::SampOptovar, DVXArrayTemplate<double>::CreateSingleValueArray(m_SampOptovar));
  addEntry(model, VLN::SampMagFocus, DVXArrayTemplate<double>::CreateSingleValueArray(m_SampMagFocus));
  addEntry(model, VLN::SampWhiteBalR, DVXArrayTemplate<double>::CreateSingleValueArray(m_SampWhiteBalR));
  addEntry(model, VLN::SampWhiteBalB, DVXArrayTemplate<double>::CreateSingleValueArray(m_SampWhiteBalB));
  addEntry(model, VLN::SampWhiteBalG, DVXArrayTemplate<double>::CreateSingleValueArray(m_SampWhiteBalG));
  addEntry(model, VLN::SampMagExpTim, DVXArrayTemplate<double>::CreateSingleValueArray(m_SampMagExpTim));
  addEntry(model, VLN::SampleLight, DVXArrayTemplate<double>::CreateSingleValueArray(m_SampleLight));
  addEntry(model, VLN::Fiducial, DVXArrayTemplate<signed char>::CreateSingleValueArray(static_cast<signed char>(m_Fiducial)));
  addEntry(model, VLN::XPosFid, DVXArrayTemplate<double>::CreateSingleValueArray(m_XPosFid));
  addEntry(model, VLN::YPosFid, DVXArrayTemplate<double>::CreateSingleValueArray(m_YPosFid));
  addEntry(model, VLN::FiducialMag, DVXArrayTemplate<long long>::CreateSingleValueArray(static_cast<long long>(m_FiducialMag)));
  addEntry(model, VLN::FidOptovar, DVXArrayTemplate<double>::CreateSingleValueArray(m_FidOptovar));
  addEntry(model, VLN::FidMagFocus, DVXArrayTemplate<double>::CreateSingleValueArray(m_FidMagFocus));
  addEntry(model, VLN::FidWhiteBalRe, DVXArrayTemplate<double>::CreateSingleValueArray(m_FidWhiteBalRe));
  addEntry(model, VLN::FidWhiteBalBl, DVXArrayTemplate<double>::CreateSingleValueArray(m_FidWhiteBalBl));
  addEntry(model, VLN::FidWhiteBalGr, DVXArrayTemplate<double>::CreateSingleValueArray(m_FidWhiteBalGr));
  addEntry(model, VLN::FidMagExpTime, DVXArrayTemplate<double>::CreateSingleValueArray(m_FidMagExpTime));
  addEntry(model, VLN::MosaicDo, DVXArrayTemplate<signed char>::CreateSingleValueArray(static_cast<signed char>(m_MosaicDo)));
  addEntry(model, VLN::MosaicDo2, DVXArrayTemplate<signed char>::CreateSingleValueArray(static_cast<signed char>(m_MosaicDo2)));
  addEntry(model, VLN::MosTop, DVXArrayTemplate<double>::CreateSingleValueArray(m_MosTop));
  addEntry(model, VLN::MosBottom, DVXArrayTemplate<double>::CreateSingleValueArray(m_MosBottom));
  addEntry(model, VLN::MosLeft, DVXArrayTemplate<double>::CreateSingleValueArray(m_MosLeft));
  addEntry(model, VLN::MosRight, DVXArrayTemplate<double>::CreateSingleValueArray(m_MosRight));
  addEntry(model, VLN::SingleAFDO, DVXArrayTemplate<signed char>::CreateSingleValueArray(static_cast<signed char>(m_SingleAFDO)));
  addEntry(model, VLN::FiducialAFDO, DVXArrayTemplate<signed char>::CreateSingleValueArray(static_cast<signed char>(m_FiducialAFDO)));
  addEntry(model, VLN::AFConst1, DVXArrayTemplate<long long>::CreateSingleValueArray(static_cast<long long>(m_AFConst1)));
  addEntry(model, VLN::AFConst2, DVXArrayTemplate<long long>::CreateSingleValueArray(static_cast<long long>(m_AFConst2)));
  addEntry(model, VLN::PFMode, DVXArrayTemplate<long long>::CreateSingleValueArray(static_cast<long long>(m_PFMode)));
  addEntry(model, VLN::TotalTickCount, DVXArrayTemplate<long long>::CreateSingleValueArray(static_cast<long long>(m_TotalTickCount)));
  addEntry(model, VLN::PreviousFocus, DVXArrayTemplate<double>::CreateSingleValueArray(m_PreviousFocus));
  addEntry(model, VLN::OperatorName, DVXAsciiStringData::Create(m_OperatorName));
  addEntry(model, VLN::MachineID, DVXAsciiStringData::Create(m_MachineID));
  addEntry(model, VLN::PolishingMedia, DVXAsciiStringData::Create(m_PolishingMedia));
  addEntry(model, VLN::DateCollected, DVXAsciiStringData::Create(m_DateCollected));
  addEntry(model, VLN::TimeCollected, DVXAsciiStringData::Create(m_TimeCollected));
}

void VLNMetaData::copyFromModel(std::shared_ptr<IDataModel> model)
{
  std::cout << "NOT IMPLEMENTED YET." << std::endl;
}
