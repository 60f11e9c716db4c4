#include "platform/win32/wide.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/paths.h"

namespace quorvin::platform::win32 {
namespace {

bool isHighSurrogate(uint32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(uint32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// A lone surrogate takes the three-byte branch like any other value of its size: U+D800 becomes ED
// A0 80, which toWide reads back.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::mutex folderMutex;
std::string chosenFolder;  // "" while the process's own current folder stands

std::string processFolder() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return "C:\\";
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n);  // the size needed, its zero included
  }
  std::string folder = fromWide(buf);
  // Left on, the prefix would make splitRoot take "?" for a server. Cutting at 7 keeps the
  // separator after UNC, so "\\?\UNC\srv\pub" becomes "\\srv\pub".
  if (folder.starts_with("\\\\?\\UNC\\")) return "\\" + folder.substr(7);
  if (folder.starts_with("\\\\?\\")) return folder.substr(4);
  return folder;
}

bool isDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isLongForm(std::string_view path) {
  return path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\") || path.starts_with("\\??\\");
}

// "C:" or "\\server\share" of an absolute path, and where its steps begin.
bool splitRoot(const std::string& path, std::string* root, size_t* rest) {
  if (path.size() >= 3 && isDriveLetter(path[0]) && path[1] == ':' && path[2] == '\\') {
    *root = path.substr(0, 2);
    *rest = 3;
    return true;
  }
  // For "\\srv\pub\a" the root is "\\srv\pub" and rest stands on the separator before "a", not
  // past it as with a drive; absolutePath drops the empty step this gives.
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    const size_t server = path.find('\\', 2);
    if (server == std::string::npos || server == 2) return false;
    size_t share = path.find('\\', server + 1);
    if (share == server + 1) return false;
    if (share == std::string::npos) share = path.size();
    *root = path.substr(0, share);
    *rest = share;
    return true;
  }
  return false;
}

}  // namespace

bool toWide(std::string_view s, std::wstring* out) {
  out->clear();
  out->reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0;
    size_t n = 0;
    if (lead < 0x80) {
      cp = lead;
      n = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      cp = lead & 0x1F;
      n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      cp = lead & 0x0F;
      n = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      cp = lead & 0x07;
      n = 4;
    } else {
      // A stray continuation byte, C0 and C1, which could only start overlong forms, and F5
      // upwards, which would pass U+10FFFF.
      return false;
    }
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Refuses overlong forms, so a character has one spelling: E0 80 AF gives 0x2F, below 0x800.
    // Surrogates in three bytes pass, as fromWide writes lone ones that way.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    // A pair written as two lone halves has a form of its own (four bytes).
    if (isLowSurrogate(cp) && !out->empty() && isHighSurrogate(out->back()) && i >= 3 &&
        static_cast<unsigned char>(s[i - 3]) == 0xED)
      return false;
    if (cp < 0x10000) {
      *out += static_cast<wchar_t>(cp);
    } else {
      // U+1F600 leaves 0xF600: its upper ten bits give D83D, its lower ten DE00.
      cp -= 0x10000;
      *out += static_cast<wchar_t>(0xD800 + (cp >> 10));
      *out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    }
    i += n;
  }
  return true;
}

std::string fromWide(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t u = static_cast<uint16_t>(text[i]);
    // A high half without a low half after it is kept as a character of its own.
    if (isHighSurrogate(u) && i + 1 < text.size() &&
        isLowSurrogate(static_cast<uint16_t>(text[i + 1]))) {
      u = 0x10000 + ((u - 0xD800) << 10) + (static_cast<uint16_t>(text[i + 1]) - 0xDC00);
      ++i;
    }
    appendUtf8(out, u);
  }
  return out;
}

int absolutePath(std::string_view given, std::string* out) {
  std::string path(given);
  for (char& c : path)
    if (c == '/') c = '\\';
  // One spelling for a drive's or a share's file, whichever the user gave.
  path = plainPath(path);
  if (isLongForm(path)) {
    *out = path;
    return 0;
  }
  if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':' &&
      (path.size() == 2 || path[2] != '\\')) {
    // Relative to the current folder of that drive.
    std::string base = layerFolder();
    if (base.size() < 2 || (base[0] | 0x20) != (path[0] | 0x20) || base[1] != ':') {
      const wchar_t drive[] = {static_cast<wchar_t>(path[0]), L':', 0};
      wchar_t buf[MAX_PATH];
      const DWORD n = GetFullPathNameW(drive, MAX_PATH, buf, nullptr);
      base = n > 0 && n < MAX_PATH ? fromWide(std::wstring_view(buf, n)) : path.substr(0, 2) + "\\";
    }
    return absolutePath(base + "\\" + path.substr(2), out);
  }
  std::string root;
  size_t rest = 0;
  if (!splitRoot(path, &root, &rest)) {
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return ERROR_BAD_PATHNAME;
    const std::string base = layerFolder();
    std::string baseRoot;
    size_t baseRest = 0;
    if (!splitRoot(base, &baseRoot, &baseRest)) return ERROR_BAD_PATHNAME;
    // "\a" starts at the root of the current folder's drive.
    if (!path.empty() && path[0] == '\\') return absolutePath(baseRoot + path, out);
    return absolutePath(base + "\\" + path, out);
  }
  std::vector<std::string_view> steps;
  const std::string_view tail = std::string_view(path).substr(rest);
  size_t start = 0;
  while (start <= tail.size()) {
    size_t end = tail.find('\\', start);
    if (end == std::string_view::npos) end = tail.size();
    const std::string_view step = tail.substr(start, end - start);
    if (step == "..") {
      if (!steps.empty()) steps.pop_back();
    } else if (!step.empty() && step != ".") {
      steps.push_back(step);
    }
    start = end + 1;
  }
  std::string result = root + "\\";
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) result += '\\';
    result += steps[i];
  }
  *out = std::move(result);
  return 0;
}

int longPath(std::string_view path, std::wstring* out) {
  std::string absolute;
  // Behind the long prefix the system resolves neither "/" nor "..", so this must come first.
  if (int rc = absolutePath(path, &absolute)) return rc;
  std::wstring wide;
  if (!toWide(absolute, &wide)) return ERROR_INVALID_NAME;
  if (isLongForm(absolute))
    *out = std::move(wide);
  else if (absolute.starts_with("\\\\"))
    *out = L"\\\\?\\UNC\\" + wide.substr(2);
  else
    *out = L"\\\\?\\" + wide;
  // The system's own limit, its terminating zero included.
  if (out->size() >= 32767) return ERROR_FILENAME_EXCED_RANGE;
  return 0;
}

int storedSpelling(std::string_view path, std::string* out) {
  std::string absolute;
  if (int rc = absolutePath(path, &absolute)) return rc;
  std::string root;
  size_t rest = 0;
  if (!splitRoot(absolute, &root, &rest)) {
    *out = std::move(absolute);
    return 0;
  }
  if (root.size() == 2 && root[1] == ':' && root[0] >= 'a' && root[0] <= 'z')
    root[0] = static_cast<char>(root[0] - 'a' + 'A');
  std::string spelled = root;
  bool found = true;
  const std::string_view steps = std::string_view(absolute).substr(rest);
  for (size_t start = 0;;) {
    while (start < steps.size() && steps[start] == '\\') ++start;
    if (start >= steps.size()) break;
    size_t end = steps.find('\\', start);
    if (end == std::string_view::npos) end = steps.size();
    std::string step(steps.substr(start, end - start));
    std::wstring wide;
    if (found && step.find_first_of("*?") == std::string::npos &&
        longPath(spelled + "\\" + step, &wide) == 0) {
      WIN32_FIND_DATAW entry;
      HANDLE h = FindFirstFileW(wide.c_str(), &entry);
      found = h != INVALID_HANDLE_VALUE;
      if (found) {
        step = fromWide(entry.cFileName);
        FindClose(h);
      }
    }
    spelled += "\\" + step;
    start = end;
  }
  if (spelled == root) spelled += '\\';
  *out = std::move(spelled);
  return 0;
}

std::string layerFolder() {
  {
    // Held while the string is copied, so that setLayerFolder on another thread cannot change it
    // midway.
    std::lock_guard lock(folderMutex);
    if (!chosenFolder.empty()) return chosenFolder;
  }
  return processFolder();
}

// An empty string brings back the process's own folder. The path is stored unchecked and must be
// absolute.
void setLayerFolder(const std::string& absolute) {
  std::lock_guard lock(folderMutex);
  chosenFolder = absolute;
}

namespace {

bool underWine() {
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

}  // namespace

bool hasCaseSibling(const std::wstring& longForm) {
  if (!underWine()) return false;
  const size_t sep = longForm.find_last_of(L'\\');
  if (sep == std::wstring::npos || sep + 1 == longForm.size()) return false;
  const std::wstring_view name = std::wstring_view(longForm).substr(sep + 1);
  // Every character that has a case matches in either case.
  std::wstring pattern = longForm.substr(0, sep + 1);
  for (wchar_t c : name) {
    wchar_t upper = c;
    wchar_t lower = c;
    CharUpperBuffW(&upper, 1);
    CharLowerBuffW(&lower, 1);
    pattern += upper != lower ? L'?' : c;
  }
  const DWORD saved = GetLastError();
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(pattern.c_str(), &found);
  bool sibling = false;
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring_view other = found.cFileName;
      sibling = other != name && other.size() == name.size() &&
                CompareStringOrdinal(other.data(), static_cast<int>(other.size()), name.data(),
                                     static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
    } while (!sibling && FindNextFileW(h, &found));
    FindClose(h);
  }
  SetLastError(saved);
  return sibling;
}

bool reachesAnotherName(const std::wstring& longForm) {
  if (!underWine()) return false;
  const size_t sep = longForm.find_last_of(L'\\');
  if (sep == std::wstring::npos || sep + 1 == longForm.size()) return false;
  const std::wstring_view name = std::wstring_view(longForm).substr(sep + 1);
  if (name.find_first_of(L"*?") != std::wstring_view::npos) return false;
  const DWORD saved = GetLastError();
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(longForm.c_str(), &found);
  bool other = false;
  if (h != INVALID_HANDLE_VALUE) {
    other = name != std::wstring_view(found.cFileName);
    FindClose(h);
  }
  SetLastError(saved);
  return other;
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The path the system gives an open handle, in the long form.
bool finalPathOf(HANDLE handle, std::wstring* out) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return false;
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(n);  // the size needed, its zero included
  }
  *out = std::move(path);
  return true;
}

// path with the dots and spaces at the end of each step taken off. Wine
// gives a final path so, as a Windows program spells one (a step "sub."
// as "sub", a last step "sub " as "sub"), and one file's path is compared
// with its folder's in the same form.
std::wstring withoutTrailingDots(std::wstring_view path) {
  std::wstring out;
  out.reserve(path.size());
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == L'\\') {
      size_t keep = out.size();
      while (keep > 0 && (out[keep - 1] == L'.' || out[keep - 1] == L' ')) --keep;
      // "." and ".." steps, and the "\\?\" and "\\.\" prefixes, stay.
      if (keep > 0 && out[keep - 1] != L'\\' && out[keep - 1] != L'?') out.resize(keep);
      if (i < path.size()) out += L'\\';
    } else {
      out += path[i];
    }
  }
  return out;
}

bool sameIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool handleLeadsElsewhere(HANDLE handle, const std::wstring& longForm) {
  const size_t sep = longForm.find_last_of(L'\\');
  if (sep == std::wstring::npos || sep + 1 == longForm.size()) return false;
  const DWORD saved = GetLastError();
  std::wstring final, folderFinal;
  bool known = finalPathOf(handle, &final);
  std::wstring folder = longForm.substr(0, sep);
  if (!folder.empty() && folder.back() == L':') folder += L'\\';  // a drive's root
  if (known) {
    HANDLE h = CreateFileW(folder.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    known = h != INVALID_HANDLE_VALUE && finalPathOf(h, &folderFinal);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  bool elsewhere = false;
  if (known) {
    if (folderFinal.empty() || folderFinal.back() != L'\\') folderFinal += L'\\';
    const std::wstring_view name = std::wstring_view(longForm).substr(sep + 1);
    elsewhere = !sameIgnoringCase(withoutTrailingDots(final),
                                  withoutTrailingDots(folderFinal + std::wstring(name)));
  }
  SetLastError(saved);
  return elsewhere;
}

bool leadsElsewhere(const std::wstring& longForm) {
  const DWORD saved = GetLastError();
  HANDLE h = CreateFileW(longForm.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  bool elsewhere = false;
  if (h != INVALID_HANDLE_VALUE) {
    elsewhere = handleLeadsElsewhere(h, longForm);
    CloseHandle(h);
  }
  SetLastError(saved);
  return elsewhere;
}

}  // namespace quorvin::platform::win32
