// The rules in which the command line's runs differ from the window's:
// line ends decided per file, the HTML-aware cleaner, unchanged files left
// as they are, older backups kept without backups, going on past failures,
// hard links, and the metadata a cleaned file keeps.

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/io_error.h"
#include "engine/parallel_run.h"
#include "engine/rewriter.h"
#include "tests/engine/run_fixture.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/same_bytes.h"
#include "tests/support/temp_dir.h"

namespace quorvin {
namespace {

using test::asListed;
using test::exists;
using test::FaultyFileSystem;
using test::FsOp;
using test::readFile;
using test::RunEnv;
using test::sameBytes;
using Status = FileReport::Status;
using Strings = std::vector<std::string>;

// The command line's rules, markup on.
void commandLineRules(RunEnv& env) {
  env.settings.MarkupMode = true;
  env.settings.ProcessProtected = true;
  env.run.rules.markup = Markup::kHtml;
  env.run.rules.detectLineEnds = true;
  env.run.rewriteUnchanged = false;
  env.run.deleteOlderBackup = false;
  env.run.endAtFirstError = false;
  env.run.breakLinks = false;
}

// ---- line ends decided per file ----

TEST(RunRules, EachFileTakesLineEndsFromItsWholeText) {
  // Past one read of the reader, so that a late CR starts the file again.
  const std::string longLf = std::string(100000, 'x') + "  \n";
  // One CR anywhere in the text makes CR LF the line end for the whole file, and a lone LF is then
  // an ordinary character within a line. So "a  \nb  \r\nc" has two lines: in the first the run of
  // spaces before the LF shrinks to one and the end is trimmed, giving "a \nb", and the last line
  // gains a CR LF. With no CR, LF ends the lines and a last line without one stays without. Empty
  // text stays empty, and text with no line end gains a CR LF.
  struct Case {
    const char* label;
    bool markup;
    std::string before;
    std::string after;
  } cases[] = {
      {"LF only: kept, each line trimmed", true, "a  b  \n  c  \n", "a b\n c\n"},
      {"LF, last line without one", true, "a  \nb  ", "a\nb"},
      {"CR LF: the window's", true, "a  b  \r\nc  \r\n", "a b\r\nc\r\n"},
      {"CR alone: the window's", true, "a  \rb", "a\r\nb\r\n"},
      {"LF lines, then a CR: the window's", true, "a  \nb  \r\nc", "a \nb\r\nc\r\n"},
      {"CR LF first, a lone LF later is in a line", true, "a  \r\nb  \nc  \r\n", "a\r\nb \nc\r\n"},
      {"a first line past one read, ended by CR LF", false,
       std::string(100000, 'y') + "  \r\nz  \n", std::string(100000, 'y') + "\r\nz  \n\r\n"},
      {"a late CR", false, longLf + "z  \r", longLf + "z\r\n"},
      {"no line end at all: the window's", true, "a   b  ", "a b\r\n"},
      {"empty", true, "", ""},
      {"the end mark after LF lines", true, "a  \nb\x1A", "a\nb"},
      {"plain mode keeps inner runs", false, "a   b  \n", "a   b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh folder and view for each case, so that exactly one report is there to check and no
    // counts carry over.
    RunEnv env;
    commandLineRules(env);
    // Has to follow commandLineRules, which turns markup on; the plain cases would otherwise have
    // their inner runs of spaces shortened too.
    env.settings.MarkupMode = c.markup;
    const std::string path = env.dir.write("P.HTM", c.before);
    env.clean("P.HTM");
    EXPECT_TRUE(sameBytes(readFile(path), c.after));
    ASSERT_EQ(env.view.reports.size(), 1u);
    // The reported size must be that of the text written, added or dropped line ends included: "a
    // b  \n  c  \n" is 13 bytes before and "a b\n c\n" 7 after.
    EXPECT_EQ(env.view.reports[0].bytesAfter, static_cast<int64_t>(c.after.size()));
  }
}

TEST(RunRules, DetectedLineEndsHoldInADryRunToo) {
  RunEnv env;
  commandLineRules(env);
  env.run.dryRun = true;
  env.dir.write("LF.HTM", "a\nb\n");
  env.dir.write("CR.HTM", "a\rb\r");
  env.dir.write("TRIM.HTM", "a  \nb\n");
  clzml_(env.run, env.walking(false), env.dir.path());
  ASSERT_EQ(env.view.reports.size(), 3u);
  EXPECT_EQ(env.view.reports[0].status, Status::kCleaned);  // CR.HTM gains its LFs
  EXPECT_EQ(env.view.reports[0].bytesAfter, 6);
  EXPECT_EQ(env.view.reports[1].status, Status::kUnchanged);
  EXPECT_EQ(env.view.reports[2].status, Status::kCleaned);
  EXPECT_EQ(env.view.reports[2].bytesAfter, 4);
}

// ---- the HTML-aware cleaner ----

TEST(RunRules, HtmlMarkupLeavesPreAndScriptAsTheyAre) {
  RunEnv env;
  commandLineRules(env);
  const std::string page =
      "<p>a   <b>x</b>   c</p>  \n"
      "<pre>  keep   this  \n   and this</pre>\n"
      "<script>  var  a;  </script>  <meta name=\"description\">\n";
  const std::string path = env.dir.write("P.HTM", page);
  env.clean("P.HTM");
  EXPECT_TRUE(sameBytes(readFile(path),
                        "<p>a <b>x</b> c</p>\n"
                        "<pre>  keep   this  \n   and this</pre>\n"
                        "<script>  var  a;  </script> <meta name=\"description\">\n"));

  // The window's markup mode, for comparison: the word SCRIPT rules there.
  RunEnv window;
  window.settings.MarkupMode = true;
  window.run.rules.lineEnds = LineEnds::kKeep;
  const std::string same = window.dir.write("P.HTM", page);
  window.clean("P.HTM");
  EXPECT_NE(readFile(same), readFile(path));
}

// ---- unchanged files, older backups ----

#ifndef _WIN32
struct Identity {
  ino_t inode;
  int64_t mtime;
};
Identity identityOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

TEST(RunRules, AnUnchangedFileIsLeftAsItIsOnlyWhereTheRulesSaySo) {
  for (bool rewrite : {false, true}) {
    SCOPED_TRACE(rewrite ? "rewritten, as the window does" : "left as it is");
    RunEnv env;
    commandLineRules(env);
    env.settings.KeepBackups = true;
    env.run.rewriteUnchanged = rewrite;
    // The window's rules rewrite it, and replace the backup it has.
    env.run.deleteOlderBackup = rewrite;
    const std::string path = env.dir.write("P.HTM", "<p>clean</p>\n");
    const std::string backup = env.dir.write("P.HTM.bak", "<p>the  original</p>\n");
    const Identity before = identityOf(path);
    env.clean("P.HTM");
    const Identity after = identityOf(path);
    ASSERT_EQ(env.view.reports.size(), 1u);
    EXPECT_EQ(env.view.reports[0].status, Status::kUnchanged);
    EXPECT_EQ(readFile(path), "<p>clean</p>\n");
    EXPECT_EQ(after.inode == before.inode && after.mtime == before.mtime, !rewrite);
    EXPECT_EQ(readFile(backup), rewrite ? "<p>clean</p>\n" : "<p>the  original</p>\n");
    EXPECT_EQ(env.listedBackups().size(), rewrite ? 1u : 0u);
    EXPECT_EQ(env.state.BytesBefore, 13);
    EXPECT_EQ(env.state.BytesAfter, 13);
  }
}
#endif

// KeepBackups stays at its default here. The file is cleaned in both rounds; the flag only decides
// what becomes of a .bak that was there before the run.
TEST(RunRules, WithoutBackupsAnOlderBackupGoesOnlyWhereTheRulesSaySo) {
  for (bool deleteOlder : {false, true}) {
    SCOPED_TRACE(deleteOlder ? "deleted, as the window does" : "left alone");
    RunEnv env;
    commandLineRules(env);
    env.run.deleteOlderBackup = deleteOlder;
    const std::string path = env.dir.write("P.HTM", "a  \n");
    const std::string mine = env.dir.write("P.HTM.bak", "the user's own\n");
    env.clean("P.HTM");
    EXPECT_EQ(readFile(path), "a\n");
    EXPECT_EQ(exists(mine), !deleteOlder);
    if (!deleteOlder) {
      EXPECT_EQ(readFile(mine), "the user's own\n");
    }
  }
}

// ---- going on past failures ----

TEST(RunRules, AFileThatFailsIsToldAndTheRunGoesOn) {
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(jobs);
    RunEnv env;
    commandLineRules(env);
    const std::string first = env.dir.write("A.HTM", "a  \n");
    const std::string bad = env.dir.write("B.HTM", "b  \n");
    const std::string last = env.dir.write("C.HTM", "c  \n");
    FaultyFileSystem faulty;
    faulty.failAt(FsOp::kOpen, 1, platform::err::kAccessDenied, "B.HTM");
    cleanInParallel(env.run, env.walking(true), env.dir.path(), ParallelOptions{jobs, {}});
    ASSERT_EQ(env.view.reports.size(), 3u);
    EXPECT_EQ(env.view.reports[1].path, bad);
    EXPECT_EQ(env.view.reports[1].status, Status::kFailed);
    EXPECT_EQ(env.view.reports[1].reason, "File access denied");
    ASSERT_TRUE(env.view.reports[1].error);
    EXPECT_THROW(std::rethrow_exception(env.view.reports[1].error), IoError);
    EXPECT_EQ(readFile(first), "a\n");
    EXPECT_EQ(readFile(bad), "b  \n");
    EXPECT_EQ(readFile(last), "c\n");
  }
}

TEST(RunRules, AFolderThatFailsIsToldInItsPlaceAndTheWalkGoesOn) {
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(jobs);
    RunEnv env;
    commandLineRules(env);
    env.dir.write("A/ONE.HTM", "1  \n");
    env.dir.write("B/TWO.HTM", "2  \n");
    env.dir.write("B/DEEP/THREE.HTM", "3  \n");
    env.dir.write("C/FOUR.HTM", "4  \n");
    std::vector<std::string> order;
    env.view.onLogLine = [&](const std::string& line) { order.push_back(line); };
    FaultyFileSystem faulty;
    faulty.failAt(FsOp::kOpenFolder, 1, platform::err::kAccessDenied,
                  std::string(1, platform::kSeparator) + "B");
    cleanInParallel(env.run, env.walking(true), env.dir.path(), ParallelOptions{jobs, {}});
    const std::string b = env.dir / "B" + platform::kSeparator;
    ASSERT_EQ(env.view.failedFolders.size(), 1u);
    EXPECT_EQ(env.view.failedFolders[0].first, b);
    EXPECT_EQ(env.view.failedFolders[0].second, "File access denied");
    EXPECT_EQ(order, (Strings{env.dir / "A/ONE.HTM", env.dir / "C/FOUR.HTM"}));
    EXPECT_EQ(readFile(env.dir / "C/FOUR.HTM"), "4\n");
    EXPECT_EQ(readFile(env.dir / "B/DEEP/THREE.HTM"), "3  \n");
  }
}

TEST(RunRules, ABackupListThatCannotBeWrittenEndsTheRunAllTheSame) {
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(jobs);
    RunEnv env;
    commandLineRules(env);
    env.settings.KeepBackups = true;
    env.dir.write("A.HTM", "a  \n");
    const std::string later = env.dir.write("B.HTM", "b  \n");
    FaultyFileSystem faulty;
    // The list written over (the run's first records) or added to (the later ones).
    faulty.inject({FsOp::kWrite, 1, platform::err::kDiskFull, BackupList::kFileName, true});
    faulty.inject({FsOp::kWrite, 1, platform::err::kDiskFull, "quorvin1.new.tmp", true});
    EXPECT_THROW(
        cleanInParallel(env.run, env.walking(true), env.dir.path(), ParallelOptions{jobs, {}}),
        RunError);
    EXPECT_EQ(readFile(later), "b  \n");
  }
}

// ---- files given by name, and mask lists ----

TEST(RunRules, RootsAreWalkedInTurnAndFilesGivenByNameWhateverTheMask) {
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(jobs);
    RunEnv env;
    commandLineRules(env);
    env.walk.masks = {"*.htm", "*.html", "*.HTM"};  // a name two masks match is taken once
    const std::string named = env.dir.write("notes.txt", "n  \n");
    env.dir.write("site/a.htm", "a  \n");
    env.dir.write("site/b.html", "b  \n");
    env.dir.write("site/c.txt", "c  \n");
    env.dir.write("x.htm", "x  \n");
    const std::string alone = env.dir.write("x.htm.bak", "bak  \n");
    cleanInParallel(env.run, env.walking(true),
                    {{env.dir / "site", false},
                     {named, true},
                     {env.dir / "x.htm", true},
                     {alone, true},
                     {named, true}},
                    ParallelOptions{jobs, {}});
    Strings paths;
    for (const FileReport& r : env.view.reports) paths.push_back(r.path);
    EXPECT_EQ(paths, (Strings{env.dir / "site/a.htm", env.dir / "site/b.html", named,
                              env.dir / "x.htm", alone}));
    EXPECT_EQ(readFile(env.dir / "site/c.txt"), "c  \n");
    EXPECT_EQ(readFile(named), "n\n");
    EXPECT_EQ(readFile(alone), "bak\n");
  }
}

#ifndef _WIN32
// ---- hard links ----

TEST(RunRules, AFileWithSeveralNamesIsCleanedInPlaceAfterItsBackupCopy) {
  // Replacing the file by a new one would leave the other name on the old text. So the text is
  // written into the same inode, and the backup has to be a real copy made beforehand.
  RunEnv env;
  commandLineRules(env);
  env.settings.KeepBackups = true;
  const std::string path = env.dir.write("P.HTM", "a   b  \n");
  const std::string other = env.dir / "OTHER.HTM";
  ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
  ::chmod(path.c_str(), 0640);
  const Identity before = identityOf(path);
  env.clean("P.HTM");
  ASSERT_EQ(env.view.reports.size(), 1u);
  EXPECT_EQ(env.view.reports[0].status, Status::kCleaned) << env.view.reports[0].reason;
  // The same inode and the new text under both names together show that the link was kept.
  EXPECT_EQ(identityOf(path).inode, before.inode);
  EXPECT_EQ(readFile(path), "a b\n");
  EXPECT_EQ(readFile(other), "a b\n");
  const std::string backup = path + kBackupSuffix;
  EXPECT_EQ(readFile(backup), "a   b  \n");
  // A backup sharing the inode would be one more name for the file and would change along with it.
  EXPECT_NE(identityOf(backup).inode, before.inode);
  EXPECT_EQ(test::modeOf(backup), 0640u);
  EXPECT_EQ(env.listedBackups(), Strings{asListed(backup)});
  // Neither the scratch file nor the aside file may stay behind in the run folder.
  EXPECT_FALSE(exists(env.dir / env.run.scratchName));
  EXPECT_FALSE(exists(env.dir / asideName(env.run.scratchName)));
}

// Writing in place needs a backup to fall back on and a file that may be written. Where either is
// lacking the file is passed over with its number of names in the reason; with breakLinks it is
// cleaned under its own name, and the other names keep the old text.
TEST(RunRules, AFileWithSeveralNamesIsPassedOverWhereItCannotBeCleanedInPlace) {
  struct Case {
    const char* label;
    bool backups;
    bool readOnly;
    bool breakLinks;
    const char* reason;  // "" when cleaned
    bool otherCleaned;
  } cases[] = {
      {"no backups", false, false, false, "has 3 names", false},
      {"read-only", true, true, false, "read-only, with 3 names", false},
      {"links broken, as the window does", false, false, true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunEnv env;
    commandLineRules(env);
    env.settings.KeepBackups = c.backups;
    env.run.breakLinks = c.breakLinks;
    const std::string path = env.dir.write("P.HTM", "a  \n");
    // Two links besides P.HTM itself give the 3 names the reasons speak of.
    for (const char* name : {"O1.HTM", "O2.HTM"})
      ASSERT_EQ(::link(path.c_str(), (env.dir / name).c_str()), 0);
    // The mode belongs to the inode, so this makes the file read-only under all three names.
    if (c.readOnly) ::chmod(path.c_str(), 0444);
    env.clean("P.HTM");
    ASSERT_EQ(env.view.reports.size(), 1u);
    // An empty reason marks the row where cleaning is expected.
    if (*c.reason) {
      EXPECT_EQ(env.view.reports[0].status, Status::kPassedOver);
      EXPECT_EQ(env.view.reports[0].reason, c.reason);
      EXPECT_EQ(readFile(path), "a  \n");
    } else {
      EXPECT_EQ(env.view.reports[0].status, Status::kCleaned);
      EXPECT_EQ(readFile(path), "a\n");
    }
    EXPECT_EQ(readFile(env.dir / "O1.HTM"), c.otherCleaned ? "a\n" : "a  \n");
  }
}

// Without backups a real run would pass this file over. The dry run reports what cleaning does to
// the text and does not take the number of names into account.
TEST(RunRules, ADryRunTellsAFileWithSeveralNamesAsAnyOther) {
  RunEnv env;
  commandLineRules(env);
  env.run.dryRun = true;
  const std::string path = env.dir.write("P.HTM", "a  \n");
  ASSERT_EQ(::link(path.c_str(), (env.dir / "O.HTM").c_str()), 0);
  env.clean("P.HTM");
  ASSERT_EQ(env.view.reports.size(), 1u);
  EXPECT_EQ(env.view.reports[0].status, Status::kCleaned);
}

// ---- extended attributes and ACLs ----

// Runs a shell command; true when it exits 0.
bool shell(const std::string& command) {
  // Output is thrown away, since callers only ask whether the command worked; a missing program
  // gives a non-zero status and so false.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Gives "(none)" when the attribute cannot be read, which includes a value longer than the 256
// bytes here. An attribute that is there but empty gives an empty string instead. The value has no
// closing zero, so its length is passed on.
std::string attributeOf(const std::string& path, const char* name) {
  char value[256];
  const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(n));
}

// The ACL as getfacl tells it, one entry a line.
std::string aclOf(const std::string& path) {
  // The header names the file, so it is left out to let the ACLs of a file and its backup be
  // compared as text.
  return test::runProcess({"/usr/bin/getfacl", "--omit-header", "--absolute-names", path}).out;
}

TEST(RunRules, ExtendedAttributesAndTheAclAreKeptAndTheGroupBitsNeverWiden) {
  // Tries attributes and ACLs on a file of its own first, so that a system without them skips the
  // test instead of failing it.
  RunEnv probe;
  const std::string tried = probe.dir.write("t", "");
  if (::lsetxattr(tried.c_str(), "user.quorvin", "1", 1, 0) != 0)
    GTEST_SKIP() << "this file system keeps no user attributes";
  if (!shell("setfacl -m u:nobody:rw '" + tried + "'"))
    GTEST_SKIP() << "no ACLs here (setfacl from the acl package, and a file system with them)";

  for (bool backups : {false, true}) {
    for (bool links : {false, true}) {
      SCOPED_TRACE(std::string(backups ? "backups" : "no backups") + (links ? ", two names" : ""));
      RunEnv env;
      commandLineRules(env);
      env.settings.KeepBackups = backups;
      if (links && !backups) continue;  // passed over
      const std::string path = env.dir.write("P.HTM", "a  \n");
      if (links) ::link(path.c_str(), (env.dir / "O.HTM").c_str());
      ::chmod(path.c_str(), 0640);
      ASSERT_EQ(::lsetxattr(path.c_str(), "user.origin", "page", 4, 0), 0);
      ASSERT_TRUE(shell("setfacl -m u:nobody:rw '" + path + "'"));
      const std::string acl = aclOf(path);
      // With an ACL, the group bits of the mode show the mask and not the owning group's rights.
      // Mode 0640 plus rw for nobody gives the mask rw- and so mode 0660, while the group entry
      // stays r--. Setting 0660 on a new file without the ACL would let the group write.
      ASSERT_NE(acl.find("group::r--"), std::string::npos) << acl;
      ASSERT_NE(acl.find("mask::rw-"), std::string::npos) << acl;
      const unsigned mode = test::modeOf(path);
      env.clean("P.HTM");
      ASSERT_EQ(env.view.reports.size(), 1u);
      EXPECT_EQ(env.view.reports[0].status, Status::kCleaned) << env.view.reports[0].reason;
      EXPECT_EQ(readFile(path), "a\n");
      EXPECT_EQ(attributeOf(path, "user.origin"), "page");
      EXPECT_EQ(aclOf(path), acl);
      EXPECT_EQ(test::modeOf(path), mode);
      if (backups) {
        // The backup holds the same text as the file did, so it must not be open to more users
        // than the file was.
        EXPECT_EQ(aclOf(path + kBackupSuffix), acl);
      }
    }
  }

  // A file with no ACL gets none from its folder's default ACL.
  RunEnv env;
  commandLineRules(env);
  const std::string path = env.dir.write("P.HTM", "a  \n");
  ::chmod(path.c_str(), 0644);
  // Set after P.HTM is written, so that P.HTM inherits nothing from it. A file created in the
  // folder from now on does, the one that takes the place of P.HTM included, and that inherited
  // ACL must be gone at the end.
  ASSERT_TRUE(shell("setfacl -d -m u:nobody:rwx '" + env.dir.path() + "'"));
  env.clean("P.HTM");
  EXPECT_EQ(readFile(path), "a\n");
  EXPECT_EQ(attributeOf(path, "system.posix_acl_access"), "(none)");
  EXPECT_EQ(test::modeOf(path), 0644u);
}

TEST(RunRules, AFileWhoseAttributesCannotBeKeptIsPassedOver) {
  RunEnv env;
  commandLineRules(env);
  const std::string path = env.dir.write("P.HTM", "a  \n");
  // Gives the file an attribute to keep, and is set before the faulty file system exists, so it
  // does not count towards the calls below.
  if (::lsetxattr(path.c_str(), "user.origin", "page", 4, 0) != 0)
    GTEST_SKIP() << "this file system keeps no user attributes";
  FaultyFileSystem faulty;
  // The first call, the reading, succeeds; the second fails when the new file is already there but
  // has not yet taken the old one's place.
  faulty.failAt(FsOp::kExtendedAttributes, 2, platform::err::kAccessDenied);  // the setting
  env.clean("P.HTM");
  ASSERT_EQ(env.view.reports.size(), 1u);
  EXPECT_EQ(env.view.reports[0].status, Status::kPassedOver);
  EXPECT_EQ(env.view.reports[0].reason, "extended attributes could not be kept");
  EXPECT_EQ(readFile(path), "a  \n");
  // Passing the file over at this late point must also remove the scratch file.
  EXPECT_FALSE(exists(env.dir / env.run.scratchName));
}
#endif

}  // namespace
}  // namespace quorvin
