// The process heap: HeapAlloc, HeapReAlloc, HeapFree and HeapSize over the C
// allocator. Each block carries a small header with its size and a tag, so
// a pointer that did not come from here is refused.
#include <cstdlib>
#include <cstring>

#include "windows.h"

namespace {

constexpr uint64_t kBlockTag = 0x5A54504845415021ull;
constexpr SIZE_T kMaxBlock = SIZE_T(1) << 40;

struct alignas(16) BlockHeader {
  uint64_t tag;
  uint64_t size;
};

char g_processHeap;

bool ValidHeap(HANDLE heap) {
  if (heap == static_cast<HANDLE>(&g_processHeap)) return true;
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

BlockHeader* HeaderOf(LPCVOID memory) {
  if (!memory || reinterpret_cast<uintptr_t>(memory) % alignof(BlockHeader) != 0) return nullptr;
  auto* header = const_cast<BlockHeader*>(static_cast<const BlockHeader*>(memory) - 1);
  return header->tag == kBlockTag ? header : nullptr;
}

}  // namespace

HANDLE GetProcessHeap() { return static_cast<HANDLE>(&g_processHeap); }

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (!ValidHeap(heap)) return nullptr;
  if (bytes > kMaxBlock) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* raw = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, sizeof(BlockHeader) + bytes)
                                         : std::malloc(sizeof(BlockHeader) + bytes);
  if (!raw) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* header = static_cast<BlockHeader*>(raw);
  header->tag = kBlockTag;
  header->size = bytes;
  return header + 1;
}

LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes) {
  if (!ValidHeap(heap)) return nullptr;
  BlockHeader* header = HeaderOf(memory);
  if (!header) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const SIZE_T old = static_cast<SIZE_T>(header->size);
  if (flags & HEAP_REALLOC_IN_PLACE_ONLY) {
    // Blocks are never moved in place to a larger size.
    if (bytes > old) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    header->size = bytes;
    return memory;
  }
  if (bytes > kMaxBlock) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  LPVOID fresh = HeapAlloc(heap, 0, bytes);
  if (!fresh) return nullptr;  // the old block stays valid
  std::memcpy(fresh, memory, old < bytes ? old : bytes);
  if ((flags & HEAP_ZERO_MEMORY) && bytes > old) {
    std::memset(static_cast<char*>(fresh) + old, 0, bytes - old);
  }
  header->tag = 0;
  std::free(header);
  return fresh;
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID memory) {
  if (!ValidHeap(heap)) return FALSE;
  if (!memory) return TRUE;
  BlockHeader* header = HeaderOf(memory);
  if (!header) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  header->tag = 0;
  std::free(header);
  return TRUE;
}

SIZE_T HeapSize(HANDLE heap, DWORD, LPCVOID memory) {
  if (!ValidHeap(heap)) return static_cast<SIZE_T>(-1);
  BlockHeader* header = HeaderOf(memory);
  if (!header) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<SIZE_T>(-1);
  }
  return static_cast<SIZE_T>(header->size);
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  return HeapAlloc(GetProcessHeap(), (flags & LMEM_ZEROINIT) ? HEAP_ZERO_MEMORY : 0, bytes);
}

HLOCAL LocalFree(HLOCAL memory) { return HeapFree(GetProcessHeap(), 0, memory) ? nullptr : memory; }
