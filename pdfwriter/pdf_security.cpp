#include "pdfwriter/pdf_security.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

#include "pdfwriter/md5.h"
#include "pdfwriter/pdf_crypt_filter.h"
#include "pdfwriter/pdf_docinfo.h"
#include "pdfwriter/pdf_document.h"
#include "pdfwriter/pdf_tokens.h"
#include "pdfwriter/rc4.h"

const u8 kPdfPasswordPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41,
                                    0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
                                    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80,
                                    0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

namespace {

constexpr u32 kKeyLength = 16;

// A byte buffer that is wiped when it goes.
class SecretBytes {
 public:
  explicit SecretBytes(size_t size) : bytes_(size, '\0') {}
  ~SecretBytes() { WipeSecret(bytes_.data(), bytes_.size()); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  u8* data() { return reinterpret_cast<u8*>(bytes_.data()); }
  u32 size() const { return static_cast<u32>(bytes_.size()); }
  StringRef ref() const { return StringRef(bytes_); }

 private:
  std::string bytes_;
};

// The password followed by the padding, first 32 bytes.
void PadPassword(StringRef password, u8 out[32]) {
  const u32 taken = password.data ? std::min<u32>(password.length, 32) : 0;
  if (taken) std::memcpy(out, password.data, taken);
  std::memcpy(out + taken, kPdfPasswordPadding, 32 - taken);
}

// The digest of the pieces in order (empty ones left out), then, when rehash
// is set, 50 more digests each over the previous 16 bytes.
bool Digest(std::initializer_list<StringRef> pieces, bool rehash, u8 digest[16]) {
  Md5Context* context = Md5Create();
  if (!context) return false;
  for (StringRef piece : pieces) Md5Update(context, piece.bytes(), piece.length);
  Md5Final(context, digest);
  if (!rehash) return true;
  for (int round = 0; round < 50; ++round) {
    if (!Md5Digest(digest, 16, digest)) {
      WipeSecret(digest, 16);
      return false;
    }
  }
  return true;
}

// Encrypts data under the key, then 19 more times under the key with every
// byte XOR the round (1 to 19).
void EncryptTwentyRounds(StringRef key, u8* data, u32 length) {
  SecretBytes roundKey(key.length);
  for (u8 round = 0; round < 20; ++round) {
    for (u32 k = 0; k < key.length; ++k) roundKey.data()[k] = static_cast<u8>(key.bytes()[k] ^ round);
    Rc4CryptOnce(roundKey.ref(), data, length);
  }
}

}  // namespace

PdfSecurityState::~PdfSecurityState() { WipeSecurityKey(&fileKey); }

void WipeSecurityKey(std::string* key) {
  if (!key) return;
  WipeSecret(key->data(), key->size());
  key->clear();
  key->shrink_to_fit();
}

i32 StandardPermissionsValue(u32 permissions) {
  return static_cast<i32>((permissions & 0x00000F3Cu) | 0xFFFFF0C0u);
}

bool ComputeOwnerValue(StringRef ownerPassword, StringRef userPassword, std::string* out) {
  out->clear();
  SecretBytes padded(32);
  PadPassword(ownerPassword, padded.data());
  SecretBytes key(kKeyLength);
  if (!Digest({padded.ref()}, true, key.data())) return false;
  PadPassword(userPassword, padded.data());
  EncryptTwentyRounds(key.ref(), padded.data(), 32);
  out->assign(reinterpret_cast<const char*>(padded.data()), 32);
  return true;
}

bool ComputeFileKey(StringRef userPassword, StringRef ownerValue, i32 permissions,
                    StringRef firstFileId, std::string* key) {
  WipeSecurityKey(key);
  SecretBytes padded(32);
  PadPassword(userPassword, padded.data());
  const u32 p = static_cast<u32>(permissions);
  const u8 pBytes[4] = {static_cast<u8>(p), static_cast<u8>(p >> 8), static_cast<u8>(p >> 16),
                        static_cast<u8>(p >> 24)};
  // Metadata stays in clear: four FF bytes end the input.
  const u8 clearMetadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  SecretBytes digest(kKeyLength);
  if (!Digest({padded.ref(), ownerValue, StringRef(pBytes, 4), firstFileId,
               StringRef(clearMetadata, 4)},
              true, digest.data())) {
    return false;
  }
  key->assign(digest.ref().view());
  return true;
}

bool ComputeUserValue(StringRef fileKey, StringRef firstFileId, std::string* out) {
  out->clear();
  u8 check[16];
  if (fileKey.length == 0 ||
      !Digest({StringRef(kPdfPasswordPadding, 32), firstFileId}, false, check)) {
    return false;
  }
  EncryptTwentyRounds(fileKey, check, 16);
  u8 padding[16];
  if (!Md5Digest(check, 16, padding)) return false;
  out->assign(reinterpret_cast<const char*>(check), 16);
  out->append(reinterpret_cast<const char*>(padding), 16);
  return true;
}

bool InitObjectCryptFilter(CVL_PDFCryptFilter* filter, StringRef fileKey, u32 objectNumber,
                           u32 generation) {
  if (!filter) return false;
  SecretBytes input(fileKey.length + 5);
  if (fileKey.length) std::memcpy(input.data(), fileKey.data, fileKey.length);
  u8* tail = input.data() + fileKey.length;
  tail[0] = static_cast<u8>(objectNumber);
  tail[1] = static_cast<u8>(objectNumber >> 8);
  tail[2] = static_cast<u8>(objectNumber >> 16);
  tail[3] = static_cast<u8>(generation);
  tail[4] = static_cast<u8>(generation >> 8);
  // min(key length + 5, 16) bytes of the digest: all 16 for a 16-byte key.
  SecretBytes key(kKeyLength);
  if (!Digest({input.ref()}, false, key.data())) {
    filter->SetKey(StringRef());
    return false;
  }
  filter->SetKey(key.ref());
  return true;
}

CVL_PDFCryptFilter* CreateObjectCryptFilter(const PdfSecurityState* state, u32 objectNumber,
                                            u32 generation) {
  if (!state || state->encryptNumber == 0 || state->fileKey.empty()) return nullptr;
  auto* filter = new (std::nothrow) CVL_PDFCryptFilter;
  if (!filter) return nullptr;
  if (!InitObjectCryptFilter(filter, state->fileKey, objectNumber, generation)) {
    filter->Release();
    return nullptr;
  }
  return filter;
}

namespace {

// The encryption dictionary of the standard security handler, revision 4
// with one crypt filter (StdCF, RC4 of 128 bits) for strings and streams and
// the metadata left in the clear, in the dictionary writer's key order.
CVL_PDFDictionaryEx_Data* NewEncryptionDictionary(i32 permissions, const std::string& ownerValue,
                                                  const std::string& userValue) {
  CVL_PDFDictionaryEx_Data* dict = nullptr;
  NewPdfDictionary(&dict);
  SetDictionaryName(&dict, "Filter", "Standard");
  SetDictionaryInteger(&dict, "Length", 128);
  SetDictionaryInteger(&dict, "V", 4);
  SetDictionaryInteger(&dict, "R", 4);
  SetDictionaryInteger(&dict, "P", permissions);
  SetDictionaryName(&dict, "StrF", "StdCF");
  SetDictionaryName(&dict, "StmF", "StdCF");
  SetDictionaryBoolean(&dict, "EncryptMetadata", false);
  SetDictionaryString(&dict, "O", ownerValue, false);
  SetDictionaryString(&dict, "U", userValue, false);
  CVL_PDFDictionaryEx_Data* standard = nullptr;
  SetDictionaryName(&standard, "AuthEvent", "DocOpen");
  SetDictionaryName(&standard, "CFM", "V2");
  SetDictionaryInteger(&standard, "Length", 16);
  CVL_PDFDictionaryEx_Data* filters = nullptr;
  SetDictionaryItem(&filters, "StdCF", standard);
  SetDictionaryItem(&dict, "CF", filters);
  return dict;
}

}  // namespace

bool SetupStandardSecurity(PdfSecurityState* state, CVL_PDFDocumentEx_Data* document) {
  IVL_PDFSecuritySettings* settings = document->security;
  if (!settings || settings->IsEncryptionEnabled(document->context) != 1) return true;

  struct Passwords {
    std::string owner, user;
    ~Passwords() {
      WipeSecret(owner.data(), owner.size());
      WipeSecret(user.data(), user.size());
    }
  } passwords;
  settings->GetPasswords(document->context, &passwords.owner, &passwords.user);
  if (passwords.owner.empty()) passwords.owner = passwords.user;
  if (passwords.owner.empty()) return true;  // nothing to encrypt with

  // The key and the trailer must use the same identifier: a document without
  // one gets it here.
  if (document->fileId.empty() && !GenerateFileId(&document->fileId)) return false;
  std::string firstId;
  DecodeHexString(&firstId, document->fileId.first);

  // Every value first; the dictionary goes out only when all of them exist.
  const i32 permissions = StandardPermissionsValue(settings->GetPermissions(document->context));
  std::string ownerValue, userValue;
  if (!ComputeOwnerValue(passwords.owner, passwords.user, &ownerValue) ||
      !ComputeFileKey(passwords.user, ownerValue, permissions, firstId, &state->fileKey) ||
      !ComputeUserValue(state->fileKey, firstId, &userValue)) {
    WipeSecurityKey(&state->fileKey);
    return false;
  }
  const u32 number = ReserveObjectNumbers(document, 1);
  if (number == 0) {
    WipeSecurityKey(&state->fileKey);
    return false;
  }
  state->encryptNumber = number;
  // Never encrypted itself: it tells readers how to decrypt everything else.
  return CommitValue(document, number, NewEncryptionDictionary(permissions, ownerValue, userValue),
                     false);
}
