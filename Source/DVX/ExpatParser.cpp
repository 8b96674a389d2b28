// expat wrapper: forwards expat's callbacks to the bound event handler.
#include "DVX/ExpatParser.h"

#include "DVX/ExpatEvtHandler.h"

namespace
{
// The user data is the m_Handler pointer that Create() registers. It is stored as
// ExpatEvtHandler*, so casting back to that same type is valid for derived readers too.
ExpatEvtHandler* handlerOf(void* userData)
{
  return static_cast<ExpatEvtHandler*>(userData);
}

void XMLCALL startElement(void* u, const XML_Char* name, const XML_Char** atts)
{
  handlerOf(u)->OnStartElement(name, atts);
}
void XMLCALL endElement(void* u, const XML_Char* name)
{
  handlerOf(u)->OnEndElement(name);
}
// expat may split one run of text over several calls, and data has no terminating zero: a hook
// must use len and join the pieces itself.
void XMLCALL characterData(void* u, const XML_Char* data, int len)
{
  handlerOf(u)->OnCharacterData(data, len);
}
void XMLCALL processingInstruction(void* u, const XML_Char* target, const XML_Char* data)
{
  handlerOf(u)->OnProcessingInstruction(target, data);
}
void XMLCALL comment(void* u, const XML_Char* data)
{
  handlerOf(u)->OnComment(data);
}
void XMLCALL startCdata(void* u)
{
  handlerOf(u)->OnStartCdataSection();
}
void XMLCALL endCdata(void* u)
{
  handlerOf(u)->OnEndCdataSection();
}
void XMLCALL defaultHandler(void* u, const XML_Char* data, int len)
{
  handlerOf(u)->OnDefault(data, len);
}
// Here u comes from the data argument given to XML_SetUnknownEncodingHandler, not from the
// parser's user data. A hook that returns true must have filled info; false makes the parse fail.
int XMLCALL unknownEncoding(void* u, const XML_Char* name, XML_Encoding* info)
{
  return handlerOf(u)->OnUnknownEncoding(name, info) ? XML_STATUS_OK : XML_STATUS_ERROR;
}
void XMLCALL startNamespace(void* u, const XML_Char* prefix, const XML_Char* uri)
{
  handlerOf(u)->OnStartNamespaceDecl(prefix, uri);
}
void XMLCALL endNamespace(void* u, const XML_Char* prefix)
{
  handlerOf(u)->OnEndNamespaceDecl(prefix);
}
void XMLCALL xmlDecl(void* u, const XML_Char* version, const XML_Char* encoding, int standalone)
{
  // expat passes 1 for "yes", 0 for "no" and -1 when the declaration does not say, so the hook
  // gets false for both of the last two.
  handlerOf(u)->OnXmlDecl(version, encoding, standalone == 1);
}
void XMLCALL startDoctype(void* u, const XML_Char* name, const XML_Char* sysid, const XML_Char* pubid, int hasSubset)
{
  handlerOf(u)->OnStartDoctypeDecl(name, sysid, pubid, hasSubset != 0);
}
void XMLCALL endDoctype(void* u)
{
  handlerOf(u)->OnEndDoctypeDecl();
}
} // namespace

ExpatParser::ExpatParser(ExpatEvtHandler* handler)
: m_Handler(handler)
{
}

ExpatParser::~ExpatParser()
{
  Destroy();
}

// A new parser starts with no event callbacks, so the Enable methods must be called after each
// Create(); what was enabled on an earlier parser is gone.
bool ExpatParser::Create(const XML_Char* encoding, const XML_Char* namespaceSeparator)
{
  // Runs before the checks, so a Create() that fails also leaves no earlier parser behind.
  Destroy();
  if(nullptr == m_Handler)
  {
    return false;
  }
  if(nullptr != namespaceSeparator)
  {
    // Only the first character counts. With "|", element a in namespace urn:x is reported as
    // "urn:x|a".
    m_Parser = XML_ParserCreateNS(encoding, namespaceSeparator[0]);
  }
  else
  {
    m_Parser = XML_ParserCreate(encoding);
  }
  if(nullptr == m_Parser)
  {
    return false;
  }
  XML_SetUserData(m_Parser, m_Handler);
  // Never read external parameter entities or an external DTD subset; no
  // external-entity handler is installed, so external entities stay unread.
  XML_SetParamEntityParsing(m_Parser, XML_PARAM_ENTITY_PARSING_NEVER);
  // Called last, when the parser exists and its user data is set.
  m_Handler->OnPostCreate();
  return true;
}

void ExpatParser::Destroy()
{
  if(nullptr != m_Parser)
  {
    XML_ParserFree(m_Parser);
    // The null pointer makes a repeated Destroy() harmless and is what the other methods test for
    // a missing parser.
    m_Parser = nullptr;
  }
}

// Pieces of one document go in by successive calls with isFinal false until the last. After the
// final piece, another document needs a new Create().
bool ExpatParser::Parse(const char* buffer, int length, bool isFinal)
{
  if(nullptr == m_Parser)
  {
    return false;
  }
  if(length < 0)
  {
    // The length is counted up to the terminating zero: "<a/>" gives 4. A null buffer counts as
    // length 0.
    length = 0;
    if(nullptr != buffer)
    {
      while(buffer[length] != '\0')
      {
        ++length;
      }
    }
  }
  return XML_Parse(m_Parser, buffer, length, isFinal ? 1 : 0) != XML_STATUS_ERROR;
}

// Uses the enable parameter of the method around it. Without a parser nothing happens and nothing
// is remembered; with enable false the null pointer removes the callback. It expands to a whole if
// block, so its uses take no semicolon.
#define DVX_ENABLE(Setter, fn)                                                                                         \
  if(nullptr != m_Parser)                                                                                              \
  {                                                                                                                    \
    Setter(m_Parser, enable ? fn : nullptr);                                                                           \
  }

void ExpatParser::EnableStartElementHandler(bool enable)
{
  DVX_ENABLE(XML_SetStartElementHandler, startElement)
}
void ExpatParser::EnableEndElementHandler(bool enable)
{
  DVX_ENABLE(XML_SetEndElementHandler, endElement)
}
void ExpatParser::EnableElementHandler(bool enable)
{
  EnableStartElementHandler(enable);
  EnableEndElementHandler(enable);
}
void ExpatParser::EnableCharacterDataHandler(bool enable)
{
  DVX_ENABLE(XML_SetCharacterDataHandler, characterData)
}
void ExpatParser::EnableProcessingInstructionHandler(bool enable)
{
  DVX_ENABLE(XML_SetProcessingInstructionHandler, processingInstruction)
}
void ExpatParser::EnableCommentHandler(bool enable)
{
  DVX_ENABLE(XML_SetCommentHandler, comment)
}
void ExpatParser::EnableStartCdataSectionHandler(bool enable)
{
  DVX_ENABLE(XML_SetStartCdataSectionHandler, startCdata)
}
void ExpatParser::EnableEndCdataSectionHandler(bool enable)
{
  DVX_ENABLE(XML_SetEndCdataSectionHandler, endCdata)
}
void ExpatParser::EnableCdataSectionHandler(bool enable)
{
  EnableStartCdataSectionHandler(enable);
  EnableEndCdataSectionHandler(enable);
}
// The default handler receives markup and text that no other callback takes. With expand true,
// internal entities are still expanded; with expand false, their references go to the default
// handler unexpanded. Each setter also sets this mode when enable is false.
void ExpatParser::EnableDefaultHandler(bool enable, bool expand)
{
  if(nullptr == m_Parser)
  {
    return;
  }
  if(expand)
  {
    XML_SetDefaultHandlerExpand(m_Parser, enable ? defaultHandler : nullptr);
  }
  else
  {
    XML_SetDefaultHandler(m_Parser, enable ? defaultHandler : nullptr);
  }
}
void ExpatParser::EnableUnknownEncodingHandler(bool enable)
{
  if(nullptr != m_Parser)
  {
    // Written out because this setter takes its own data pointer as a third argument, which
    // DVX_ENABLE does not pass.
    XML_SetUnknownEncodingHandler(m_Parser, enable ? unknownEncoding : nullptr, enable ? m_Handler : nullptr);
  }
}
void ExpatParser::EnableStartNamespaceDeclHandler(bool enable)
{
  DVX_ENABLE(XML_SetStartNamespaceDeclHandler, startNamespace)
}
void ExpatParser::EnableEndNamespaceDeclHandler(bool enable)
{
  DVX_ENABLE(XML_SetEndNamespaceDeclHandler, endNamespace)
}
void ExpatParser::EnableNamespaceDeclHandler(bool enable)
{
  EnableStartNamespaceDeclHandler(enable);
  EnableEndNamespaceDeclHandler(enable);
}
void ExpatParser::EnableXmlDeclHandler(bool enable)
{
  DVX_ENABLE(XML_SetXmlDeclHandler, xmlDecl)
}
void ExpatParser::EnableStartDoctypeDeclHandler(bool enable)
{
  DVX_ENABLE(XML_SetStartDoctypeDeclHandler, startDoctype)
}
void ExpatParser::EnableEndDoctypeDeclHandler(bool enable)
{
  DVX_ENABLE(XML_SetEndDoctypeDeclHandler, endDoctype)
}
void ExpatParser::EnableDoctypeDeclHandler(bool enable)
{
  EnableStartDoctypeDeclHandler(enable);
  EnableEndDoctypeDeclHandler(enable);
}

#undef DVX_ENABLE

XML_Error ExpatParser::GetErrorCode() const
{
  // Without a parser there is no error to report, so a Parse() that failed for that reason leaves
  // GetErrorString() empty.
  return nullptr == m_Parser ? XML_ERROR_NONE : XML_GetErrorCode(m_Parser);
}

std::string ExpatParser::GetErrorString() const
{
  return GetErrorString(GetErrorCode());
}

std::string ExpatParser::GetErrorString(XML_Error code)
{
  if(code == XML_ERROR_NONE)
  {
    return std::string();
  }
  const XML_LChar* s = XML_ErrorString(code);
  // expat returns null for a code it has no text for, and a std::string must not be built from
  // null.
  return nullptr == s ? std::string() : std::string(s);
}

long ExpatParser::GetCurrentLineNumber() const
{
  // expat counts lines from 1, so 0 can only mean that there is no parser.
  return nullptr == m_Parser ? 0 : static_cast<long>(XML_GetCurrentLineNumber(m_Parser));
}

long ExpatParser::GetCurrentColumnNumber() const
{
  // Columns count from 0, so unlike the line number a 0 here can also be a real position.
  return nullptr == m_Parser ? 0 : static_cast<long>(XML_GetCurrentColumnNumber(m_Parser));
}

long ExpatParser::GetCurrentByteIndex() const
{
  // Offset 0 is a valid position, hence -1 for no parser; expat itself also gives -1 when it has
  // no position.
  return nullptr == m_Parser ? -1 : static_cast<long>(XML_GetCurrentByteIndex(m_Parser));
}
