// quorvin-clean.exe beside links and files other programs hold: nothing a
// link leads to is touched, and a file whose names another program keeps
// is passed over with nothing changed.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <map>
#include <string>
#include <vector>

#include "engine/rewriter.h"
#include "platform/file_system.h"
#include "platform/win32/wide.h"
#include "tests/cli/cli_fixture.h"
#include "tests/windows/wine.h"

namespace quorvin::test {
namespace {

namespace pf = platform;

constexpr const char* kOld = "a   b  \r\n";
constexpr const char* kCleaned = "a b\r\n";

std::wstring wide(const std::string& path) {
  std::wstring out;
  pf::win32::toWide(path, &out);
  return out;
}

DWORD attributesOf(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str());
}

// How many names the file at path has; 0 when it cannot be opened.
DWORD namesOf(const std::string& path) {
  HANDLE h =
      CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD names = GetFileInformationByHandle(h, &info) ? info.nNumberOfLinks : 0;
  CloseHandle(h);
  return names;
}

// A link as Wine makes one from a Unix symbolic link, or as Windows makes
// one: a symbolic link for a file, a junction for a folder.
enum class LinkKind { kUnix, kReparsePoint };

// A junction: a folder whose reparse point leads to target.
bool makeJunction(const std::string& link, const std::string& target) {
  if (!CreateDirectoryW(wide(link).c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(wide(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + wide(target);
  const std::wstring printed = wide(target);
  std::vector<char> data(20 + (substitute.size() + printed.size() + 2) * 2, 0);
  auto put16 = [&](size_t at, size_t value) {
    data[at] = static_cast<char>(value & 0xFF);
    data[at + 1] = static_cast<char>(value >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  memcpy(data.data(), &tag, 4);
  put16(4, data.size() - 8);               // the data after the header
  put16(10, substitute.size() * 2);        // substitute name's length
  put16(12, (substitute.size() + 1) * 2);  // printed name's offset
  put16(14, printed.size() * 2);           // printed name's length
  memcpy(data.data() + 16, substitute.data(), substitute.size() * 2);
  memcpy(data.data() + 16 + (substitute.size() + 1) * 2, printed.data(), printed.size() * 2);
  DWORD got = 0;
  const BOOL made = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data.data(),
                                    static_cast<DWORD>(data.size()), nullptr, 0, &got, nullptr);
  CloseHandle(h);
  if (!made) RemoveDirectoryW(wide(link).c_str());
  return made;
}

// Makes link lead to target (a file, or a folder when folder is set); false
// where this kind of link cannot be made here.
bool makeLink(LinkKind kind, const std::string& link, const std::string& target, bool folder) {
  if (kind == LinkKind::kUnix) {
    const std::string from = unixPathOf(target);
    const std::string to = unixPathOf(link);
    return !from.empty() && !to.empty() && runUnix({"/bin/ln", "-s", from, to}, [&] {
      return attributesOf(link) != INVALID_FILE_ATTRIBUTES;
    });
  }
  if (folder) return makeJunction(link, target);
  // Wine answers TRUE and makes nothing.
  const DWORD flags = 2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  return CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), flags) &&
         (attributesOf(link) & FILE_ATTRIBUTE_REPARSE_POINT) &&
         attributesOf(link) != INVALID_FILE_ATTRIBUTES;
}

// Removes a link itself, which a Windows delete under Wine would not.
void removeLink(LinkKind kind, const std::string& link) {
  if (kind == LinkKind::kUnix) {
    runUnix({"/bin/rm", "-f", unixPathOf(link)},
            [&] { return attributesOf(link) == INVALID_FILE_ATTRIBUTES; });
  } else if (!RemoveDirectoryW(wide(link).c_str())) {
    DeleteFileW(wide(link).c_str());
  }
}

struct Outcome {
  std::string status;
  std::string reason;
};

std::string jsonField(const std::string& line, const std::string& name) {
  const size_t at = line.find("\"" + name + "\":\"");
  if (at == std::string::npos) return {};
  std::string out;
  for (size_t i = at + name.size() + 4; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\') ++i;
    out += line[i];
  }
  return out;
}

// The outcome of each file of a --json run, by path.
std::map<std::string, Outcome> outcomes(const std::string& json) {
  std::map<std::string, Outcome> out;
  for (const std::string& line : linesOf(json))
    if (line.starts_with("{\"path\":"))
      out[jsonField(line, "path")] = {jsonField(line, "status"), jsonField(line, "reason")};
  return out;
}

class WindowsLinks : public CliTest {};

// Under Wine a link named a.htm.bak made a run move the read-only file it
// led to into the tree, where the older backup's delete took it; a page
// that was a link lost its target's read-only attribute and gave the
// target a second name in the tree. Also with the window's rules.
TEST_F(WindowsLinks, NothingALinkLeadsToIsTouched) {
  for (LinkKind kind : {LinkKind::kUnix, LinkKind::kReparsePoint}) {
    for (const char* rules : {"--mask=*.htm", "--like-window"}) {
      SCOPED_TRACE(std::string(kind == LinkKind::kUnix ? "Unix link " : "reparse point ") + rules);
      TempDir outside;
      const std::string target = outside.write("t.htm", kOld);
      const std::string linked = outside.write("u.htm", kOld);
      const std::string inner = outside.write("dir/x.htm", kOld);
      for (const std::string& file : {target, linked, inner}) makeReadOnly(file);
      const std::string page = write("a.htm", kOld);
      const std::string backupLink = page + ".bak";
      const std::string pageLink = at("link.htm");
      const std::string folderLink = at("dir");
      if (!makeLink(kind, backupLink, target, false)) {
        // Wine makes Unix links only, Windows reparse points only.
        EXPECT_FALSE(kind == LinkKind::kUnix && runningUnderWine());
        continue;
      }
      ASSERT_TRUE(makeLink(kind, pageLink, linked, false));
      const bool folderLinked = makeLink(kind, folderLink, outside / "dir", true);

      ProcessResult r = run({"--json", rules, root()});
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      std::map<std::string, Outcome> seen = outcomes(r.out);
      EXPECT_EQ(seen[pageLink].status, "passed-over") << r.out;
      EXPECT_EQ(seen[pageLink].reason, "not a regular file");
      EXPECT_FALSE(exists(pageLink + ".bak"));
      for (const std::string& file : {target, linked, inner}) {
        EXPECT_EQ(readFile(file), kOld) << file;
        EXPECT_EQ(attributesOf(file) & FILE_ATTRIBUTE_READONLY, DWORD{FILE_ATTRIBUTE_READONLY})
            << file;
        EXPECT_EQ(namesOf(file), 1u) << file;
      }
      EXPECT_FALSE(exists(outside / "dir/x.htm.bak"));
      // By the defaults a FILE.bak no record names stays, and the page
      // waits. By the window's rules, where the system can take the link
      // itself away, the page gets its backup; where it would take what the
      // link leads to, the page waits.
      const bool window = std::string(rules) == "--like-window";
      if (seen[page].status == "cleaned") {
        EXPECT_TRUE(window);
        EXPECT_EQ(readFile(page), kCleaned);
        EXPECT_EQ(readFile(backupLink), kOld);
        EXPECT_EQ(attributesOf(backupLink) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
      } else {
        EXPECT_EQ(seen[page].status, "passed-over") << r.out;
        EXPECT_EQ(seen[page].reason, window ? "backup name is not a regular file"
                                            : "backup name taken by a file Quorvin did not make");
        EXPECT_EQ(readFile(page), kOld);
        removeLink(kind, backupLink);
      }
      if (exists(listPath())) {
        for (const std::string& listed : listedBackups())
          EXPECT_EQ(listed.find("link.htm"), std::string::npos) << listed;
      }

      removeLink(kind, pageLink);
      if (folderLinked) removeLink(kind, folderLink);
      pf::fs().remove(backupLink);
      pf::fs().remove(page);
      for (const std::string& file : {target, linked, inner}) pf::fs().setAttributes(file, 0);
    }
  }
}

// A page another program held open without sharing delete was "passed
// over: replace failed" after its older backup was gone and its .bak had
// become a second name of the uncleaned page, listed (or, without backups,
// a scratch name left beside it).
TEST_F(WindowsLinks, APageAnotherProgramHoldsIsPassedOverWithNothingChanged) {
  const std::vector<std::vector<std::string>> runs = {
      {"--mask=*.htm"}, {"--mask=*.htm", "--no-backup"}, {"--like-window"}};
  for (const std::vector<std::string>& rules : runs) {
    SCOPED_TRACE(rules.back());
    const std::string page = write("a.htm", kOld);
    const std::string older = write("a.htm.bak", "older\r\n");
    const std::string other = write("c.htm", kOld);
    HANDLE held = CreateFileW(wide(page).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::vector<std::string> args = rules;
    args.insert(args.begin(), "--json");
    args.push_back(root());
    ProcessResult r = run(args);
    CloseHandle(held);

    // Passed over, as a file another run cleans is: the run did all it could.
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::map<std::string, Outcome> seen = outcomes(r.out);
    EXPECT_EQ(seen[page].status, "passed-over") << r.out;
    EXPECT_EQ(seen[page].reason, "in use by another program");
    EXPECT_EQ(seen[other].status, "cleaned") << r.out;
    EXPECT_EQ(readFile(page), kOld);
    EXPECT_EQ(readFile(older), "older\r\n");
    EXPECT_EQ(namesOf(page), 1u);
    if (exists(listPath())) {
      for (const std::string& listed : listedBackups())
        EXPECT_EQ(pf::fileNameKey(listed), pf::fileNameKey(other + kBackupListSuffix));
    }
    WIN32_FIND_DATAW found;
    HANDLE scratch = FindFirstFileW(wide(at("QUORVIN2.*")).c_str(), &found);
    EXPECT_EQ(scratch, INVALID_HANDLE_VALUE) << pf::win32::fromWide(found.cFileName);
    if (scratch != INVALID_HANDLE_VALUE) FindClose(scratch);

    for (const std::string& file : {page, older, other, other + ".bak"}) pf::fs().remove(file);
    pf::fs().remove(listPath());
  }
}

}  // namespace
}  // namespace quorvin::test
