// The value-array instances the suite and the library use.
#include "DVX/DVXArrayTemplate.h"

template class DVXArrayTemplate<int>;
template class DVXArrayTemplate<double>;
template class DVXArrayTemplate<signed char>;
template class DVXArrayTemplate<long long>;
template class DVXArrayTemplate<unsigned char>;
