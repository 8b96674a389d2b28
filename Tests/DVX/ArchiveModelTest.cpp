// Archive files and their data model: the import's model written, closed,
// reopened read-only and read back with slice groups and tile images; what
// OpenFile refuses; dataset paths; close and rewrite behaviour.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <type_traits>
#include <utility>
#include <vector>

#include <unistd.h>

#include "DVX/DVXArrayTemplate.h"
#include "DVX/DVXAsciiStringData.h"
#include "DVX/DVXConstants.h"
#include "DVX/DVXDataDimension.h"
#include "DVX/DVXDataModel.h"
#include "DVX/DVXDataRecord.h"
#include "DVX/DVXDataSource.h"
#include "DVX/DVXNativeType.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/H5DVXRequiredMetaData.h"
#include "DVX/H5DVXUtilities.h"
#include "DVX/H5Image.h"
#include "DVX/H5Lite.h"
#include "DVX/H5Utilities.h"
#include "DVXTestUtil.h"

namespace
{
// The model the import builds: version 0.4, "DVX", root "Data", slices s..e, x*y tiles.
IDataModelPtr importModel(int first, int last, int across, int down)
{
  IDataModelPtr m = DVXDataModel::New(0.4f, DVX::DVXCurrentFileType, "Data");
  // The eight values are fixed text, so the round-trip test can compare each one after reopening;
  // the defaults they replace include a creation date, which would differ from run to run.
  IRequiredMetaDataPtr md = H5DVXRequiredMetaData::DefaultMetaData();
  md->setMetaData("Researcher", "2009/09/08 07:05:03", "Run 7", "Test archive", "Limited", "3", "Derived",
                  "/data/run7.vlr");
  m->setRequiredMetaData(md);
  m->setDataRoot("Data");
  // Both ends count: slices 3..5 give 5 - 3 + 1 = 3. A last slice one below the first, such as
  // 5..4, gives 0 and stands for an empty import.
  const int n = last - first + 1;
  const int t = across * down;
  m->addDataDimension(DVXDataDimension::New("Slice", "Slice", 0, n, first, last, 1, 1));
  // Tiles are numbered from 0, so 3 across by 2 down gives 6 tiles with values 0..5. With no tiles
  // at all the end value becomes -1, which leaves an empty range.
  m->addDataDimension(DVXDataDimension::New("Tile Index", "Tile Index", 1, t, 0, t - 1, 1, 1));
  m->addDataRecord(DVXDataRecord::New(0, "Zeiss Image", "Zeiss Image"));
  return m;
}

// Fills a tile with a pattern that can be computed again after reading. Seed 30 starts with 30 *
// 31 = 930, cut to 162, and the next pixel is 169. As 7 is odd, the 192 pixels of a 16 by 12 tile
// all differ, so shifted or reordered pixels show up. Seeds that differ by less than 256 give
// different tiles.
std::vector<unsigned char> tilePixels(int w, int h, int seed)
{
  std::vector<unsigned char> p(static_cast<size_t>(w * h));
  for(size_t i = 0; i < p.size(); ++i)
  {
    p[i] = static_cast<unsigned char>((i * 7 + seed * 31) & 0xFF);
  }
  return p;
}

// Creates a scalar float attribute on an existing group or dataset. Only the result of the write
// is returned, but that covers the steps before it: a failed open or create gives a negative id,
// and the write on it fails too. HDF5 refuses to create an attribute that is already there, so use
// it once for each name on an object.
herr_t writeFloatAttr(hid_t loc, const std::string& obj, const std::string& name, float v)
{
  hid_t o = H5Oopen(loc, obj.c_str(), H5P_DEFAULT);
  hid_t s = H5Screate(H5S_SCALAR);
  hid_t a = H5Acreate2(o, name.c_str(), H5T_NATIVE_FLOAT, s, H5P_DEFAULT, H5P_DEFAULT);
  herr_t r = H5Awrite(a, H5T_NATIVE_FLOAT, &v);
  H5Aclose(a);
  H5Sclose(s);
  H5Oclose(o);
  return r;
}

// Returns false, and leaves v alone, when the object or the attribute is missing. Callers
// therefore preset v and check the result before they use it.
bool readFloatAttr(hid_t loc, const std::string& obj, const std::string& name, float& v)
{
  H5Utilities::ErrorPrintingOff quiet;
  hid_t a = H5Aopen_by_name(loc, obj.c_str(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT);
  if(a < 0)
  {
    return false;
  }
  herr_t r = H5Aread(a, H5T_NATIVE_FLOAT, &v);
  H5Aclose(a);
  return r >= 0;
}

} // namespace

// Follows an archive through a whole import and back. The inner block creates the file, adds
// groups, images and attributes beside the model, writes the model again and closes. The rest
// reopens the archive read-only and compares everything with the values used for writing,
// recomputing the pixels from their seeds.
TEST(ArchiveModel, ImportModelRoundTrip)
{
  DVXTest::TempDir dir;
  const std::string path = dir.file("run7.dvx");
  const int slices[] = {3, 4, 5};
  const int w = 16;
  const int h = 12;
  {
    IDataModelPtr model = importModel(3, 5, 3, 2);
    // User metadata of every kind the settings copy makes, in its order.
    model->addUserMetaData("SampleNumber", DVXArrayTemplate<int>::CreateSingleValueArray(12));
    model->addUserMetaData("TrackWidth", DVXArrayTemplate<double>::CreateSingleValueArray(0.25));
    model->addUserMetaData("CoolentDo", DVXArrayTemplate<signed char>::CreateSingleValueArray(1));
    // Larger than 32 bits can hold, so a narrower type anywhere between writing and reading would
    // change the value.
    model->addUserMetaData("SampleMag", DVXArrayTemplate<long long>::CreateSingleValueArray(5000000000LL));
    model->addUserMetaData("VLComString", DVXAsciiStringData::Create(""));
    model->addUserMetaData("Operatorname", DVXAsciiStringData::Create("A. Person"));
    IDataFilePtr file = H5DVXDataFile::CreateFileWithModel(path, model);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->isFileOpen());
    const hid_t fid = file->getFileId();
    ASSERT_GE(fid, 0);
    IDataRecordPtr record = model->getDataRecordByPath("Zeiss Image");
    ASSERT_TRUE(record);
    DVXDataSource::Pointer source = DVXDataSource::New();
    source->setDataModel(model);
    source->setDataRecord(record);
    for(int s : slices)
    {
      // The model returns its root as "Data/", with the separator added, so the slice number can
      // follow directly: "/Data/3".
      const std::string group = "/" + model->getDataRoot() + std::to_string(s);
      ASSERT_GE(H5Utilities::createGroupsFromPath(group, fid), 0);
      ASSERT_GE(writeFloatAttr(fid, group, "ImageCoordinateU", 100.0f * s), 0);
      for(int t = 0; t < 6; ++t)
      {
        // One value for each dimension, in the order of their indexes: slice first, then tile. {3,
        // 4} leads to "/Data/3/4/Zeiss Image".
        source->setDimensionValues({s, t});
        const std::string ds = source->getDatasetPath();
        // Cuts off the dataset's own name and keeps the tile's group, "/Data/3/4". That group must
        // exist before the image is made in it. The slice group above it is already there, so
        // creating groups along a path has to accept existing ones.
        const std::string parent = ds.substr(0, ds.rfind('/'));
        ASSERT_GE(H5Utilities::createGroupsFromPath(parent, fid), 0);
        std::vector<unsigned char> px = tilePixels(w, h, s * 10 + t);
        ASSERT_GE(H5Image::H5IMmake_image_8bit(fid, ds, w, h, DVX::H5Image::UpperLeft, px.data()), 0);
        ASSERT_GE(H5Lite::writeStringAttribute(fid, ds, "Signal", "Image"), 0);
        ASSERT_GE(writeFloatAttr(fid, ds, "ImageOrgCoordinateU", 10.0f * t), 0);
      }
    }
    // The end of an import: "Scaling", the tile dimension reset, the model written again.
    model->addUserMetaData("Scaling", DVXArrayTemplate<double>::CreateSingleValueArray(0.8));
    model->getDataDimension(1)->setCount(6);
    // The model was already stored when the file was created, so this write goes over an existing
    // one. Closing with true then saves it once more.
    EXPECT_GE(file->writeDataModel(), 0);
    EXPECT_GE(file->closeFile(true), 0);
    EXPECT_FALSE(file->isFileOpen());
    // A closed file gives a negative id, which HDF5 calls reject.
    EXPECT_LT(file->getFileId(), 0);
  }

  IDataFilePtr file = H5DVXDataFile::OpenFile(path, true);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->isReadOnly());
  IDataModelPtr m = file->getDataModel();
  ASSERT_TRUE(m);
  EXPECT_FLOAT_EQ(0.4f, m->getModelVersion());
  EXPECT_EQ("DVX", m->getModelType());
  EXPECT_EQ("Data/", m->getDataRoot());
  ASSERT_EQ(2, m->getNumberOfDataDimensions());
  IDataDimensionPtr d0 = m->getDataDimension(0);
  EXPECT_EQ("Slice", d0->getDimensionName());
  EXPECT_EQ("Slice", d0->getAltName());
  EXPECT_EQ(0, d0->getIndex());
  EXPECT_EQ(3, d0->getCount());
  EXPECT_EQ(3, d0->getStartValue());
  EXPECT_EQ(5, d0->getEndValue());
  EXPECT_EQ(1, d0->getIncrement());
  EXPECT_EQ(1, d0->getUniform());
  // Worked out from start, end and increment, (5 - 3) / 1 + 1 = 3, while getCount returns the
  // number stored with the dimension. The two agree here but can be set apart.
  EXPECT_EQ(3, d0->getValueCount());
  IDataDimensionPtr d1 = m->getDataDimension(1);
  EXPECT_EQ("Tile Index", d1->getDimensionName());
  EXPECT_EQ(1, d1->getIndex());
  EXPECT_EQ(6, d1->getCount());
  EXPECT_EQ(0, d1->getStartValue());
  EXPECT_EQ(5, d1->getEndValue());
  EXPECT_EQ(d1, m->getDataDimension("Tile Index"));
  // An index past the last dimension gives a null pointer, so a caller can probe without checking
  // the number first.
  EXPECT_FALSE(m->getDataDimension(2));
  ASSERT_EQ(1u, m->getDataRecords().size());
  IDataRecordPtr rec = m->getDataRecords()[0];
  EXPECT_EQ("Zeiss Image", rec->getDataName());
  EXPECT_EQ("Zeiss Image", rec->getAltName());
  EXPECT_EQ("Zeiss Image", rec->getRecordPath());
  EXPECT_EQ(0, rec->getLuid());
  // These compare pointers: a lookup has to return the very record that the model's list holds,
  // not an equal copy.
  EXPECT_EQ(rec, m->getDataRecordByPath("Zeiss Image", IDataRecordPtr()));
  EXPECT_EQ(rec, m->getDataRecordByPath("Zeiss Image", 0));
  EXPECT_FALSE(m->getDataRecordByPath("Segmora Image"));

  IRequiredMetaDataPtr md = m->getRequiredMetaData();
  ASSERT_TRUE(md);
  EXPECT_EQ("Researcher", md->getResearcherName());
  EXPECT_EQ("2009/09/08 07:05:03", md->getDateCreated());
  EXPECT_EQ("Run 7", md->getDatasetName());
  EXPECT_EQ("Test archive", md->getDescription());
  EXPECT_EQ("Limited", md->getDistributionRights());
  EXPECT_EQ("3", md->getReleaseNumber());
  EXPECT_EQ("Derived", md->getPedigree());
  EXPECT_EQ("/data/run7.vlr", md->getDerivedSourceFile());

  // User metadata: order, element types, values.
  const auto entries = m->getUserMetaDataEntries();
  // The order in which the entries were added, with "Scaling" last because it came just before the
  // final write. Sorted by name, "CoolentDo" would come first, so the archive has to keep the
  // order itself.
  const std::vector<std::string> keys = {"SampleNumber", "TrackWidth", "CoolentDo", "SampleMag",
                                         "VLComString", "Operatorname", "Scaling"};
  // Stops the test on a differing count, because the loop below indexes both lists with the same
  // i.
  ASSERT_EQ(keys.size(), entries.size());
  for(size_t i = 0; i < keys.size(); ++i)
  {
    EXPECT_EQ(keys[i], entries[i].first);
  }
  struct Value
  {
    const char* key;
    hid_t type;
    std::string text;
  };
  // Type and text are both checked. The signed char has to come back as the number "1" and not as
  // a character. The two string entries are left out, since they are checked through their own
  // class below.
  const Value values[] = {{"SampleNumber", H5T_NATIVE_INT32, "12"}, {"TrackWidth", H5T_NATIVE_DOUBLE, "0.25"},
                          {"CoolentDo", H5T_NATIVE_INT8, "1"},      {"SampleMag", H5T_NATIVE_INT64, "5000000000"},
                          {"Scaling", H5T_NATIVE_DOUBLE, "0.8"}};
  for(const Value& v : values)
  {
    SCOPED_TRACE(v.key);
    IDVXArrayPtr a = m->getUserMetaData(v.key);
    ASSERT_TRUE(a);
    EXPECT_EQ(1u, a->getNumberOfElements());
    EXPECT_EQ(1, a->getNumberOfDimensions());
    // H5Tequal returns a negative value on error, which would count as true without the comparison
    // with 0.
    EXPECT_TRUE(H5Tequal(v.type, a->getDataType()) > 0);
    EXPECT_EQ(v.text, a->valueToString(','));
  }
  auto op = std::dynamic_pointer_cast<DVXAsciiStringData>(m->getUserMetaData("Operatorname"));
  ASSERT_TRUE(op);
  EXPECT_EQ("A. Person", op->getValue());
  auto com = std::dynamic_pointer_cast<DVXAsciiStringData>(m->getUserMetaData("VLComString"));
  ASSERT_TRUE(com);
  EXPECT_EQ("", com->getValue());

  // Slice groups, tile images and their attributes.
  const hid_t fid = file->getFileId();
  for(int s : slices)
  {
    const std::string group = "/" + m->getDataRoot() + std::to_string(s);
    float u = 0;
    ASSERT_TRUE(readFloatAttr(fid, group, "ImageCoordinateU", u));
    EXPECT_FLOAT_EQ(100.0f * s, u);
    for(int t = 0; t < 6; ++t)
    {
      // The writer got this path from a DVXDataSource; here it is built from the reopened model
      // and its record. Both have to name the same dataset, and the next check spells it out, as
      // in "/Data/3/0/Zeiss Image".
      const std::string ds = H5DVXUtilities::generateH5PathToDataset(m, {s, t}, rec);
      EXPECT_EQ(group + "/" + std::to_string(t) + "/Zeiss Image", ds);
      // Width comes first, then height. The tile is 16 by 12 and not square, so swapped dimensions
      // would be noticed.
      int32_t dims[2] = {0, 0};
      ASSERT_GE(H5Image::H5IMget_image_dimensions(fid, ds, dims), 0);
      EXPECT_EQ(w, dims[0]);
      EXPECT_EQ(h, dims[1]);
      std::vector<unsigned char> px(static_cast<size_t>(w * h));
      ASSERT_GE(H5Image::H5IMread_image(fid, ds, px.data(), px.size()), 0);
      EXPECT_EQ(tilePixels(w, h, s * 10 + t), px);
      // readDVXArray hands over a raw pointer that the caller owns; the unique_ptr frees it at the
      // end of each tile.
      std::unique_ptr<IDVXArray> arr(H5Lite::readDVXArray(fid, ds));
      ASSERT_TRUE(arr);
      EXPECT_EQ(static_cast<uint64_t>(w * h), arr->getNumberOfElements());
      EXPECT_EQ(0, std::memcmp(px.data(), arr->getVoidPointer(0), px.size()));
      std::string text;
      EXPECT_GE(H5Lite::readStringAttribute(fid, ds, "Signal", text), 0);
      EXPECT_EQ("Image", text);
      EXPECT_GE(H5Lite::readStringAttribute(fid, ds, DVX::H5Image::ImageSubclass, text), 0);
      EXPECT_GE(H5Lite::readStringAttribute(fid, ds, DVX::H5Image::DisplayOrigin, text), 0);
      EXPECT_EQ("UL", text);
      // Tile 0 stores 0.0, so the start value is -1: a read that left the variable alone could not
      // pass for the stored value.
      float org = -1;
      ASSERT_TRUE(readFloatAttr(fid, ds, "ImageOrgCoordinateU", org));
      EXPECT_FLOAT_EQ(10.0f * t, org);
    }
  }
  // Read-only: no model write, no new image.
  EXPECT_LT(file->writeDataModel(), 0);
  std::vector<unsigned char> px = tilePixels(w, h, 0);
  // The group "/Data/3" exists, so a missing parent cannot be the cause: the call fails because
  // the file was opened read-only.
  EXPECT_LT(H5Image::H5IMmake_image_8bit(fid, "/Data/3/new", w, h, "UL", px.data()), 0);
  // Lets go of the archive before h5dump, a separate process, opens it.
  file.reset();

  // The layout h5dump shows.
  const std::string dump = VLNTest::runCommand("h5dump -H '" + path + "' 2>&1").output;
  // The listing of h5dump begins with the word HDF5, while a shell's message about an unknown
  // command lacks it. Without the tool only the layout checks are skipped; everything above has
  // already run.
  if(dump.find("HDF5") == std::string::npos)
  {
    GTEST_SKIP() << "h5dump not available";
  }
  for(const char* part : {"GROUP \"Data Model\"", "GROUP \"Data Dimensions\"", "GROUP \"Data Records\"",
                          "GROUP \"Meta Data\"", "GROUP \"Required\"", "GROUP \"User Defined\"",
                          "ATTRIBUTE \"Model Version\"", "ATTRIBUTE \"Data Root\"", "ATTRIBUTE \"REQ_MD_CREATOR\"",
                          "ATTRIBUTE \"SampleMag\"", "GROUP \"Data\"", "GROUP \"3\"", "DATASET \"Zeiss Image\"",
                          "ATTRIBUTE \"Signal\"", "ATTRIBUTE \"IMAGE_SUBCLASS\"", "ATTRIBUTE \"DISPLAY_ORIGIN\""})
  {
    EXPECT_NE(std::string::npos, dump.find(part)) << part;
  }
  EXPECT_EQ(std::string::npos, dump.find("(writing)"));
  // Standard error was joined to the output, so a complaint from h5dump would be found here.
  EXPECT_EQ(std::string::npos, dump.find("error"));
}

TEST(ArchiveModel, OpenFileRefusesWhatIsNoArchive)
{
  DVXTest::TempDir dir;
  const std::string text = dir.file("notes.dvx");
  DVXTest::writeFile(text, "not an HDF5 file at all\n");
  const std::string plain = dir.file("plain.h5");
  {
    // A valid HDF5 file that even has a "/Data" group, but no data model. It gets past the check
    // of the file format and has to be refused by the later one.
    hid_t f = H5Fcreate(plain.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    hid_t g = H5Gcreate2(f, "/Data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Gclose(g);
    H5Fclose(f);
  }
  // Each with the line that says why.
  const std::pair<std::string, std::string> cases[] = {
      {dir.file("missing.dvx"), "The file does not exist: "},
      {text, "The file is not an archive: "},
      {plain, "The file holds no archive data model: "},
      {dir.path(), "The file does not exist: "},
  };
  // Each path is tried in both modes and through both forms of OpenFile. A folder is reported in
  // the same way as a missing file.
  for(const auto& c : cases)
  {
    const std::string& p = c.first;
    for(bool readOnly : {true, false})
    {
      SCOPED_TRACE(p);
      // HDF5 prints nothing while probing (its error stack goes to stderr).
      testing::internal::CaptureStderr();
      IDataFilePtr f = H5DVXDataFile::OpenFile(p, readOnly);
      // The preset text shows that the refusal really filled in the reason, which is the message
      // followed by the path.
      std::string whyNot = "unchanged";
      IDataFilePtr g = H5DVXDataFile::OpenFile(p, readOnly, whyNot);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_FALSE(f);
      EXPECT_FALSE(g);
      EXPECT_EQ(c.second + p, whyNot);
      EXPECT_EQ("", err);
    }
  }
  // The refused HDF5 file was closed again: it can be reopened for writing.
  hid_t f = H5Fopen(plain.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  EXPECT_GE(f, 0);
  H5Fclose(f);
}

// A dataset path is the root, one part for each dimension value and then the record's path. The
// test checks that H5DVXUtilities and DVXDataSource build the same form, also for a record below
// another one.
TEST(ArchiveModel, DatasetPaths)
{
  IDataModelPtr m = importModel(1, 100, 5, 4);
  IDataRecordPtr r = m->getDataRecordByPath("Zeiss Image");
  EXPECT_EQ("/Data/12/3/Zeiss Image", H5DVXUtilities::generateH5PathToDataset(m, {12, 3}, r));
  DVXDataSource source;
  source.setDataModel(m);
  source.setDataRecord(r);
  source.setDimensionValues({12, 5});
  // The source path is only carried along. The dataset path comes from the model, the values and
  // the record, and the round trip above gets it without setting a source path at all.
  source.setSourcePath("/x/Al_12-Raw_p05.bmp");
  EXPECT_EQ("/Data/12/5/Zeiss Image", source.getDatasetPath());
  EXPECT_EQ("/x/Al_12-Raw_p05.bmp", source.getSourcePath());
  EXPECT_EQ(r, source.getDataRecord());
  // Without a record or a model the result is an empty string, so a caller has to test for that
  // before using it as a path.
  EXPECT_EQ("", H5DVXUtilities::generateH5PathToDataset(m, {1, 2}, IDataRecordPtr()));
  EXPECT_EQ("", H5DVXUtilities::generateH5PathToDataset(IDataModelPtr(), {1, 2}, r));
  // Nested records join their names.
  IDataRecordPtr child = DVXDataRecord::New(1, "Mask", "Mask");
  m->addDataRecord(child, r);
  EXPECT_EQ("Zeiss Image/Mask", child->getRecordPath());
  EXPECT_EQ(child, m->getDataRecordByPath("Zeiss Image/Mask"));
  // With a parent given, the path is looked up below that record, so "Mask" is enough. Without
  // one, the search starts at the top and needs "Zeiss Image/Mask".
  EXPECT_EQ(child, m->getDataRecordByPath("Mask", r));
  EXPECT_EQ("/Data/7/0/Zeiss Image/Mask", H5DVXUtilities::generateH5PathToDataset(m, {7, 0}, child));
  // The list holds top-level records only; the child is reached through its parent.
  EXPECT_EQ(1u, m->getDataRecords().size());
}

TEST(ArchiveModel, DataRootEndsInOneSeparator)
{
  // A leading separator is dropped and one is put at the end. Code that joins "/", the root and a
  // slice number relies on this: "Data" gives "/Data/3", and an empty root gives "/3" without a
  // doubled separator.
  const std::pair<std::string, std::string> cases[] = {
      {"Data", "Data/"}, {"Data/", "Data/"}, {"/Data", "Data/"}, {"A/B", "A/B/"}, {"", ""}, {"/", ""}};
  for(const auto& c : cases)
  {
    IDataModelPtr m = DVXDataModel::New(0.4f, "DVX", c.first);
    EXPECT_EQ(c.second, m->getDataRoot()) << c.first;
    // The setter has to bring the root into the same form as the constructor.
    m->setDataRoot(c.first);
    EXPECT_EQ(c.second, m->getDataRoot()) << c.first;
  }
}

TEST(ArchiveModel, ModelValuesAsTheImportBuildsThem)
{
  IDataModelPtr m = importModel(1, 100, 5, 4);
  EXPECT_EQ(100, m->getDataDimension(0)->getCount());
  EXPECT_EQ(20, m->getDataDimension(1)->getCount());
  EXPECT_EQ(19, m->getDataDimension(1)->getEndValue());
  IDataModelPtr one = importModel(7, 7, 1, 1);
  EXPECT_EQ(1, one->getDataDimension(0)->getValueCount());
  EXPECT_EQ(0, one->getDataDimension(1)->getEndValue());
  // An empty import: 4 - 5 + 1 = 0 slices and 0 * 3 = 0 tiles. The tile range is then 0..-1, and
  // its value count has to be 0 rather than negative.
  IDataModelPtr none = importModel(5, 4, 0, 3);
  EXPECT_EQ(0, none->getDataDimension(0)->getValueCount());
  EXPECT_EQ(-1, none->getDataDimension(1)->getEndValue());
  EXPECT_EQ(0, none->getDataDimension(1)->getValueCount());
  // A key added again keeps its place and takes the new value.
  m->addUserMetaData("A", DVXArrayTemplate<int>::CreateSingleValueArray(1));
  m->addUserMetaData("B", DVXArrayTemplate<int>::CreateSingleValueArray(2));
  m->addUserMetaData("A", DVXArrayTemplate<int>::CreateSingleValueArray(3));
  ASSERT_EQ(2, m->getNumberOfUserMetaData());
  EXPECT_EQ("A", m->getUserMetaDataEntries()[0].first);
  EXPECT_EQ("3", m->getUserMetaData("A")->valueToString(','));
}

// Changes to the model stay in memory until it is written. The first reopening changes it and
// closes without saving, the second finds the old values and saves on closing, and the third finds
// the new count.
TEST(ArchiveModel, CloseWithoutSaveKeepsStoredModel)
{
  DVXTest::TempDir dir;
  const std::string path = dir.file("a.dvx");
  {
    IDataFilePtr f = H5DVXDataFile::CreateFileWithModel(path, importModel(1, 3, 2, 2));
    ASSERT_TRUE(f);
  } // released: closed, model as created
  {
    IDataFilePtr f = H5DVXDataFile::OpenFile(path, false);
    ASSERT_TRUE(f);
    // Only the model in memory changes here; the file still holds 2 * 2 = 4 tiles.
    f->getDataModel()->getDataDimension(1)->setCount(99);
    f->getDataModel()->addUserMetaData("Scaling", DVXArrayTemplate<double>::CreateSingleValueArray(1.0));
    EXPECT_EQ(0, f->closeFile(false));
    EXPECT_EQ(0, f->closeFile(false)); // twice: harmless
    EXPECT_EQ(0, f->closeFile(true));  // and nothing is written once closed
    EXPECT_LT(f->writeDataModel(), 0);
  }
  {
    IDataFilePtr f = H5DVXDataFile::OpenFile(path, false);
    ASSERT_TRUE(f);
    EXPECT_EQ(4, f->getDataModel()->getDataDimension(1)->getCount());
    EXPECT_EQ(0, f->getDataModel()->getNumberOfUserMetaData());
    // Saving on close writes it.
    f->getDataModel()->getDataDimension(1)->setCount(99);
    EXPECT_GE(f->closeFile(true), 0);
  }
  IDataFilePtr f = H5DVXDataFile::OpenFile(path, true);
  ASSERT_TRUE(f);
  EXPECT_EQ(99, f->getDataModel()->getDataDimension(1)->getCount());
}

// Writing the model must replace the stored one as a whole. If it only added or overwrote entries,
// the "Old" value and the second dimension would still be there after reopening.
TEST(ArchiveModel, WriteDataModelReplacesStoredModel)
{
  DVXTest::TempDir dir;
  const std::string path = dir.file("b.dvx");
  IDataModelPtr model = importModel(1, 3, 2, 2);
  model->addUserMetaData("Old", DVXArrayTemplate<int>::CreateSingleValueArray(1));
  IDataFilePtr f = H5DVXDataFile::CreateFileWithModel(path, model);
  ASSERT_TRUE(f);
  // The file object works on the same model that was passed in at creation, so changes made
  // through this pointer are what the next write stores.
  model->clearUserMetaData();
  model->addUserMetaData("New", DVXArrayTemplate<int>::CreateSingleValueArray(2));
  model->clearDataDimensions();
  model->addDataDimension(DVXDataDimension::New("Slice", "Slice", 0, 1, 9, 9, 1, 1));
  EXPECT_GE(f->writeDataModel(), 0);
  // The second write meets a model that the first one has just stored, and has to succeed on it as
  // well.
  EXPECT_GE(f->writeDataModel(), 0);
  // The assignment below would open the new handle before it released the old one; the reset
  // closes the writer first, so the model is read from a closed and reopened file.
  f.reset();
  f = H5DVXDataFile::OpenFile(path, true);
  ASSERT_TRUE(f);
  IDataModelPtr m = f->getDataModel();
  EXPECT_EQ(1, m->getNumberOfDataDimensions());
  EXPECT_EQ(9, m->getDataDimension(0)->getStartValue());
  EXPECT_FALSE(m->getUserMetaData("Old"));
  ASSERT_TRUE(m->getUserMetaData("New"));
  EXPECT_EQ(1, m->getNumberOfUserMetaData());
}

TEST(ArchiveModel, LastHolderClosesFile)
{
  DVXTest::TempDir dir;
  const std::string path = dir.file("c.dvx");
  {
    IDataFilePtr f = H5DVXDataFile::CreateFileWithModel(path, importModel(1, 2, 1, 1));
    ASSERT_TRUE(f);
    IDataFilePtr second = f;
    // Dropping one of two shared pointers must leave the file open; it closes when the last one
    // goes.
    f.reset();
    EXPECT_TRUE(second->isFileOpen());
  }
  // No handle is left open in the library: the file can be created anew (truncation needs it closed).
  IDataFilePtr again = H5DVXDataFile::CreateFileWithModel(path, importModel(1, 2, 1, 1));
  EXPECT_TRUE(again);
  // A second handle on an open archive shares the file.
  IDataFilePtr other = H5DVXDataFile::OpenFile(path, false);
  ASSERT_TRUE(other);
  // Closing the second handle must not close the file under the first, which can still write its
  // model.
  other.reset();
  EXPECT_TRUE(again->isFileOpen());
  EXPECT_GE(again->writeDataModel(), 0);
}

TEST(ArchiveModel, CreateFileWithoutModelOrPathFails)
{
  DVXTest::TempDir dir;
  // A missing model is refused before the file is created, so nothing appears at the path.
  EXPECT_FALSE(H5DVXDataFile::CreateFileWithModel(dir.file("x.dvx"), IDataModelPtr()));
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.dvx")));
  testing::internal::CaptureStderr();
  // The folder "no/dir" is not created on the way: the call fails, and HDF5's own error report
  // stays off standard error.
  EXPECT_FALSE(H5DVXDataFile::CreateFileWithModel(dir.file("no/dir/x.dvx"), importModel(1, 1, 1, 1)));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

// A file the system will not create is refused with the system's reason;
// nothing is left behind, and the reason of one refusal never reaches a later
// creation that succeeds.
TEST(ArchiveModel, CreateFileThatTheSystemRefusesSaysWhy)
{
  DVXTest::TempDir dir;
  DVXTest::writeFile(dir.file("plain"), "a file where a folder is expected");
  std::filesystem::create_directory(dir.file("folder"));
  struct Case
  {
    const char* name;
    std::string path;
    std::string reason;
  };
  std::vector<Case> cases = {
    {"missing folder", dir.file("no/such/dir/x.dvx"), "No such file or directory"},
    {"a file in place of the folder", dir.file("plain/x.dvx"), "Not a directory"},
    {"a folder at the path", dir.file("folder"), "Is a directory"},
  };
  if(geteuid() != 0)
  {
    // Mode bits do not stop the superuser.
    std::filesystem::create_directory(dir.file("locked"));
    // With read and execute the folder can still be entered and listed, but no file can be created
    // in it, so the refusal concerns the new file alone.
    std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    cases.push_back({"a folder without write permission", dir.file("locked/x.dvx"), "Permission denied"});
  }
  for(const Case& c : cases)
  {
    std::string why = "untouched";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(H5DVXDataFile::CreateFileWithModel(c.path, importModel(1, 1, 1, 1), why)) << c.name;
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << c.name;
    // The reason is the system's message word for word, without the path that OpenFile adds to its
    // own reasons.
    EXPECT_EQ(why, c.reason) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("locked/x.dvx")));
  std::string why = "untouched";
  EXPECT_TRUE(H5DVXDataFile::CreateFileWithModel(dir.file("made.dvx"), importModel(1, 1, 1, 1), why));
  EXPECT_EQ(why, "untouched");
  // As superuser the "locked" folder was never made. This form reports that through the error
  // code, where the one without it would throw.
  std::error_code ignored;
  std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_all, ignored);
}

TEST(ArchiveModel, RequiredMetaDataDefaults)
{
  IRequiredMetaDataPtr md = H5DVXRequiredMetaData::DefaultMetaData();
  std::string message;
  EXPECT_TRUE(md->isValid(message)) << message;
  EXPECT_EQ("Original", md->getPedigree());
  EXPECT_EQ("Unlimited", md->getDistributionRights());
  EXPECT_EQ(19u, md->getDateCreated().size()); // yyyy/MM/dd HH:mm:ss
  auto kv = md->generateKeyValueMap();
  // One entry for each of the eight values that setMetaData takes.
  EXPECT_EQ(8u, kv.size());
  EXPECT_EQ(md->getResearcherName(), kv[DVX::MD_Creator]);
  // The defaults are valid as they come, and emptying the dataset name alone is enough to make
  // them invalid.
  md->setDatasetName("");
  EXPECT_FALSE(md->isValid(message));
}

TEST(ArchiveModel, IdentifiersAreHid)
{
  // These checks happen at compile time. HDF5 identifiers are 64 bits wide here, so an int in one
  // of these signatures would cut them. The calls inside decltype are never run, so the null
  // arguments do no harm.
  static_assert(std::is_same<decltype(std::declval<IDataFile&>().getFileId()), hid_t>::value, "file id");
  static_assert(std::is_same<decltype(std::declval<IDVXArray&>().getDataType()), hid_t>::value, "type id");
  static_assert(std::is_same<decltype(H5Lite::openId(0, "", 0)), hid_t>::value, "object id");
  static_assert(sizeof(hid_t) == 8, "64-bit HDF5 identifiers");
  // The native type identifiers get their values when the library starts, so it is started before
  // they are compared.
  H5open();
  // Element types are told apart by size and signedness.
  EXPECT_EQ(H5T_NATIVE_INT8, DVXNative::typeFor<signed char>());
  EXPECT_EQ(H5T_NATIVE_UINT8, DVXNative::typeFor<unsigned char>());
  // long and long long are both 64 bits wide here and share one HDF5 type. bool has no type of its
  // own and gives -1, an invalid identifier.
  EXPECT_EQ(H5T_NATIVE_INT64, DVXNative::typeFor<long>());
  EXPECT_EQ(H5T_NATIVE_INT64, DVXNative::typeFor<long long>());
  EXPECT_EQ(H5T_NATIVE_UINT64, DVXNative::typeFor<unsigned long>());
  EXPECT_EQ(H5T_NATIVE_FLOAT, DVXNative::typeFor<float>());
  EXPECT_EQ(-1, DVXNative::typeFor<bool>());
}

TEST(ArchiveModel, DimensionValueCounts)
{
  struct Case
  {
    int32_t start, end, increment, count;
  };
  // The count is the number of whole steps plus one: 0..10 by 2 gives 10 / 2 + 1 = 6, and 10..0 by
  // -5 gives 3. A step that leads away from the end gives 0. A step of 0 gives 1 if start and end
  // are equal, otherwise 0. The full 32-bit range has more values than the result can hold and is
  // capped at INT32_MAX.
  const Case cases[] = {{1, 100, 1, 100}, {7, 7, 1, 1},  {0, 10, 2, 6},  {10, 0, -5, 3},
                        {5, 4, 1, 0},     {0, 10, -1, 0}, {3, 3, 0, 1},  {3, 4, 0, 0},
                        {INT32_MIN, INT32_MAX, 1, INT32_MAX}};
  for(const Case& c : cases)
  {
    // The stored count is passed as 0, so the expected number can only come from the range and the
    // increment.
    auto d = DVXDataDimension::New("d", "d", 0, 0, c.start, c.end, c.increment, 1);
    EXPECT_EQ(c.count, d->getValueCount()) << c.start << ".." << c.end << " by " << c.increment;
  }
}

// The records form a tree. A record group met twice on the walk (a link back to
// itself or an ancestor, hard or soft, or two links to one child) would make the
// reader recurse without end or exponentially: the file is refused, untouched.
// Records nested to a real depth still read.
TEST(ArchiveModel, RecordGroupsMetTwiceAreRefused)
{
  // Below this group the records built further down are numbered: /0 is "Zeiss Image", /0/0
  // "Child", /0/0/0 "Grandchild" and /0/1 "Second". The links in the cases are placed by these
  // paths.
  const std::string records = "/" + DVX::DataRecordsPath;
  const struct
  {
    const char* what;
    bool soft;
    std::string target, link;
    bool readable;
  } cases[] = {
      {"a record linking to itself", false, records + "/0/1", records + "/0/1/0", false},
      {"a grandchild linking to its grandparent", false, records + "/0", records + "/0/0/0/0", false},
      {"a soft link to an ancestor", true, records + "/0/0", records + "/0/0/0/1", false},
      {"two links to one child", false, records + "/0/0", records + "/0/2", false},
      {"a plain tree three records deep", false, "", "", true},
  };
  for(const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    DVXTest::TempDir dir;
    const std::string path = dir.file("a.h5");
    {
      IDataModelPtr m = importModel(1, 2, 2, 2);
      IDataRecordPtr top = m->getDataRecordByPath("Zeiss Image");
      IDataRecordPtr child = DVXDataRecord::New(0, "Child", "Child");
      m->addDataRecord(child, top);
      m->addDataRecord(DVXDataRecord::New(0, "Grandchild", "Grandchild"), child);
      m->addDataRecord(DVXDataRecord::New(1, "Second", "Second"), top);
      // The returned file object is not kept, so the archive is closed again at the end of this
      // statement and can be changed through plain HDF5 calls below.
      ASSERT_TRUE(H5DVXDataFile::CreateFileWithModel(path, m));
    }
    // An empty target marks the plain tree, which stays as it was written and has to open.
    if(!c.target.empty())
    {
      hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
      ASSERT_GE(f, 0);
      // The two calls take their arguments in a different order. A soft link stores the target as
      // a path, looked up when it is followed; a hard link is a second name for the same group.
      const herr_t made = c.soft ? H5Lcreate_soft(c.target.c_str(), f, c.link.c_str(), H5P_DEFAULT, H5P_DEFAULT)
                                 : H5Lcreate_hard(f, c.target.c_str(), f, c.link.c_str(), H5P_DEFAULT, H5P_DEFAULT);
      ASSERT_GE(made, 0);
      H5Fclose(f);
    }
    // Taken after the link was added, so the comparison at the end covers only what the two opens
    // did, the read-write one included.
    const std::string before = DVXTest::readFile(path);
    for(bool readOnly : {true, false})
    {
      IDataFilePtr f = H5DVXDataFile::OpenFile(path, readOnly);
      EXPECT_EQ(bool(f), c.readable);
      if(f)
      {
        EXPECT_TRUE(f->getDataModel()->getDataRecordByPath("Zeiss Image/Child/Grandchild"));
      }
    }
    // Compared inside EXPECT_TRUE, so a failure does not print two whole binary files.
    EXPECT_TRUE(DVXTest::readFile(path) == before);
  }
}
