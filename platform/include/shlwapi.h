// Shell path and URL functions, as the Windows shell documents them. Paths
// are UTF-16 and at most MAX_PATH characters with their terminator; a path's
// separators are "\" and "/", and a drive's ":" ends its first part.
#pragma once

#include "windef.h"
#include "winerror.h"

// Removes the quotes around a path that starts and ends with one; TRUE when
// it did.
BOOL PathUnquoteSpacesW(LPWSTR path);
// Leaves only the file name: what follows the last separator.
void PathStripPathW(LPWSTR path);
// The file name part of a path: after the last separator that a character
// other than a separator follows; the path itself when there is none.
LPWSTR PathFindFileNameW(LPCWSTR path);
// The "." that begins the file name's extension, or the terminator when the
// file name has none.
LPWSTR PathFindExtensionW(LPCWSTR path);
// Replaces the extension (or appends extension, which includes its "."); FALSE,
// with the path unchanged, when the result would not fit in MAX_PATH.
BOOL PathRenameExtensionW(LPWSTR path, LPCWSTR extension);

// Wraps a path holding a blank in quotes; TRUE when it did (FALSE, with the
// path unchanged, also when the quoted path would not fit in MAX_PATH).
BOOL PathQuoteSpacesW(LPWSTR path);
// Removes the last part and the separator before it ("C:\d\f" gives
// "C:\d", "C:\f" gives "C:\"); TRUE when something was removed.
BOOL PathRemoveFileSpecW(LPWSTR path);
BOOL PathFileExistsW(LPCWSTR path);
// The path without its "." parts and with each ".." taking the part before
// it, into out (MAX_PATH characters); FALSE when it does not fit.
BOOL PathCanonicalizeW(LPWSTR out, LPCWSTR path);
// file when it is a full path, else directory and file joined with one
// "\", made canonical; null when the result does not fit in MAX_PATH.
LPWSTR PathCombineW(LPWSTR out, LPCWSTR directory, LPCWSTR file);
// After the next "\" of the path; the terminator when there is none; null
// for an empty path.
LPWSTR PathFindNextComponentW(LPCWSTR path);

#define STIF_DEFAULT 0x00000000L
#define STIF_SUPPORT_HEX 0x00000001L
// A decimal number (with STIF_SUPPORT_HEX also "0x" and hexadecimal digits)
// after blanks and a sign; the digits are read into 32 bits, wrapping, so
// "4294967295" is -1. FALSE when no digit follows.
BOOL StrToIntExW(LPCWSTR text, DWORD flags, int* value);

// URL parts.
#define URL_PART_NONE 0
#define URL_PART_SCHEME 1
#define URL_PART_HOSTNAME 2
#define URL_PART_USERNAME 3
#define URL_PART_PASSWORD 4
#define URL_PART_PORT 5
#define URL_PART_QUERY 6
#define URL_PARTFLAG_KEEPSCHEME 0x00000001

// One part of a URL ("scheme:..."). *length is the buffer's size in
// characters on entry; S_OK with *length the characters written (without
// the terminator), S_FALSE with an empty part when the URL has none,
// E_POINTER with *length the size needed (with the terminator) when the
// buffer is too small, E_FAIL when url is not a URL, E_INVALIDARG for bad
// arguments.
HRESULT UrlGetPartW(LPCWSTR url, LPWSTR out, DWORD* length, DWORD part, DWORD flags);

#define URL_UNESCAPE_INPLACE 0x00100000
#define URL_DONT_UNESCAPE_EXTRA_INFO 0x02000000

// Decodes every "%xy" escape (two hexadecimal digits); other "%" stay. With
// URL_DONT_UNESCAPE_EXTRA_INFO nothing from the first "?" or "#" on is
// decoded. With URL_UNESCAPE_INPLACE the result replaces url; otherwise it
// goes to out, whose size *length gives, as UrlGetPartW does.
HRESULT UrlUnescapeA(LPSTR url, LPSTR out, DWORD* length, DWORD flags);
