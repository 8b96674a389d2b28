// The eight required texts that describe an archive (who made it, when, what
// it is, who may have it, where it came from).
#pragma once

#include <map>
#include <memory>
#include <string>

class IRequiredMetaData
{
public:
  using Pointer = std::shared_ptr<IRequiredMetaData>;

  IRequiredMetaData() = default;
  virtual ~IRequiredMetaData() = default;
  IRequiredMetaData(const IRequiredMetaData&) = delete;
  IRequiredMetaData& operator=(const IRequiredMetaData&) = delete;

  virtual std::string getResearcherName() const = 0;
  virtual void setResearcherName(const std::string& value) = 0;
  virtual std::string getDateCreated() const = 0;
  virtual void setDateCreated(const std::string& value) = 0;
  virtual std::string getDatasetName() const = 0;
  virtual void setDatasetName(const std::string& value) = 0;
  virtual std::string getDescription() const = 0;
  virtual void setDescription(const std::string& value) = 0;
  virtual std::string getDistributionRights() const = 0;
  virtual void setDistributionRights(const std::string& value) = 0;
  virtual std::string getReleaseNumber() const = 0;
  virtual void setReleaseNumber(const std::string& value) = 0;
  virtual std::string getPedigree() const = 0;
  virtual void setPedigree(const std::string& value) = 0;
  virtual std::string getDerivedSourceFile() const = 0;
  virtual void setDerivedSourceFile(const std::string& value) = 0;

  // All eight at once, in this order.
  virtual void setMetaData(const std::string& researcherName, const std::string& dateCreated,
                           const std::string& datasetName, const std::string& description,
                           const std::string& distributionRights, const std::string& releaseNumber,
                           const std::string& pedigree, const std::string& derivedSourceFile) = 0;

  // The eight texts keyed by the DVX::MD_* names, as they are stored.
  virtual std::map<std::string, std::string> generateKeyValueMap() const = 0;
  // Sets every text whose DVX::MD_* key is in the map; other keys are ignored.
  virtual void setFromKeyValueMap(const std::map<std::string, std::string>& values) = 0;

  // True when no text is empty and a derived pedigree names its source; message says why not.
  virtual bool isValid(std::string& message) const = 0;
};
