// Key/value settings interface of an import delegate.
#pragma once

#include <cstdint>
#include <string>

// Settings travel as text in both directions: getProperty hands the value back through its
// reference argument, which leaves the int32_t return free for a result code.
class IImportProperty
{
public:
  IImportProperty() = default;
  virtual ~IImportProperty() = default;
  IImportProperty(const IImportProperty&) = delete;
  IImportProperty& operator=(const IImportProperty&) = delete;

  virtual int32_t setProperty(const std::string& key, const std::string& value) = 0;
  virtual int32_t getProperty(const std::string& key, std::string& value) = 0;
};
