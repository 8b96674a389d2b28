// The library's data dimension: plain values, created with New.
#pragma once

#include "DVX/IDataDimension.h"

// Holds the names, position and range of one dimension as independent values behind the
// IDataDimension interface. Setters store what they get without checking it or adjusting another
// field, so changing the range leaves the stored count as it was. The one derived answer is
// getValueCount, worked out from start, end and increment at each call.
class DVXDataDimension : public IDataDimension
{
public:
  using Pointer = std::shared_ptr<DVXDataDimension>;

  static Pointer New(const std::string& name, const std::string& altName, int32_t index, int32_t count,
                     int32_t startValue, int32_t endValue, int32_t increment, int32_t uniform);
  ~DVXDataDimension() override = default;

  std::string getDimensionName() const override { return m_Name; }
  void setDimensionName(const std::string& name) override { m_Name = name; }
  std::string getAltName() const override { return m_AltName; }
  void setAltName(const std::string& altName) override { m_AltName = altName; }
  int32_t getIndex() const override { return m_Index; }
  void setIndex(int32_t index) override { m_Index = index; }
  int32_t getCount() const override { return m_Count; }
  void setCount(int32_t count) override { m_Count = count; }
  int32_t getStartValue() const override { return m_StartValue; }
  void setStartValue(int32_t start) override { m_StartValue = start; }
  int32_t getEndValue() const override { return m_EndValue; }
  void setEndValue(int32_t end) override { m_EndValue = end; }
  int32_t getIncrement() const override { return m_Increment; }
  void setIncrement(int32_t increment) override { m_Increment = increment; }
  int32_t getUniform() const override { return m_Uniform; }
  void setUniform(int32_t uniform) override { m_Uniform = uniform; }
  // Does not look at m_Count: start 0, end 9 and increment 1 give 10 whatever count is stored.
  int32_t getValueCount() const override;

protected:
  // Protected, so outside code gets its instances from New, already owned by a shared_ptr.
  DVXDataDimension() = default;

private:
  std::string m_Name;
  std::string m_AltName;
  // New overwrites these defaults with its arguments, so they last only in an object that a
  // derived class constructs itself.
  int32_t m_Index = 0;
  int32_t m_Count = 0;
  int32_t m_StartValue = 0;
  int32_t m_EndValue = 0;
  int32_t m_Increment = 1;
  int32_t m_Uniform = 1;
};
