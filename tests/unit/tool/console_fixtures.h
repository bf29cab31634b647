#pragma once
// Standard input from a given text, and standard output captured, for the console route tests.
#include <unistd.h>

#include <cstdio>
#include <string>

namespace corvane::testing {

// Puts `content` on standard input (a temporary file) for the life of the object.
class StdinFrom {
 public:
  explicit StdinFrom(const std::string& content) {
    std::FILE* file = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), file);
    std::fflush(file);
    std::rewind(file);
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(::fileno(file), STDIN_FILENO);
    std::fclose(file);
  }
  ~StdinFrom() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;

 private:
  int saved_ = -1;
};

// Everything written to file descriptor 1 while `body` runs.
template <class Body>
std::string capture_stdout(Body&& body) {
  std::fflush(stdout);
  std::FILE* file = std::tmpfile();
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(::fileno(file), STDOUT_FILENO);
  body();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::rewind(file);
  std::string printed;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, file)) printed.append(chunk, n);
  std::fclose(file);
  return printed;
}

}  // namespace corvane::testing
