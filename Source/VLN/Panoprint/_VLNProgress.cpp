// Console progress sink: only the cancel flag carries state.
#include "VLN/Panoprint/_VLNProgress.h"

void _VLNProgress::setMessage(const std::string& /*message*/) {}

void _VLNProgress::cancelProcess()
{
  cancelled.store(true);
}

bool _VLNProgress::isCancelled()
{
  return cancelled.load();
}

void _VLNProgress::setProgress(float /*value*/) {}

void _VLNProgress::finished() {}
