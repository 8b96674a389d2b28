// HDF5 helpers: attribute lookup, text attributes, group paths, image
// datasets and whole-dataset reads.
#include <gtest/gtest.h>

#include <vector>

#include "DVX/DVXArrayTemplate.h"
#include "DVX/DVXConstants.h"
#include "DVX/H5Image.h"
#include "DVX/H5Lite.h"
#include "DVX/H5Utilities.h"
#include "DVXTestUtil.h"

namespace
{
// Gives each test a new, empty HDF5 file in its own temporary folder, held open as m_Id for the
// whole test body. gtest builds a new fixture object per test, so objects and attributes made in
// one test are never seen by another.
class H5File : public testing::Test
{
protected:
  void SetUp() override
  {
    m_Path = m_Dir.file("h.h5");
    m_Id = H5Fcreate(m_Path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(m_Id, 0);
  }
  void TearDown() override
  {
    // gtest calls TearDown even when the assertion in SetUp failed; m_Id is then negative and
    // there is nothing to close.
    if(m_Id >= 0)
    {
      H5Fclose(m_Id);
    }
  }
  // Outlives the open file: TearDown closes m_Id before the members are destroyed.
  DVXTest::TempDir m_Dir;
  std::string m_Path;
  hid_t m_Id = -1;
};

// Goes straight to the HDF5 library, so the helpers under test meet an integer attribute they did
// not write. The object must exist and must not yet have an attribute of that name, as H5Acreate2
// does not replace one.
void writeIntAttr(hid_t loc, const std::string& obj, const std::string& name, int v)
{
  hid_t o = H5Oopen(loc, obj.c_str(), H5P_DEFAULT);
  hid_t s = H5Screate(H5S_SCALAR);
  hid_t a = H5Acreate2(o, name.c_str(), H5T_NATIVE_INT, s, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(a, H5T_NATIVE_INT, &v);
  H5Aclose(a);
  H5Sclose(s);
  H5Oclose(o);
}
} // namespace

TEST_F(H5File, FindAttributeIsExactlyOneZeroOrNegative)
{
  ASSERT_GE(H5Utilities::createGroupsFromPath("/g", m_Id), 0);
  writeIntAttr(m_Id, "/g", "here", 5);
  hid_t g = H5Lite::openId(m_Id, "/g", H5G_GROUP);
  ASSERT_GE(g, 0);
  EXPECT_EQ(1, H5Lite::findAttribute(g, "here"));
  EXPECT_EQ(0, H5Lite::findAttribute(g, "absent"));
  EXPECT_GE(H5Lite::closeId(g, H5G_GROUP), 0);
  // Stays in force to the end of the test, since every call below is meant to fail and HDF5 by
  // default prints its error stack.
  H5Utilities::ErrorPrintingOff quiet;
  EXPECT_LT(H5Lite::findAttribute(-1, "here"), 0);
  EXPECT_LT(H5Lite::findAttribute(g, "here"), 0); // closed id
  EXPECT_LT(H5Lite::openId(m_Id, "/nothing", H5G_GROUP), 0);
  // "/g" exists, so only the object type 42 can make this fail.
  EXPECT_LT(H5Lite::openId(m_Id, "/g", 42), 0);
}

TEST_F(H5File, StringAttributesReplace)
{
  ASSERT_GE(H5Utilities::createGroupsFromPath("/s/t", m_Id), 0);
  // The first string written below therefore has to replace an attribute of another type, not just
  // another text.
  writeIntAttr(m_Id, "/s/t", "Signal", 3);
  // An HDF5 attribute keeps the type and size it was created with, so growing, emptying and
  // growing again each test replacement.
  for(const std::string v : {"Image", "A much longer value than before", "", "x"})
  {
    EXPECT_GE(H5Lite::writeStringAttribute(m_Id, "/s/t", "Signal", v), 0);
    // Differs from every value written, so for "" the read must really clear the text.
    std::string back = "unchanged";
    EXPECT_GE(H5Lite::readStringAttribute(m_Id, "/s/t", "Signal", back), 0);
    EXPECT_EQ(v, back);
  }
  hid_t g = H5Gopen2(m_Id, "/s/t", H5P_DEFAULT);
  H5O_info_t info;
  H5Oget_info(g, &info);
  // Four writes over the integer leave one attribute: no leftover stands beside it under another
  // name.
  EXPECT_EQ(1u, info.num_attrs);
  H5Gclose(g);

  std::string keep = "kept";
  // HDF5 prints its errors to stderr, so an empty capture shows that the helpers keep expected
  // failures quiet themselves.
  testing::internal::CaptureStderr();
  EXPECT_LT(H5Lite::readStringAttribute(m_Id, "/s/t", "Missing", keep), 0);
  EXPECT_LT(H5Lite::readStringAttribute(m_Id, "/no/object", "Signal", keep), 0);
  EXPECT_LT(H5Lite::writeStringAttribute(m_Id, "/no/object", "Signal", "x"), 0);
  writeIntAttr(m_Id, "/s", "number", 1);
  EXPECT_LT(H5Lite::readStringAttribute(m_Id, "/s", "number", keep), 0);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ("kept", keep);
}

TEST_F(H5File, CreateGroupsFromPath)
{
  EXPECT_GE(H5Utilities::createGroupsFromPath("/Data/12/3", m_Id), 0);
  EXPECT_TRUE(H5Utilities::isGroup(m_Id, "/Data"));
  EXPECT_TRUE(H5Utilities::isGroup(m_Id, "/Data/12"));
  EXPECT_TRUE(H5Utilities::isGroup(m_Id, "/Data/12/3"));
  EXPECT_GE(H5Utilities::createGroupsFromPath("/Data/12/3", m_Id), 0); // again: fine
  EXPECT_GE(H5Utilities::createGroupsFromPath("/Data//13/", m_Id), 0);
  EXPECT_TRUE(H5Utilities::isGroup(m_Id, "/Data/13"));
  std::vector<unsigned char> px(4, 1);
  ASSERT_GE(H5Image::H5IMmake_image_8bit(m_Id, "/Data/12/3/img", 2, 2, "UL", px.data()), 0);
  testing::internal::CaptureStderr();
  // "img" is a dataset, so no group can be made below it.
  EXPECT_LT(H5Utilities::createGroupsFromPath("/Data/12/3/img/below", m_Id), 0);
  EXPECT_LT(H5Utilities::createGroupsFromPath("/x", -1), 0);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  // "//" and the trailing "/" added no member of their own.
  EXPECT_EQ((std::vector<std::string>{"12", "13"}), H5Utilities::getGroupMemberNames(m_Id, "/Data"));
}

TEST_F(H5File, ImageDatasets)
{
  // Unequal sides make swapped width and height show up. The largest pixel is 14 * 10 = 140, which
  // fits a byte.
  const int w = 5;
  const int h = 3;
  std::vector<unsigned char> px(w * h);
  for(size_t i = 0; i < px.size(); ++i)
  {
    px[i] = static_cast<unsigned char>(i * 10);
  }
  ASSERT_GE(H5Image::H5IMmake_image_8bit(m_Id, "/tile", w, h, DVX::H5Image::UpperLeft, px.data()), 0);
  EXPECT_TRUE(H5Image::H5IMis_image(m_Id, "/tile"));
  std::string text;
  EXPECT_GE(H5Lite::readStringAttribute(m_Id, "/tile", "DISPLAY_ORIGIN", text), 0);
  EXPECT_EQ("UL", text);
  EXPECT_GE(H5Lite::readStringAttribute(m_Id, "/tile", "IMAGE_SUBCLASS", text), 0);
  EXPECT_EQ("IMAGE_GRAYSCALE", text);
  EXPECT_GE(H5Lite::readStringAttribute(m_Id, "/tile", "CLASS", text), 0);
  EXPECT_EQ("IMAGE", text);

  // Width first, then height, in every form.
  int32_t d32[2] = {0, 0};
  EXPECT_GE(H5Image::H5IMget_image_dimensions(m_Id, "/tile", d32), 0);
  EXPECT_EQ(w, d32[0]);
  EXPECT_EQ(h, d32[1]);
  hsize_t dh[2] = {0, 0};
  EXPECT_GE(H5Image::H5IMget_image_dimensions(m_Id, "/tile", dh), 0);
  EXPECT_EQ(hsize_t(w), dh[0]);
  int32_t ww = 0;
  int32_t hh = 0;
  EXPECT_GE(H5Image::H5IMget_image_dimensions(m_Id, "/tile", ww, hh), 0);
  EXPECT_EQ(h, hh);
  uint64_t iw = 0, ih = 0, ip = 0;
  // Starts at a value the call must change: 0 palettes has to be written, not left over.
  int64_t pals = -1;
  std::string interlace = "x";
  EXPECT_GE(H5Image::H5IMget_image_info(m_Id, "/tile", &iw, &ih, &ip, interlace, &pals), 0);
  EXPECT_EQ(uint64_t(w), iw);
  EXPECT_EQ(uint64_t(h), ih);
  EXPECT_EQ(1u, ip);
  EXPECT_EQ(0, pals);
  EXPECT_EQ("", interlace);

  std::vector<unsigned char> back(w * h, 0);
  EXPECT_GE(H5Image::H5IMread_image(m_Id, "/tile", back.data()), 0);
  EXPECT_EQ(px, back);
  // 14 bytes for 15 pixels: given the buffer size, the read must refuse.
  std::vector<unsigned char> small(w * h - 1, 0);
  EXPECT_LT(H5Image::H5IMread_image(m_Id, "/tile", small.data(), small.size()), 0);

  // A second image under the same name fails and leaves the first untouched.
  std::vector<unsigned char> other(w * h, 255);
  testing::internal::CaptureStderr();
  EXPECT_LT(H5Image::H5IMmake_image_8bit(m_Id, "/tile", w, h, "UL", other.data()), 0);
  EXPECT_LT(H5Image::H5IMmake_image_8bit(m_Id, "/no/group/tile", w, h, "UL", other.data()), 0);
  // A zero width must fail without leaving a dataset behind, as checked below.
  EXPECT_LT(H5Image::H5IMmake_image_8bit(m_Id, "/empty", 0, h, "UL", other.data()), 0);
  EXPECT_LT(H5Image::H5IMget_image_dimensions(m_Id, "/missing", d32), 0);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_FALSE(H5Utilities::objectExists(m_Id, "/empty"));
  EXPECT_GE(H5Image::H5IMread_image(m_Id, "/tile", back.data()), 0);
  EXPECT_EQ(px, back);
}

TEST_F(H5File, ReadDVXArrayKeepsElementTypeAndShape)
{
  {
    hsize_t dims[2] = {2, 3};
    hid_t s = H5Screate_simple(2, dims, nullptr);
    // Stored big-endian on purpose: on a little-endian machine, bytes copied unconverted would
    // turn 1 into 16777216.
    hid_t d = H5Dcreate2(m_Id, "/ints", H5T_STD_I32BE, s, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    int v[6] = {1, -2, 3, -4, 5, -6};
    H5Dwrite(d, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, v);
    H5Dclose(d);
    d = H5Dcreate2(m_Id, "/doubles", H5T_IEEE_F64LE, s, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    double dv[6] = {0.5, 1, 2, 3, 4, 5};
    H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, dv);
    H5Dclose(d);
    H5Sclose(s);
  }
  // The caller owns the returned array, so it goes straight into a unique_ptr.
  std::unique_ptr<IDVXArray> ints(H5Lite::readDVXArray(m_Id, "/ints"));
  ASSERT_TRUE(ints);
  EXPECT_EQ(6u, ints->getNumberOfElements());
  // Must stop the test on failure, because getDimensions fills the two-element array below.
  ASSERT_EQ(2, ints->getNumberOfDimensions());
  uint64_t dims[2];
  ints->getDimensions(dims);
  EXPECT_EQ(2u, dims[0]);
  EXPECT_EQ(3u, dims[1]);
  EXPECT_EQ("1,-2,3,-4,5,-6", ints->valueToString(','));
  std::unique_ptr<IDVXArray> doubles(H5Lite::readDVXArray(m_Id, "/doubles"));
  ASSERT_TRUE(doubles);
  EXPECT_EQ("0.5 1 2 3 4 5", doubles->valueToString(' '));
  testing::internal::CaptureStderr();
  EXPECT_EQ(nullptr, H5Lite::readDVXArray(m_Id, "/missing"));
  EXPECT_EQ(nullptr, H5Lite::readDVXArray(-1, "/ints"));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}
