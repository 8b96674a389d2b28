// One dimension of the data model (for example the slices or the tiles of an
// archive): a named range of integer values from start to end (inclusive).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class IDataDimension
{
public:
  using Pointer = std::shared_ptr<IDataDimension>;

  IDataDimension() = default;
  virtual ~IDataDimension() = default;
  IDataDimension(const IDataDimension&) = delete;
  IDataDimension& operator=(const IDataDimension&) = delete;

  virtual std::string getDimensionName() const = 0;
  virtual void setDimensionName(const std::string& name) = 0;
  virtual std::string getAltName() const = 0;
  virtual void setAltName(const std::string& altName) = 0;

  // Position of the dimension in its model (0 slices, 1 tiles).
  virtual int32_t getIndex() const = 0;
  virtual void setIndex(int32_t index) = 0;
  virtual int32_t getCount() const = 0;
  virtual void setCount(int32_t count) = 0;
  virtual int32_t getStartValue() const = 0;
  virtual void setStartValue(int32_t start) = 0;
  // Last value of the range, included.
  virtual int32_t getEndValue() const = 0;
  virtual void setEndValue(int32_t end) = 0;
  virtual int32_t getIncrement() const = 0;
  virtual void setIncrement(int32_t increment) = 0;
  virtual int32_t getUniform() const = 0;
  virtual void setUniform(int32_t uniform) = 0;

  // Number of values from start to end in steps of increment (0 when the
  // range is empty or the increment does not lead from start to end).
  virtual int32_t getValueCount() const = 0;
};
