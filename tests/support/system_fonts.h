// The fonts of the Debian packages the tests install (scripts/deps), by
// their paths on the machine.
#pragma once

#include <string>

namespace ztp_test {

const std::string kDejaVuSansPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kDejaVuBoldPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const std::string kDejaVuObliquePath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf";
const std::string kDejaVuMonoPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const std::string kDroidPath = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
const std::string kLiberationPath = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const std::string kLiberationSerifPath = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";
const std::string kNimbusType1Path = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
const std::string kNimbusSansPath = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
const std::string kNimbusRomanPath = "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf";
const std::string kNotoCjkPath = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

}  // namespace ztp_test
