// The archive file driver: POSIX I/O through HDF5's own driver, and writes
// kept in memory once one has failed (see the header).
#include "DVX/H5KeptWritesDriver.h"

#include <H5FDpublic.h>
#include <H5FDsec2.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace
{

const unsigned kMagic = 0x4b575244u; // tells this driver's files from others

// How a file is opened: whether a failed write is kept from the library.
struct Settings
{
  int keepFailedWrites;
};

// What this driver keeps beside the POSIX driver's file.
struct Held
{
  bool keep = true;                                                // keep failed writes from the library
  std::string failure;                                             // first failed write
  std::vector<std::pair<haddr_t, std::vector<unsigned char>>> writes; // since then, in order
};

// The library reads the public part; it must come first.
struct KeptFile
{
  H5FD_t pub;
  unsigned magic;
  H5FD_t* posix;
  Held* held;
};

KeptFile* kept(H5FD_t* f) { return reinterpret_cast<KeptFile*>(f); }
const KeptFile* kept(const H5FD_t* f) { return reinterpret_cast<const KeptFile*>(f); }

// The reason the POSIX driver gave for the write that failed, from the
// library's error stack ("... error message = 'No space left on device', ...").
herr_t findReason(unsigned, const H5E_error2_t* error, void* out)
{
  std::string& reason = *static_cast<std::string*>(out);
  if(!reason.empty() || error == nullptr || error->desc == nullptr)
  {
    return 0;
  }
  const std::string desc(error->desc);
  const std::string key = "error message = '";
  const size_t start = desc.find(key);
  if(start != std::string::npos)
  {
    const size_t from = start + key.size();
    const size_t end = desc.find('\'', from);
    reason = desc.substr(from, end == std::string::npos ? std::string::npos : end - from);
  }
  return 0;
}

std::string failedWriteReason(int savedErrno)
{
  std::string reason;
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, findReason, &reason);
  if(reason.empty())
  {
    reason = savedErrno != 0 ? std::string(std::strerror(savedErrno)) : std::string("the write failed");
  }
  return reason;
}

H5FD_t* openFile(const char* name, unsigned flags, hid_t fapl, haddr_t maxaddr)
{
  const Settings* settings = static_cast<const Settings*>(H5Pget_driver_info(fapl));
  const bool keep = settings == nullptr || settings->keepFailedWrites != 0;
  hid_t posixList = H5Pcreate(H5P_FILE_ACCESS);
  if(posixList < 0)
  {
    return nullptr;
  }
  H5FD_t* posix = nullptr;
  if(H5Pset_fapl_sec2(posixList) >= 0)
  {
    posix = H5FDopen(name, flags, posixList, maxaddr);
  }
  H5Pclose(posixList);
  if(posix == nullptr)
  {
    return nullptr;
  }
  KeptFile* f = static_cast<KeptFile*>(std::calloc(1, sizeof(KeptFile)));
  Held* held = new(std::nothrow) Held;
  if(f == nullptr || held == nullptr)
  {
    std::free(f);
    delete held;
    H5FDclose(posix);
    return nullptr;
  }
  f->magic = kMagic;
  f->posix = posix;
  f->held = held;
  held->keep = keep;
  return &f->pub;
}

herr_t closeFile(H5FD_t* file)
{
  KeptFile* f = kept(file);
  const herr_t status = H5FDclose(f->posix);
  delete f->held;
  f->magic = 0;
  std::free(f);
  return status;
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
  if(f->held->failure.empty())
  {
    // The library would print the failure's stack itself; the program says
    // in its own words what could not be written.
    H5E_auto2_t printer = nullptr;
    void* printerData = nullptr;
    H5Eget_auto2(H5E_DEFAULT, &printer, &printerData);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    errno = 0;
    const herr_t written = H5FDwrite(f->posix, type, dxpl, addr, size, buffer);
    const int error = errno;
    H5Eset_auto2(H5E_DEFAULT, printer, printerData);
    if(written >= 0)
    {
      return 0;
    }
    errno = error;
    f->held->failure = failedWriteReason(errno);
    if(!f->held->keep)
    {
      return -1;
    }
    // The library is told nothing of it, so its stack is left clean.
    H5Eclear2(H5E_DEFAULT);
  }
  if(!f->held->keep)
  {
    return H5FDwrite(f->posix, type, dxpl, addr, size, buffer);
  }
  try
  {
    // A write over the whole of an earlier one replaces it: the library
    // rewrites the same blocks at every flush, and the list must not grow
    // with each.
    auto& writes = f->held->writes;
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
  return f->held->failure.empty() || !f->held->keep ? H5FDflush(f->posix, dxpl, closing) : 0;
}

herr_t truncateFile(H5FD_t* file, hid_t dxpl, hbool_t closing)
{
  // A file whose writes are held keeps its size: the disk is left as it stood.
  KeptFile* f = kept(file);
  return f->held->failure.empty() || !f->held->keep ? H5FDtruncate(f->posix, dxpl, closing) : 0;
}

herr_t lockFile(H5FD_t* file, hbool_t rw)
{
  return H5FDlock(kept(file)->posix, rw);
}

herr_t unlockFile(H5FD_t* file)
{
  return H5FDunlock(kept(file)->posix);
}

void* copySettings(const void* settings)
{
  Settings* copy = static_cast<Settings*>(std::malloc(sizeof(Settings)));
  if(copy != nullptr && settings != nullptr)
  {
    std::memcpy(copy, settings, sizeof(Settings));
  }
  return copy;
}

herr_t freeSettings(void* settings)
{
  std::free(settings);
  return 0;
}

void* settingsOf(H5FD_t* file)
{
  const Settings s = {kept(file)->held->keep ? 1 : 0};
  return copySettings(&s);
}

H5FD_class_t makeClass()
{
  H5FD_class_t c;
  std::memset(&c, 0, sizeof(c));
  c.name = "dvx-kept-writes";
  c.maxaddr = static_cast<haddr_t>((static_cast<haddr_t>(1) << (8 * sizeof(off_t) - 1)) - 1);
  c.fc_degree = H5F_CLOSE_WEAK;
  c.fapl_size = sizeof(Settings);
  c.fapl_get = settingsOf;
  c.fapl_copy = copySettings;
  c.fapl_free = freeSettings;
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

const KeptFile* keptFileOf(hid_t fileId)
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
  const KeptFile* f = status >= 0 ? static_cast<const KeptFile*>(handle) : nullptr;
  return f != nullptr && f->magic == kMagic ? f : nullptr;
}

} // namespace

namespace H5KeptWritesDriver
{

herr_t setOn(hid_t fapl, bool keepFailedWrites)
{
  const hid_t id = driverId();
  const Settings settings = {keepFailedWrites ? 1 : 0};
  return id < 0 ? herr_t(-1) : H5Pset_driver(fapl, id, &settings);
}

std::string writeFailure(hid_t fileId)
{
  const KeptFile* f = keptFileOf(fileId);
  return f != nullptr ? f->held->failure : std::string();
}

std::string flush(hid_t fileId)
{
  if(H5Fflush(fileId, H5F_SCOPE_GLOBAL) < 0)
  {
    const std::string failure = writeFailure(fileId);
    H5Eclear2(H5E_DEFAULT);
    return failure.empty() ? std::string("the archive could not be flushed") : failure;
  }
  return writeFailure(fileId);
}

} // namespace H5KeptWritesDriver
