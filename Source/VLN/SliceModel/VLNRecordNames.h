/* Listing of the data records that an archive's model declares, for the
 * "listRecords" option of the command-line programs. */
#ifndef VLN_SLICEMODEL_VLNRECORDNAMES_H
#define VLN_SLICEMODEL_VLNRECORDNAMES_H

#include <string>

// Writes the names to standard output, each line stamped; an archive that cannot be
// opened gives the first line only.
void listRecordNames(const std::string& path);

#endif
