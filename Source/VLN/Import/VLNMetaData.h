// The instrument's settings file (".vlr") as a record of 56 typed fields, with the
// line parser that fills it and the copy of every field into an archive model's
// user metadata.
#ifndef VLN_IMPORT_VLNMETADATA_H
#define VLN_IMPORT_VLNMETADATA_H

#include "VLN/ZeissMetaData/VLNConstants.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

// Holds the contents of an instrument settings file as plain typed fields, ready to be printed or
// archived. readVLRFile hands the lines to _readVlrData, which trims key and value and writes the
// matching field; printMetaData and copyToModel later read the fields back. The fields are the
// only state these methods share, and nothing records which of them a file has set. Reading
// therefore has to come before copying; without it the model receives the defaults or whatever the
// setters stored.
class IDataModel;

// A field appears in several places that have to agree: its member and accessors here, its key
// constant in VLN, and one line each in _readVlrData, printMetaData and copyToModel. Leaving out
// one of those lines still compiles, and the field is then silently not read, not printed or not
// archived.
class VLNMetaData
{
public:
  // Has to be spelled out: declaring the copy constructor below, even as deleted, stops the
  // language from supplying a default constructor.
  VLNMetaData() = default;
  // A derived class that does not override this reports the base name.
  virtual const char* getNameOfClass() const { return "VLNMetaData"; }
  virtual ~VLNMetaData() = default;

  // Declaring the copy operations also suppresses the implicit moves, so a named object cannot be
  // returned by value; hand it on by reference or smart pointer.
  VLNMetaData(const VLNMetaData&) = delete;
  VLNMetaData& operator=(const VLNMetaData&) = delete;

  // Longest settings line that is parsed; longer lines are skipped with a message.
  static constexpr std::size_t MaxLineLength = 1023;

  // 1 on success (also for an empty path, which reads nothing), -10 when the
  // file cannot be opened. Lines without a known key change nothing.
  int readVLRFile(const std::string& path);
  // Parses one "key = value" line into the field whose key matches exactly.
  void _readVlrData(const std::string& line);
  // Removes at most one leading and then at most one trailing blank.
  static std::string trimString(const std::string& s);

  // Meant for people to read: it writes its own labels, not the "key = value" form that
  // _readVlrData parses.
  void printMetaData(std::ostream& os) const;
  // Adds one user-metadata entry per field, in field order.
  void copyToModel(std::shared_ptr<IDataModel>& model) const;
  void copyFromModel(std::shared_ptr<IDataModel> model);

  // The accessors follow the order of the fields below. Setters store what they are given without
  // a range check, and a later readVLRFile overwrites the value if the file has a usable line for
  // that key.
  int32_t getSampleNumber() const { return m_SampleNumber; }
  void setSampleNumber(int32_t value) { m_SampleNumber = value; }
  int32_t getCurrentSlice() const { return m_CurrentSlice; }
  void setCurrentSlice(int32_t value) { m_CurrentSlice = value; }
  int32_t getPolishTime() const { return m_PolishTime; }
  void setPolishTime(int32_t value) { m_PolishTime = value; }
  double getTrackNumber() const { return m_TrackNumber; }
  void setTrackNumber(double value) { m_TrackNumber = value; }
  double getTrackWidth() const { return m_TrackWidth; }
  void setTrackWidth(double value) { m_TrackWidth = value; }
  int32_t getRPM() const { return m_RPM; }
  void setRPM(int32_t value) { m_RPM = value; }
  double getSpecHeight() const { return m_SpecHeight; }
  void setSpecHeight(double value) { m_SpecHeight = value; }
  int32_t getNumSlices() const { return m_NumSlices; }
  void setNumSlices(int32_t value) { m_NumSlices = value; }
  double getSliceThickness() const { return m_SliceThickness; }
  void setSliceThickness(double value) { m_SliceThickness = value; }
  double getPolishOffset() const { return m_PolishOffset; }
  void setPolishOffset(double value) { m_PolishOffset = value; }
  // Text getters return a copy, so changing the result does not change the record.
  std::string getVLComString() const { return m_VLComString; }
  void setVLComString(std::string value) { m_VLComString = std::move(value); }
  int8_t getCoolentDo() const { return m_CoolentDo; }
  // The flag setters keep the byte as given, while the parser produces only 0 or 1. A value such
  // as 5 would be passed on unchanged by copyToModel, so callers should keep to 0 and 1.
  void setCoolentDo(int8_t value) { m_CoolentDo = value; }
  int8_t getPreLubeDo() const { return m_PreLubeDo; }
  void setPreLubeDo(int8_t value) { m_PreLubeDo = value; }
  int32_t getPreLubeTime() const { return m_PreLubeTime; }
  void setPreLubeTime(int32_t value) { m_PreLubeTime = value; }
  int8_t getPostRinseDo() const { return m_PostRinseDo; }
  void setPostRinseDo(int8_t value) { m_PostRinseDo = value; }
  double getPostRinseTime() const { return m_PostRinseTime; }
  void setPostRinseTime(double value) { m_PostRinseTime = value; }
  std::string getDirName() const { return m_DirName; }
  // An empty string is stored as it is; the replacement sentence for empty values is applied by
  // the file parser, not by the setters.
  void setDirName(std::string value) { m_DirName = std::move(value); }
  std::string getFilePrefix() const { return m_FilePrefix; }
  void setFilePrefix(std::string value) { m_FilePrefix = std::move(value); }
  int32_t getFileExtension() const { return m_FileExtension; }
  void setFileExtension(int32_t value) { m_FileExtension = value; }
  int8_t getOneFrame() const { return m_OneFrame; }
  void setOneFrame(int8_t value) { m_OneFrame = value; }
  int64_t getSampleMag() const { return m_SampleMag; }
  void setSampleMag(int64_t value) { m_SampleMag = value; }
  double getSampOptovar() const { return m_SampOptovar; }
  void setSampOptovar(double value) { m_SampOptovar = value; }
  double getSampMagFocus() const { return m_SampMagFocus; }
  void setSampMagFocus(double value) { m_SampMagFocus = value; }
  double getSampWhiteBalR() const { return m_SampWhiteBalR; }
  void setSampWhiteBalR(double value) { m_SampWhiteBalR = value; }
  double getSampWhiteBalB() const { return m_SampWhiteBalB; }
  void setSampWhiteBalB(double value) { m_SampWhiteBalB = value; }
  double getSampWhiteBalG() const { return m_SampWhiteBalG; }
  void setSampWhiteBalG(double value) { m_SampWhiteBalG = value; }
  double getSampMagExpTim() const { return m_SampMagExpTim; }
  void setSampMagExpTim(double value) { m_SampMagExpTim = value; }
  double getSampleLight() const { return m_SampleLight; }
  void setSampleLight(double value) { m_SampleLight = value; }
  int8_t getFiducial() const { return m_Fiducial; }
  void setFiducial(int8_t value) { m_Fiducial = value; }
  double getXPosFid() const { return m_XPosFid; }
  void setXPosFid(double value) { m_XPosFid = value; }
  double getYPosFid() const { return m_YPosFid; }
  void setYPosFid(double value) { m_YPosFid = value; }
  int64_t getFiducialMag() const { return m_FiducialMag; }
  void setFiducialMag(int64_t value) { m_FiducialMag = value; }
  double getFidOptovar() const { return m_FidOptovar; }
  void setFidOptovar(double value) { m_FidOptovar = value; }
  double getFidMagFocus() const { return m_FidMagFocus; }
  void setFidMagFocus(double value) { m_FidMagFocus = value; }
  double getFidWhiteBalRe() const { return m_FidWhiteBalRe; }
  void setFidWhiteBalRe(double value) { m_FidWhiteBalRe = value; }
  double getFidWhiteBalBl() const { return m_FidWhiteBalBl; }
  void setFidWhiteBalBl(double value) { m_FidWhiteBalBl = value; }
  double getFidWhiteBalGr() const { return m_FidWhiteBalGr; }
  void setFidWhiteBalGr(double value) { m_FidWhiteBalGr = value; }
  double getFidMagExpTime() const { return m_FidMagExpTime; }
  void setFidMagExpTime(double value) { m_FidMagExpTime = value; }
  int8_t getMosaicDo() const { return m_MosaicDo; }
  void setMosaicDo(int8_t value) { m_MosaicDo = value; }
  int8_t getMosaicDo2() const { return m_MosaicDo2; }
  void setMosaicDo2(int8_t value) { m_MosaicDo2 = value; }
  double getMosTop() const { return m_MosTop; }
  void setMosTop(double value) { m_MosTop = value; }
  double getMosBottom() const { return m_MosBottom; }
  void setMosBottom(double value) { m_MosBottom = value; }
  double getMosLeft() const { return m_MosLeft; }
  void setMosLeft(double value) { m_MosLeft = value; }
  double getMosRight() const { return m_MosRight; }
  void setMosRight(double value) { m_MosRight = value; }
  int8_t getSingleAFDO() const { return m_SingleAFDO; }
  void setSingleAFDO(int8_t value) { m_SingleAFDO = value; }
  int8_t getFiducialAFDO() const { return m_FiducialAFDO; }
  void setFiducialAFDO(int8_t value) { m_FiducialAFDO = value; }
  int64_t getAFConst1() const { return m_AFConst1; }
  void setAFConst1(int64_t value) { m_AFConst1 = value; }
  int64_t getAFConst2() const { return m_AFConst2; }
  void setAFConst2(int64_t value) { m_AFConst2 = value; }
  int64_t getPFMode() const { return m_PFMode; }
  void setPFMode(int64_t value) { m_PFMode = value; }
  int64_t getTotalTickCount() const { return m_TotalTickCount; }
  void setTotalTickCount(int64_t value) { m_TotalTickCount = value; }
  double getPreviousFocus() const { return m_PreviousFocus; }
  void setPreviousFocus(double value) { m_PreviousFocus = value; }
  std::string getOperatorName() const { return m_OperatorName; }
  void setOperatorName(std::string value) { m_OperatorName = std::move(value); }
  std::string getMachineID() const { return m_MachineID; }
  void setMachineID(std::string value) { m_MachineID = std::move(value); }
  std::string getPolishingMedia() const { return m_PolishingMedia; }
  void setPolishingMedia(std::string value) { m_PolishingMedia = std::move(value); }
  std::string getDateCollected() const { return m_DateCollected; }
  void setDateCollected(std::string value) { m_DateCollected = std::move(value); }
  std::string getTimeCollected() const { return m_TimeCollected; }
  void setTimeCollected(std::string value) { m_TimeCollected = std::move(value); }

private:
  // The initial values matter because the parser leaves a numeric field alone when its key is
  // absent or its value does not parse. A 0 can thus mean "not in the file", "not readable" or a
  // real 0.
  int32_t m_SampleNumber = 0;
  int32_t m_CurrentSlice = 0;
  int32_t m_PolishTime = 0;
  // A double, unlike the integer fields around it, so a value of 1.5 keeps its fraction; in an
  // int32_t field it would be cut to 1.
  double m_TrackNumber = 0.0;
  double m_TrackWidth = 0.0;
  int32_t m_RPM = 0;
  double m_SpecHeight = 0.0;
  int32_t m_NumSlices = 0;
  double m_SliceThickness = 0.0;
  double m_PolishOffset = 0.0;
  std::string m_VLComString = "";
  // The int8_t fields are yes/no flags: the parser stores 1 for the word True and 0 for anything
  // else.
  int8_t m_CoolentDo = 0;
  int8_t m_PreLubeDo = 0;
  int32_t m_PreLubeTime = 0;
  int8_t m_PostRinseDo = 0;
  double m_PostRinseTime = 0.0;
  // Text fields set to VLRValueNotFound here still hold it after reading if the file has no line
  // for their key. A line with an empty value stores the parser's own sentence instead.
  std::string m_DirName = VLN::VLRValueNotFound;
  std::string m_FilePrefix = VLN::VLRValueNotFound;
  int32_t m_FileExtension = 0;
  int8_t m_OneFrame = 0;
  // Whole numbers only: a file value of 2.5 is read as 2.
  int64_t m_SampleMag = 0;
  double m_SampOptovar = 0.0;
  double m_SampMagFocus = 0.0;
  double m_SampWhiteBalR = 0.0;
  double m_SampWhiteBalB = 0.0;
  double m_SampWhiteBalG = 0.0;
  double m_SampMagExpTim = 0.0;
  double m_SampleLight = 0.0;
  int8_t m_Fiducial = 0;
  double m_XPosFid = 0.0;
  double m_YPosFid = 0.0;
  int64_t m_FiducialMag = 0;
  double m_FidOptovar = 0.0;
  double m_FidMagFocus = 0.0;
  double m_FidWhiteBalRe = 0.0;
  double m_FidWhiteBalBl = 0.0;
  double m_FidWhiteBalGr = 0.0;
  double m_FidMagExpTime = 0.0;
  int8_t m_MosaicDo = 0;
  int8_t m_MosaicDo2 = 0;
  double m_MosTop = 0.0;
  double m_MosBottom = 0.0;
  double m_MosLeft = 0.0;
  double m_MosRight = 0.0;
  int8_t m_SingleAFDO = 0;
  int8_t m_FiducialAFDO = 0;
  int64_t m_AFConst1 = 0;
  int64_t m_AFConst2 = 0;
  int64_t m_PFMode = 0;
  // 64 bits wide, so counts above 2147483647 fit.
  int64_t m_TotalTickCount = 0;
  double m_PreviousFocus = 0.0;
  std::string m_OperatorName = VLN::VLRValueNotFound;
  std::string m_MachineID = VLN::VLRValueNotFound;
  std::string m_PolishingMedia = VLN::VLRValueNotFound;
  std::string m_DateCollected = VLN::VLRValueNotFound;
  std::string m_TimeCollected = VLN::VLRValueNotFound;
};

#endif
