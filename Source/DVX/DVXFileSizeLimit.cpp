// Writes past a file-size limit fail instead of ending the program (see
// DVXFileSizeLimit.h).
#include "DVX/DVXFileSizeLimit.h"

#include <signal.h>

namespace DVXFileSizeLimit
{
void writesFailPastTheLimit()
{
  ::signal(SIGXFSZ, SIG_IGN);
}
} // namespace DVXFileSizeLimit
