// A text value array: the bytes of one text (without a terminating zero).
// Stored in an archive as a string attribute.
#pragma once

#include <string>

#include "DVX/IDVXArray.h"

class DVXAsciiStringData : public IDVXArray
{
public:
  using Pointer = std::shared_ptr<DVXAsciiStringData>;

  static Pointer Create(const std::string& text);
  ~DVXAsciiStringData() override = default;

  std::string getValue() const { return m_Text; }
  void setValue(const std::string& text) { m_Text = text; }

  // A text always owns its bytes; these change nothing.
  void takeOwnership() override {}
  void releaseOwnership() override {}
  void* getVoidPointer(uint64_t index) override;
  uint64_t getNumberOfElements() override { return m_Text.size(); }
  int32_t getNumberOfDimensions() override { return 1; }
  void getDimensions(uint64_t* sizes) override { sizes[0] = m_Text.size(); }
  hid_t getDataType() override;
  uint64_t getTypeSize() override { return 1; }
  void byteSwapElements() override {}
  void initializeWithZeros() override;
  void printSelf(std::ostream& out, int32_t indent) override;
  // The text itself; the delimiter is not used.
  std::string valueToString(char delimiter) override { return m_Text; }
  // Text and raw exports both write the bytes of the text.
  int32_t exportToFile(const DataExportPropertiesPtr& properties) override;

protected:
  DVXAsciiStringData() = default;

private:
  std::string m_Text;
};
