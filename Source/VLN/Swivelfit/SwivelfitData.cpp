// Job record of one slice pair and its 108-byte restart-file form.
#include "VLN/Swivelfit/SwivelfitData.h"

#include "DVX/DVXFileReader64.h"
#include "DVX/DVXFileWriter64.h"
#include "VLN/Alignment/VLNRestartRecord.h"
#include "VLN/SliceModel/VLNSliceInfo.h"

// Holds the result and geometry of one slice pair and moves them to and from the packed restart
// form. The file variants only unwrap the stream and pass it on, and both directions walk the same
// fields() list in the header, so the stored order is set in that one place. The text output
// repeats that order by hand in two spots, the column names and the value line, which must change
// together with it. The slice info pointers and scalingY stay outside all of these forms.
SwivelfitData::SwivelfitData()
: fixedSlice(0)
, movingSlice(0)
, costFunctionValue(0.0f)
, iterations(0)
, translations{0.0, 0.0}
, centerOfRotation{0.0, 0.0}
, rotation(0.0)
, fixedOrigin{0.0, 0.0}
, movingOrigin{0.0, 0.0}
, scaling(1.0)
, intersectedImageWidth(0)
, intersectedImageHeight(0)
, complete(0)
{
}

SwivelfitData::~SwivelfitData() = default;

// Unlike the constructor, which starts scaling at 1.0, this leaves it at 0, so a reset record
// needs a real scaling before anything divides by it. The slice info pointers and scalingY keep
// their old values. The result is always 0.
int SwivelfitData::initValues()
{
  fixedSlice = 0;
  movingSlice = 0;
  costFunctionValue = 0.0f;
  iterations = 0;
  translations[0] = translations[1] = 0.0;
  centerOfRotation[0] = centerOfRotation[1] = 0.0;
  rotation = 0.0;
  fixedOrigin[0] = fixedOrigin[1] = 0.0;
  movingOrigin[0] = movingOrigin[1] = 0.0;
  scaling = 0.0;
  intersectedImageWidth = 0;
  intersectedImageHeight = 0;
  complete = 0;
  return 0;
}

void SwivelfitData::getTranslations(double out[2]) const
{
  out[0] = translations[0];
  out[1] = translations[1];
}

void SwivelfitData::setTranslations(const double in[2])
{
  translations[0] = in[0];
  translations[1] = in[1];
}

void SwivelfitData::getCenterOfRotation(double out[2]) const
{
  out[0] = centerOfRotation[0];
  out[1] = centerOfRotation[1];
}

void SwivelfitData::setCenterOfRotation(const double in[2])
{
  centerOfRotation[0] = in[0];
  centerOfRotation[1] = in[1];
}

// The origin is stored as double but handed out as float, so a value read from a restart file may
// be rounded: 16777217 comes back as 16777216. A value that came in through the setter returns
// unchanged.
void SwivelfitData::getFixedOrigin(float out[2]) const
{
  out[0] = static_cast<float>(fixedOrigin[0]);
  out[1] = static_cast<float>(fixedOrigin[1]);
}

void SwivelfitData::setFixedOrigin(const float in[2])
{
  fixedOrigin[0] = in[0];
  fixedOrigin[1] = in[1];
}

void SwivelfitData::getMovingOrigin(float out[2]) const
{
  out[0] = static_cast<float>(movingOrigin[0]);
  out[1] = static_cast<float>(movingOrigin[1]);
}

void SwivelfitData::setMovingOrigin(const float in[2])
{
  movingOrigin[0] = in[0];
  movingOrigin[1] = in[1];
}

int SwivelfitData::writeToFile(DVXFileWriter64& writer)
{
  return writeToStream(writer.getOutputStream());
}

int SwivelfitData::writeToStream(std::ostream& out)
{
  return VLNWriteRecord(out, *this);
}

int SwivelfitData::readFromFile(DVXFileReader64& reader, bool swap)
{
  return readFromStream(reader.getInputStream(), swap);
}

int SwivelfitData::readFromStream(std::istream& in, bool swap)
{
  // RecordSize has to match the fields() list: four 4-byte values, ten doubles and three 4-byte
  // values give 16 + 80 + 12 = 108 bytes. A field added there changes the size and makes older
  // restart files unreadable as they stand.
  return VLNReadRecord(in, *this, RecordSize, swap);
}

void SwivelfitData::PrintAsciiHeader(std::ostream& out, const std::string& separator)
{
  static const char* const names[] = {"Fixed Slice",
                                      "Moving Slice",
                                      "Cost Func Value",
                                      "Num Iterations",
                                      "X Trans",
                                      "Y Trans",
                                      "Rotation Center X",
                                      "Rotation Center Y",
                                      "Rotation",
                                      "XFixed Origin",
                                      "YFixedOrigin",
                                      "XMovingOrigin",
                                      "YMovingOrigin",
                                      "Scaling",
                                      "IntersectedImageWidth",
                                      "IntersectedImageHeight",
                                      "Complete"};
  // The count follows the array, so a new name needs no other change here, but its position must
  // match the value that print writes.
  const size_t count = sizeof(names) / sizeof(names[0]);
  for (size_t i = 0; i < count; ++i)
  {
    out << names[i];
    if (i + 1 < count) { out << separator; }
  }
  out << std::endl;
}

void SwivelfitData::print(std::ostream& out, const std::string& separator)
{
  // A separator also follows the last value, which the header line does not have, so a reader
  // splitting on it finds an empty 18th column. The doubles use the precision set on the stream;
  // by default 12345.678 appears as 12345.7.
  out << fixedSlice << separator << movingSlice << separator
      << static_cast<double>(costFunctionValue) << separator << iterations << separator
      << translations[0] << separator << translations[1] << separator << centerOfRotation[0]
      << separator << centerOfRotation[1] << separator << rotation << separator << fixedOrigin[0]
      << separator << fixedOrigin[1] << separator << movingOrigin[0] << separator
      << movingOrigin[1] << separator << scaling << separator << intersectedImageWidth << separator
      << intersectedImageHeight << separator << complete << separator << std::endl;
}
