// A copy of a test program, with the platform library it loads, in a fresh
// folder of the temporary directory that every user may enter. A program
// started as another user runs from the copy, so the tests do not depend on
// that user reaching the build folder (a checkout in a private folder is
// closed to it). The program finds the library beside it ($ORIGIN in its
// run path); the folder goes with the object.
#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace ztp_test {

class ProgramCopy {
 public:
  ProgramCopy(const std::string& program, const std::string& library);
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;

  // The copy's path; empty when the copy could not be made.
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace ztp_test
