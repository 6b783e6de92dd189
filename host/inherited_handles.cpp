#include "host/inherited_handles.h"

bool InheritedHandleList::Build(const HANDLE* handles, DWORD count) {
  if (count == 0) return true;
  if (!handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  handles_.assign(handles, handles + count);
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  storage_.resize(size);
  list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
    list_ = nullptr;
    return false;
  }
  return UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
}

InheritedHandleList::~InheritedHandleList() {
  if (list_) DeleteProcThreadAttributeList(list_);
}
