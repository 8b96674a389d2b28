/* The concrete metadata entries: 32-bit and 64-bit integers, 32-bit float, text. */
#ifndef VLN_ZEISSMETADATA_ZEISSMETAENTRY_H
#define VLN_ZEISSMETADATA_ZEISSMETAENTRY_H

#include "VLN/ZeissMetaData/AbstractZeissMetaData.h"

class Int32ZeissMetaEntry : public AbstractZeissMetaData
{
public:
  typedef std::shared_ptr<Int32ZeissMetaEntry> Pointer;

  std::string getNameOfClass() const override { return "Int32ZeissMetaEntry"; }
  ~Int32ZeissMetaEntry() override = default;

  // Leading white space skipped, the leading integer taken, the rest ignored.
  int setValue(const std::string& text) override;
  int setValue(int32_t v);
  int32_t getValue() const { return value; }

  herr_t writeHDF5Attribute(hid_t locId, const std::string& objPath) override;
  herr_t readHDF5Attribute(hid_t locId, const std::string& objPath) override;
  void printValue(std::ostream& os) override;

  int32_t value = 0;
};

class Int64ZeissMetaEntry : public AbstractZeissMetaData
{
public:
  typedef std::shared_ptr<Int64ZeissMetaEntry> Pointer;

  std::string getNameOfClass() const override { return "Int64ZeissMetaEntry"; }
  ~Int64ZeissMetaEntry() override = default;

  int setValue(const std::string& text) override;
  // The 32-bit argument widened with its sign.
  int setValue(int32_t v);
  int64_t getValue() const { return value; }

  herr_t writeHDF5Attribute(hid_t locId, const std::string& objPath) override;
  herr_t readHDF5Attribute(hid_t locId, const std::string& objPath) override;
  void printValue(std::ostream& os) override;

  int64_t value = 0;
};

class FloatZeissMetaEntry : public AbstractZeissMetaData
{
public:
  typedef std::shared_ptr<FloatZeissMetaEntry> Pointer;

  std::string getNameOfClass() const override { return "FloatZeissMetaEntry"; }
  ~FloatZeissMetaEntry() override = default;

  // The whole text must be one number (leading white space allowed), read in the
  // classic "C" notation whatever the process locale is.
  int setValue(const std::string& text) override;

  herr_t writeHDF5Attribute(hid_t locId, const std::string& objPath) override;
  herr_t readHDF5Attribute(hid_t locId, const std::string& objPath) override;
  void printValue(std::ostream& os) override;

  float value = 0.0f;
};

class StringZeissMetaEntry : public AbstractZeissMetaData
{
public:
  typedef std::shared_ptr<StringZeissMetaEntry> Pointer;

  std::string getNameOfClass() const override { return "StringZeissMetaEntry"; }
  ~StringZeissMetaEntry() override = default;

  int setValue(const std::string& text) override;

  herr_t writeHDF5Attribute(hid_t locId, const std::string& objPath) override;
  herr_t readHDF5Attribute(hid_t locId, const std::string& objPath) override;
  void printValue(std::ostream& os) override;

  std::string value;
};

#endif
