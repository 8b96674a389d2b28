// Path rules that the window programs share: the file a drag carries, what
// counts as an archive file, and the red mark of a path field whose path is
// missing.
#ifndef VLN_QTSUPPORT_QVLNPATHS_H
#define VLN_QTSUPPORT_QVLNPATHS_H

#include <QString>

class QLineEdit;
class QMimeData;

namespace QVLN
{
// The style sheet of a path field whose path does not exist.
extern const char* const InvalidPathStyle; // "border: 2px solid red;"

// The local file of the first URL a drag or drop carries; empty when it carries none.
QString firstLocalFile(const QMimeData* data);

// An existing regular file (not a folder).
bool isExistingRegularFile(const QString& path);

// An existing regular file whose suffix is exactly "dvx", "h5" or "hdf5".
bool isArchiveFile(const QString& path);

// Marks the field when nothing exists at the path, clears the mark otherwise;
// returns whether it exists.
bool markPathExists(const QString& path, QLineEdit* field);

// The same for the folder that holds the path: the path up to its last
// separator; an empty path or a bare file name lies in the working folder.
bool markOutputParentExists(const QString& path, QLineEdit* field);
} // namespace QVLN

#endif
