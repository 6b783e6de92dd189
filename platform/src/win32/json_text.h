// Texts as JSON strings, for the logs the platform writes for tests (the
// scripted desktop's, the suite programs').
#pragma once

#include <string>

namespace ztp_platform {

// The text in double quotes: '"' and '\' escaped, control characters as
// \u00XX, the rest as UTF-8.
std::string JsonString(const std::u16string& text);

}  // namespace ztp_platform
