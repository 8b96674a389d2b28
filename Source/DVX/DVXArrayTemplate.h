// Numeric value array over one contiguous block from the C heap (malloc /
// realloc / free). Used for user-metadata values (one element) and for
// datasets read back from an archive. Instances: int, double, signed char,
// long long (and the unsigned 8-bit pixels of readDVXArray).
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>
#include <type_traits>
#include <vector>

#include "DVX/DVXNativeType.h"
#include "DVX/DVXTimeStamp.h"
#include "DVX/DataExportProperties.h"
#include "DVX/IDVXArray.h"

// Keeps numbers in one C-heap block with their count, their dimension sizes and a flag that says
// whether this object frees the block. Objects come from the two static makers, since the
// constructor is protected. The destructor, initialize and _resizeAndExtend all consult
// ownsElements before they free or move the block, so a borrowed block stays untouched by them.
// Resizing can move the elements, so a pointer taken earlier from getPointer or getVoidPointer
// must be fetched again. valueToString and the text export share writeNumber and the classic
// locale, and so spell a value alike.
template <typename T>
class DVXArrayTemplate : public IDVXArray
{
public:
  using Pointer = std::shared_ptr<DVXArrayTemplate<T>>;

  // One element holding value, owned, dimensions {1}; null when no memory.
  static IDVXArray::Pointer CreateSingleValueArray(T value)
  {
    DVXArrayTemplate<T>* array = new DVXArrayTemplate<T>();
    array->numberOfElements = 1;
    array->dimensions.assign(1, 1);
    array->elements = static_cast<T*>(std::malloc(sizeof(T)));
    // The count is already 1 here, but the half-made object is deleted at once, and its destructor
    // skips the null block.
    if(nullptr == array->elements)
    {
      allocationMessage(1, __LINE__);
      delete array;
      return IDVXArray::Pointer();
    }
    array->elements[0] = value;
    return IDVXArray::Pointer(array);
  }

  // An owned, uninitialised array with the given dimension sizes (at least one
  // entry; the element count is their product). Null when no memory. Used by
  // the library for what it reads from a file.
  static DVXArrayTemplate<T>* NewArray(const std::vector<uint64_t>& dims)
  {
    // Empty dims become {0}, so that dimension entry 0 exists; the product is then 0 and no block
    // is allocated.
    std::vector<uint64_t> d = dims.empty() ? std::vector<uint64_t>(1, 0) : dims;
    uint64_t count = 1;
    for(uint64_t v : d)
    {
      // Dividing first finds an overflow before it happens: with count 2^63 and v 2, the limit is
      // 2^63 - 1, so the product is refused. A zero v is left out because it cannot divide.
      if(v != 0 && count > std::numeric_limits<uint64_t>::max() / v)
      {
        allocationMessage(std::numeric_limits<uint64_t>::max(), __LINE__);
        return nullptr;
      }
      count *= v;
    }
    DVXArrayTemplate<T>* array = new DVXArrayTemplate<T>();
    array->dimensions = d;
    // malloc(0) may return null, which would look like a lack of memory, so an array of no
    // elements keeps a null block.
    if(count > 0)
    {
      array->elements = allocateBlock(count, __LINE__);
      if(nullptr == array->elements)
      {
        delete array;
        return nullptr;
      }
    }
    array->numberOfElements = count;
    // The caller receives a bare pointer and must delete it or hand it to a shared pointer.
    return array;
  }

  ~DVXArrayTemplate() override
  {
    // After releaseOwnership the block outlives this object, and whoever took it must release it
    // with free, since it comes from malloc or realloc.
    if(ownsElements && nullptr != elements)
    {
      std::free(elements);
    }
    elements = nullptr;
  }

  void takeOwnership() override { ownsElements = true; }
  void releaseOwnership() override { ownsElements = false; }

  void* getVoidPointer(uint64_t index) override
  {
    // An empty array has no valid index, so index 0 gives null there as well.
    if(index >= getNumberOfElements())
    {
      return nullptr;
    }
    return static_cast<void*>(elements + index);
  }

  uint64_t getNumberOfElements() override { return numberOfElements; }
  int32_t getNumberOfDimensions() override { return static_cast<int32_t>(dimensions.size()); }
  // The caller's buffer needs room for getNumberOfDimensions() entries; nothing here can check it.
  void getDimensions(uint64_t* sizes) override
  {
    for(size_t i = 0; i < dimensions.size(); ++i)
    {
      sizes[i] = dimensions[i];
    }
  }
  hid_t getDataType() override { return DVXNative::typeFor<T>(); }
  uint64_t getTypeSize() override { return sizeof(T); }

  void byteSwapElements() override
  {
    const uint64_t size = getTypeSize();
    // One-byte elements have no byte order to reverse.
    if(size < 2 || nullptr == elements)
    {
      return;
    }
    unsigned char* p = reinterpret_cast<unsigned char*>(elements);
    for(uint64_t i = 0; i < numberOfElements; ++i)
    {
      unsigned char* e = p + i * size;
      // The two ends walk inwards and meet in the middle: bytes 1 2 3 4 become 4 2 3 1, then 4 3 2
      // 1. A second call restores the element, which exportToFile relies on.
      for(uint64_t a = 0, b = size - 1; a < b; ++a, --b)
      {
        unsigned char t = e[a];
        e[a] = e[b];
        e[b] = t;
      }
    }
  }

  void initializeWithZeros() override
  {
    if(nullptr != elements && numberOfElements > 0)
    {
      std::memset(elements, 0, numberOfElements * sizeof(T));
    }
  }

  void printSelf(std::ostream& out, int32_t indent) override
  {
    // Two spaces for each indent step, with a negative indent taken as 0; otherwise the cast to
    // size_t would ask for a huge string.
    const std::string p(static_cast<size_t>(2 * (indent > 0 ? indent : 0)), ' ');
    const std::string q = p + "  ";
    out << p << "DVXArrayTemplate<T>" << std::endl;
    out << q << "Number of Elements: " << getNumberOfElements() << std::endl;
    out << q << "Number of Dimensions: " << getNumberOfDimensions() << std::endl;
    out << q << "DataType: " << getDataType() << std::endl;
    out << q << "Begin Data" << std::endl;
    out << q << "{";
    for(uint64_t i = 0; i < getNumberOfElements(); ++i)
    {
      out << q;
      printElement(out, elements[i]);
      out << " ";
      if(i % 10 == 0)
      {
        out << std::endl;
      }
    }
    out << q << "}" << std::endl;
  }

  std::string valueToString(char delimiter) override
  {
    std::ostringstream s;
    // The classic locale keeps a decimal point and leaves out digit grouping, whatever the
    // program's global locale is.
    s.imbue(std::locale::classic());
    for(uint64_t i = 0; i < numberOfElements; ++i)
    {
      if(i > 0)
      {
        s << delimiter;
      }
      writeNumber(s, elements[i]);
    }
    return s.str();
  }

  int32_t exportToFile(const DataExportPropertiesPtr& properties) override
  {
    if(!properties)
    {
      return -1;
    }
    if(properties->getFileType() == DataExportProperties::Ascii)
    {
      return _asciiExport(properties);
    }
    if(properties->getFileType() != DataExportProperties::Binary)
    {
      return -1;
    }
    const bool swap = properties->getByteSwap() != 0;
    // The swap is done in place rather than on a copy, so the array holds reversed values until
    // the write is over; nothing else may read it meanwhile.
    if(swap)
    {
      byteSwapElements();
    }
    int32_t result = -1;
    std::ofstream f(properties->getExportFile().c_str(), std::ios::out | std::ios::binary | std::ios::trunc);
    if(f.is_open())
    {
      if(nullptr != elements && numberOfElements > 0)
      {
        f.write(reinterpret_cast<const char*>(elements), static_cast<std::streamsize>(numberOfElements * sizeof(T)));
      }
      f.flush();
      f.close();
      result = 1;
    }
    else
    {
      std::cout << "Output file could not be opened.'" << properties->getExportFile() << "'" << std::endl;
    }
    // Runs also when the file could not be opened, so the elements are back in their former order
    // on either path.
    if(swap)
    {
      byteSwapElements();
    }
    return result;
  }

  // Empties the array: frees an owned block; count 0, dimension entry 0, owning.
  virtual void initialize()
  {
    // A borrowed block is only forgotten here; its owner still has to free it.
    if(nullptr != elements && ownsElements)
    {
      std::free(elements);
    }
    elements = nullptr;
    numberOfElements = 0;
    ownsElements = true;
    if(dimensions.empty())
    {
      dimensions.push_back(0);
    }
    dimensions[0] = 0;
  }

  // 1 when the array now holds count elements (or count is 0), 0 when no memory.
  virtual int32_t resize(uint64_t count)
  {
    // A null result is ambiguous, as _resizeAndExtend also returns null after emptying the array;
    // the test of count tells the two apart.
    if(_resizeAndExtend(count) != nullptr || count == 0)
    {
      return 1;
    }
    return 0;
  }

  // Neither this nor getPointer checks the index, unlike getVoidPointer; the caller keeps it below
  // the element count.
  virtual T getValue(uint64_t index) { return elements[index]; }
  virtual T* getPointer(uint64_t index) { return elements + index; }

  // Changes the element count, keeping the leading elements; new elements are
  // not set. A borrowed block is copied into a new owned one and left intact.
  virtual T* _resizeAndExtend(uint64_t count)
  {
    // With the count unchanged nothing is touched, so a borrowed block stays borrowed.
    if(count == numberOfElements)
    {
      return elements;
    }
    if(count == 0)
    {
      initialize();
      return nullptr;
    }
    T* block = nullptr;
    // realloc could move or free a block that belongs to someone else, so a borrowed one is copied
    // instead.
    if(nullptr != elements && !ownsElements)
    {
      block = allocateBlock(count, __LINE__);
      if(nullptr == block)
      {
        return nullptr;
      }
      // The smaller count bounds the copy: going from 10 to 4 elements copies 4, going from 4 to
      // 10 copies 4 and leaves 6 unset.
      const uint64_t keep = count < numberOfElements ? count : numberOfElements;
      std::memcpy(block, elements, keep * sizeof(T));
    }
    else
    {
      if(count > std::numeric_limits<size_t>::max() / sizeof(T))
      {
        allocationMessage(count, __LINE__);
        return nullptr;
      }
      // With null elements realloc acts as malloc, which serves an array that is still empty. The
      // result goes to block first because a failed realloc leaves the old block valid, and
      // elements must go on pointing to it.
      block = static_cast<T*>(std::realloc(elements, static_cast<size_t>(count * sizeof(T))));
      if(nullptr == block)
      {
        allocationMessage(count, __LINE__);
        return nullptr;
      }
    }
    elements = block;
    numberOfElements = count;
    if(dimensions.empty())
    {
      dimensions.push_back(0);
    }
    dimensions[0] = count;
    // Whichever branch ran, the block now comes from this object's own allocation, so the
    // destructor has to free it.
    ownsElements = true;
    return elements;
  }

  // Text export: elements joined by the whole delimiter text, nothing after the last.
  int32_t _asciiExport(const DataExportPropertiesPtr& properties)
  {
    std::ofstream f(properties->getExportFile().c_str(), std::ios::out | std::ios::trunc);
    if(!f.is_open())
    {
      std::cout << "Output file could not be opened.'" << properties->getExportFile() << "'" << std::endl;
      return -1;
    }
    f.imbue(std::locale::classic());
    const std::string delimiter = properties->getDelimiter();
    for(uint64_t i = 0; i < numberOfElements; ++i)
    {
      if(i > 0)
      {
        f << delimiter;
      }
      writeNumber(f, elements[i]);
    }
    f.flush();
    f.close();
    return 1;
  }

protected:
  DVXArrayTemplate() = default;

  // Null while the array holds no elements; otherwise the start of numberOfElements values.
  T* elements = nullptr;
  uint64_t numberOfElements = 0;
  bool ownsElements = true;
  std::vector<uint64_t> dimensions = std::vector<uint64_t>(1, 0);

private:
  static void allocationMessage(uint64_t count, int line)
  {
    std::cout << DVXTimeStamp::now() << "File: " << __FILE__ << "(" << line << "): "
              << "Unable to allocate " << count << " elements of size " << sizeof(T) << " bytes. " << std::endl;
  }

  static T* allocateBlock(uint64_t count, int line)
  {
    // Keeps the byte count from wrapping: a wrapped product would allocate a small block for a
    // large count.
    if(count > std::numeric_limits<size_t>::max() / sizeof(T))
    {
      allocationMessage(count, line);
      return nullptr;
    }
    T* block = static_cast<T*>(std::malloc(static_cast<size_t>(count * sizeof(T))));
    if(nullptr == block)
    {
      allocationMessage(count, line);
    }
    return block;
  }

  // Numbers in decimal; 8-bit integers as numbers, not characters.
  static void writeNumber(std::ostream& out, T value)
  {
    // Streams print 8-bit integers as characters, so 65 would come out as A without the cast to
    // int.
    if constexpr(std::is_integral<T>::value && sizeof(T) == 1)
    {
      out << static_cast<int>(value);
    }
    else
    {
      out << value;
    }
  }

  // As writeNumber, except that a signed char is written as the character of that code.
  static void printElement(std::ostream& out, T value)
  {
    if constexpr(std::is_same<T, signed char>::value)
    {
      out << static_cast<char>(value);
    }
    else
    {
      writeNumber(out, value);
    }
  }
};

// These declarations stop each including file from instantiating the members itself;
// DVXArrayTemplate.cpp holds the one definition of each. A type added here needs its matching line
// there, or linking fails.
extern template class DVXArrayTemplate<int>;
extern template class DVXArrayTemplate<double>;
extern template class DVXArrayTemplate<signed char>;
extern template class DVXArrayTemplate<long long>;
extern template class DVXArrayTemplate<unsigned char>;
