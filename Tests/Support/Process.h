/* Running the suite's programs and other commands from tests: shell quoting,
 * the path of a built program, the exit status and captured output of a
 * command, and reading a whole file. */
#ifndef VLN_TESTS_SUPPORT_PROCESS_H
#define VLN_TESTS_SUPPORT_PROCESS_H

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace VLNTest
{

struct ProcessResult
{
  int status = -1;     // exit status; -1 when the command could not start or did not exit
  std::string output;  // what the command wrote to its standard output
};

// s as one shell word in single quotes.
inline std::string shellQuote(const std::string& s)
{
  std::string q = "'";
  for(char c : s)
  {
    if(c == '\'')
    {
      q += "'\\''";
    }
    else
    {
      q += c;
    }
  }
  return q + "'";
}

// A built program of the suite: $VLN_BIN_DIR/name, ./name when it is unset.
inline std::string programPath(const std::string& name)
{
  const char* dir = std::getenv("VLN_BIN_DIR");
  return std::string(dir ? dir : ".") + "/" + name;
}

// Runs command with the shell and captures its standard output (add " 2>&1"
// to the command to capture standard error too).
inline ProcessResult runCommand(const std::string& command)
{
  ProcessResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if(pipe == nullptr)
  {
    return result;
  }
  char buffer[4096];
  size_t n = 0;
  while((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
  {
    result.output.append(buffer, n);
  }
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The whole file as bytes; empty when it cannot be read.
inline std::string readFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace VLNTest

#endif
