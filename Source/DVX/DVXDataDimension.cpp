// Data dimension values.
#include "DVX/DVXDataDimension.h"

// Builds dimensions from values taken as given, and works out how many values a start, end and
// increment describe. That number comes from the range alone, so it can differ from the count
// stored by New.
DVXDataDimension::Pointer DVXDataDimension::New(const std::string& name, const std::string& altName, int32_t index,
                                                int32_t count, int32_t startValue, int32_t endValue,
                                                int32_t increment, int32_t uniform)
{
  Pointer d(new DVXDataDimension());
  d->m_Name = name;
  d->m_AltName = altName;
  d->m_Index = index;
  d->m_Count = count;
  d->m_StartValue = startValue;
  d->m_EndValue = endValue;
  d->m_Increment = increment;
  d->m_Uniform = uniform;
  return d;
}

int32_t DVXDataDimension::getValueCount() const
{
  // 64-bit arithmetic so that extreme ranges cannot overflow.
  const int64_t start = m_StartValue;
  const int64_t end = m_EndValue;
  const int64_t inc = m_Increment;
  // A zero step must not reach the division below; it stands for one value when start equals end,
  // otherwise for none.
  if(inc == 0)
  {
    return start == end ? 1 : 0;
  }
  if((inc > 0 && end < start) || (inc < 0 && end > start))
  {
    return 0;
  }
  // Both ends count: 1 to 10 by 3 gives 9 / 3 + 1 = 4. An end off the step is left out: 1 to 9 by
  // 3 gives 3 (1, 4, 7).
  const int64_t n = (end - start) / inc + 1;
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}
