#pragma once
// The edge between the program's names and the system's: inside the
// program a name is UTF-8 (a lone surrogate, which Windows names may hold,
// in the generalized form that keeps it), the system is asked in UTF-16,
// and a path reaches it in its long form, so that no name is mapped onto
// another and no length short of the system's own limit is refused.

#include <windows.h>

#include <string>
#include <string_view>

namespace quorvin::platform::win32 {

// The UTF-16 of a name; false when the bytes are no UTF-8.
bool toWide(std::string_view utf8, std::wstring* out);
// The UTF-8 of a name, whatever its code units: never fails, never loses.
std::string fromWide(std::wstring_view text);

// path as an absolute path ("C:\a\b", "\\server\share\a"): taken from the
// layer's current folder when relative, "/" read as "\", the "." and ".."
// steps resolved and empty steps dropped, every other step kept exactly (a
// trailing dot or space included). A drive's or a share's path in the long
// form or the device namespace is taken in its plain spelling (plainPath),
// so that one file has one absolute path; any other such path ("\\.\pipe\x",
// "\\?\Volume{...}\x") stays as it is.
int absolutePath(std::string_view path, std::string* out);
// The same path in the long form ("\\?\C:\a\b", "\\?\UNC\server\share\a")
// that the system takes as it stands, up to 32,767 characters. 123 for a
// path that is no UTF-8, 206 for one too long even so.
int longPath(std::string_view path, std::wstring* out);

// path made absolute, its drive letter in upper case and each step that
// exists spelled as its folder lists it; the steps from the first that is
// missing on, as they are.
int storedSpelling(std::string_view path, std::string* out);

// The folder relative paths are taken from, as absolutePath gives it; the
// process's own current folder until setLayerFolder names one.
std::string layerFolder();
void setLayerFolder(const std::string& absolute);

// True when the system, asked for path, would reach an entry stored under
// another name. Only under Wine, whose files are Unix files that tell case
// apart, and which looks a name that is missing up in any other case: there
// "a.htm.bak" would reach "A.HTM.bak". On Windows a folder tells case apart
// or not, and the system looks names up as the folder does.
bool reachesAnotherName(const std::wstring& longForm);
// True, under Wine only, when the folder of longForm holds an entry whose
// name differs from longForm's last name in case alone: once longForm's own
// entry is gone, that name reaches the other one.
bool hasCaseSibling(const std::wstring& longForm);

// True when an operation on the entry longForm names would reach another
// entry: a link that the system follows all the same, as Wine does with a
// Unix symbolic link, which it does not even report as a reparse point.
// Told by the final path of the entry opened without following a link,
// which must be its folder's final path and its name. False when nothing
// is there to open: the operation then fails by itself.
bool leadsElsewhere(const std::wstring& longForm);
// The same for a handle opened on longForm.
bool handleLeadsElsewhere(HANDLE handle, const std::wstring& longForm);

// The Windows error number of the calling thread's last failure.
inline int lastError() {
  return static_cast<int>(GetLastError());
}

}  // namespace quorvin::platform::win32
