#include "tests/support/program_copy.h"

#include <filesystem>

namespace ztp_test {

namespace {

namespace fs = std::filesystem;

bool CopyAs(const fs::path& from, const fs::path& to, fs::perms perms) {
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (error) return false;
  fs::permissions(to, perms, error);
  return !error;
}

}  // namespace

ProgramCopy::ProgramCopy(const std::string& program, const std::string& library) {
  const fs::path folder = dir_.path();
  const fs::path copy = folder / fs::path(program).filename();
  const fs::perms readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;
  const fs::perms runnable = readable | fs::perms::group_exec | fs::perms::others_exec;
  std::error_code error;
  fs::permissions(folder, runnable, error);
  if (error || !CopyAs(program, copy, runnable) ||
      !CopyAs(library, folder / fs::path(library).filename(), readable))
    return;
  path_ = copy.string();
}

}  // namespace ztp_test
