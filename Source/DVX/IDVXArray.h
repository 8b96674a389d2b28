// Abstract typed value array: a counted block of elements with a list of
// dimension sizes. User-metadata values and datasets read back are ones.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include <hdf5.h>

#include "DVX/DVXTypes.h"

class IDVXArray
{
public:
  using Pointer = std::shared_ptr<IDVXArray>;

  IDVXArray() = default;
  virtual ~IDVXArray() = default;
  IDVXArray(const IDVXArray&) = delete;
  IDVXArray& operator=(const IDVXArray&) = delete;

  // The array frees its block from now on / leaves it to someone else.
  virtual void takeOwnership() = 0;
  virtual void releaseOwnership() = 0;
  // Address of element index, null at or past the end.
  virtual void* getVoidPointer(uint64_t index) = 0;
  virtual uint64_t getNumberOfElements() = 0;
  virtual int32_t getNumberOfDimensions() = 0;
  // Copies every dimension size into sizes (room for getNumberOfDimensions()).
  virtual void getDimensions(uint64_t* sizes) = 0;
  // HDF5 native type id of the element type.
  virtual hid_t getDataType() = 0;
  virtual uint64_t getTypeSize() = 0;
  virtual void byteSwapElements() = 0;
  virtual void initializeWithZeros() = 0;
  virtual void printSelf(std::ostream& out, int32_t indent) = 0;
  virtual std::string valueToString(char delimiter) = 0;
  // 1 success, -1 failure.
  virtual int32_t exportToFile(const DataExportPropertiesPtr& properties) = 0;
};
