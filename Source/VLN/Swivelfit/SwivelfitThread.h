// Worker that registers one pair of consecutive slices: it has the engine
// assemble both slice mosaics over the area they share, finds the rotation
// shift between them by a correlation search, the rotation angle with the
// translation free from that shift (phase 1) and then the centre of rotation
// for that angle (phase 2), stores the result in the pair's record, marks it
// complete when the shift was found and both phases kept their angle and
// their translation, and reports to the engine.
#ifndef VLN_SWIVELFIT_SWIVELFITTHREAD_H
#define VLN_SWIVELFIT_SWIVELFITTHREAD_H

#include <memory>
#include <string>

#include "VLN/SliceModel/VLNAbstractThread.h"
#include "VLN/Swivelfit/SwivelfitData.h"
#include "VLN/Swivelfit/SwivelfitRegistration.h"
#include "VLN/Swivelfit/SwivelfitShiftSearch.h"

class Swivelfit;
class VLNSliceInfo;

class SwivelfitThread : public VLNAbstractThread
{
public:
  typedef SwivelfitRegistration::ImportFilterType ImportFilterType;

  SwivelfitThread(std::shared_ptr<VLNThreadGroup> group, int slot, const std::string& name,
                  Swivelfit* engine, std::shared_ptr<SwivelfitData> data, bool debug);
  SwivelfitThread(const SwivelfitThread&) = default;
  SwivelfitThread& operator=(const SwivelfitThread&) = default;
  ~SwivelfitThread() override;

  // The job; lets no exception escape.
  void run() override;

  // Asks the engine for both mosaics and loads them into the filters; the
  // engine's result (negative: no mosaics, nothing loaded).
  int loadIntersectingMosaics(ImportFilterType* fixedImportFilter,
                              ImportFilterType* movingImportFilter);
  // Wraps the buffer (the filter owns and frees it) with the pair's geometry.
  void initializeImportFilter(ImportFilterType* importFilter, uint8_t* buffer,
                              std::shared_ptr<VLNSliceInfo> slice);
  // One phase: PhaseAccepted with its result stored in the record (the
  // record is not marked complete), PhaseFailed after a toolkit exception,
  // PhaseRefused for an angle that is not a number or reaches the bound, or a
  // translation that walked away from its start; the last two leave the
  // record as it was. Phase 1 starts from `shift`, phase 2 from phase 1's
  // translation.
  enum PhaseOutcome
  {
    PhaseAccepted = 0,
    PhaseFailed = 1,
    PhaseRefused = 2
  };
  int registerImages(ImportFilterType* fixedImportFilter, ImportFilterType* movingImportFilter,
                     bool findAngle);
  // The shift between the two mosaics: PhaseAccepted with it in `shift`,
  // PhaseFailed after a toolkit exception, PhaseRefused when none can be told.
  int findShift(ImportFilterType* fixedImportFilter, ImportFilterType* movingImportFilter);

  Swivelfit* engine;
  std::shared_ptr<SwivelfitData> data;
  std::string threadName;
  bool debug;
  SwivelfitShiftSearch::Shift shift;

private:
  bool cancelled() const;
};

#endif
