// File versions from the ".ztp_version" section of an ELF file.
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "win32/errno_map.h"
#include "windows.h"
#include "winver.h"
#include "ztp_platform_paths.h"

namespace {

constexpr const char* kVersionSection = ".ztp_version";
constexpr size_t kMaxBlock = 4096;

bool ReadAt(int fd, void* out, size_t size, uint64_t offset) {
  return ::pread(fd, out, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// The version section's bytes; false (with the last error) when the file
// has none.
bool ReadVersionBlock(LPCWSTR fileName, std::vector<BYTE>* block) {
  const std::string path = ztp_platform::MachinePathW(fileName);
  const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ztp_platform::FailFromErrno();
    return false;
  }
  bool found = false;
  Elf64_Ehdr header;
  if (ReadAt(fd, &header, sizeof header, 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
      header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_shentsize == sizeof(Elf64_Shdr) &&
      header.e_shstrndx < header.e_shnum) {
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (ReadAt(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff)) {
      const Elf64_Shdr& names = sections[header.e_shstrndx];
      char name[sizeof ".ztp_version"];
      for (const Elf64_Shdr& section : sections) {
        if (section.sh_name >= names.sh_size || section.sh_size == 0 || section.sh_size > kMaxBlock ||
            section.sh_type == SHT_NOBITS ||
            !ReadAt(fd, name, sizeof name, names.sh_offset + section.sh_name) ||
            std::memcmp(name, kVersionSection, sizeof name) != 0) {
          continue;
        }
        block->resize(section.sh_size);
        found = ReadAt(fd, block->data(), block->size(), section.sh_offset);
        break;
      }
    }
  }
  ::close(fd);
  if (!found) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return found;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  std::vector<BYTE> block;
  return ReadVersionBlock(fileName, &block) ? static_cast<DWORD>(block.size()) : 0;
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD length, LPVOID data) {
  std::vector<BYTE> block;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ReadVersionBlock(fileName, &block)) return FALSE;
  std::memcpy(data, block.data(), std::min<size_t>(length, block.size()));
  if (length < block.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
  DWORD signature = 0;
  if (!block || !subBlock || !buffer || !length) return FALSE;
  std::memcpy(&signature, block, sizeof signature);
  if (std::u16string_view(subBlock, ztp_platform::WideLength(subBlock)) != u"\\" || signature != VS_FFI_SIGNATURE) {
    return FALSE;
  }
  *buffer = const_cast<LPVOID>(block);
  *length = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}
