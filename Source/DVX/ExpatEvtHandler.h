// Base class of XML readers driven by ExpatParser: one virtual hook per expat
// event; the defaults do nothing. There is deliberately no external-entity hook.
#pragma once

#include <expat.h>

class ExpatEvtHandler
{
public:
  ExpatEvtHandler() = default;
  virtual ~ExpatEvtHandler() = default;
  ExpatEvtHandler(const ExpatEvtHandler&) = delete;
  ExpatEvtHandler& operator=(const ExpatEvtHandler&) = delete;

  virtual void OnPostCreate() {}
  virtual void OnStartElement(const XML_Char* name, const XML_Char** attributes) {}
  virtual void OnEndElement(const XML_Char* name) {}
  virtual void OnCharacterData(const XML_Char* data, int length) {}
  virtual void OnProcessingInstruction(const XML_Char* target, const XML_Char* data) {}
  virtual void OnComment(const XML_Char* data) {}
  virtual void OnStartCdataSection() {}
  virtual void OnEndCdataSection() {}
  virtual void OnDefault(const XML_Char* data, int length) {}
  // Returns false: unknown encodings are refused.
  virtual bool OnUnknownEncoding(const XML_Char* name, XML_Encoding* info) { return false; }
  virtual void OnStartNamespaceDecl(const XML_Char* prefix, const XML_Char* uri) {}
  virtual void OnEndNamespaceDecl(const XML_Char* prefix) {}
  virtual void OnXmlDecl(const XML_Char* version, const XML_Char* encoding, bool standalone) {}
  virtual void OnStartDoctypeDecl(const XML_Char* doctypeName, const XML_Char* systemId, const XML_Char* publicId,
                                  bool hasInternalSubset) {}
  virtual void OnEndDoctypeDecl() {}
};
