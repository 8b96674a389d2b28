// Helpers of the end-to-end tests (see EndToEndSupport.h).
#include "EndToEndSupport.h"

#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataModel.h"
#include "DVX/IDataRecord.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/SliceModel/ZeissTileInfo.h"

#include <tiffio.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>
#include <thread>

namespace E2E
{

namespace
{

// Runs programs as child processes and reads back what they leave behind. spawn does the fork; run
// and runWithFileSizeLimit pair it with reapChild, while a direct caller of spawn follows up with
// childRunning and waitChild. run collects output from a temporary file after the child ends,
// runWithFileSizeLimit from a FIFO that a thread drains meanwhile. The remaining helpers turn
// files, archives and TIFF images into plain values, and report trouble through what they return.
std::vector<char*> makeArgv(const std::vector<std::string>& argv)
{
  std::vector<char*> out;
  // The pointers borrow the strings' buffers, so argv must outlive the result and stay unchanged.
  for (const std::string& a : argv) { out.push_back(const_cast<char*>(a.c_str())); }
  // execv finds the end of the arguments by this null pointer.
  out.push_back(nullptr);
  return out;
}

// Copies the bytes because record fields can lie at addresses unfit for a direct double read.
// Nothing is checked here: the caller makes sure that offset + sizeof(T) stays within bytes.
template <typename T>
T take(const std::string& bytes, size_t offset)
{
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

} // namespace

TempDir::TempDir()
{
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vln-e2e-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr)
  {
    std::cerr << "TempDir: mkdtemp failed: " << std::strerror(errno) << std::endl;
    // Going on with an empty m_Path would make operator/ build names directly under the root
    // folder.
    std::abort();
  }
  m_Path = buf.data();
}

TempDir::~TempDir()
{
  // Only the variable's presence counts; an empty value keeps the files too.
  if (std::getenv("VLN_KEEP_TEST_FILES"))
  {
    std::cout << "test files kept in " << m_Path << std::endl;
    return;
  }
  // With an error code, a failed removal is not thrown out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_Path, ec);
}

std::string binDir()
{
  const char* d = std::getenv("VLN_BIN_DIR");
  return d && *d ? d : "../../bin";
}

std::string program(const std::string& name) { return binDir() + "/" + name; }

// Returns as soon as the fork is done, -1 if that failed. A program that cannot be started shows
// up later, as exit status 127 with a message in the output. argv[0] must be a path, since execv
// does not search PATH.
pid_t spawn(const std::vector<std::string>& argv, const std::string& outputPath, int64_t fileSizeLimitBytes)
{
  // Built before the fork: runWithFileSizeLimit has a reader thread running by then, and a lock
  // that thread held at the fork would stay locked in the child.
  std::vector<char*> args = makeArgv(argv);
  const pid_t pid = ::fork();
  if (pid == 0)
  {
    // For a FIFO this open blocks, in the child alone, until the reader has opened its end.
    const int fd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0)
    {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    // 0 is a real limit; only a negative value means none.
    if (fileSizeLimitBytes >= 0)
    {
      // The limit survives execv. With the hard limit lowered as well, an unprivileged program
      // cannot raise it again.
      const struct rlimit limit = {rlim_t(fileSizeLimitBytes), rlim_t(fileSizeLimitBytes)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
      {
        std::fprintf(stderr, "cannot limit the file size: %s\n", std::strerror(errno));
        ::_exit(127);
      }
    }
    ::execv(args[0], args.data());
    // Reached only when execv fails. _exit then ends the child without running the test process's
    // exit handlers or flushing its copied stream buffers a second time.
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  return pid;
}

// Reaps the child, so it works once per pid; a second call gives -1. A child killed by SIGKILL (9)
// gives 137.
int waitChild(pid_t pid)
{
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
  {
    // A signal handled by the test process merely interrupts the wait, which is then repeated.
    if (errno != EINTR) { return -1; }
  }
  if (WIFEXITED(status)) { return WEXITSTATUS(status); }
  if (WIFSIGNALED(status)) { return 128 + WTERMSIG(status); }
  return -1;
}

bool childRunning(pid_t pid)
{
  siginfo_t info;
  // waitid also succeeds when the child is still running; si_pid then stays 0, whereas an ended
  // child puts its pid there.
  std::memset(&info, 0, sizeof(info));
  // WNOWAIT leaves an ended child for waitChild to reap.
  if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) { return false; }
  return info.si_pid == 0;
}

namespace
{

// Reaps the child, killing it once the limit has passed (0: no limit), and
// takes its exit status and peak memory.
void reapChild(pid_t pid, int timeLimitSeconds, RunResult& r)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
  int status = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof(usage));
  for (;;)
  {
    // With a limit this polls, and 0 means still running. Without one it blocks and does not
    // return 0, so the deadline is not consulted. wait4 gives this child's own usage, not a figure
    // shared by all children.
    const pid_t done = ::wait4(pid, &status, timeLimitSeconds > 0 ? WNOHANG : 0, &usage);
    if (done == pid) { break; }
    if (done < 0 && errno != EINTR)
    {
      r.exitCode = -1;
      return;
    }
    if (done == 0 && std::chrono::steady_clock::now() >= deadline)
    {
      ::kill(pid, SIGKILL);
      // The child is not reaped yet, so its pid cannot have passed to another process. The next
      // round collects its status, usually signal 9 and exit code 137.
      r.timedOut = true;
      timeLimitSeconds = 0; // wait for the killed child without a limit
      continue;
    }
    // Polling every 20 ms keeps the wait from using up a processor; a timeout can be noticed that
    // much late.
    if (done == 0) { ::usleep(20000); }
  }
  r.peakKiB = usage.ru_maxrss;
  if (WIFEXITED(status)) { r.exitCode = WEXITSTATUS(status); }
  else if (WIFSIGNALED(status))
  {
    r.signal = WTERMSIG(status);
    r.exitCode = 128 + r.signal;
  }
}

} // namespace

RunResult run(const std::vector<std::string>& argv, int timeLimitSeconds)
{
  char name[] = "/tmp/vln-e2e-out-XXXXXX";
  const int fd = ::mkstemp(name);
  // Only the reserved name is needed: spawn opens the file again by path.
  if (fd >= 0) { ::close(fd); }
  RunResult r;
  const pid_t pid = spawn(argv, name);
  // If the fork failed, exitCode keeps its initial -1.
  if (pid > 0) { reapChild(pid, timeLimitSeconds, r); }
  r.output = readFile(name);
  ::unlink(name);
  return r;
}

RunResult runWithFileSizeLimit(const std::vector<std::string>& argv, int64_t fileSizeLimitBytes,
                               int timeLimitSeconds)
{
  // The output goes through a FIFO, whose writes the limit does not count:
  // every line the program writes is seen, however small the limit.
  RunResult r;
  char folder[] = "/tmp/vln-e2e-fifo-XXXXXX";
  if (::mkdtemp(folder) == nullptr) { return r; }
  const std::string fifo = std::string(folder) + "/output";
  if (::mkfifo(fifo.c_str(), 0600) != 0)
  {
    ::rmdir(folder);
    return r;
  }
  // Must start before the child is waited for: a FIFO holds little, so a child with much output
  // would block for ever with nobody reading. The thread touches only r.output, reapChild only the
  // other members.
  std::thread reader([&] { r.output = readFile(fifo); });
  const pid_t pid = spawn(argv, fifo, fileSizeLimitBytes);
  if (pid > 0) { reapChild(pid, timeLimitSeconds, r); }
  else
  {
    // No child opens the FIFO: an open of our own lets the reader end.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) { ::close(fd); }
  }
  // The reader ends once every write end is closed; r.output may not be used before this.
  reader.join();
  ::unlink(fifo.c_str());
  ::rmdir(folder);
  return r;
}

bool fileExists(const std::string& path)
{
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// -1 tells a missing file from an empty one, which gives 0.
int64_t fileSize(const std::string& path)
{
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

bool writeFile(const std::string& path, const std::string& bytes)
{
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

bool copyFile(const std::string& from, const std::string& to)
{
  // readFile returns no status beside the bytes, so a missing source is turned down here, before
  // the target is truncated.
  if (!fileExists(from)) { return false; }
  return writeFile(to, readFile(from));
}

// A size beyond the end extends the file with zero bytes.
bool truncateFile(const std::string& path, int64_t size) { return ::truncate(path.c_str(), off_t(size)) == 0; }

// Names come in the order readdir gives them, unsorted. A folder that cannot be opened looks like
// an empty one.
std::vector<std::string> listFolder(const std::string& folder)
{
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) { return names; }
  while (struct dirent* e = ::readdir(d))
  {
    const std::string n = e->d_name;
    if (n != "." && n != "..") { names.push_back(n); }
  }
  ::closedir(d);
  return names;
}

bool readTilePairs(const std::string& path, std::vector<TilePairRecord>& out)
{
  out.clear();
  const std::string b = readFile(path);
  // The length test comes first because size() - 4 would wrap around for shorter files. 188 bytes
  // are the tag and two records of 92; 4 bytes are a valid file with none; 189 are refused.
  if (b.size() < 4 || b.compare(0, 4, "LITE") != 0 || (b.size() - 4) % 92 != 0) { return false; }
  for (size_t o = 4; o + 92 <= b.size(); o += 92)
  {
    TilePairRecord r;
    r.slice = take<int32_t>(b, o);
    r.fixedTile = take<int32_t>(b, o + 4);
    r.movingTile = take<int32_t>(b, o + 8);
    r.bestValue = take<float>(b, o + 12);
    r.iterations = take<int32_t>(b, o + 16);
    r.translation[0] = take<double>(b, o + 20);
    r.translation[1] = take<double>(b, o + 28);
    // Bytes 36 to 87 of the record are skipped.
    r.complete = take<int32_t>(b, o + 88);
    out.push_back(r);
  }
  return true;
}

bool readSlicePairs(const std::string& path, std::vector<SlicePairRecord>& out)
{
  out.clear();
  const std::string b = readFile(path);
  // As in readTilePairs with records of 108 bytes: 220 bytes hold two.
  if (b.size() < 4 || b.compare(0, 4, "LITE") != 0 || (b.size() - 4) % 108 != 0) { return false; }
  for (size_t o = 4; o + 108 <= b.size(); o += 108)
  {
    SlicePairRecord r;
    r.fixedSlice = take<int32_t>(b, o);
    r.movingSlice = take<int32_t>(b, o + 4);
    r.cost = take<float>(b, o + 8);
    r.iterations = take<uint32_t>(b, o + 12);
    r.translation[0] = take<double>(b, o + 16);
    r.translation[1] = take<double>(b, o + 24);
    r.centre[0] = take<double>(b, o + 32);
    r.centre[1] = take<double>(b, o + 40);
    r.rotation = take<double>(b, o + 48);
    // Bytes 56 to 103 of the record are skipped.
    r.complete = take<int32_t>(b, o + 104);
    out.push_back(r);
  }
  return true;
}

// Stops at the first tile that does not read, so a count above the slice's tiles fails. u and v
// then hold the tiles before it and zeros from there on.
bool readAlignedCentres(const std::string& archive, int slice, int count, std::vector<float>& u,
                        std::vector<float>& v, std::string* error)
{
  u.assign(size_t(count), 0.0f);
  v.assign(size_t(count), 0.0f);
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(archive, true);
  if (!file)
  {
    if (error) { *error = "archive does not open: " + archive; }
    return false;
  }
  IDataModelPtr model = file->getDataModel();
  IDataRecordPtr record = model ? model->getDataRecordByPath("Zeiss Image") : IDataRecordPtr();
  if (!record)
  {
    if (error) { *error = "no \"Zeiss Image\" record in " + archive; }
    return false;
  }
  // The number is appended straight to the data root, which therefore has to end with a slash:
  // "Data/" and slice 2 give "/Data/2".
  const std::string slicePath = "/" + model->getDataRoot() + std::to_string(slice);
  for (int t = 0; t < count; ++t)
  {
    const std::string tilePath = slicePath + "/" + std::to_string(t) + "/" + record->getRecordPath();
    ZeissTileInfo::Pointer info = ZeissTileInfo::New();
    if (ZeissTileInfo::ReadMinimalZeissTileInfo(file->getFileId(), tilePath, info) < 0)
    {
      if (error) { *error = "tile attributes do not read: " + tilePath; }
      return false;
    }
    info->getAsAligned(u[size_t(t)], v[size_t(t)]);
  }
  return true;
}

bool readSliceRotation(const std::string& archive, int slice, float& angle, float& cx, float& cy)
{
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(archive, true);
  if (!file) { return false; }
  VLNSliceInfo::Pointer info = VLNSliceInfo::New();
  info->sliceNumber = slice;
  const std::string slicePath = "/" + file->getDataModel()->getDataRoot() + std::to_string(slice);
  if (VLNSliceInfo::ReadMinimalSliceInfo(file->getFileId(), slicePath, info) < 0) { return false; }
  // The outputs change only from here on, so a false return leaves the caller's values alone.
  angle = 0.0f;
  cx = cy = 0.0f;
  info->getRotationAngleRadians(angle);
  info->getCenterOfRotation(cx, cy);
  return true;
}

// Both ends are included. Numbers without readable metadata are passed over, and an archive that
// does not open gives an empty list.
std::vector<int> readableSlices(const std::string& archive, int first, int last)
{
  std::vector<int> out;
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(archive, true);
  if (!file) { return out; }
  for (int n = first; n <= last; ++n)
  {
    // A new object for each number, so no value carries over from the slice before.
    VLNSliceInfo::Pointer info = VLNSliceInfo::New();
    info->sliceNumber = n;
    const std::string slicePath = "/" + file->getDataModel()->getDataRoot() + std::to_string(n);
    if (VLNSliceInfo::ReadMinimalSliceInfo(file->getFileId(), slicePath, info) >= 0) { out.push_back(n); }
  }
  return out;
}

bool readGreyTiff(const std::string& path, int& width, int& height, std::vector<uint8_t>& pixels)
{
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) { return false; }
  uint32_t w = 0, h = 0;
  uint16_t bits = 0, spp = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  // TIFFReadScanline fills TIFFScanlineSize bytes, so a row must be exactly w bytes long or it
  // would not fit its place in pixels.
  bool ok = bits == 8 && spp == 1 && w > 0 && h > 0 && TIFFScanlineSize(tif) == tmsize_t(w);
  if (ok)
  {
    width = int(w);
    height = int(h);
    pixels.assign(size_t(w) * h, 0);
    // The first row that fails ends the loop and the result is false, with width, height and the
    // earlier rows already set.
    for (uint32_t r = 0; r < h && ok; ++r) { ok = TIFFReadScanline(tif, pixels.data() + size_t(r) * w, r) >= 0; }
  }
  TIFFClose(tif);
  return ok;
}

// pixels must hold at least width * height bytes; the size is not checked.
bool writeGreyTiff(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels)
{
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) { return false; }
  // TIFFSetField takes variable arguments, so the casts must match the types libtiff reads for
  // each tag.
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
  // One strip holds the whole image, which is why a single write of strip 0 below suffices.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
  const tmsize_t n = tmsize_t(width) * height;
  const bool ok = TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(pixels.data()), n) == n;
  TIFFClose(tif);
  return ok;
}

// Counts lines, not occurrences: a line holding the needle twice adds one.
int countLines(const std::string& text, const std::string& needle)
{
  int n = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
  {
    if (line.find(needle) != std::string::npos) { ++n; }
  }
  return n;
}

std::string lastLine(const std::string& output)
{
  std::string text = output;
  // Trailing newlines go first, or the last line would come out empty.
  while (!text.empty() && text.back() == '\n') { text.pop_back(); }
  const size_t start = text.find_last_of('\n');
  std::string line = start == std::string::npos ? text : text.substr(start + 1);
  const size_t stamp = line.find("] ");
  // Cuts only a line that starts with "[", up to its first "] ": "[12:01] done" gives "done",
  // while "done [a] b" stays whole.
  return line.rfind("[", 0) == 0 && stamp != std::string::npos ? line.substr(stamp + 2) : line;
}

} // namespace E2E
