// A module as the driver is one: it holds the host's code, _Spl64Cast
// among it, and its entry asks for an output path from inside it, so the
// request finds this module as its own.
#include "host/output_choice.h"

extern "C" __attribute__((visibility("default"))) BOOL TestRequestOutputPath(DWORD processId,
                                                                              const char16_t* documentName,
                                                                              char16_t* output, u32* pathGiven) {
  return RequestOutputPath(processId, documentName, output, pathGiven);
}
