/* Factories that make a new metadata entry of one value type (id 0, default value). */
#ifndef VLN_ZEISSMETADATA_ZEISSMETAFACTORY_H
#define VLN_ZEISSMETADATA_ZEISSMETAFACTORY_H

#include <memory>

#include "VLN/ZeissMetaData/AbstractZeissMetaData.h"

/* Lets ZeissTagMapping create entries without knowing their concrete type: it keeps a factory for
   each tag id and calls createMetaEntry through the base class. The factories hold no state, so
   one object can serve any number of lookups, and the caller fills in the id and value. */
class ZeissMetaFactory
{
public:
  typedef std::shared_ptr<ZeissMetaFactory> Pointer;

  ZeissMetaFactory() = default;
  virtual ~ZeissMetaFactory() = default;
  virtual AbstractZeissMetaData::Pointer createMetaEntry() = 0;
};

class Int32ZeissMetaFactory : public ZeissMetaFactory
{
public:
  AbstractZeissMetaData::Pointer createMetaEntry() override;
};

class Int64ZeissMetaFactory : public ZeissMetaFactory
{
public:
  AbstractZeissMetaData::Pointer createMetaEntry() override;
};

class FloatZeissMetaFactory : public ZeissMetaFactory
{
public:
  AbstractZeissMetaData::Pointer createMetaEntry() override;
};

class StringZeissMetaFactory : public ZeissMetaFactory
{
public:
  /* Returns the base pointer type, ready to be stored in the factory map. */
  static ZeissMetaFactory::Pointer NewZeissMetaFactory();
  AbstractZeissMetaData::Pointer createMetaEntry() override;
};

#endif
