/* The suite's own archive vocabulary: record and dimension names, file-name
 * parts, the instrument settings keys and the slice tags of this system; it
 * brings the Zeiss tag names and the archive library's names along. */
#ifndef VLN_ZEISSMETADATA_VLNCONSTANTS_H
#define VLN_ZEISSMETADATA_VLNCONSTANTS_H

#include <string>

#include "VLN/ZeissMetaData/DVXSuiteConstants.h"
#include "VLN/ZeissMetaData/ZeissMetaXMLConstants.h"

namespace VLN
{
const std::string DefaultDataRoot("Data");
const std::string SliceDimName("Slice");
const std::string TileDimName("Tile Index");
const std::string ZeissImageRecName("Zeiss Image");
const std::string SegmoraImageRecName("Segmora Image");
const std::string SliceInfoFileExtension("csv");
const std::string ZeissExportDirSuffix("-Raw.bmp_Files");
const std::string ZeissMetaXMLSuffix("_meta.xml");
const std::string ZeissImage("Zeiss Image");

// Keys of the instrument settings file, in the order of its record.
const std::string SampleNumber("SampleNumber");
const std::string CurrentSlice("CurrentSlice");
const std::string PolishTime("PolishTime");
const std::string TrackNumber("TrackNumber");
const std::string TrackWidth("TrackWidth");
const std::string RPM("RPM");
const std::string SpecHeight("SpecHeight");
const std::string NumSlices("NumSlices");
const std::string SliceThickness("SliceThickness");
const std::string PolishOffset("PolishOffset");
const std::string VLComString("VLComString");
const std::string CoolentDo("CoolentDo");
const std::string PreLubeDo("PreLubeDo");
const std::string PreLubeTime("PreLubeTime");
const std::string PostRinseDo("PostRinseDo");
const std::string PostRinseTime("PostRinseTime");
const std::string DirName("DirName");
const std::string FilePrefix("FilePrefix");
const std::string FileExtension("FileExtension");
const std::string OneFrame("OneFrame");
const std::string SampleMag("SampleMag");
const std::string SampOptovar("SampOptovar");
const std::string SampMagFocus("SampMagFocus");
const std::string SampWhiteBalR("SampWhiteBalR");
const std::string SampWhiteBalB("SampWhiteBalB");
const std::string SampWhiteBalG("SampWhiteBalG");
const std::string SampMagExpTim("SampMagExpTim");
const std::string SampleLight("SampleLight");
const std::string Fiducial("Fiducial");
const std::string XPosFid("XPosFid");
const std::string YPosFid("YPosFid");
const std::string FiducialMag("FiducialMag");
const std::string FidOptovar("FidOptovar");
const std::string FidMagFocus("FidMagFocus");
const std::string FidWhiteBalRe("FidWhiteBalRe");
const std::string FidWhiteBalBl("FidWhiteBalBl");
const std::string FidWhiteBalGr("FidWhiteBalGr");
const std::string FidMagExpTime("FidMagExpTime");
const std::string MosaicDo("MosaicDo");
const std::string MosaicDo2("MosaicDo2");
const std::string MosTop("MosTop");
const std::string MosBottom("MosBottom");
const std::string MosLeft("MosLeft");
const std::string MosRight("MosRight");
const std::string SingleAFDO("SingleAFDO");
const std::string FiducialAFDO("FiducialAFDO");
const std::string AFConst1("AFConst1");
const std::string AFConst2("AFConst2");
const std::string PFMode("PFMode");
const std::string TotalTickCount("TotalTickCount");
const std::string PreviousFocus("PreviousFocus");
// The settings file spells this key with a lower-case n.
const std::string OperatorName("Operatorname");
const std::string MachineID("MachineID");
const std::string PolishingMedia("PolishingMedia");
const std::string DateCollected("DateCollected");
const std::string TimeCollected("TimeCollected");

const std::string Scaling("Scaling");
const std::string VLRValueNotFound("VLR VALUE NOT FOUND");

// Slice tags of this system, registered beside the Zeiss tags far above their range.
namespace Slice
{
const std::string CenterOfRotationX("CenterOfRotationX");
const int CenterOfRotationXId = 100000;
const std::string CenterOfRotationY("CenterOfRotationY");
const int CenterOfRotationYId = 100001;
const std::string RotationAngleRadians("RotationAngleRadians");
const int RotationAngleRadiansId = 100002;
} // namespace Slice
} // namespace VLN

#endif
