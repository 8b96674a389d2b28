// Helpers of the end-to-end tests: a private temporary folder, running the built
// programs as child processes, reading their restart files, the tile positions
// and slice rotations they leave in an archive, and grey TIFF images.
#ifndef VLN_TESTS_ENDTOEND_ENDTOENDSUPPORT_H
#define VLN_TESTS_ENDTOEND_ENDTOENDSUPPORT_H

#include "Support/Process.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace E2E
{

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it unless
// VLN_KEEP_TEST_FILES is set (then its path is printed for a look afterwards).
class TempDir
{
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_Path; }
  std::string operator/(const std::string& name) const { return m_Path + "/" + name; }

private:
  std::string m_Path;
};

// Folder of the built programs ($VLN_BIN_DIR).
std::string binDir();
std::string program(const std::string& name);

struct RunResult
{
  int exitCode = -1;     // exit status, or 128 + signal when the child was killed
  std::string output;    // standard output and standard error together
  int signal = 0;        // the signal that ended the child, 0 when it exited
  bool timedOut = false; // killed after the time limit
  long peakKiB = 0;      // the child's largest resident set, KiB
};

// Runs the program with its arguments (no shell), waits and collects its output.
// With a limit above 0 the child is killed after that many seconds (timedOut).
RunResult run(const std::vector<std::string>& argv, int timeLimitSeconds = 0);
// The same with the child's files limited to fileSizeLimitBytes (as by
// ulimit -f; its captured output counts too, so the limit must leave room
// for it).
RunResult runWithFileSizeLimit(const std::vector<std::string>& argv, int64_t fileSizeLimitBytes,
                               int timeLimitSeconds = 0);

// Starts the program with both output streams going to outputPath; returns its
// pid. A file-size limit of 0 or more is set on the child (RLIMIT_FSIZE).
pid_t spawn(const std::vector<std::string>& argv, const std::string& outputPath, int64_t fileSizeLimitBytes = -1);
// Waits for a spawned child; its exit status, or 128 + signal.
int waitChild(pid_t pid);
// True while the child has not ended (does not reap it).
bool childRunning(pid_t pid);

bool fileExists(const std::string& path);
int64_t fileSize(const std::string& path);
using VLNTest::readFile;
bool writeFile(const std::string& path, const std::string& bytes);
bool copyFile(const std::string& from, const std::string& to);
// Keeps the first size bytes of the file.
bool truncateFile(const std::string& path, int64_t size);
std::vector<std::string> listFolder(const std::string& folder);

// One record of the tile-alignment restart file (92 bytes after "LITE").
struct TilePairRecord
{
  int32_t slice = 0, fixedTile = 0, movingTile = 0;
  float bestValue = 0.0f;
  int32_t iterations = 0;
  double translation[2] = {0.0, 0.0};
  int32_t complete = 0;
};
// One record of the rotation restart file (108 bytes after "LITE").
struct SlicePairRecord
{
  int32_t fixedSlice = 0, movingSlice = 0;
  float cost = 0.0f;
  uint32_t iterations = 0;
  double translation[2] = {0.0, 0.0};
  double centre[2] = {0.0, 0.0};
  double rotation = 0.0;
  int32_t complete = 0;
};
// False when the file is missing, has no "LITE" tag or ends inside a record.
bool readTilePairs(const std::string& path, std::vector<TilePairRecord>& out);
bool readSlicePairs(const std::string& path, std::vector<SlicePairRecord>& out);

// Aligned centre (ImageCoordinateU/V, microns) of tiles 0..count-1 of a slice.
bool readAlignedCentres(const std::string& archive, int slice, int count,
                        std::vector<float>& u, std::vector<float>& v, std::string* error = nullptr);
// Rotation angle (radians) and centre (microns) stored in a slice's group.
bool readSliceRotation(const std::string& archive, int slice, float& angle, float& cx, float& cy);
// Slice numbers of the archive's slice groups that carry readable slice metadata.
std::vector<int> readableSlices(const std::string& archive, int first, int last);

// 8-bit grey TIFF images, rows top first.
bool readGreyTiff(const std::string& path, int& width, int& height, std::vector<uint8_t>& pixels);
bool writeGreyTiff(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels);

// Lines of text that contain the needle.
int countLines(const std::string& text, const std::string& needle);
// The last line of a program's output, without its time stamp.
std::string lastLine(const std::string& output);

} // namespace E2E

#endif
