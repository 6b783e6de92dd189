/*
 * Checks shared memory that has no file behind it: how views relate to their mapping, which
 * requests are refused and with which error, and how a mapping keeps the security descriptor it
 * was created with. The last test builds SIDs, an access list and a descriptor by hand, passes
 * them in through SECURITY_ATTRIBUTES and compares the text that ObjectSecurityText gives back.
 * After a refused call the last error is read at once, before another call can change it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "sddl.h"
#include "windows.h"
#include "ztp_platform_paths.h"
#include "ztp_platform_security.h"

namespace {

TEST(PlatformMappings, ViewsShareTheMappingsMemory) {
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 520, nullptr);
  ASSERT_NE(mapping, nullptr);
  // Handle values fit in 32 bits, as the command lines that carry them need.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mapping) >> 32, 0u);
  auto* a = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 520));
  // A size of 0 maps from the offset to the end of the mapping.
  auto* b = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a[519], 0);  // zero-filled
  // Six bytes take in the terminator, so the other view reads a complete string.
  std::memcpy(a, "block", 6);
  EXPECT_STREQ(b, "block");
  ASSERT_TRUE(CloseHandle(mapping));  // the views stay
  EXPECT_STREQ(b, "block");
  EXPECT_TRUE(UnmapViewOfFile(a));
  EXPECT_TRUE(UnmapViewOfFile(b));
  EXPECT_FALSE(UnmapViewOfFile(b));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
}

TEST(PlatformMappings, RefusesWhatTheMappingDoesNotAllow) {
  HANDLE readOnly = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 64, nullptr);
  ASSERT_NE(readOnly, nullptr);
  EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_WRITE, 0, 0, 64), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // A view beyond the end would fault when touched: it is refused.
  EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_READ, 0, 0, 520), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Offset 100 is not a multiple of the allocation granularity. The view would also end at 108,
  // past the 64 bytes, so this pins the alignment as the error that is reported.
  EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_READ, 0, 100, 8), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT));
  CloseHandle(readOnly);

  // Without a file there is nothing to take a size from, so 0 is refused.
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, u"Name"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(MapViewOfFile(reinterpret_cast<HANDLE>(0x7654), FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace

namespace {

// The converted text is allocated for the caller, so it is copied and then released with
// LocalFree.
std::u16string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return u"(bad)";
  std::u16string out(text);
  LocalFree(text);
  return out;
}

TEST(PlatformMappings, KeepTheirSecurityDescriptor) {
  // The SIDs: the process's user from its token, the system from its name.
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE userBuffer[128];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &size));
  CloseHandle(token);
  // The SID lies inside userBuffer, which must outlive this pointer.
  PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
  // Root appears as the local system; any other uid becomes the last part of the SID, so 1000
  // gives S-1-5-21-0-0-0-1000.
  const std::u16string expectedUser =
      geteuid() == 0 ? u"S-1-5-18" : ztp_platform::Utf8ToWide("S-1-5-21-0-0-0-" + std::to_string(geteuid()));
  EXPECT_EQ(SidText(user), expectedUser);
  BYTE system[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof system;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize));
  EXPECT_EQ(SidText(system), u"S-1-5-18");
  PSID parsed = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-21-0-0-0-1000", &parsed));
  EXPECT_EQ(SidText(parsed), u"S-1-5-21-0-0-0-1000");

  // The list is built in place through the cast pointer, so the bytes need the alignment of its
  // structures.
  alignas(8) BYTE aclBuffer[128];
  auto* acl = reinterpret_cast<PACL>(aclBuffer);
  ASSERT_TRUE(InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, system));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, FILE_MAP_READ | FILE_MAP_WRITE, parsed));
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, TRUE};
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, 520, nullptr);
  ASSERT_NE(mapping, nullptr);
  // Entries come out in the order they were added, with their masks in hex: 0x10000000 is
  // GENERIC_ALL, and 0x6 is FILE_MAP_WRITE (2) with FILE_MAP_READ (4).
  EXPECT_EQ(ztp_platform::ObjectSecurityText(mapping), u"D:(A;;0x10000000;;;S-1-5-18)(A;;0x6;;;S-1-5-21-0-0-0-1000)");
  CloseHandle(mapping);

  // A list that is present but null differs from having no descriptor: the first reads
  // NO_ACCESS_CONTROL, the second gives an empty text.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, 8, nullptr);
  EXPECT_EQ(ztp_platform::ObjectSecurityText(mapping), u"D:NO_ACCESS_CONTROL");
  CloseHandle(mapping);
  mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, nullptr);
  EXPECT_EQ(ztp_platform::ObjectSecurityText(mapping), u"");
  CloseHandle(mapping);

  // An ACL that claims more entries than it holds is refused; a full one
  // takes no more.
  acl->AceCount = 9;
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, 8, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ACL));
  // Starts the list afresh with 16 bytes after its header. The entry needs 36: 8 for its own
  // header and mask, and 28 for a SID with five sub-authorities.
  ASSERT_TRUE(InitializeAcl(acl, sizeof(ACL) + 16, ACL_REVISION));
  EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, parsed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALLOTTED_SPACE_EXCEEDED));
  LocalFree(parsed);
}

}  // namespace
