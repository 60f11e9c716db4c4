// Windows names and paths through quorvin-clean.exe: no name is mapped onto
// another, every path length is cleaned, and a name Windows cannot open is
// passed over with its reason while the run goes on. Run under code page
// 1252 and 936 (scripts/test-windows); a case that needs one says so.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/backup_record.h"
#include "engine/rewriter.h"
#include "platform/file_system.h"
#include "platform/names.h"
#include "platform/system_text.h"
#include "platform/win32/wide.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/same_bytes.h"
#include "tests/windows/wine.h"

namespace quorvin::test {
namespace {

namespace pf = platform;

// What one JSON line of a run tells of a file.
struct Outcome {
  std::string status;
  std::string reason;
};

// The JSON string that starts at text[at] (its opening quote), unescaped.
std::string jsonStringAt(const std::string& text, size_t at) {
  std::string out;
  for (size_t i = at + 1; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'u') {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 4), nullptr, 16));
      i += 4;
    } else {
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
  }
  return out;
}

std::string field(const std::string& line, const std::string& name) {
  const size_t at = line.find("\"" + name + "\":\"");
  return at == std::string::npos ? std::string() : jsonStringAt(line, at + name.size() + 3);
}

// The outcome of each file of a --json run, by path.
std::map<std::string, Outcome> outcomes(const std::string& json) {
  std::map<std::string, Outcome> out;
  for (const std::string& line : linesOf(json)) {
    if (line.rfind("{\"path\":", 0) != 0) continue;
    out[field(line, "path")] = {field(line, "status"), field(line, "reason")};
  }
  return out;
}

// True when the system code page holds name, asked of the system itself.
bool codePageHolds(const std::string& name) {
  std::wstring wide;
  if (!pf::win32::toWide(name, &wide)) return false;
  BOOL defaulted = FALSE;
  char buf[256];
  const int n =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                          buf, sizeof buf, nullptr, &defaulted);
  return n > 0 && !defaulted;
}

// Makes a file whose name Windows cannot make itself, as Wine shows the
// files of a Unix folder: the file is written under a plain name, then
// renamed by the Unix mv. False where that cannot be done.
bool makeUnixFile(const std::string& folder, const std::string& name, const std::string& content) {
  const std::string plain = pf::joinPath(folder, "unix-made.tmp");
  const std::string source = unixPathOf(plain);
  const std::string target = unixPathOf(folder);
  if (source.empty() || target.empty()) return false;
  writeFile(plain, content);
  return runUnix({"/bin/mv", source, target + "/" + name}, [&] { return !exists(plain); }) &&
         exists(pf::joinPath(folder, name));
}

// quorvin-clean.exe with args, started by a Unix shell under the locale
// lang, from which Wine takes the code page: a program that a Windows
// program starts keeps that program's code page whatever its environment
// says. Paths in args are written with '/'. Gives its output and exit
// status; nullopt where that cannot be done (not under Wine, or no result
// within two minutes). scratch is a folder for the output.
std::optional<ProcessResult> runUnderLocale(const std::string& lang,
                                            const std::vector<std::string>& args,
                                            const std::string& scratch) {
  const std::string folder = unixPathOf(scratch);
  if (folder.empty()) return std::nullopt;
  auto word = [](const std::string& s) {
    EXPECT_EQ(s.find_first_of("\\'\""), std::string::npos) << s;
    return "'" + s + "'";
  };
  std::string script = "LANG=" + lang + " LC_ALL=" + lang + " wine " + word(QUORVIN_CLEAN_EXE);
  for (const std::string& a : args) script += " " + word(a);
  const std::string out = folder + "/out", status = folder + "/status";
  script += " > " + word(out) + " 2>&1; echo $? > " + word(status + ".tmp") + "; mv " +
            word(status + ".tmp") + " " + word(status);
  const std::string done = pf::joinPath(scratch, "status");
  if (!runUnix({"/bin/sh", "-c", script}, [&] { return exists(done); })) {
    for (int tries = 0; !exists(done); ++tries) {
      if (tries == 2400) return std::nullopt;
      Sleep(50);
    }
  }
  ProcessResult r;
  r.exitCode = std::stoi(readFile(done));
  r.out = readFile(pf::joinPath(scratch, "out"));
  pf::fs().remove(done);
  return r;
}

class WindowsNames : public CliTest {
 protected:
  // A run over the tree with --json and the extra arguments.
  std::map<std::string, Outcome> runJson(std::vector<std::string> extra, int* status = nullptr) {
    extra.insert(extra.begin(), "--json");
    extra.push_back(root());
    ProcessResult r = run(extra);
    if (status) *status = r.exitCode;
    last_ = r;
    return outcomes(r.out);
  }
  ProcessResult last_;
};

constexpr const char* kOld = "a   b  \r\n";
constexpr const char* kCleaned = "a b\r\n";

// A name the code page cannot hold was best-fitted onto the look-alike
// beside it (the fullwidth A onto "A.htm"), whose backup then held the
// cleaned text.
TEST_F(WindowsNames, NoNameIsTakenForAnother) {
  struct Case {
    const char* name;
    const char* lookAlike;  // what a best fit would make of it, or nullptr
  };
  const Case cases[] = {
      {"\xEF\xBC\xA1.htm", "A.htm"},              // fullwidth A
      {"\xC4\xB1.htm", "i.htm"},                  // dotless i
      {"\xC3\xA9t\xC3\xA9.htm", "ete.htm"},       // été
      {"\xE4\xB8\xAD\xE6\x96\x87.htm", nullptr},  // 中文
      {"\xF0\x9F\x98\x80.htm", nullptr},          // an emoji, beyond UTF-16's first plane
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string odd = write(c.name, kOld);
    const std::string other = c.lookAlike ? write(c.lookAlike, "other   one\r\n") : std::string();

    int status = -1;
    std::map<std::string, Outcome> seen = runJson({"--mask", "*.htm"}, &status);
    EXPECT_EQ(status, 0) << last_.err;
    EXPECT_EQ(seen.size(), c.lookAlike ? 2u : 1u) << last_.out;
    EXPECT_EQ(seen[odd].status, "cleaned") << last_.out;
    EXPECT_EQ(readFile(odd), kCleaned);
    EXPECT_EQ(readFile(odd + ".bak"), kOld);
    if (c.lookAlike) {
      EXPECT_EQ(seen[other].status, "cleaned") << last_.out;
      EXPECT_EQ(readFile(other), "other one\r\n");
      EXPECT_EQ(readFile(other + ".bak"), "other   one\r\n");
    }

    // Undone, every file is what it was; without backups it is cleaned too.
    ProcessResult undo = run({"--restore", "--force"});
    EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
    EXPECT_EQ(readFile(odd), kOld);
    if (c.lookAlike) {
      EXPECT_EQ(readFile(other), "other   one\r\n");
    }
    seen = runJson({"--mask", "*.htm", "--no-backup"}, &status);
    EXPECT_EQ(status, 0) << last_.err;
    EXPECT_EQ(seen[odd].status, "cleaned") << last_.out;
    EXPECT_EQ(readFile(odd), kCleaned);

    pf::fs().remove(odd);
    pf::fs().remove(odd + ".bak");
    if (c.lookAlike) {
      pf::fs().remove(other);
      pf::fs().remove(other + ".bak");
    }
  }
}

// Both names of a case pair have a backup of their own, or the second is
// passed over; neither backup is ever taken for the other's.
TEST_F(WindowsNames, NamesThatDifferInCaseAreTwoFiles) {
  const std::string upper = write("A.HTM", "upper   one\r\n");
  if (!makeUnixFile(root(), "a.htm", "lower   one\r\n"))
    GTEST_SKIP() << "no folder here tells case apart";
  const std::string lower = pf::joinPath(root(), "a.htm");
  ASSERT_EQ(readFile(upper), "upper   one\r\n");

  std::map<std::string, Outcome> seen = runJson({});
  EXPECT_EQ(seen.size(), 2u) << last_.out;
  EXPECT_EQ(seen[upper].status, "cleaned") << last_.out;
  EXPECT_EQ(readFile(upper), "upper one\r\n");
  EXPECT_EQ(readFile(upper + ".bak"), "upper   one\r\n");
  if (seen[lower].status == "cleaned") {
    EXPECT_EQ(readFile(lower), "lower one\r\n");
    EXPECT_EQ(readFile(lower + ".bak"), "lower   one\r\n");
  } else {
    EXPECT_EQ(seen[lower].status, "passed-over") << last_.out;
    EXPECT_EQ(readFile(lower), "lower   one\r\n");
  }

  // A second run by the window's rules, which rewrites every file and so
  // replaces each backup, keeps each backup with its own file.
  seen = runJson({"--like-window"});
  EXPECT_EQ(readFile(upper + ".bak"), "upper one\r\n");
  ProcessResult undo = run({"--restore", "--force"});
  EXPECT_EQ(readFile(upper), "upper one\r\n") << undo.out;
  EXPECT_EQ(readFile(lower), seen[lower].status == "cleaned" ? "lower one\r\n" : "lower   one\r\n")
      << undo.out;
}

// Names that reach a device or another file through the usual Windows calls
// ended the run with errors that did not name the cause, or were "not
// found" just after the listing named them.
TEST_F(WindowsNames, NamesWindowsCannotOpenArePassedOverAndTheRunGoesOn) {
  struct Case {
    const char* name;
    const char* reason;
    bool unixOnly;  // Windows itself makes no such name
  };
  const Case cases[] = {
      {"CON.htm", pf::kReservedDeviceName, false},
      {"nul.htm", pf::kReservedDeviceName, false},
      {"Aux.Html", pf::kReservedDeviceName, false},
      {"COM1.htm", pf::kReservedDeviceName, false},
      {"lpt9.x.htm", pf::kReservedDeviceName, false},
      {"prn .htm", pf::kReservedDeviceName, false},
      {"page.htm.", pf::kNameWindowsCannotOpen, false},
      {"page.htm ", pf::kNameWindowsCannotOpen, false},
      {"q?.htm", pf::kNameWindowsCannotOpen, true},
      {"a*b.htm", pf::kNameWindowsCannotOpen, true},
      {"p|q.htm", pf::kNameWindowsCannotOpen, true},
      {"d\"q.htm", pf::kNameWindowsCannotOpen, true},
      {"l<g>.htm", pf::kNameWindowsCannotOpen, true},
      {"c:d.htm", pf::kNameWindowsCannotOpen, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first = write("a.htm", kOld);
    const std::string last = write("zz.htm", kOld);
    std::string odd = pf::joinPath(root(), c.name);
    if (c.unixOnly) {
      if (!makeUnixFile(root(), c.name, kOld)) continue;  // only Wine shows such names
    } else {
      write(c.name, kOld);
    }

    int status = -1;
    std::map<std::string, Outcome> seen = runJson({"--mask", "*"}, &status);
    EXPECT_EQ(status, 0) << last_.out << last_.err;
    EXPECT_EQ(seen[odd].status, "passed-over") << last_.out;
    EXPECT_EQ(seen[odd].reason, c.reason);
    EXPECT_EQ(seen[first].status, "cleaned");
    EXPECT_EQ(seen[last].status, "cleaned") << last_.out;
    EXPECT_EQ(readFile(odd), kOld);
    EXPECT_FALSE(exists(odd + ".bak"));
    EXPECT_EQ(readFile(last), kCleaned);
    EXPECT_EQ(readFile(last + ".bak"), kOld);

    for (const std::string& path : {first, first + ".bak", last, last + ".bak", odd})
      pf::fs().remove(path);
  }
}

// A file path of n characters: folders of up to 200 characters each under
// the tree, then a name that makes up the rest.
std::string pathOfLength(const std::string& root, size_t n) {
  std::string path = root;
  while (n - path.size() > 200 + 12) path = pf::joinPath(path, std::string(200, 'd'));
  const size_t left = n - path.size() - 1;  // after the separator
  if (left > 12) path = pf::joinPath(path, std::string(left - 10, 'e'));
  return pf::joinPath(path, std::string(n - path.size() - 5, 'p') + ".htm");
}

// Past 260 characters the folder was left out without a word; at 257 to
// 260 the run failed after it had cleaned the file and made its backup.
TEST_F(WindowsNames, PathsOfAnyLengthAreCleanedAndRestored) {
  for (size_t length : {250u, 257u, 260u, 300u, 1000u}) {
    SCOPED_TRACE(length);
    const std::string page = pathOfLength(root(), length);
    ASSERT_EQ(page.size(), length);
    write(page.substr(root().size() + 1), kOld);

    ProcessResult check = run({"--check", "--mask", "*.htm", root()});
    EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
    EXPECT_NE(check.out.find("1 file would change"), std::string::npos) << check.out;

    int status = -1;
    std::map<std::string, Outcome> seen = runJson({"--mask", "*.htm"}, &status);
    EXPECT_EQ(status, 0) << last_.out << last_.err;
    EXPECT_EQ(seen[page].status, "cleaned") << last_.out;
    EXPECT_NE(last_.out.find("\"bytes_before\":9,\"bytes_after\":5,\"label\":\"5/9 (55%)\""),
              std::string::npos)
        << last_.out;
    EXPECT_EQ(readFile(page), kCleaned);
    EXPECT_EQ(readFile(page + ".bak"), kOld);

    ProcessResult undo = run({"--restore"});
    EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
    EXPECT_EQ(readFile(page), kOld);
    EXPECT_FALSE(exists(page + ".bak"));
    pf::fs().remove(page);
  }
}

// Folders the usual calls could not open were left out of the walk
// without a word.
TEST_F(WindowsNames, FoldersWithOddNamesAreWalked) {
  const std::string dotted = write("sub./a.htm", kOld);
  const std::string spaced = write("sub /b.htm", kOld);
  const std::string device = write("CON/c.htm", kOld);
  const std::string chinese = write("\xE5\xAD\x90\xE7\x9B\xAE\xE5\xBD\x95/d.htm", kOld);  // 子目录

  int status = -1;
  std::map<std::string, Outcome> seen = runJson({}, &status);
  EXPECT_EQ(status, 0) << last_.out << last_.err;
  for (const std::string& page : {dotted, spaced, device, chinese}) {
    EXPECT_EQ(seen[page].status, "cleaned") << page << "\n" << last_.out;
    EXPECT_EQ(readFile(page), kCleaned) << page;
    EXPECT_EQ(readFile(page + ".bak"), kOld) << page;
  }
}

// The run said "passed over: backup could not be made" and still listed
// the backup, so that a forced restore put an unrelated old b.htm.bak in
// the place of b.htm.
TEST_F(WindowsNames, ABackupThatWasNotMadeIsNeitherListedNorRestored) {
  const std::string page = write("b.htm", kOld);
  const std::string stale = write("b.htm.bak", "unrelated\r\n");
  std::unique_ptr<pf::File> held;
  ASSERT_EQ(pf::fs().open(stale, pf::kRead, pf::kShareNone, pf::Disposition::kOpenExisting, &held),
            0);
  const std::string other = write("c.htm", kOld);

  // The window's rules take b.htm.bak for an older backup, to go; the
  // defaults leave a file no record names alone from the start.
  std::map<std::string, Outcome> seen = runJson({"--like-window"});
  EXPECT_EQ(seen[page].status, "passed-over") << last_.out;
  EXPECT_EQ(seen[page].reason, "backup could not be made");
  EXPECT_EQ(seen[other].status, "cleaned");
  EXPECT_EQ(listedBackups(), std::vector<std::string>{other + kBackupListSuffix});

  for (int pass = 0; pass < 2; ++pass) {
    ProcessResult undo = run({"--restore", "--force"});
    EXPECT_EQ(undo.out.find("b.htm"), std::string::npos) << undo.out;
    EXPECT_EQ(readFile(page), kOld);
    held.reset();  // the second pass with nothing held
  }
  EXPECT_EQ(readFile(stale), "unrelated\r\n");
  EXPECT_EQ(readFile(other), kOld);
}

// The list was in the code page: a run under 936 listed 中文.htm in its
// bytes, which a restore under 1252 read as another name ("backup
// missing") and then dropped. Under 1252 the same with a name that 936
// lacks (Äß).
TEST_F(WindowsNames, ARestoreUnderAnotherCodePagePutsEveryPageBack) {
  const bool chinese = GetACP() == 936;
  const std::string name = chinese ? "\xE4\xB8\xAD\xE6\x96\x87.htm" : "\xC3\x84\xC3\x9F.htm";
  const std::string lacked = chinese ? "\\u{4E2D}\\u{6587}.htm" : "\\u{C4}\\u{DF}.htm";
  const std::string otherLocale = chinese ? "C.UTF-8" : "zh_CN.UTF-8";
  ASSERT_TRUE(codePageHolds(name));
  // Whether a run under the other locale has a code page without the name.
  TempDir scratch;
  std::string probe = scratch.write(name, kOld);
  for (char& c : probe)
    if (c == '\\') c = '/';
  const std::optional<ProcessResult> probed =
      runUnderLocale(otherLocale, {"--no-backup", probe}, scratch.path());
  if (!probed) GTEST_SKIP() << "no program can be started under another locale here";
  if (probed->out.find(lacked) == std::string::npos)
    GTEST_SKIP() << "a run under " << otherLocale << " has no code page without " << name
                 << " here (the session has made no such locale)";

  const std::string page = write(name, kOld);
  const std::string plain = write("plain.htm", kOld);
  std::map<std::string, Outcome> seen = runJson({});
  ASSERT_EQ(seen[page].status, "cleaned") << last_.out;
  ASSERT_EQ(seen[plain].status, "cleaned") << last_.out;

  const std::optional<ProcessResult> undo =
      runUnderLocale(otherLocale, {"--restore"}, scratch.path());
  ASSERT_TRUE(undo);
  EXPECT_EQ(undo->exitCode, 0) << undo->out;
  EXPECT_EQ(readFile(page), kOld) << undo->out;
  EXPECT_EQ(readFile(plain), kOld);
  EXPECT_FALSE(exists(page + ".bak"));
  EXPECT_FALSE(exists(plain + ".bak"));
}

// A list of the old form, as earlier versions and the window wrote it in
// the code page (a record's fields after TABs, or a path alone, CR LF, and
// 0x1A at the end), is still undone.
TEST_F(WindowsNames, AListOfTheOldFormIsStillUndone) {
  const std::string recorded =
      write(GetACP() == 936 ? "\xE4\xB8\xAD\xE6\x96\x87.htm" : "\xC3\xA9t\xC3\xA9.htm", kOld);
  const std::string alone = write("alone.htm", kOld);
  std::map<std::string, Outcome> seen = runJson({});
  ASSERT_EQ(seen[recorded].status, "cleaned") << last_.out;
  ASSERT_EQ(seen[alone].status, "cleaned") << last_.out;

  pf::FileStamp made;
  ASSERT_EQ(pf::fs().fileStamp(recorded + ".bak", &made), 0);
  std::string first, second;
  ASSERT_TRUE(pf::toSystemCodePage(recorded + kBackupListSuffix, &first));
  ASSERT_TRUE(pf::toSystemCodePage(alone + kBackupListSuffix, &second));
  for (const std::string& field :
       {std::to_string(made.volume), std::to_string(made.index), std::to_string(made.size),
        std::to_string(made.written), std::string("0123456789abcdef")})
    first += "\t" + field;
  writeFile(listPath(), first + "\r\n" + second + "\r\n\x1A");

  ProcessResult undo = run({"--restore"});
  EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
  EXPECT_EQ(readFile(recorded), kOld) << undo.out;
  EXPECT_EQ(readFile(alone), kOld) << undo.out;
  EXPECT_FALSE(exists(recorded + ".bak"));
  EXPECT_FALSE(exists(alone + ".bak"));
}

// A backup name too long for the file system was "passed over: backup
// could not be made", exit 0 (Wine answers such a name as one not found):
// it is an error that names the backup, the page as it was, the run going
// on past it.
TEST_F(WindowsNames, ABackupNameTooLongIsAnErrorNamingIt) {
  const std::string page = write(std::string(248, 'x') + ".htm", kOld);
  const std::string later = write("y.htm", kOld);
  int status = 0;
  std::map<std::string, Outcome> seen = runJson({}, &status);
  EXPECT_EQ(status, 3) << last_.out << last_.err;
  EXPECT_EQ(seen[page].status, "failed") << last_.out;
  EXPECT_NE(last_.err.find(": " + page + ".bak\n"), std::string::npos) << last_.err;
  EXPECT_EQ(seen[later].status, "cleaned") << last_.out;
  EXPECT_EQ(readFile(page), kOld);
  EXPECT_EQ(listedBackups(), std::vector<std::string>{later + kBackupListSuffix});
}

// Two Unix names that are no UTF-8 (\xff.htm and \xfe.htm), which Wine
// lists alike as U+FFFD.htm: both printed as one, and with the default
// masks one was neither cleaned nor reported.
TEST_F(WindowsNames, FilesTheSystemListsUnderOneNameAreEachReported) {
  const std::string folder = unixPathOf(root());
  if (folder.empty()) GTEST_SKIP() << "only a Unix folder under Wine holds such names";
  const std::string other = at("ok.htm");
  // The shell spells the bytes, which no Windows string can carry.
  const std::string both = at("both.txt");
  ASSERT_TRUE(runUnix({"/bin/sh", "-c",
                       "cd \"$0\" && printf 'a   1  \\r\\n' > \"$(printf '\\377').htm\" && "
                       "printf 'a   2  \\r\\n' > \"$(printf '\\376').htm\" && touch made",
                       folder},
                      [&] { return exists(at("made")); }));

  for (const char* backups : {"--no-backup", "--mask=*.htm*"}) {
    SCOPED_TRACE(backups);
    write("ok.htm", kOld);
    int status = -1;
    std::map<std::string, Outcome> seen = runJson({backups}, &status);
    EXPECT_EQ(status, 0) << last_.out << last_.err;
    EXPECT_EQ(seen[other].status, "cleaned") << last_.out;
    size_t shared = 0;
    for (const auto& [path, outcome] : seen) {
      if (path.find("\xEF\xBF\xBD") == std::string::npos) continue;
      ++shared;
      EXPECT_EQ(outcome.status, "passed-over") << path;
      EXPECT_EQ(outcome.reason, pf::kNameWindowsCannotOpen) << path;
    }
    EXPECT_EQ(shared, 2u) << last_.out;
    pf::fs().remove(other + ".bak");
  }
  ASSERT_TRUE(runUnix(
      {"/bin/sh", "-c", "cd \"$0\" && cat *.htm > both.tmp && mv both.tmp both.txt", folder},
      [&] { return exists(both); }));
  const std::string contents = readFile(both);
  EXPECT_NE(contents.find("a   1  \r\n"), std::string::npos) << contents;
  EXPECT_NE(contents.find("a   2  \r\n"), std::string::npos) << contents;
  // Removed as they were made: no Windows call reaches each.
  runUnix({"/bin/sh", "-c",
           "cd \"$0\" && rm -f \"$(printf '\\377').htm\" \"$(printf '\\376').htm\" made", folder},
          [&] { return !exists(at("made")); });
}

// A tree given in the long form or the device namespace made records that
// --restore, --restore --force and --remove-backups refused ("not a backup
// Quorvin made"); one given in another case was no folder under Wine.
TEST_F(WindowsNames, OneRecordHoweverTheTreeIsSpelled) {
  std::string upper = root();
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  std::string slashed = root();
  for (char& c : slashed)
    if (c == '\\') c = '/';
  const std::string name(pf::baseName(root()));
  struct Case {
    std::string operand;
    std::vector<std::string> undo;
  };
  const Case cases[] = {
      {"\\\\?\\" + root(), {"--restore"}},
      {"\\\\.\\" + root(), {"--restore", "--force"}},
      {"\\\\?\\" + root(), {"--remove-backups"}},
      {slashed, {"--restore"}},
      {upper + "\\", {"--remove-backups"}},
      {"..\\" + name, {"--restore", "--force"}},  // from the tree itself
      {upper + "\\P.HTM", {"--restore"}},
  };
  const std::string listed = pf::joinPath(root(), "p.htm") + kBackupListSuffix;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operand + " " + c.undo.front());
    const std::string page = write("p.htm", kOld);
    ProcessResult r = run({c.operand});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(readFile(page), kCleaned);
    EXPECT_EQ(listedBackups(), std::vector<std::string>{listed});

    ProcessResult undo = run(c.undo);
    EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
    EXPECT_EQ(readFile(page), c.undo.front() == "--restore" ? kOld : kCleaned) << undo.out;
    EXPECT_FALSE(exists(page + ".bak")) << undo.out;
    pf::fs().remove(page);
  }
}

// Under the Chinese code page --json gave a name in its code-page bytes,
// which are no UTF-8.
TEST_F(WindowsNames, JsonGivesEveryNameInUtf8) {
  const std::string page = write("\xE4\xB8\xAD\xE6\x96\x87.htm", kOld);  // 中文.htm
  ProcessResult r = run({"--json", "--no-backup", root()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string escaped;
  for (char c : page) {
    escaped += c;
    if (c == '\\') escaped += '\\';
  }
  EXPECT_NE(r.out.find("{\"path\":\"" + escaped + "\",\"status\":\"cleaned\""), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("path_bytes"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quorvin::test

namespace quorvin::test {
namespace {

// Text output through a pipe spoke UTF-8 where the code page was expected.
TEST_F(WindowsNames, PlainOutputIsInTheCodePageWithWhatItLacksEscaped) {
  const std::string chinese = "\xE4\xB8\xAD.htm";  // 中.htm
  const std::string accented = "\xC3\xA9.htm";     // é.htm
  write(chinese, kOld);
  write(accented, kOld);
  ProcessResult r = run({"--no-backup", root()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string root_bytes;
  ASSERT_TRUE(pf::toSystemCodePage(root(), &root_bytes));
  for (const std::string& name : {chinese, accented}) {
    std::string expected;
    if (!codePageHolds(name) || !pf::toSystemCodePage(name, &expected))
      expected = name == chinese ? "\\u{4E2D}.htm" : "\\u{E9}.htm";
    EXPECT_NE(r.out.find(root_bytes + "\\" + expected + "\n"), std::string::npos) << name << "\n"
                                                                                  << r.out;
  }
}

// The headers read "a/C:\E\x.htm".
TEST_F(WindowsNames, DiffHeadersUseSlashesAndNoDriveColon) {
  write("sub/x.htm", kOld);
  ProcessResult r = run({"--diff", root()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  std::string slashed = root();
  slashed.erase(1, 1);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  EXPECT_NE(r.out.find("--- a/" + slashed + "/sub/x.htm\n+++ b/" + slashed + "/sub/x.htm\n"),
            std::string::npos)
      << r.out;
  // From a folder given relative to the current one, as on POSIX.
  r = run({"--diff", "sub"});
  EXPECT_NE(r.out.find("--- a/sub/x.htm\n+++ b/sub/x.htm\n"), std::string::npos) << r.out;
}

// The help named $XDG_STATE_HOME/quorvin/quorvin1.tmp as the place of the list.
TEST_F(WindowsNames, HelpNamesTheWindowsPlaceOfTheList) {
  ProcessResult r = run({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("quorvin1.tmp in the Windows folder"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("XDG_STATE_HOME"), std::string::npos) << r.out;
}

// A list another program holds said only "I/O error 32".
TEST_F(WindowsNames, AListHeldByAnotherRunSaysSo) {
  const std::string page = write("a.htm", kOld);
  writeFile(listPath(), "");
  std::wstring list;
  ASSERT_EQ(pf::win32::longPath(listPath(), &list), 0);
  HANDLE h = CreateFileW(list.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ProcessResult r = run({root()});
  CloseHandle(h);
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("Another run is in progress: " + listPath()), std::string::npos) << r.err;
  EXPECT_EQ(readFile(page), kOld);
}

// What a console showed: the characters and attributes of its first rows.
struct ConsoleScreen {
  std::wstring text;
  std::vector<WORD> attributes;
  size_t width = 0;
  // The attributes of the first cell of the row that starts with start.
  WORD rowAttributes(const std::wstring& start) const {
    for (size_t row = 0; row * width < text.size(); ++row)
      if (text.compare(row * width, start.size(), start) == 0) return attributes[row * width];
    return 0xFFFF;
  }
};

// Runs quorvin-clean.exe with arguments, its standard output and error a
// console of this process's own. Skips the test where no console can be shown.
#define RUN_ON_CONSOLE(arguments, screen)                   \
  do {                                                      \
    const char* skip = runOnConsole((arguments), (screen)); \
    if (skip) GTEST_SKIP() << skip;                         \
  } while (0)

const char* runOnConsole(const std::string& arguments, ConsoleScreen* screen) {
  FreeConsole();
  if (!AllocConsole()) return "no console can be made here";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
    FreeConsole();
    return "no console can be shown here (no display)";
  }
  std::wstring line;
  std::string exe = QUORVIN_CLEAN_EXE;
  for (char& c : exe)
    if (c == '/') c = '\\';
  pf::win32::toWide("\"" + exe + "\" " + arguments, &line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = console;
  startup.hStdError = console;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  if (started) {
    WaitForSingleObject(process.hProcess, 60000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (started && GetConsoleScreenBufferInfo(console, &info)) {
    screen->width = static_cast<size_t>(info.dwSize.X);
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * (info.dwCursorPosition.Y + 1);
    screen->text.assign(cells, L' ');
    screen->attributes.assign(cells, 0);
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, screen->text.data(), cells, COORD{0, 0}, &read);
    screen->text.resize(read);
    ReadConsoleOutputAttribute(console, screen->attributes.data(), cells, COORD{0, 0}, &read);
    screen->attributes.resize(read);
  }
  CloseHandle(console);
  FreeConsole();
  EXPECT_TRUE(started);
  return nullptr;
}

// Under the Chinese code page a console showed "????" for the names that
// dir showed right.
TEST_F(WindowsNames, AConsoleShowsEveryNameAsItIs) {
  const std::string name = "\xE4\xB8\xAD\xE6\x96\x87\xEF\xBC\xA1.htm";  // 中文Ａ.htm
  const std::string page = write(name, kOld);
  ConsoleScreen screen;
  RUN_ON_CONSOLE("--no-backup --mask *.htm \"" + root() + "\"", &screen);
  std::wstring wanted;
  ASSERT_TRUE(pf::win32::toWide(name, &wanted));
  EXPECT_NE(screen.text.find(wanted), std::wstring::npos) << pf::win32::fromWide(screen.text);
  EXPECT_EQ(readFile(page), kCleaned);
}

// --color=auto never coloured a diff on a Windows console.
TEST_F(WindowsNames, AConsoleCountsAsATerminal) {
  write("x.htm", kOld);
  ConsoleScreen screen;
  RUN_ON_CONSOLE("--diff --color=auto \"" + root() + "\"", &screen);
  const std::wstring shown = screen.text;
  ASSERT_NE(shown.find(L"+a b"), std::wstring::npos) << pf::win32::fromWide(shown);
  // A console that acts on the colours' sequences shows the lines in
  // colour; Wine's takes the mode but shows the sequences as they are.
  if (shown.find(L"\x1b[") != std::wstring::npos) {
    EXPECT_NE(shown.find(L"\x1b[31m-a   b"), std::wstring::npos) << pf::win32::fromWide(shown);
    EXPECT_NE(shown.find(L"\x1b[32m+a b\x1b[0m"), std::wstring::npos) << pf::win32::fromWide(shown);
  } else {
    const WORD colours = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
    EXPECT_EQ(screen.rowAttributes(L"-a   b") & colours, FOREGROUND_RED);
    EXPECT_EQ(screen.rowAttributes(L"+a b") & colours, FOREGROUND_GREEN);
  }
}

}  // namespace
}  // namespace quorvin::test
