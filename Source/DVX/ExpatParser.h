// Wrapper of one expat parser bound to an ExpatEvtHandler. External entities
// and external DTDs are never fetched: no external-entity handler is ever
// installed and parameter-entity parsing stays off.
#pragma once

#include <string>

#include <expat.h>

class ExpatEvtHandler;

class ExpatParser
{
public:
  // handler is not owned and must outlive the parser.
  explicit ExpatParser(ExpatEvtHandler* handler);
  ~ExpatParser();
  ExpatParser(const ExpatParser&) = delete;
  ExpatParser& operator=(const ExpatParser&) = delete;

  // Creates the expat parser (replacing an earlier one); false on failure.
  bool Create(const XML_Char* encoding = nullptr, const XML_Char* namespaceSeparator = nullptr);
  void Destroy();

  // Feeds length bytes (length < 0: a zero-terminated text); isFinal marks the
  // last piece. False on a parse error (see GetErrorCode / GetErrorString /
  // GetCurrentLineNumber).
  bool Parse(const char* buffer, int length = -1, bool isFinal = true);

  void EnableStartElementHandler(bool enable = true);
  void EnableEndElementHandler(bool enable = true);
  void EnableElementHandler(bool enable = true);
  void EnableCharacterDataHandler(bool enable = true);
  void EnableProcessingInstructionHandler(bool enable = true);
  void EnableCommentHandler(bool enable = true);
  void EnableStartCdataSectionHandler(bool enable = true);
  void EnableEndCdataSectionHandler(bool enable = true);
  void EnableCdataSectionHandler(bool enable = true);
  void EnableDefaultHandler(bool enable = true, bool expand = true);
  void EnableUnknownEncodingHandler(bool enable = true);
  void EnableStartNamespaceDeclHandler(bool enable = true);
  void EnableEndNamespaceDeclHandler(bool enable = true);
  void EnableNamespaceDeclHandler(bool enable = true);
  void EnableXmlDeclHandler(bool enable = true);
  void EnableStartDoctypeDeclHandler(bool enable = true);
  void EnableEndDoctypeDeclHandler(bool enable = true);
  void EnableDoctypeDeclHandler(bool enable = true);

  XML_Error GetErrorCode() const;
  // expat's text for the last error ("" when none).
  std::string GetErrorString() const;
  static std::string GetErrorString(XML_Error code);
  long GetCurrentLineNumber() const;
  long GetCurrentColumnNumber() const;
  long GetCurrentByteIndex() const;

  XML_Parser getParser() const { return m_Parser; }

private:
  ExpatEvtHandler* m_Handler = nullptr;
  XML_Parser m_Parser = nullptr;
};
