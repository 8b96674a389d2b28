// The expat wrapper: events reach the handler, errors carry expat's code,
// text and line, and external entities are never read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DVX/ExpatEvtHandler.h"
#include "DVX/ExpatParser.h"
#include "DVXTestUtil.h"

namespace
{
// Writes start tags, with their attributes, and end tags into one list in order of arrival, and
// gathers character data apart from them.
class Recorder : public ExpatEvtHandler
{
public:
  void OnStartElement(const XML_Char* name, const XML_Char** attributes) override
  {
    std::string e = std::string("<") + name;
    // Expat passes names and values in turn, ended by a null pointer, hence the step of two.
    for(int i = 0; attributes && attributes[i]; i += 2)
    {
      e += std::string(" ") + attributes[i] + "=" + attributes[i + 1];
    }
    events.push_back(e);
  }
  void OnEndElement(const XML_Char* name) override { events.push_back(std::string("/") + name); }
  // Expat's text is not null-terminated and one run may arrive in several calls, so it is appended
  // by length.
  void OnCharacterData(const XML_Char* data, int length) override { text.append(data, static_cast<size_t>(length)); }
  std::vector<std::string> events;
  std::string text;
};

// Marks the piece that reaches the end as the final one: 20 bytes in pieces of 7 go in as 7, 7 and
// 6. The piece size must not be zero, or the loop would not advance; an empty document returns
// true without a call to the parser.
bool parseInPieces(ExpatParser& parser, const std::string& doc, size_t piece)
{
  for(size_t pos = 0; pos < doc.size(); pos += piece)
  {
    const size_t n = std::min(piece, doc.size() - pos);
    if(!parser.Parse(doc.data() + pos, static_cast<int>(n), pos + n >= doc.size()))
    {
      return false;
    }
  }
  return true;
}
} // namespace

TEST(ExpatParser, EventsReachTheHandlerAcrossPieces)
{
  const std::string doc = "<?xml version=\"1.0\"?>\n<ROOT a=\"1\"><p0><V>12.5</V><I>1&amp;2</I></p0></ROOT>";
  // Single bytes split every tag and the &amp; entity between calls, pieces of 7 cut at other
  // places, and the last size gives the whole document at once.
  for(size_t piece : {size_t(1), size_t(7), doc.size()})
  {
    Recorder r;
    ExpatParser parser(&r);
    ASSERT_TRUE(parser.Create());
    parser.EnableElementHandler(true);
    parser.EnableCharacterDataHandler(true);
    ASSERT_TRUE(parseInPieces(parser, doc, piece));
    EXPECT_EQ((std::vector<std::string>{"<ROOT a=1", "<p0", "<V", "/V", "<I", "/I", "/p0", "/ROOT"}), r.events);
    // The texts of V and I, "12.5" and "1&2", run together because the recorder puts nothing
    // between elements.
    EXPECT_EQ("12.51&2", r.text);
    EXPECT_EQ(XML_ERROR_NONE, parser.GetErrorCode());
    EXPECT_EQ("", parser.GetErrorString());
  }
}

TEST(ExpatParser, ErrorsCarryCodeTextAndLine)
{
  Recorder r;
  ExpatParser parser(&r);
  ASSERT_TRUE(parser.Create());
  parser.EnableElementHandler();
  EXPECT_FALSE(parser.Parse("<a>\n<b>\n</a>", -1, true));
  EXPECT_EQ(XML_ERROR_TAG_MISMATCH, parser.GetErrorCode());
  EXPECT_EQ("mismatched tag", parser.GetErrorString());
  EXPECT_EQ(3, parser.GetCurrentLineNumber());
  // An unfinished document is an error once the last piece is given.
  ExpatParser second(&r);
  ASSERT_TRUE(second.Create());
  EXPECT_FALSE(second.Parse("<a><b>", -1, true));
  EXPECT_EQ(XML_ERROR_NO_ELEMENTS, second.GetErrorCode());
  // Without a handler Create fails, and a Parse after it returns false as well.
  ExpatParser none(nullptr);
  EXPECT_FALSE(none.Create());
  EXPECT_FALSE(none.Parse("<a/>", -1, true));
}

TEST(ExpatParser, ExternalEntitiesAreNeverRead)
{
  DVXTest::TempDir dir;
  const std::string secret = dir.file("secret.txt");
  DVXTest::writeFile(secret, "SECRET");
  const std::string dtd = dir.file("ext.dtd");
  DVXTest::writeFile(dtd, "<!ENTITY fromdtd \"DTDTEXT\">");
  // Two ways to pull in a file are tried at once: the external DTD and an entity that names a file
  // and is used in the body.
  const std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"file://" + dtd +
                          "\" [<!ENTITY ext SYSTEM \"file://" + secret + "\">]>\n<r>&ext;</r>";
  Recorder r;
  ExpatParser parser(&r);
  ASSERT_TRUE(parser.Create());
  parser.EnableElementHandler();
  parser.EnableCharacterDataHandler();
  // The result is left unchecked, since what counts is that neither file's content reaches the
  // handler, whether or not the document is accepted.
  parser.Parse(doc.data(), static_cast<int>(doc.size()), true);
  EXPECT_EQ(std::string::npos, r.text.find("SECRET"));
  EXPECT_EQ(std::string::npos, r.text.find("DTDTEXT"));
}
