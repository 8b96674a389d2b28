// The archive file driver: POSIX I/O through HDF5's own driver, and writes
// kept in memory once one has failed (see the header).
#include "DVX/H5KeptWritesDriver.h"

#include <H5FDpublic.h>
#include <H5FDsec2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace
{

const unsigned kMagic = 0x4b575244u; // tells this driver's files from others

// What this driver keeps beside the POSIX driver's file. Shared, so that a
// close can still say what it met after the driver let go of the file.
struct Held
{
  std::string failure;                                             // first failed write
  bool givenUp = false;                                            // keep every write from the disk
  bool holding = false;                                            // hold the writes for the close
  bool truncateHeld = false;                                       // a truncation asked while holding
  std::vector<std::pair<haddr_t, std::vector<unsigned char>>> writes; // kept or held, in order

  bool keeping() const { return givenUp || !failure.empty(); }
  bool deferring() const { return keeping() || holding; }
};

// The library reads the public part; it must come first.
struct KeptFile
{
  H5FD_t pub;
  unsigned magic;
  H5FD_t* posix;
  std::shared_ptr<Held> held;
};

KeptFile* kept(H5FD_t* f) { return reinterpret_cast<KeptFile*>(f); }
const KeptFile* kept(const H5FD_t* f) { return reinterpret_cast<const KeptFile*>(f); }

struct Search
{
  std::string reason;
  bool found = false;
};

// The POSIX driver reports a refused system call as an I/O error whose text
// carries ", errno = N, error message = '...'".
herr_t findRefusedWrite(unsigned, const H5E_error2_t* error, void* data)
{
  Search& search = *static_cast<Search*>(data);
  if(search.found || error == nullptr || error->maj_num != H5E_IO || error->min_num == H5E_READERROR ||
     error->desc == nullptr)
  {
    return 0;
  }
  const std::string desc = error->desc;
  const std::string::size_type errnoAt = desc.find("errno = ");
  if(errnoAt == std::string::npos)
  {
    return 0;
  }
  search.found = true;
  const std::string messageKey = "error message = '";
  const std::string::size_type messageAt = desc.find(messageKey, errnoAt);
  if(messageAt != std::string::npos)
  {
    const std::string::size_type begin = messageAt + messageKey.size();
    const std::string::size_type end = desc.find('\'', begin);
    if(end != std::string::npos && end > begin)
    {
      search.reason = desc.substr(begin, end - begin);
      return 0;
    }
  }
  const int code = std::atoi(desc.c_str() + errnoAt + 8);
  search.reason = code != 0 ? std::string(std::strerror(code)) : std::string("the file could not be written");
  return 0;
}

// A call of the POSIX driver that the library is told nothing of when it
// fails: nothing is printed (the program says in its own words what could not
// be written), reason is the system's text of the failure (fallback when it
// gives none), and the library's error stack is left clean.
template <typename Call>
herr_t quietly(Call call, const char* fallback, std::string& reason)
{
  H5E_auto2_t printer = nullptr;
  void* printerData = nullptr;
  H5Eget_auto2(H5E_DEFAULT, &printer, &printerData);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  errno = 0;
  const herr_t status = call();
  const int error = errno;
  H5Eset_auto2(H5E_DEFAULT, printer, printerData);
  if(status < 0)
  {
    reason = H5KeptWritesDriver::refusedWriteOn(H5E_DEFAULT);
    if(reason.empty())
    {
      reason = error != 0 ? std::string(std::strerror(error)) : std::string(fallback);
    }
    H5Eclear2(H5E_DEFAULT);
  }
  return status;
}

// Why the last open through the driver on this thread failed; the library
// keeps only its own words ("unable to open file") once the open is over.
thread_local std::string lastOpenFailure;

// The system's reason of a refused open on an error stack as HDF5's POSIX
// driver leaves it ("unable to open file: name = '...', errno = 2, error
// message = 'No such file or directory', flags = ..."). The last "errno = "
// is the driver's own: a file name may hold the same words.
herr_t findRefusedOpen(unsigned, const H5E_error2_t* error, void* data)
{
  Search& search = *static_cast<Search*>(data);
  if(search.found || error == nullptr || error->desc == nullptr)
  {
    return 0;
  }
  const std::string desc = error->desc;
  const std::string::size_type errnoAt = desc.rfind(", errno = ");
  if(errnoAt == std::string::npos)
  {
    return 0;
  }
  const int code = std::atoi(desc.c_str() + errnoAt + 10);
  if(code != 0)
  {
    search.found = true;
    search.reason = std::strerror(code);
  }
  return 0;
}

H5FD_t* openFile(const char* name, unsigned flags, hid_t, haddr_t maxaddr)
{
  lastOpenFailure.clear();
  hid_t posixList = H5Pcreate(H5P_FILE_ACCESS);
  if(posixList < 0)
  {
    return nullptr;
  }
  H5FD_t* posix = nullptr;
  if(H5Pset_fapl_sec2(posixList) >= 0)
  {
    errno = 0;
    posix = H5FDopen(name, flags, posixList, maxaddr);
    const int error = errno;
    if(posix == nullptr)
    {
      // Read before the next library call clears the stack.
      Search search;
      H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, findRefusedOpen, &search);
      lastOpenFailure = search.found ? search.reason : error != 0 ? std::string(std::strerror(error)) : std::string();
    }
  }
  H5Pclose(posixList);
  if(posix == nullptr)
  {
    return nullptr;
  }
  KeptFile* f = new(std::nothrow) KeptFile();
  std::shared_ptr<Held> held(new(std::nothrow) Held);
  if(f == nullptr || !held)
  {
    delete f;
    H5FDclose(posix);
    return nullptr;
  }
  f->magic = kMagic;
  f->posix = posix;
  f->held = held;
  return &f->pub;
}

// The descriptor of the POSIX driver's file; -1 when it does not tell it.
int descriptorOf(H5FD_t* posix)
{
  void* handle = nullptr;
  if(H5FDget_vfd_handle(posix, H5P_DEFAULT, &handle) < 0 || handle == nullptr)
  {
    return -1;
  }
  return *static_cast<int*>(handle);
}

using Writes = std::vector<std::pair<haddr_t, std::vector<unsigned char>>>;

// Asks the disk for the blocks the writes need before a byte of them is
// written: "" when it gave them, or when it cannot be asked (a file system
// without the call, or one that fails it otherwise: the writes themselves
// then tell), else the disk's reason for having no room (a full disk or
// quota, a file-size limit).
// A refusal leaves the file as it was: what was taken past its end goes with
// the size it had, what was taken inside it (a hole) holds zeros as the hole
// did.
std::string reserveFor(int fd, const Writes& writes)
{
  struct stat info;
  if(fd < 0 || ::fstat(fd, &info) != 0)
  {
    return std::string();
  }
  std::vector<std::pair<off_t, off_t>> ranges;
  for(const auto& w : writes)
  {
    ranges.emplace_back(static_cast<off_t>(w.first), static_cast<off_t>(w.first + w.second.size()));
  }
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<off_t, off_t>> merged;
  for(const auto& r : ranges)
  {
    if(!merged.empty() && r.first <= merged.back().second)
    {
      merged.back().second = std::max(merged.back().second, r.second);
    }
    else if(r.second > r.first)
    {
      merged.push_back(r);
    }
  }
  for(const auto& r : merged)
  {
    int status = 0;
    do
    {
      status = ::fallocate(fd, 0, r.first, r.second - r.first);
    } while(status != 0 && errno == EINTR);
    if(status == 0)
    {
      continue;
    }
    const int error = errno;
    if(error != ENOSPC && error != EDQUOT && error != EFBIG)
    {
      return std::string();
    }
    if(::ftruncate(fd, info.st_size) != 0)
    {
      // The size could not be put back: the file ends in zeros past the
      // library's end of it, where no reader looks.
    }
    return std::strerror(error);
  }
  return std::string();
}

// Writes what was held for the close, all of it once the disk has given the
// room. A refusal keeps every one of them from the disk, so the file stays as
// its last flush left it, and names the disk's reason.
void writeHeld(KeptFile& f)
{
  Held& held = *f.held;
  if(!held.holding)
  {
    return;
  }
  held.holding = false;
  if(held.keeping())
  {
    return;
  }
  // What lies past the library's end of the file was given back to it
  // before the close ended (the unused end of an aggregated block).
  const haddr_t end = H5FDget_eoa(f.posix, H5FD_MEM_DEFAULT);
  Writes writes;
  for(auto& w : held.writes)
  {
    if(end != HADDR_UNDEF && w.first >= end)
    {
      continue;
    }
    if(end != HADDR_UNDEF && w.first + w.second.size() > end)
    {
      w.second.resize(static_cast<size_t>(end - w.first));
    }
    writes.push_back(std::move(w));
  }
  held.writes.clear();
  const std::string refused = reserveFor(descriptorOf(f.posix), writes);
  if(!refused.empty())
  {
    held.failure = refused;
    held.writes = std::move(writes);
    return;
  }
  // The superblock last, unless a later write lies over it: a close the disk
  // stops part-way then leaves the file marked as open for writing, as it is.
  std::vector<size_t> order;
  std::vector<size_t> atStart;
  for(size_t i = 0; i < writes.size(); ++i)
  {
    (writes[i].first == 0 ? atStart : order).push_back(i);
  }
  bool overlaidLater = false;
  for(size_t i : atStart)
  {
    for(size_t j = i + 1; j < writes.size(); ++j)
    {
      overlaidLater = overlaidLater || (writes[j].first != 0 && writes[j].first < writes[i].second.size());
    }
  }
  if(overlaidLater)
  {
    order.clear();
    for(size_t i = 0; i < writes.size(); ++i)
    {
      order.push_back(i);
    }
  }
  else
  {
    order.insert(order.end(), atStart.begin(), atStart.end());
  }
  for(size_t i : order)
  {
    const auto& w = writes[i];
    std::string reason;
    if(quietly([&] { return H5FDwrite(f.posix, H5FD_MEM_DEFAULT, H5P_DEFAULT, w.first, w.second.size(), w.second.data()); },
               "the file could not be written", reason) < 0)
    {
      held.failure = reason;
      held.writes = std::move(writes);
      return;
    }
  }
  if(held.truncateHeld)
  {
    std::string reason;
    if(quietly([&] { return H5FDtruncate(f.posix, H5P_DEFAULT, true); }, "the file could not be cut to its end",
               reason) < 0)
    {
      held.failure = reason;
    }
  }
}

herr_t closeFile(H5FD_t* file)
{
  KeptFile* f = kept(file);
  writeHeld(*f);
  // The library is never told of a failure here either (a failed close is
  // what it cannot survive): one met by the system's close (a disk that
  // refuses the last deferred writes) is kept as the file's failure.
  std::string reason;
  if(quietly([&] { return H5FDclose(f->posix); }, "the file could not be closed", reason) < 0 &&
     f->held->failure.empty())
  {
    f->held->failure = reason;
  }
  f->magic = 0;
  delete f;
  return 0;
}

int compareFiles(const H5FD_t* a, const H5FD_t* b)
{
  return H5FDcmp(kept(a)->posix, kept(b)->posix);
}

herr_t queryFeatures(const H5FD_t*, unsigned long* flags)
{
  // What the POSIX driver offers, but for its file handle: the handle this
  // driver gives out is its own (writeFailure reads it).
  if(flags != nullptr)
  {
    *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE |
             H5FD_FEAT_AGGREGATE_SMALLDATA;
  }
  return 0;
}

haddr_t endOfAddressSpace(const H5FD_t* file, H5FD_mem_t type)
{
  return H5FDget_eoa(kept(file)->posix, type);
}

herr_t setEndOfAddressSpace(H5FD_t* file, H5FD_mem_t type, haddr_t addr)
{
  return H5FDset_eoa(kept(file)->posix, type, addr);
}

haddr_t endOfFile(const H5FD_t* file, H5FD_mem_t type)
{
  const KeptFile* f = kept(file);
  haddr_t eof = H5FDget_eof(f->posix, type);
  if(eof == HADDR_UNDEF)
  {
    return eof;
  }
  for(const auto& w : f->held->writes)
  {
    eof = std::max<haddr_t>(eof, w.first + w.second.size());
  }
  return eof;
}

herr_t handleOf(H5FD_t* file, hid_t, void** handle)
{
  if(handle == nullptr)
  {
    return -1;
  }
  *handle = file;
  return 0;
}

herr_t readBlock(H5FD_t* file, H5FD_mem_t type, hid_t dxpl, haddr_t addr, size_t size, void* buffer)
{
  KeptFile* f = kept(file);
  const herr_t status = H5FDread(f->posix, type, dxpl, addr, size, buffer);
  if(status < 0)
  {
    return status;
  }
  // The writes kept since the failure lie over what the disk holds, later ones
  // over earlier ones.
  unsigned char* out = static_cast<unsigned char*>(buffer);
  for(const auto& w : f->held->writes)
  {
    const haddr_t from = std::max<haddr_t>(addr, w.first);
    const haddr_t to = std::min<haddr_t>(addr + size, w.first + w.second.size());
    if(from < to)
    {
      std::memcpy(out + (from - addr), w.second.data() + (from - w.first), static_cast<size_t>(to - from));
    }
  }
  return 0;
}

herr_t writeBlock(H5FD_t* file, H5FD_mem_t type, hid_t dxpl, haddr_t addr, size_t size, const void* buffer)
{
  KeptFile* f = kept(file);
  Held& held = *f->held;
  if(!held.deferring())
  {
    std::string reason;
    if(quietly([&] { return H5FDwrite(f->posix, type, dxpl, addr, size, buffer); }, "the file could not be written",
               reason) >= 0)
    {
      return 0;
    }
    held.failure = reason;
  }
  try
  {
    // A write over the whole of an earlier one replaces it: the library
    // rewrites the same blocks at every flush, and the list must not grow
    // with each.
    auto& writes = held.writes;
    writes.erase(std::remove_if(writes.begin(), writes.end(),
                                [&](const std::pair<haddr_t, std::vector<unsigned char>>& w) {
                                  return w.first >= addr && w.first + w.second.size() <= addr + size;
                                }),
                 writes.end());
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    writes.emplace_back(addr, std::vector<unsigned char>(bytes, bytes + size));
  }
  catch(const std::bad_alloc&)
  {
    return -1;
  }
  return 0;
}

herr_t flushFile(H5FD_t* file, hid_t dxpl, hbool_t closing)
{
  KeptFile* f = kept(file);
  return f->held->deferring() ? 0 : H5FDflush(f->posix, dxpl, closing);
}

herr_t truncateFile(H5FD_t* file, hid_t dxpl, hbool_t closing)
{
  // A file whose writes are kept keeps its size: the disk is left as it stood.
  // One whose writes are held is cut after they are written.
  KeptFile* f = kept(file);
  if(f->held->holding && !f->held->keeping())
  {
    f->held->truncateHeld = true;
    return 0;
  }
  return f->held->keeping() ? 0 : H5FDtruncate(f->posix, dxpl, closing);
}

herr_t lockFile(H5FD_t* file, hbool_t rw)
{
  return H5FDlock(kept(file)->posix, rw);
}

herr_t unlockFile(H5FD_t* file)
{
  return H5FDunlock(kept(file)->posix);
}

H5FD_class_t makeClass()
{
  H5FD_class_t c;
  std::memset(&c, 0, sizeof(c));
  c.name = "dvx-kept-writes";
  c.maxaddr = static_cast<haddr_t>((static_cast<haddr_t>(1) << (8 * sizeof(off_t) - 1)) - 1);
  c.fc_degree = H5F_CLOSE_WEAK;
  c.open = openFile;
  c.close = closeFile;
  c.cmp = compareFiles;
  c.query = queryFeatures;
  c.get_eoa = endOfAddressSpace;
  c.set_eoa = setEndOfAddressSpace;
  c.get_eof = endOfFile;
  c.get_handle = handleOf;
  c.read = readBlock;
  c.write = writeBlock;
  c.flush = flushFile;
  c.truncate = truncateFile;
  c.lock = lockFile;
  c.unlock = unlockFile;
  const H5FD_mem_t map[H5FD_MEM_NTYPES] = H5FD_FLMAP_DICHOTOMY;
  std::copy(map, map + H5FD_MEM_NTYPES, c.fl_map);
  return c;
}

const H5FD_class_t kClass = makeClass();

// The driver's identifier, registered again after the library was closed.
hid_t driverId()
{
  static std::mutex lock;
  static hid_t id = -1;
  std::lock_guard<std::mutex> guard(lock);
  if(id < 0 || H5Iis_valid(id) <= 0)
  {
    id = H5FDregister(&kClass);
  }
  return id;
}

KeptFile* keptFileOf(hid_t fileId)
{
  void* handle = nullptr;
  hid_t fapl = H5Fget_access_plist(fileId);
  if(fapl < 0)
  {
    return nullptr;
  }
  const bool ours = H5Pget_driver(fapl) == driverId();
  const herr_t status = ours ? H5Fget_vfd_handle(fileId, fapl, &handle) : herr_t(-1);
  H5Pclose(fapl);
  KeptFile* f = status >= 0 ? static_cast<KeptFile*>(handle) : nullptr;
  return f != nullptr && f->magic == kMagic ? f : nullptr;
}

} // namespace

namespace H5KeptWritesDriver
{

herr_t setOn(hid_t fapl)
{
  const hid_t id = driverId();
  return id < 0 ? herr_t(-1) : H5Pset_driver(fapl, id, nullptr);
}

std::string writeFailure(hid_t fileId)
{
  const KeptFile* f = keptFileOf(fileId);
  return f != nullptr ? f->held->failure : std::string();
}

bool freeBytes(hid_t fileId, uint64_t& bytes)
{
  KeptFile* f = keptFileOf(fileId);
  void* handle = nullptr;
  if(f == nullptr || H5FDget_vfd_handle(f->posix, H5P_DEFAULT, &handle) < 0 || handle == nullptr)
  {
    return false;
  }
  struct statvfs disk;
  if(::fstatvfs(*static_cast<int*>(handle), &disk) != 0)
  {
    return false;
  }
  bytes = static_cast<uint64_t>(disk.f_bavail) * static_cast<uint64_t>(disk.f_frsize);
  return true;
}

bool holdWritesForClose(hid_t fileId)
{
  KeptFile* f = keptFileOf(fileId);
  if(f == nullptr)
  {
    return false;
  }
  f->held->holding = true;
  return true;
}

bool keepLaterWrites(hid_t fileId)
{
  KeptFile* f = keptFileOf(fileId);
  if(f == nullptr)
  {
    return false;
  }
  f->held->givenUp = true;
  return true;
}

herr_t close(hid_t fileId, std::string& failure)
{
  const KeptFile* f = keptFileOf(fileId);
  const std::shared_ptr<Held> held = f != nullptr ? f->held : std::shared_ptr<Held>();
  const herr_t status = H5Fclose(fileId);
  failure = held ? held->failure : std::string();
  return status;
}

std::string takeOpenFailure()
{
  std::string reason;
  reason.swap(lastOpenFailure);
  return reason;
}

std::string refusedWriteOn(hid_t errorStack)
{
  Search search;
  H5Ewalk2(errorStack, H5E_WALK_DOWNWARD, findRefusedWrite, &search);
  if(search.found && search.reason.empty())
  {
    search.reason = "the file could not be written";
  }
  return search.reason;
}

} // namespace H5KeptWritesDriver
