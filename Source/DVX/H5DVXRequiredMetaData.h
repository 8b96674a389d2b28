// The library's required metadata record.
#pragma once

#include "DVX/IRequiredMetaData.h"

// Holds eight texts that describe a dataset and implements the IRequiredMetaData interface over
// them. Records come from the two static factories as shared pointers, one starting empty and the
// other filled with defaults. Values then go in one at a time, all together, or from a key/value
// map, and can be exported as a map or checked with isValid. The single setters store any text
// unchecked, so a record can be incomplete between calls.
class H5DVXRequiredMetaData : public IRequiredMetaData
{
public:
  using Pointer = std::shared_ptr<H5DVXRequiredMetaData>;

  // An empty record (all eight texts empty).
  static Pointer New();
  // A record filled with usable defaults: researcher "Unknown", the current
  // local date and time ("yyyy/MM/dd HH:mm:ss"), dataset name "Unknown",
  // description "None", rights "Unlimited", release "Not Applicable",
  // pedigree "Original", derived source "Not Applicable".
  static Pointer DefaultMetaData();
  ~H5DVXRequiredMetaData() override = default;

  std::string getResearcherName() const override { return m_ResearcherName; }
  void setResearcherName(const std::string& value) override { m_ResearcherName = value; }
  std::string getDateCreated() const override { return m_DateCreated; }
  void setDateCreated(const std::string& value) override { m_DateCreated = value; }
  std::string getDatasetName() const override { return m_DatasetName; }
  void setDatasetName(const std::string& value) override { m_DatasetName = value; }
  std::string getDescription() const override { return m_Description; }
  void setDescription(const std::string& value) override { m_Description = value; }
  std::string getDistributionRights() const override { return m_DistributionRights; }
  void setDistributionRights(const std::string& value) override { m_DistributionRights = value; }
  std::string getReleaseNumber() const override { return m_ReleaseNumber; }
  void setReleaseNumber(const std::string& value) override { m_ReleaseNumber = value; }
  std::string getPedigree() const override { return m_Pedigree; }
  void setPedigree(const std::string& value) override { m_Pedigree = value; }
  std::string getDerivedSourceFile() const override { return m_DerivedSourceFile; }
  void setDerivedSourceFile(const std::string& value) override { m_DerivedSourceFile = value; }

  // All eight parameters have the same type, so two swapped arguments still compile. Their order
  // matches the member declarations below.
  void setMetaData(const std::string& researcherName, const std::string& dateCreated,
                   const std::string& datasetName, const std::string& description,
                   const std::string& distributionRights, const std::string& releaseNumber,
                   const std::string& pedigree, const std::string& derivedSourceFile) override;
  std::map<std::string, std::string> generateKeyValueMap() const override;
  void setFromKeyValueMap(const std::map<std::string, std::string>& values) override;
  // Being const, the check cannot repair the record; it reports through the result and the message
  // reference.
  bool isValid(std::string& message) const override;

protected:
  // Protected, so outside code has to use the factories, and std::make_shared cannot reach it
  // directly.
  H5DVXRequiredMetaData() = default;

private:
  std::string m_ResearcherName;
  // Kept as plain text; the setter accepts any format, not only the one DefaultMetaData uses.
  std::string m_DateCreated;
  std::string m_DatasetName;
  std::string m_Description;
  std::string m_DistributionRights;
  std::string m_ReleaseNumber;
  std::string m_Pedigree;
  std::string m_DerivedSourceFile;
};
