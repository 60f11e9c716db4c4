#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/wildcard.h"
#include "platform/win32/handle_io.h"
#include "platform/win32/wide.h"

namespace quorvin::platform {
namespace {

using win32::absolutePath;
using win32::fileOverHandle;
using win32::fromWide;
using win32::handleLeadsElsewhere;
using win32::hasCaseSibling;
using win32::lastError;
using win32::layerFolder;
using win32::leadsElsewhere;
using win32::longPath;
using win32::reachesAnotherName;
using win32::setLayerFolder;
using win32::stampOf;
using win32::toWide;

// Where the interface promises 183 for a name that exists, the system may
// say 80 (file exists) instead.
int existsAs183(int code) {
  return code == ERROR_FILE_EXISTS ? err::kAlreadyExists : code;
}

// The C runtime starts the standard streams in text mode, which turns CR LF
// into LF and ends input at 0x1A. Bytes are bytes: they pass unchanged.
[[maybe_unused]] const bool binaryStandardStreams = [] {
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  return true;
}();

// Another process that has a file open for a moment (a run that looks at it
// and passes it over, an indexer, a virus scanner) makes the system refuse
// an open that conflicts, a delete, a rename and a replace of it, for that
// moment: such a refusal is tried again for about a quarter of a second
// before it counts.
template <class Passing, class Call>
int triedAgainWhile(Passing&& passing, Call&& call) {
  static constexpr DWORD kWaits[] = {1, 2, 4, 8, 16, 32, 64, 64, 64};  // milliseconds
  int rc = call();
  for (const DWORD wait : kWaits) {
    if (rc == err::kSuccess || !passing(rc)) break;
    Sleep(wait);
    rc = call();
  }
  return rc;
}

bool sharingViolation(int code) {
  return code == ERROR_SHARING_VIOLATION;
}

// Windows refuses to replace a file that any process has open, with 5
// whatever the sharing; a read-only file or a folder is refused for good.
auto replaceRefused(const std::wstring& target) {
  return [&target](int code) {
    if (code == ERROR_SHARING_VIOLATION) return true;
    if (code != ERROR_ACCESS_DENIED) return false;
    const DWORD a = GetFileAttributesW(target.c_str());
    return a != INVALID_FILE_ATTRIBUTES &&
           !(a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
  };
}

DWORD accessFlags(unsigned access) {
  DWORD flags = 0;
  if (access & kRead) flags |= GENERIC_READ;
  if (access & kWrite) flags |= GENERIC_WRITE;
  if (access & kDelete) flags |= DELETE;
  return flags;
}

DWORD shareFlags(unsigned share) {
  DWORD flags = 0;
  if (share & kShareRead) flags |= FILE_SHARE_READ;
  if (share & kShareWrite) flags |= FILE_SHARE_WRITE;
  if (share & kShareDelete) flags |= FILE_SHARE_DELETE;
  return flags;
}

DWORD creation(Disposition disposition) {
  switch (disposition) {
    case Disposition::kCreateAlways:
      return CREATE_ALWAYS;
    case Disposition::kCreateNew:
      return CREATE_NEW;
    case Disposition::kOpenExisting:
      break;
  }
  return OPEN_EXISTING;
}

// The attribute bits that can be set; the others (folder, link, ...) are facts.
constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The extended delete of Windows 10 1809 (FILE_DISPOSITION_INFO_EX), which
// the headers give only to programs built for it alone; systems before it
// refuse the class.
struct DispositionEx {
  DWORD flags;
};
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// The entry itself, not what a link leads to, with access and every sharing
// granted; the handle the system gives or INVALID_HANDLE_VALUE.
HANDLE openEntry(const std::wstring& longForm, DWORD access) {
  return CreateFileW(longForm.c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Entries of one folder that the system lists under one name (Wine shows
// every byte of a Unix name that is no UTF-8 as U+FFFD): no call can tell
// them apart, and each call by that name reaches whichever the system
// picks. Each takes the name followed by "<k>", k counting them in listing
// order, which no Windows name can hold: none is opened, and no two print
// as one. entries is sorted and stays so.
void markSharedNames(std::vector<FolderEntry>* entries) {
  for (size_t i = 0; i < entries->size();) {
    size_t end = i + 1;
    while (end < entries->size() && (*entries)[end].name == (*entries)[i].name) ++end;
    if (end - i > 1) {
      for (size_t k = i; k < end; ++k) (*entries)[k].name += "<" + std::to_string(k - i + 1) + ">";
    }
    i = end;
  }
  sortListing(entries);
}

class Win32FileSystem : public FileSystem {
 public:
  int open(const std::string& path, unsigned access, unsigned share, Disposition disposition,
           std::unique_ptr<File>* out) override {
    out->reset();
    std::wstring wide;
    if (int rc = longPath(path, &wide)) return rc;
    if (reachesAnotherName(wide))
      return disposition == Disposition::kOpenExisting ? err::kFileNotFound : err::kAlreadyExists;
    // Windows refuses these itself. Checking first gives the same answer
    // where it is emulated less strictly: Wine creates over hidden and
    // system files, and for root it opens read-only files for writing.
    if (disposition != Disposition::kCreateNew) {
      DWORD present = GetFileAttributesW(wide.c_str());
      if (present != INVALID_FILE_ATTRIBUTES) {
        DWORD refused = 0;
        if (access & kWrite) refused |= FILE_ATTRIBUTE_READONLY;
        if (disposition == Disposition::kCreateAlways)
          refused |= FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
        if (present & refused) return err::kAccessDenied;
      }
      // Creating over a link would empty what it leads to.
      if (disposition == Disposition::kCreateAlways && leadsElsewhere(wide))
        return err::kStoppedOnLink;
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    const int code = triedAgainWhile(sharingViolation, [&] {
      h = CreateFileW(wide.c_str(), accessFlags(access), shareFlags(share), nullptr,
                      creation(disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
      return h == INVALID_HANDLE_VALUE ? lastError() : err::kSuccess;
    });
    if (h == INVALID_HANDLE_VALUE)
      return disposition == Disposition::kCreateNew ? existsAs183(code) : code;
    // Consoles, pipes and devices are no files to clean.
    if (GetFileType(h) != FILE_TYPE_DISK) {
      CloseHandle(h);
      return err::kAccessDenied;
    }
    // A file reached through a link is read as what it is, never written.
    const bool throughLink =
        disposition != Disposition::kCreateNew && handleLeadsElsewhere(h, wide);
    if (throughLink && (access & kWrite)) {
      CloseHandle(h);
      return err::kStoppedOnLink;
    }
    *out = fileOverHandle(h, throughLink);
    return err::kSuccess;
  }

  int getAttributes(const std::string& path, uint32_t* out) override {
    *out = attr::kInvalid;
    std::wstring wide;
    if (int rc = longPath(path, &wide)) return rc;
    if (reachesAnotherName(wide)) return err::kFileNotFound;
    DWORD a = GetFileAttributesW(wide.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return lastError();
    // What the system reports of a link it follows is what the link leads to.
    if (!(a & FILE_ATTRIBUTE_REPARSE_POINT) && leadsElsewhere(wide))
      a |= FILE_ATTRIBUTE_REPARSE_POINT;
    *out = a;
    return err::kSuccess;
  }

  int setAttributes(const std::string& path, uint32_t attributes) override {
    std::wstring wide;
    if (int rc = longPath(path, &wide)) return rc;
    if (reachesAnotherName(wide)) return err::kFileNotFound;
    FILE_BASIC_INFO basic{};  // times of 0 stay as they are
    basic.FileAttributes = attributes & kSettable;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    HANDLE h = openEntry(wide, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) return lastError();
    const int rc = handleLeadsElsewhere(h, wide) ? err::kStoppedOnLink
                   : SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)
                       ? err::kSuccess
                       : lastError();
    CloseHandle(h);
    return rc;
  }

  int remove(const std::string& path) override {
    std::wstring wide;
    if (int rc = longPath(path, &wide)) return rc;
    if (reachesAnotherName(wide)) return err::kFileNotFound;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (const int opened = triedAgainWhile(sharingViolation, [&] {
          h = openEntry(wide, DELETE | FILE_READ_ATTRIBUTES);
          return h == INVALID_HANDLE_VALUE ? lastError() : err::kSuccess;
        }))
      return opened;
    FILE_DISPOSITION_INFO disposition{TRUE};
    BY_HANDLE_FILE_INFORMATION info;
    int rc = err::kSuccess;
    if (!GetFileInformationByHandle(h, &info))
      rc = lastError();
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      rc = err::kAccessDenied;  // as DeleteFileW answers for a folder
    else if (handleLeadsElsewhere(h, wide))
      rc = err::kStoppedOnLink;
    else if (!SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition))
      rc = lastError();
    CloseHandle(h);
    return rc;
  }

  // The name alone goes, whatever the file's attributes: the system is
  // asked to pass over read-only, or, where it cannot, read-only is taken
  // off for the moment the delete is asked and put back through the same
  // handle, so that the file's other names keep it.
  int removeOwn(const std::string& path) override {
    std::wstring wide;
    if (int rc = longPath(path, &wide)) return rc;
    if (reachesAnotherName(wide)) return err::kFileNotFound;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (const int opened = triedAgainWhile(sharingViolation, [&] {
          h = openEntry(wide, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
          return h == INVALID_HANDLE_VALUE ? lastError() : err::kSuccess;
        }))
      return opened;
    BY_HANDLE_FILE_INFORMATION info;
    int rc = err::kSuccess;
    if (!GetFileInformationByHandle(h, &info)) {
      rc = lastError();
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      rc = err::kAccessDenied;
    } else if (handleLeadsElsewhere(h, wide)) {
      rc = err::kStoppedOnLink;
    } else {
      DispositionEx passOver{kDispositionDelete | kDispositionIgnoreReadOnly};
      if (!SetFileInformationByHandle(h, kDispositionInfoEx, &passOver, sizeof passOver)) {
        const bool readOnly = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
        FILE_BASIC_INFO basic{};  // times of 0 stay as they are
        basic.FileAttributes = (info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY) & kSettable;
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (readOnly) SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
        FILE_DISPOSITION_INFO disposition{TRUE};
        if (!SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition))
          rc = lastError();
        if (readOnly) {
          basic.FileAttributes = info.dwFileAttributes & kSettable;
          SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
        }
      }
    }
    CloseHandle(h);
    return rc;
  }

  // The long forms of the two paths of a rename, replace or link. A path
  // whose entry belongs to another name is refused: as a source it is
  // missing; as a target it is taken, since replacing or linking over that
  // entry would reach another file.
  int sourceAndTarget(const std::string& from, const std::string& to, std::wstring* source,
                      std::wstring* target) {
    if (int rc = longPath(from, source)) return rc;
    if (int rc = longPath(to, target)) return rc;
    if (reachesAnotherName(*source)) return err::kFileNotFound;
    if (reachesAnotherName(*target)) return err::kAlreadyExists;
    // The system would move or link what the link leads to.
    if (leadsElsewhere(*source)) return err::kStoppedOnLink;
    return err::kSuccess;
  }

  int rename(const std::string& from, const std::string& to) override {
    std::wstring source, target;
    if (int rc = sourceAndTarget(from, to, &source, &target)) return rc;
    return existsAs183(triedAgainWhile(sharingViolation, [&] {
      return MoveFileExW(source.c_str(), target.c_str(), 0) ? err::kSuccess : lastError();
    }));
  }

  int replace(const std::string& from, const std::string& to) override {
    std::wstring source, target;
    if (int rc = sourceAndTarget(from, to, &source, &target)) return rc;
    return triedAgainWhile(replaceRefused(target), [&] {
      return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? err::kSuccess
                                                                                    : lastError();
    });
  }

  // The file is opened by its name with DELETE access and without delete
  // sharing, so that while it is looked at and renamed no other program
  // can rename a file into that name or delete it; the rename is that of
  // the handle itself.
  int moveAside(const std::string& path, const std::string& aside,
                const FileStamp& expected) override {
    std::wstring source, target;
    if (int rc = sourceAndTarget(path, aside, &source, &target)) return rc;
    // Moved aside, it would leave its name to the other file.
    if (hasCaseSibling(source)) return err::kNotSupported;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (const int opened = triedAgainWhile(sharingViolation, [&] {
          h = CreateFileW(source.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
          return h == INVALID_HANDLE_VALUE ? lastError() : err::kSuccess;
        }))
      return opened;
    BY_HANDLE_FILE_INFORMATION info;
    int rc = GetFileInformationByHandle(h, &info) ? err::kSuccess : lastError();
    if (rc == 0 && handleLeadsElsewhere(h, source)) rc = err::kStoppedOnLink;
    if (rc == 0 && !(stampOf(info) == expected)) rc = err::kNotTheSameFile;
    if (rc == 0) {
      const size_t bytes = target.size() * sizeof(wchar_t);
      std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
      auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
      rename->ReplaceIfExists = FALSE;
      rename->RootDirectory = nullptr;
      rename->FileNameLength = static_cast<DWORD>(bytes);
      std::copy(target.begin(), target.end(), rename->FileName);
      rename->FileName[target.size()] = L'\0';
      if (!SetFileInformationByHandle(h, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
        rc = existsAs183(lastError());
    }
    CloseHandle(h);
    return rc;
  }

  int hardLink(const std::string& existing, const std::string& link) override {
    std::wstring source, target;
    if (int rc = sourceAndTarget(existing, link, &source, &target)) return rc;
    const int code = existsAs183(triedAgainWhile(sharingViolation, [&] {
      return CreateHardLinkW(target.c_str(), source.c_str(), nullptr) ? err::kSuccess : lastError();
    }));
    if (code == err::kSuccess) return code;
    // FAT and network drives know no hard links.
    return code == ERROR_INVALID_FUNCTION ? err::kNotSupported : code;
  }

  // A new file takes its access rules from its folder, the same as the file
  // it replaces in that folder; attributes are handled by the caller.
  int copyPermissions(const std::string&, const std::string&) override { return err::kSuccess; }

  bool fileExists(const std::string& path) override {
    uint32_t a = 0;
    return getAttributes(path, &a) == 0 && !(a & FILE_ATTRIBUTE_DIRECTORY);
  }

  bool folderExists(const std::string& path) override {
    uint32_t a = 0;
    return getAttributes(path, &a) == 0 && (a & FILE_ATTRIBUTE_DIRECTORY);
  }

  bool isRegularFile(const std::string& path) override {
    uint32_t a = 0;
    return getAttributes(path, &a) == 0 &&
           !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
  }

  int fileStamp(const std::string& path, FileStamp* out) override {
    std::wstring wide;
    if (int rc = longPath(path, &wide)) return rc;
    if (reachesAnotherName(wide)) return err::kFileNotFound;
    // No access asked and every sharing granted: the look disturbs no open.
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError();
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL got = GetFileInformationByHandle(h, &info);
    const int code = got ? err::kSuccess : lastError();
    CloseHandle(h);
    if (!got) return code;
    *out = stampOf(info);
    return err::kSuccess;
  }

  // The attribute word as getAttributes gives it; the rest through one
  // handle, which a name that is gone by then cannot give.
  int stat(const std::string& path, FileInfo* out) override {
    *out = FileInfo{};
    if (int rc = getAttributes(path, &out->attributes)) return rc;
    std::wstring wide;
    if (int rc = longPath(path, &wide)) return rc;
    HANDLE h = openEntry(wide, 0);
    if (h == INVALID_HANDLE_VALUE) return lastError();
    BY_HANDLE_FILE_INFORMATION info;
    int rc = GetFileInformationByHandle(h, &info) ? err::kSuccess : lastError();
    if (rc == err::kSuccess) {
      out->regular =
          !(info.dwFileAttributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) &&
          !handleLeadsElsewhere(h, wide);
      out->stamp = stampOf(info);
    }
    CloseHandle(h);
    return rc;
  }

  int listFolder(const std::string& pattern, uint32_t attributeMask,
                 std::vector<FolderEntry>* out) override {
    out->clear();
    size_t sep = pattern.find_last_of("\\/");
    std::string folder = sep == std::string::npos ? std::string() : pattern.substr(0, sep + 1);
    std::string_view mask = sep == std::string::npos ? std::string_view(pattern)
                                                     : std::string_view(pattern).substr(sep + 1);
    std::wstring wide;
    if (int rc = longPath(folder.empty() ? std::string(".") : folder, &wide)) return rc;
    if (wide.back() != L'\\') wide += L'\\';
    // The system's own matching also tries the short 8.3 names ("*.HTM"
    // would find "a.html"), so every name is listed and matched here.
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((wide + L"*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
      int code = lastError();
      // An empty root has no "." or "..": nothing matched.
      return code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES ? err::kSuccess : code;
    }
    const uint32_t filtered = attr::kHidden | attr::kSystem | attr::kVolumeLabel | attr::kDirectory;
    int rc = err::kSuccess;
    do {
      std::string name = fromWide(found.cFileName);
      if (!wildcardMatch(mask, name)) continue;
      uint32_t a = found.dwFileAttributes;
      if ((a & filtered) & ~attributeMask) continue;
      out->push_back(FolderEntry{std::move(name), a});
    } while (FindNextFileW(h, &found));
    if (GetLastError() != ERROR_NO_MORE_FILES) rc = lastError();
    FindClose(h);
    if (rc != err::kSuccess) {
      out->clear();
      return rc;
    }
    sortListing(out);
    markSharedNames(out);
    return err::kSuccess;
  }

  // NTFS keeps its names safe through its own log.
  int syncFolder(const std::string&) override { return err::kSuccess; }

  int currentFolder(std::string* out) override {
    *out = layerFolder();
    return err::kSuccess;
  }

  // The system's own current folder takes no path longer than MAX_PATH;
  // the layer's takes any, and every relative path is taken from it.
  int setCurrentFolder(const std::string& path) override {
    std::string absolute;
    if (int rc = absolutePath(path, &absolute)) return rc;
    std::wstring wide;
    if (int rc = longPath(absolute, &wide)) return rc;
    const DWORD a = GetFileAttributesW(wide.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || reachesAnotherName(wide)) {
      const int code = a == INVALID_FILE_ATTRIBUTES ? lastError() : err::kPathNotFound;
      return code == ERROR_FILE_NOT_FOUND ? err::kPathNotFound : code;  // a folder was asked for
    }
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
    std::wstring plain;
    if (!toWide(absolute, &plain)) return ERROR_INVALID_NAME;
    if (plain.size() < MAX_PATH - 1 && !SetCurrentDirectoryW(plain.c_str())) {
      const int code = lastError();
      return code == ERROR_FILE_NOT_FOUND ? err::kPathNotFound : code;
    }
    setLayerFolder(absolute);
    return err::kSuccess;
  }
};

}  // namespace

FileSystem& nativeFileSystem() {
  static Win32FileSystem* native = new Win32FileSystem;  // usable during static destruction
  return *native;
}

int errorFromCError(int errnoValue) {
  switch (errnoValue) {
    case 0:
      return err::kSuccess;
    case ENOSPC:
      return err::kDiskFull;
    case EPIPE:
      return err::kBrokenPipe;
    case EBADF:
      return err::kInvalidHandle;
    case EACCES:
      return err::kAccessDenied;
    case ENOMEM:
      return err::kNotEnoughMemory;
    default:
      return err::kWriteFault;
  }
}

std::string fileNameKey(std::string_view name) {
  std::wstring wide;
  if (toWide(name, &wide) && !wide.empty()) {
    CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return fromWide(wide);
  }
  return asciiLowered(name);
}

std::string spelledAsStored(const std::string& path) {
  std::string spelled;
  return win32::storedSpelling(path, &spelled) == 0 ? spelled : path;
}

}  // namespace quorvin::platform
