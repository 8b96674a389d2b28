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
};
