// The library's data record, created with New.
#pragma once

#include "DVX/IDataRecord.h"

// One node of the record tree, with its names, two ids, a link up and a list of children.
// Ownership runs downwards: a parent keeps its children alive, but a child does not keep its
// parent. The setters for the two directions are separate, so joining records takes both setParent
// and addChild, as DVXDataModel::addDataRecord does.
class DVXDataRecord : public IDataRecord
{
public:
  using Pointer = std::shared_ptr<DVXDataRecord>;

  static Pointer New(int32_t luid, const std::string& name, const std::string& altName);
  ~DVXDataRecord() override = default;

  std::string getDataName() const override { return m_Name; }
  void setDataName(const std::string& name) override { m_Name = name; }
  std::string getAltName() const override { return m_AltName; }
  void setAltName(const std::string& altName) override { m_AltName = altName; }
  int32_t getLuid() const override { return m_Luid; }
  void setLuid(int32_t luid) override { m_Luid = luid; }
  int32_t getGuid() const override { return m_Guid; }
  void setGuid(int32_t guid) override { m_Guid = guid; }
  std::string getRecordPath() const override;
  // Null for a top-level record, and also once the parent has been destroyed.
  IDataRecord::Pointer getParent() const override { return m_Parent.lock(); }
  void setParent(const IDataRecord::Pointer& parent) override { m_Parent = parent; }
  void addChild(const IDataRecord::Pointer& child) override;
  Container getChildren() const override { return m_Children; }
  int32_t getNumberOfChildren() const override { return static_cast<int32_t>(m_Children.size()); }
  bool hasChildren() const override { return !m_Children.empty(); }

protected:
  DVXDataRecord() = default;

private:
  std::string m_Name;
  std::string m_AltName;
  int32_t m_Luid = 0;
  // Stays -1 until a model adds the record; the ids a model gives start at 0.
  int32_t m_Guid = -1;
  // Weak, because a strong link would form a cycle with the parent's m_Children and neither record
  // would be freed.
  IDataRecord::WeakPointer m_Parent;
  Container m_Children;
};
