/* Factories of the metadata entry types. */
#include "VLN/ZeissMetaData/ZeissMetaFactory.h"

#include "VLN/ZeissMetaData/ZeissMetaEntry.h"

// Creates the concrete entries behind the factory interface, each call giving a new object owned
// by the returned pointer. The entries carry no tag id yet; ZeissTagMapping sets it after
// creation.
AbstractZeissMetaData::Pointer Int32ZeissMetaFactory::createMetaEntry()
{
  return std::make_shared<Int32ZeissMetaEntry>();
}

AbstractZeissMetaData::Pointer Int64ZeissMetaFactory::createMetaEntry()
{
  return std::make_shared<Int64ZeissMetaEntry>();
}

AbstractZeissMetaData::Pointer FloatZeissMetaFactory::createMetaEntry()
{
  return std::make_shared<FloatZeissMetaEntry>();
}

// Makes the factory, not an entry; initFactoryMap calls it for the String rows.
ZeissMetaFactory::Pointer StringZeissMetaFactory::NewZeissMetaFactory()
{
  return std::make_shared<StringZeissMetaFactory>();
}

AbstractZeissMetaData::Pointer StringZeissMetaFactory::createMetaEntry()
{
  return std::make_shared<StringZeissMetaEntry>();
}
