// The Panoprint command line: option parsing and its four roads (help, record listing,
// working volume, rotated export of a slice range).
#ifndef VLN_PANOPRINT_PANOPRINTCOMMANDLINE_H
#define VLN_PANOPRINT_PANOPRINTCOMMANDLINE_H

namespace PanoprintCommandLine
{
// The program's main: returns the exit status (0 after a run, a listing or the help;
// 1 for a command line that cannot be used; -2 when the archive cannot be opened).
int run(int argc, char* argv[]);
} // namespace PanoprintCommandLine

#endif
