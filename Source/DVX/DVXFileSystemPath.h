// Path and directory helpers on plain text paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DVXFileSystemPath
{
public:
  DVXFileSystemPath() = delete;

  static bool exists(const std::string& path);
  static bool isDirectory(const std::string& path);
  static bool isFile(const std::string& path);
  // Size in bytes of a regular file; 0 when it does not exist or is no file.
  static uint64_t fileSize(const std::string& path);
  // The last path component ("/a/b/c.tif" -> "c.tif").
  static std::string filename(const std::string& path);
  // Text after the last dot of the file name, without the dot; "" when none.
  static std::string extension(const std::string& path);
  // The file name without its last dot and extension ("/a/run7.dvx" -> "run7").
  static std::string fileNameWithOutExtension(const std::string& path);
  // Everything before the last separator; "." for a bare file name, "/" for "/x".
  static std::string parentPath(const std::string& path);
  // The path with the platform's separators ("/" here, so unchanged).
  static std::string toNativeSeparators(const std::string& path);
  static std::string getSeparator();
  // The names between the "/" of a path ("/Data//12/" -> "Data", "12"); empty
  // parts from leading, doubled or trailing separators are skipped.
  static std::vector<std::string> splitNames(const std::string& path);
  // Names (not paths) of the entries of a directory, without "." and "..",
  // sorted in byte order; empty when it cannot be read.
  static std::vector<std::string> entryList(const std::string& directory);

  // The path with its symbolic links followed and ".", ".." and doubled
  // separators resolved: an existing file's real path; for one that does not
  // exist yet, the real path of the folder it would be made in and its name (a
  // link that leads nowhere yet is followed to where it leads).
  static std::string resolvedPath(const std::string& path);
  // Whether the two paths name one file, however spelled and through whatever
  // links: two files that exist are the same device and inode (a hard link
  // too); two that do not exist yet resolve to the same folder and name; one
  // that exists and one that does not never are.
  static bool sameFile(const std::string& a, const std::string& b);
  // Why no file can be written at the path, as far as the file system says
  // without writing anything ("No such file or directory" for a folder that
  // does not exist, "Is a directory", "Permission denied", ...); "" when it can.
  static std::string whyNotWritable(const std::string& path);
};
