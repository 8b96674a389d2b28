// Reads one slice's Zeiss "_meta.xml" into a slice record and one tile record per
// tile element, then gives the slice its centre (from tile 0) and zero rotation
// entries.
#ifndef VLN_IMPORT_ZEISSXMLREADER_H
#define VLN_IMPORT_ZEISSXMLREADER_H

#include "DVX/ExpatEvtHandler.h"
#include "DVX/ExpatParser.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class VLNSliceInfo;
class ZeissTileInfo;

namespace Zeiss
{
namespace XML
{
const int32_t RootSection = 1;
const int32_t MosaicSection = 2;
const int32_t ScaleSection = 3;
const int32_t TileSection = 4;
} // namespace XML
} // namespace Zeiss

// A numeric value text of the file that its entry could not take (a decimal
// comma, a trailing blank, letters); the entry keeps its default value.
struct ZeissUnparsedValue
{
  bool inTile = false;     // false: a value of the mosaic (the slice)
  size_t tileElement = 0;  // the tile's place among the file's tile elements, from 0
  int32_t id = 0;
  std::string text;
  // A number, but not the whole number its tag takes ("1e8", "1442.5").
  bool notWhole = false;
};

class ZeissXMLReader : public ExpatEvtHandler
{
public:
  // Results of parse() besides 1 (read) and -1 (file cannot be opened).
  static constexpr int32_t NotWellFormed = -2;
  static constexpr int32_t NoPathGiven = -3;
  static constexpr int32_t NoTileElements = -4;

  ZeissXMLReader(const std::string& path, int32_t sliceNumber);
  ~ZeissXMLReader() override;

  ZeissXMLReader(const ZeissXMLReader&) = delete;
  ZeissXMLReader& operator=(const ZeissXMLReader&) = delete;

  void OnStartElement(const XML_Char* name, const XML_Char** attrs) override;
  void OnEndElement(const XML_Char* name) override;
  void OnCharacterData(const XML_Char* data, int len) override;
  virtual const char* getNameOfClass() const { return "ZeissXMLReader"; }

  // 1 when the file was read completely and held at least one tile; -1 when it
  // cannot be opened, -2 when it is not well formed, -3 without a path, -4 when
  // it holds no tile element. A failed read leaves no centre or rotation entries.
  int32_t parse();
  // Why the last parse() failed, in one line ("XML File is not well formed: <path>
  // line 11: unclosed token"); "" after a read. The reader prints nothing: a
  // file is read more than once on the way to its import, which says it once.
  const std::string& failure() const { return failureLine; }

  std::vector<std::shared_ptr<ZeissTileInfo>> getTileInfos() const { return tileInfos; }
  void setTileInfos(const std::vector<std::shared_ptr<ZeissTileInfo>>& tiles) { tileInfos = tiles; }
  void clearTileInfos() { tileInfos.clear(); }
  void printStats(std::ostream& os);
  // The value texts of the slice and its tiles that did not parse, in file
  // order; a later pair of the same id and place that parses clears its record.
  const std::vector<ZeissUnparsedValue>& getUnparsedValues() const { return unparsedValues; }

  // Tile 0: the tile with the lowest "ImageIndexP", wherever the file lists it
  // (the first listed when no tile has an index); null for no tiles.
  static std::shared_ptr<ZeissTileInfo> tileZero(const std::vector<std::shared_ptr<ZeissTileInfo>>& tiles);
  // Sets the slice's centre (as taken and as aligned) from tile 0 of width x
  // height pixels at scale (microns per pixel, as the "_meta.xml" gives it):
  // tile 0's top-left corner is the mosaic's, and the mosaic is the slice's
  // "ScaleWidth" x "ScaleHeight" microns. Absent values count as 0.
  static void centreOnTileZero(VLNSliceInfo& slice, ZeissTileInfo& tile0, int32_t width, int32_t height,
                               const float scale[2]);

  void onPx_StartTag(const XML_Char* name, const XML_Char** attrs);
  void onIx_StartTag(const XML_Char* name, const XML_Char** attrs);
  void onVx_StartTag(const XML_Char* name, const XML_Char** attrs);
  void onVx_EndTag(const XML_Char* name);
  void onIx_EndTag(const XML_Char* name);
  void onPx_EndTag(const XML_Char* name);

  // Receives the mosaic-level entries; a caller may put its own record here before parse().
  std::shared_ptr<VLNSliceInfo> sliceInfo;

private:
  int32_t _parseXMLFile();
  void addRotationMetaData();

  std::string xmlFilePath;
  int32_t status = 0;
  std::string charBuffer;
  bool collecting = false;
  std::shared_ptr<ZeissTileInfo> currentTile;
  std::vector<std::shared_ptr<ZeissTileInfo>> tileInfos;
  int32_t section = Zeiss::XML::MosaicSection;
  std::string valueText;
  std::vector<ZeissUnparsedValue> unparsedValues;
  std::string failureLine;
};

#endif
