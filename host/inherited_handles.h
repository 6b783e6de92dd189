// The handles a child process inherits: exactly those given, through the
// process-thread attribute list of CreateProcessW's extended start-up
// information (EXTENDED_STARTUPINFO_PRESENT), never every inheritable
// handle the caller happens to hold (a pipe end of the printing
// application, say, whose reader would then wait for the child too).
#pragma once

#include <vector>

#include "windows.h"

class InheritedHandleList {
 public:
  InheritedHandleList() = default;
  InheritedHandleList(const InheritedHandleList&) = delete;
  InheritedHandleList& operator=(const InheritedHandleList&) = delete;
  ~InheritedHandleList();

  // The list of count handles (none: no list, and the child inherits
  // nothing); false with the last error when it cannot be made.
  bool Build(const HANDLE* handles, DWORD count);
  // Null when there is no list.
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};
