#include "resources/version_block.h"

namespace {

constexpr DWORD Version(WORD major, WORD minor) { return static_cast<DWORD>(major) << 16 | minor; }

}  // namespace

extern "C" __attribute__((used, section(".ztp_version"))) const VS_FIXEDFILEINFO ztp_module_version = {
    VS_FFI_SIGNATURE,
    0x00010000,    // the structure's version
    Version(1, 0),  // file version 1.0.1.0
    Version(1, 0),
    Version(1, 0),  // product version 1.0.1.0
    Version(1, 0),
    0x3F,          // VS_FFI_FILEFLAGSMASK
    0,
    0x00040004,    // VOS_NT_WINDOWS32
    3,             // VFT_DRV
    1,             // VFT2_DRV_PRINTER
    0,
    0,
};
