// Required metadata record: defaults, key/value form and validity.
#include "DVX/H5DVXRequiredMetaData.h"

#include <ctime>
#include <iomanip>
#include <sstream>

#include "DVX/DVXConstants.h"

// Holds one record of eight text fields and converts it to and from a map keyed by the DVX::MD_
// names. A record starts empty or with placeholder defaults, and is then filled by position or
// from a map. The validity check reads the record through the same map that is used for export, so
// a field added to the export is also checked for being empty. Neither way of filling the record
// validates it, so callers must ask for the check themselves.
H5DVXRequiredMetaData::Pointer H5DVXRequiredMetaData::New()
{
  return Pointer(new H5DVXRequiredMetaData());
}

H5DVXRequiredMetaData::Pointer H5DVXRequiredMetaData::DefaultMetaData()
{
  Pointer md(new H5DVXRequiredMetaData());
  std::time_t t = std::time(nullptr);
  std::tm local{};
  // Local time without a zone marker, so the same instant gives different text on machines in
  // different zones.
  localtime_r(&t, &local);
  std::ostringstream date;
  date.fill('0');
  // The fill character persists but setw applies to one insertion only, hence its repetition. With
  // tm_year 124, tm_mon 2 and tm_mday 5 the date part reads "2024/03/05".
  date << std::setw(4) << (local.tm_year + 1900) << "/" << std::setw(2) << (local.tm_mon + 1) << "/" << std::setw(2)
       << local.tm_mday << " " << std::setw(2) << local.tm_hour << ":" << std::setw(2) << local.tm_min << ":"
       << std::setw(2) << local.tm_sec;
  md->setMetaData("Unknown", date.str(), "Unknown", "None", DVX::DVX_RIGHTS_UNLIMITED_VALUE,
                  DVX::DVX_NOT_APPLICABLE_VALUE, DVX::DVX_PEDIGREE_ORIGINAL_VALUE, DVX::DVX_NOT_APPLICABLE_VALUE);
  return md;
}

// All eight parameters share one type, so swapped arguments still compile; keep callers in this
// order.
void H5DVXRequiredMetaData::setMetaData(const std::string& researcherName, const std::string& dateCreated,
                                        const std::string& datasetName, const std::string& description,
                                        const std::string& distributionRights, const std::string& releaseNumber,
                                        const std::string& pedigree, const std::string& derivedSourceFile)
{
  m_ResearcherName = researcherName;
  m_DateCreated = dateCreated;
  m_DatasetName = datasetName;
  m_Description = description;
  m_DistributionRights = distributionRights;
  m_ReleaseNumber = releaseNumber;
  m_Pedigree = pedigree;
  m_DerivedSourceFile = derivedSourceFile;
}

std::map<std::string, std::string> H5DVXRequiredMetaData::generateKeyValueMap() const
{
  std::map<std::string, std::string> m;
  m[DVX::MD_Creator] = m_ResearcherName;
  m[DVX::MD_DateCreated] = m_DateCreated;
  m[DVX::MD_DatasetName] = m_DatasetName;
  m[DVX::MD_Description] = m_Description;
  m[DVX::MD_DistributionRights] = m_DistributionRights;
  m[DVX::MD_ReleaseNumber] = m_ReleaseNumber;
  m[DVX::MD_Pedigree] = m_Pedigree;
  m[DVX::MD_DerivedSourceFiles] = m_DerivedSourceFile;
  return m;
}

// Merges instead of replacing: a missing key leaves its field as it was, a key present with an
// empty value blanks it, and unknown keys are ignored.
void H5DVXRequiredMetaData::setFromKeyValueMap(const std::map<std::string, std::string>& values)
{
  const std::pair<const std::string*, std::string*> fields[] = {
      {&DVX::MD_Creator, &m_ResearcherName},          {&DVX::MD_DateCreated, &m_DateCreated},
      {&DVX::MD_DatasetName, &m_DatasetName},         {&DVX::MD_Description, &m_Description},
      {&DVX::MD_DistributionRights, &m_DistributionRights}, {&DVX::MD_ReleaseNumber, &m_ReleaseNumber},
      {&DVX::MD_Pedigree, &m_Pedigree},               {&DVX::MD_DerivedSourceFiles, &m_DerivedSourceFile}};
  for(const auto& f : fields)
  {
    auto it = values.find(*f.first);
    if(it != values.end())
    {
      *f.second = it->second;
    }
  }
}

bool H5DVXRequiredMetaData::isValid(std::string& message) const
{
  // The map iterates in key order, so with several empty fields the one with the lowest key is
  // reported.
  for(const auto& kv : generateKeyValueMap())
  {
    if(kv.second.empty())
    {
      message = "Required meta data '" + kv.first + "' is empty.";
      return false;
    }
  }
  // The placeholder is not an empty string to the loop above, so a derived record needs this
  // separate test.
  if(m_Pedigree == DVX::DVX_PEDIGREE_DERIVED_VALUE && m_DerivedSourceFile == DVX::DVX_NOT_APPLICABLE_VALUE)
  {
    message = "A derived data set must name its source file.";
    return false;
  }
  message.clear();
  return true;
}
