// Job record of one pair of consecutive slices for the rotation registration:
// the pair, the geometry of the area both slice mosaics cover, and the result
// (rotation, centre of rotation, translation, cost, iterations, completion).
// One record is 108 bytes in the rotation restart file.
#ifndef VLN_SWIVELFIT_SWIVELFITDATA_H
#define VLN_SWIVELFIT_SWIVELFITDATA_H

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

class VLNSliceInfo;
class DVXFileWriter64;
class DVXFileReader64;

class SwivelfitData
{
public:
  typedef std::shared_ptr<SwivelfitData> Pointer;

  // Bytes of one record in the restart file (fields packed, native byte order).
  static const int RecordSize = 108;

  SwivelfitData();
  virtual ~SwivelfitData();
  virtual std::string getNameOfClass() const { return "SwivelfitData"; }

  // Every stored value to 0, scaling included.
  int initValues();

  void getTranslations(double out[2]) const;
  void setTranslations(const double in[2]);
  void getCenterOfRotation(double out[2]) const;
  void setCenterOfRotation(const double in[2]);
  void getFixedOrigin(float out[2]) const;
  void setFixedOrigin(const float in[2]);
  void getMovingOrigin(float out[2]) const;
  void setMovingOrigin(const float in[2]);

  // The 17 stored values, field by field; 1 on success, -1 on a stream error.
  int writeToFile(DVXFileWriter64& writer);
  int writeToStream(std::ostream& out);
  // Reads one whole record; swap reverses the bytes of every field (a file
  // written with the other byte order). -1, the record left as it was, when
  // the stream ends or fails inside the record.
  int readFromFile(DVXFileReader64& reader, bool swap);
  int readFromStream(std::istream& in, bool swap);
  // The 17 stored values in file order, for VLNRecordWriter and VLNRecordReader.
  template <class Fields>
  void fields(Fields& f)
  {
    f & fixedSlice & movingSlice & costFunctionValue & iterations & translations[0] & translations[1] &
      centerOfRotation[0] & centerOfRotation[1] & rotation & fixedOrigin[0] & fixedOrigin[1] & movingOrigin[0] &
      movingOrigin[1] & scaling & intersectedImageWidth & intersectedImageHeight & complete;
  }

  static void PrintAsciiHeader(std::ostream& out, const std::string& separator);
  void print(std::ostream& out, const std::string& separator);

  int32_t fixedSlice;
  int32_t movingSlice;
  float costFunctionValue;
  uint32_t iterations;
  double translations[2];
  double centerOfRotation[2];
  double rotation;
  double fixedOrigin[2];
  double movingOrigin[2];
  double scaling;  // microns per pixel of both mosaics in x
  int32_t intersectedImageWidth;
  int32_t intersectedImageHeight;
  int32_t complete;
  std::shared_ptr<VLNSliceInfo> fixedSliceInfo;
  std::shared_ptr<VLNSliceInfo> movingSliceInfo;
  // Microns per pixel of both mosaics in y, where `scaling` holds x: the fixed
  // slice's own, set with the mosaics each time they are made. Not stored in
  // the restart file, whose one scaling field holds x; the mosaic height it
  // stores follows the y size.
  double scalingY = 0.0;
};

#endif
