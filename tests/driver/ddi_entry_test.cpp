// The module's entry: its exports, the handshake with GDI and the DDI table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "driver/ddi_entries.h"
#include "tests/support/pdf_check.h"
#include "windows.h"

namespace {

TEST(DdiEntry, TheModuleExportsOnlyItsEntries) {
  const auto nm = ztp_test::RunCommand("nm -D --defined-only " + ztp_test::Quote(ZTP_DRIVER_MODULE));
  ASSERT_EQ(nm.status, 0) << nm.output;
  std::set<std::string> names;
  std::istringstream lines(nm.output);
  std::string address, kind, name;
  while (lines >> address >> kind >> name) names.insert(name);
  // GDI's three, and the save dialog's for rundll32.
  EXPECT_EQ(names, (std::set<std::string>{"DrvDisableDriver", "DrvEnableDriver", "DrvQueryDriverInfo", "_Spl64Cast"}));
}

TEST(DdiEntry, EnablingHandsOverTheTableInItsOrder) {
  DRVENABLEDATA ded{};
  ASSERT_TRUE(DrvEnableDriver(DDI_DRIVER_VERSION_NT5_01, sizeof ded, &ded));
  EXPECT_EQ(ded.iDriverVersion, 0x30000u);
  const struct {
    ULONG index;
    PFN function;
  } expected[] = {
      {0, reinterpret_cast<PFN>(&DrvEnablePDEV)},     {1, reinterpret_cast<PFN>(&DrvCompletePDEV)},
      {7, reinterpret_cast<PFN>(&DrvResetPDEV)},      {2, reinterpret_cast<PFN>(&DrvDisablePDEV)},
      {3, reinterpret_cast<PFN>(&DrvEnableSurface)},  {4, reinterpret_cast<PFN>(&DrvDisableSurface)},
      {35, reinterpret_cast<PFN>(&DrvStartDoc)},      {34, reinterpret_cast<PFN>(&DrvEndDoc)},
      {33, reinterpret_cast<PFN>(&DrvStartPage)},     {57, reinterpret_cast<PFN>(&DrvStartBanding)},
      {58, reinterpret_cast<PFN>(&DrvNextBand)},      {32, reinterpret_cast<PFN>(&DrvSendPage)},
      {23, reinterpret_cast<PFN>(&DrvTextOut)},       {18, reinterpret_cast<PFN>(&DrvBitBlt)},
      {20, reinterpret_cast<PFN>(&DrvStretchBlt)},    {19, reinterpret_cast<PFN>(&DrvCopyBits)},
      {14, reinterpret_cast<PFN>(&DrvStrokePath)},    {15, reinterpret_cast<PFN>(&DrvFillPath)},
      {12, reinterpret_cast<PFN>(&DrvRealizeBrush)},
  };
  ASSERT_EQ(ded.c, std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(ded.pdrvfn[i].iFunc, expected[i].index) << "position " << i + 1;
    EXPECT_EQ(ded.pdrvfn[i].pfn, expected[i].function) << "position " << i + 1;
  }
}

TEST(DdiEntry, EnablingRefusesOldEnginesAndShortStructures) {
  // The structure is 16 bytes on this machine: a 12-byte one cannot take
  // the table's address.
  static_assert(sizeof(DRVENABLEDATA) == 16);
  const struct {
    ULONG engine;
    ULONG size;
    bool answer;
  } cases[] = {
      {0x10000, sizeof(DRVENABLEDATA), false}, {0x20000, sizeof(DRVENABLEDATA), true},
      {0x30100, 12, false},                    {0x30100, 15, false},
      {0x30100, 24, true},
  };
  for (const auto& c : cases) {
    DRVENABLEDATA ded;
    std::memset(&ded, 0xCD, sizeof ded);
    DRVENABLEDATA untouched = ded;
    EXPECT_EQ(DrvEnableDriver(c.engine, c.size, &ded) != FALSE, c.answer) << c.engine << " " << c.size;
    if (!c.answer) {
      EXPECT_EQ(std::memcmp(&ded, &untouched, sizeof ded), 0);
    }
  }
  EXPECT_FALSE(DrvEnableDriver(DDI_DRIVER_VERSION_NT5, sizeof(DRVENABLEDATA), nullptr));
}

TEST(DdiEntry, TheUserModeQuery) {
  const struct {
    DWORD mode;
    DWORD bufferSize;
    bool withBuffer;
    BOOL answer;
    DWORD error;  // checked when the answer is FALSE
    DWORD needed;
  } cases[] = {
      {1, 4, true, TRUE, 0, 4},    {1, 8, true, TRUE, 0, 4},    {1, 2, true, FALSE, 122, 4},
      {1, 4, false, FALSE, 122, 4}, {2, 4, true, FALSE, 87, 99}, {0, 4, true, FALSE, 87, 99},
  };
  for (const auto& c : cases) {
    DWORD buffer[2] = {7, 7};
    DWORD needed = 99;
    SetLastError(0);
    EXPECT_EQ(DrvQueryDriverInfo(c.mode, c.withBuffer ? buffer : nullptr, c.bufferSize, &needed), c.answer)
        << c.mode << " " << c.bufferSize;
    EXPECT_EQ(needed, c.needed);
    if (c.answer) {
      EXPECT_EQ(buffer[0], 1u);
    } else {
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(buffer[0], 7u);
    }
  }
  DWORD mode = 0;
  EXPECT_TRUE(DrvQueryDriverInfo(1, &mode, 4, nullptr));  // no size asked for
  EXPECT_EQ(mode, 1u);
  SetLastError(5);
  DrvDisableDriver();
  EXPECT_EQ(GetLastError(), 0u);
}

}  // namespace
