/* The process-wide table of Zeiss tags: id to name, name to id and id to the
 * factory of its value type. Created once on first use, read-only afterwards. */
#ifndef VLN_ZEISSMETADATA_ZEISSTAGMAPPING_H
#define VLN_ZEISSMETADATA_ZEISSTAGMAPPING_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "VLN/ZeissMetaData/AbstractZeissMetaData.h"
#include "VLN/ZeissMetaData/ZeissMetaFactory.h"

class ZeissTagMapping
{
public:
  typedef std::shared_ptr<ZeissTagMapping> Pointer;

  // The one table of the process; safe to call first from any thread.
  static Pointer instance();

  virtual ~ZeissTagMapping() = default;
  ZeissTagMapping(const ZeissTagMapping&) = delete;
  ZeissTagMapping& operator=(const ZeissTagMapping&) = delete;

  // "" for an id that is not in the table.
  std::string nameForId(int32_t id) const;
  // -1 for a name that is not in the table; exact, case-sensitive match.
  int32_t idForName(const std::string& name) const;
  // Empty for an id that is not in the table.
  ZeissMetaFactory::Pointer factoryForId(int32_t id) const;
  // A new entry of the id's type holding the id and the value parsed from text
  // (the type's default when the text does not parse); empty for an unknown id.
  AbstractZeissMetaData::Pointer metaDataForId(int32_t id, const std::string& text) const;
  // A new entry of the name's type holding its id and the default value.
  AbstractZeissMetaData::Pointer metaDataForTagName(const std::string& name) const;

  // Sizes of the three maps.
  size_t idNameCount() const { return m_IdToName.size(); }
  size_t nameIdCount() const { return m_NameToId.size(); }
  size_t factoryCount() const { return m_IdToFactory.size(); }

private:
  ZeissTagMapping();
  void initIdNameMap();
  void initNameIdMap();
  void initFactoryMap();

  std::map<int32_t, std::string> m_IdToName;
  std::map<std::string, int32_t> m_NameToId;
  std::map<int32_t, ZeissMetaFactory::Pointer> m_IdToFactory;
};

#endif
