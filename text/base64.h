// Base64 (RFC 4648): the standard alphabet of upper-case letters,
// lower-case letters, digits, "+" and "/", "=" as the pad character and no
// line breaks. The page resources key masks by it, and the cloud service
// gets its launch parameters in it.
#pragma once

#include <string>

#include "common/vl_types.h"

// Four characters for every three bytes, the last group padded; replaces
// *out (empty for no bytes).
void EncodeBase64(std::string* out, const u8* bytes, u32 length);
