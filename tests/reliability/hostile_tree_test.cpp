// quorvin-clean over trees that try to break a walk: deep nesting, a crowded
// folder, names no shell would like, link loops, entries it cannot or must
// not read, and a file that grows while it is cleaned. Every run ends with a
// clean finish or a clear message, and no byte is lost.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/io_error.h"
#include "engine/rewriter.h"
#include "tests/engine/run_fixture.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/same_bytes.h"
#include "tests/support/temp_dir.h"

namespace quorvin::test {
namespace {

namespace stdfs = std::filesystem;

const std::string kDirty = "<p>  some   text  </p>   \r\n  more    words  \r\n";
const std::string kClean = cleanedContent(kDirty, true);

ProcessResult clean(const std::vector<std::string>& options, const std::string& folder) {
  std::vector<std::string> argv = {QUORVIN_CLEAN_EXE, "-j", "1"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(folder);
  return runProcess(argv);
}

TEST(HostileTree, FoldersNestedAThousandDeep) {
  TempDir dir;
  std::string rel;
  for (int depth = 1; depth <= 1000; ++depth) {
    rel += "d/";
    if (depth % 250 == 0) dir.write(rel + "PAGE.HTM", kDirty);
  }
  const ProcessResult r = clean({"-q"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  int files = 0;
  for (const auto& [path, content] : filesUnder(dir.path())) {
    if (path.ends_with("PAGE.HTM")) {
      EXPECT_EQ(content, kClean) << path.size() << " bytes deep";
      ++files;
    }
  }
  EXPECT_EQ(files, 4);
}

// A tree "d/d/.../d" deeper than PATH_MAX, made, read and removed through
// folder descriptors, with a page in every `every`th folder.
class DeepTree {
 public:
  DeepTree(const std::string& root, int depth, int every) : root_(root), depth_(depth) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 1; level <= depth; ++level) {
      EXPECT_EQ(::mkdirat(fd, "d", 0755), 0);
      const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
      if (level % every == 0) {
        const int page = ::openat(fd, "PAGE.HTM", O_WRONLY | O_CREAT, 0644);
        EXPECT_EQ(::write(page, kDirty.data(), kDirty.size()), ssize_t(kDirty.size()));
        ::close(page);
        ++pages_;
      }
    }
    ::close(fd);
  }
  ~DeepTree() {
    // Down to the bottom, then up, emptying and removing each folder.
    int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 1; level <= depth_; ++level) {
      const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    for (int level = depth_; level >= 1; --level) {
      emptyOfFiles(fd);
      const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = up;
      ::unlinkat(fd, "d", AT_REMOVEDIR);
    }
    ::close(fd);
  }

  int pages() const { return pages_; }
  // The contents of the pages (or of the files of another name), from the
  // top down.
  std::vector<std::string> contents(const char* name = "PAGE.HTM") const {
    std::vector<std::string> out;
    int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 1; level <= depth_ && fd >= 0; ++level) {
      const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
      const int page = ::openat(fd, name, O_RDONLY);
      if (page < 0) continue;
      std::string content;
      char buf[4096];
      ssize_t got;
      while ((got = ::read(page, buf, sizeof buf)) > 0) content.append(buf, size_t(got));
      ::close(page);
      out.push_back(content);
    }
    if (fd >= 0) ::close(fd);
    return out;
  }

 private:
  static void emptyOfFiles(int fd) {
    DIR* dir = ::fdopendir(::dup(fd));
    std::vector<std::string> names;
    while (struct dirent* d = ::readdir(dir)) {
      if (d->d_type != DT_DIR) names.push_back(d->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : names) ::unlinkat(fd, name.c_str(), 0);
  }

  std::string root_;
  int depth_;
  int pages_ = 0;
};

// Paths longer than the system's limit on a path are no limit on the walk:
// every folder is reached from the one above it.
TEST(HostileTree, FoldersNestedDeeperThanTheLongestPath) {
  TempDir dir;
  DeepTree tree(dir.path(), 2100, 300);
  ASSERT_EQ(tree.pages(), 7);
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    ProcessResult check = runProcess({QUORVIN_CLEAN_EXE, "--check", "-j", jobs, dir.path()});
    EXPECT_EQ(check.exitCode, 1) << check.err;
    EXPECT_NE(check.out.find("7 files would change"), std::string::npos) << check.err;
  }
  const ProcessResult r =
      runProcess({QUORVIN_CLEAN_EXE, "-q", "--no-backup", "-j", "4", dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(tree.contents(), std::vector<std::string>(7, kClean));
  EXPECT_EQ(clean({"--check"}, dir.path()).exitCode, 0);
}

// Backups deeper than the longest path are restored and removed as the
// walk reaches them, every one, and a second restore finds nothing left.
TEST(HostileTree, BackupsDeeperThanTheLongestPathAreRestoredAndRemoved) {
  TempDir dir;
  DeepTree tree(dir.path(), 2100, 300);
  // Each of the seven files, from the top down, holds content.
  auto allHold = [](const std::vector<std::string>& files, const std::string& content) {
    if (files.size() != 7) return ::testing::AssertionFailure() << files.size() << " files";
    for (size_t i = 0; i < files.size(); ++i)
      if (::testing::AssertionResult same = sameBytes(files[i], content); !same)
        return ::testing::AssertionFailure() << "file " << i << ": " << same.message();
    return ::testing::AssertionSuccess();
  };
  ASSERT_EQ(runProcess({QUORVIN_CLEAN_EXE, "-q", "-j", "4", dir.path()}).exitCode, 0);
  ASSERT_TRUE(allHold(tree.contents(), kClean));
  ASSERT_TRUE(allHold(tree.contents("PAGE.HTM.bak"), kDirty));

  ProcessResult restored = runProcess({QUORVIN_CLEAN_EXE, "--restore"});
  EXPECT_EQ(restored.exitCode, 0) << restored.out << restored.err;
  EXPECT_NE(restored.out.find("\nRestored 7 files\n"), std::string::npos) << restored.out;
  EXPECT_TRUE(allHold(tree.contents(), kDirty));
  EXPECT_TRUE(tree.contents("PAGE.HTM.bak").empty());
  EXPECT_EQ(runProcess({QUORVIN_CLEAN_EXE, "--restore"}).out, "Nothing to restore\n");

  ASSERT_EQ(runProcess({QUORVIN_CLEAN_EXE, "-q", "-j", "1", dir.path()}).exitCode, 0);
  ProcessResult removed = runProcess({QUORVIN_CLEAN_EXE, "--remove-backups"});
  EXPECT_EQ(removed.exitCode, 0) << removed.out << removed.err;
  EXPECT_EQ(removed.out, "Deleted 7 backups\n");
  EXPECT_TRUE(allHold(tree.contents(), kClean));
  EXPECT_TRUE(tree.contents("PAGE.HTM.bak").empty());
}

// The window's 清除.BAK reaches its backups at any depth too.
TEST(HostileTree, TheWindowsButtonRemovesABackupDeeperThanTheLongestPath) {
  RunEnv env;
  env.settings.KeepBackups = true;
  env.settings.MarkupMode = true;
  DeepTree tree(env.dir.path(), 2100, 2100);
  std::string folder = env.folder();
  for (int level = 0; level < 2100; ++level) folder += "d/";
  env.backups.OpenBackupList();
  cl(env.run, folder, {"PAGE.HTM", platform::attr::kArchive});
  ASSERT_EQ(tree.contents("PAGE.HTM.bak"), std::vector<std::string>{kDirty});
  env.backups.RemoveListedBackups();
  EXPECT_TRUE(tree.contents("PAGE.HTM.bak").empty());
  EXPECT_EQ(tree.contents(), std::vector<std::string>{kClean});
}

// A record whose folder cannot be opened is left alone with the reason and
// stays listed, for when it can be, by --restore and --remove-backups
// alike: never dropped as if its backup were gone.
TEST(HostileTree, ARecordWhoseFolderCannotBeOpenedStaysListed) {
  if (!runAsRoot()) GTEST_SKIP() << "needs a user the folder can be closed to";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string state = dir.mkdir("state");
  const std::string root = dir.mkdir("site");
  const std::string closed = dir.mkdir("site/closed");
  const std::string hidden = dir.write("site/closed/A.HTM", kDirty);
  const std::string open = dir.write("site/B.HTM", kDirty);
  for (const std::string& path : {state, root, closed, hidden, open}) giveToUnprivileged(path);
  const char* const was = std::getenv("XDG_STATE_HOME");
  const std::string previous = was ? was : "";
  setEnv("XDG_STATE_HOME", state);
  auto run = [](std::vector<std::string> args) {
    args.insert(args.begin(), QUORVIN_CLEAN_EXE);
    return runProcess(unprivileged(args));
  };
  const std::string leftAlone =
      hidden + "\n  left alone: could not open its folder: File access denied\n";

  for (const char* mode : {"--restore", "--remove-backups"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(run({"-q", "-j", "1", root}).exitCode, 0);
    ::chmod(closed.c_str(), 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const ProcessResult r = run({mode});
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      const std::string listed = std::string(mode) == "--restore" ? hidden : hidden + ".bak";
      EXPECT_NE(r.out.find(listed + leftAlone.substr(hidden.size())), std::string::npos) << r.out;
    }
    ::chmod(closed.c_str(), 0755);
    const ProcessResult r = run({mode});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(sameBytes(readFile(hidden), std::string(mode) == "--restore" ? kDirty : kClean));
    EXPECT_FALSE(exists(hidden + ".bak"));
  }
  setEnv("XDG_STATE_HOME", previous);
}

// A subfolder that the user may not list (mode 0300) is an error with its
// path, for a run, --check and --diff alike, never a folder without files;
// the run goes on past it, or ends there with --fail-fast (as the window's).
TEST(HostileTree, AFolderThatCannotBeListedIsAnErrorWithItsPath) {
  TempDir dir;
  const std::string root = dir.mkdir("site");
  const std::string top = dir.write("site/A.HTM", kDirty);
  const std::string hidden = dir.write("site/closed/B.HTM", kDirty);
  const std::string after = dir.write("site/open/C.HTM", kDirty);
  ::chmod(dir.path().c_str(), 0755);
  for (const std::string& path : {root, top, hidden, after, root + "/closed", root + "/open"})
    giveToUnprivileged(path);
  ::chmod((root + "/closed").c_str(), 0300);

  ProcessResult check = runProcess(unprivileged({QUORVIN_CLEAN_EXE, "--check", "-j", "1", root}));
  EXPECT_EQ(check.exitCode, 3) << check.out;
  EXPECT_EQ(check.err, "quorvin-clean: File access denied: " + root + "/closed/\n");
  EXPECT_EQ(check.out.find("no file would change"), std::string::npos) << check.out;
  ProcessResult diff = runProcess(unprivileged({QUORVIN_CLEAN_EXE, "--diff", root}));
  EXPECT_EQ(diff.exitCode, 3) << diff.out;
  EXPECT_EQ(diff.err, "quorvin-clean: File access denied: " + root + "/closed/\n");

  for (const char* jobs : {"1", "4"}) {
    for (bool failFast : {true, false}) {
      SCOPED_TRACE(std::string("-j ") + jobs + (failFast ? " --fail-fast" : ""));
      writeFile(top, kDirty);
      writeFile(after, kDirty);
      std::vector<std::string> argv = {QUORVIN_CLEAN_EXE, "--no-backup", "-j", jobs, root};
      if (failFast) argv.insert(argv.begin() + 1, "--fail-fast");
      ProcessResult r = runProcess(unprivileged(argv));
      EXPECT_EQ(r.exitCode, 3);
      EXPECT_EQ(r.err, "quorvin-clean: File access denied: " + root + "/closed/\n");
      EXPECT_EQ(readFile(top), kClean);
      EXPECT_EQ(readFile(after), failFast ? kDirty : kClean);
      if (!failFast) {
        EXPECT_NE(r.out.find(root + "/closed/\n  failed: File access denied\n"), std::string::npos)
            << r.out;
      }
    }
  }
  // Given itself, alone or beside the folder it is in, it is told once and
  // never taken for a folder in which no file matches.
  for (const std::vector<std::string>& operands : {std::vector<std::string>{root + "/closed"},
                                                   {root + "/closed", root},
                                                   {root, root + "/closed/"}}) {
    SCOPED_TRACE(operands.front());
    std::vector<std::string> argv = {QUORVIN_CLEAN_EXE, "--no-backup"};
    argv.insert(argv.end(), operands.begin(), operands.end());
    ProcessResult r = runProcess(unprivileged(argv));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "quorvin-clean: File access denied: " + root + "/closed/\n");
  }
  ::chmod((root + "/closed").c_str(), 0700);
  EXPECT_EQ(readFile(hidden), kDirty);
}

// A user who may write the folder but not give files away: the cleaned file
// would belong to that user, so the file is passed over, as one whose
// permissions cannot be kept is.
TEST(HostileTree, AFileWhoseOwnerCannotBeKeptIsPassedOver) {
  if (!runAsRoot()) GTEST_SKIP() << "needs a file of another user";
  TempDir dir;
  const std::string root = dir.mkdir("site");
  ::chmod(dir.path().c_str(), 0755);
  giveToUnprivileged(root);
  const std::string theirs = dir.write("site/ROOTS.HTM", kDirty);
  ::chmod(theirs.c_str(), 0666);
  const std::string own = dir.write("site/OWN.HTM", kDirty);
  giveToUnprivileged(own);

  ProcessResult r = runProcess(unprivileged({QUORVIN_CLEAN_EXE, "--no-backup", "-j", "1", root}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(theirs + "\n  passed over: owner could not be kept\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(readFile(theirs), kDirty);
  struct stat st;
  ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(readFile(own), kClean);
}

// Set-id pages of another user, cleaned by root: the owner is given first,
// since a change of owner clears set-id bits, then the bits.
TEST(HostileTree, ASetIdPageOfAnotherUserKeepsItsOwnerAndMode) {
  if (!runAsRoot()) GTEST_SKIP() << "needs a file of another user";
  for (unsigned mode : {02644u, 02755u, 04755u, 06755u}) {
    for (bool backups : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::oct << mode << (backups ? ", backups" : ""));
      TempDir dir;
      const std::string page = dir.write("site/SETID.HTM", kDirty);
      giveToUnprivileged(page);
      ASSERT_EQ(::chmod(page.c_str(), mode), 0);
      std::vector<std::string> argv = {QUORVIN_CLEAN_EXE, "-j", "1", dir / "site"};
      if (!backups) argv.insert(argv.begin() + 1, "--no-backup");
      const ProcessResult r = runProcess(argv);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(readFile(page), kClean);
      struct stat st;
      ASSERT_EQ(::stat(page.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kNobody);
      EXPECT_EQ(st.st_gid, kNobody);
      EXPECT_EQ(st.st_mode & 07777, mode);
    }
  }
}

// A user started from a folder it may not enter (sudo -u www-data from
// /root) names its tree by absolute paths: the run reaches them without
// going back to where it started.
TEST(HostileTree, ARunStartedInAFolderTheUserCannotEnterStillReachesItsOperands) {
  if (!runAsRoot()) GTEST_SKIP() << "needs a folder another user cannot enter";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string closed = dir.mkdir("closed");
  ::chmod(closed.c_str(), 0700);
  const std::string root = dir.mkdir("site");
  giveToUnprivileged(root);
  for (const std::string& operand : {root, root + "/A.HTM"}) {
    SCOPED_TRACE(operand);
    const std::string page = dir.write("site/A.HTM", kDirty);
    giveToUnprivileged(page);
    ProcessResult r =
        runProcess(unprivileged({QUORVIN_CLEAN_EXE, "--no-backup", "-j", "1", operand}, closed));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(readFile(page), kClean);
  }
}

// A user allowed few threads asks for many jobs: the run goes on with the
// jobs it could start, says so, and does what one job would.
TEST(HostileTree, AThreadLimitMeansFewerJobsNotAnAbort) {
  if (!runAsRoot()) GTEST_SKIP() << "needs a user with few processes";
  TempDir dir;
  const std::string root = dir.mkdir("site");
  ::chmod(dir.path().c_str(), 0755);
  giveToUnprivileged(root, kLoneUser);
  std::vector<std::string> pages;
  for (int i = 0; i < 60; ++i) {
    pages.push_back(dir.write("site/P" + std::to_string(i) + ".HTM", kDirty));
    giveToUnprivileged(pages.back(), kLoneUser);
  }
  ProcessResult r = runProcess(
      limited("--nproc=12",
              unprivileged({QUORVIN_CLEAN_EXE, "--no-backup", "-j", "200", root}, {}, kLoneUser)));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("quorvin-clean: warning: only "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" of 200 jobs could be started\n"), std::string::npos) << r.err;
  for (const std::string& page : pages) EXPECT_EQ(readFile(page), kClean) << page;
}

TEST(HostileTree, TenThousandFilesInOneFolder) {
  TempDir dir;
  for (int i = 0; i < 10000; ++i) writeFile(dir / ("F" + std::to_string(i) + ".HTM"), kDirty);
  const ProcessResult r = clean({"--no-backup"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::map<std::string, std::string> after = filesUnder(dir.path());
  ASSERT_EQ(after.size(), 10000u);
  for (const auto& [name, content] : after) ASSERT_EQ(content, kClean) << name;
  EXPECT_NE(r.out.find("F9999.HTM\n"), std::string::npos);
}

TEST(HostileTree, NamesWithSpacesQuotesNewlinesDashesAndNonUtf8Bytes) {
  // Each name, and how the file list prints it: control bytes and the
  // backslash escaped as `ls --quoting-style=escape` escapes them, so that
  // every path is one line and no name sends the terminal a command.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"with space.htm", "with space.htm"},
      {"  leading and trailing  .htm", "  leading and trailing  .htm"},
      {"quote\"double.htm", "quote\"double.htm"},
      {"quote'single.htm", "quote'single.htm"},
      {"new\nline.htm", "new\\nline.htm"},
      {"carriage\rreturn.htm", "carriage\\rreturn.htm"},
      {"tab\tand\x7f.htm", "tab\\tand\\177.htm"},
      {"-rf.htm", "-rf.htm"},
      {"--help.htm", "--help.htm"},
      {"\xff\xfe latin1 \xe9.htm", "\xff\xfe latin1 \xe9.htm"},
      {"\xe4\xb8\xad.htm", "\xe4\xb8\xad.htm"},
      {"c1 \x9b and \xc2\x9b.htm", "c1 \\233 and \\302\\233.htm"},
      {"star*and?mark.htm", "star*and?mark.htm"},
      {"back\\slash.htm", "back\\\\slash.htm"},
      {"semi;colon $(x) `y`.htm", "semi;colon $(x) `y`.htm"},
      {"\x01\x1b[31m.htm", "\\001\\033[31m.htm"},
  };
  TempDir dir;
  // The run folder itself starts with a dash and holds odd bytes.
  const std::string root = dir.mkdir("-run \xff folder");
  for (const auto& [name, shown] : names) writeFile(root + "/" + name, kDirty);
  dir.write("-run \xff folder/-sub\nfolder/x.htm", kDirty);

  // --diff's headers and --restore's lines print the names as the run does.
  const ProcessResult diff = clean({"--diff", "--color=never"}, root);
  ASSERT_EQ(diff.exitCode, 1) << diff.err;
  for (const auto& [name, shown] : names) {
    EXPECT_NE(diff.out.find("--- a" + root + "/" + shown + "\n"), std::string::npos) << shown;
  }

  const ProcessResult r = clean({}, root);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    for (size_t start = 0, end; start < r.out.size(); start = end + 1) {
      end = r.out.find('\n', start);
      out.push_back(r.out.substr(start, end - start));
    }
    return out;
  }();
  for (const auto& [name, shown] : names) {
    EXPECT_EQ(readFile(root + "/" + name), kClean) << name;
    EXPECT_EQ(readFile(root + "/" + name + ".bak"), kDirty) << name;
    EXPECT_NE(std::find(lines.begin(), lines.end(), root + "/" + shown), lines.end()) << shown;
  }
  EXPECT_EQ(readFile(root + "/-sub\nfolder/x.htm"), kClean);
  EXPECT_NE(std::find(lines.begin(), lines.end(), root + "/-sub\\nfolder/x.htm"), lines.end());
  // One line a file, and the totals.
  EXPECT_EQ(lines.size(), names.size() + 2);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find_first_of("\r\t\x1b\x01\x7f"), std::string::npos) << line;
  }

  const ProcessResult restore = runProcess({QUORVIN_CLEAN_EXE, "--restore"});
  ASSERT_EQ(restore.exitCode, 0) << restore.err;
  for (const auto& [name, shown] : names) {
    EXPECT_EQ(readFile(root + "/" + name), kDirty) << name;
    EXPECT_NE(restore.out.find(root + "/" + shown + "\n"), std::string::npos) << shown;
  }
  for (const std::string* out : {&diff.out, &restore.out})
    EXPECT_EQ(out->find_first_of("\r\t\x1b\x01\x7f"), std::string::npos) << *out;
}

TEST(HostileTree, LinkLoopsAreNotEnteredAndLinksNotFollowed) {
  TempDir dir;
  const std::string outside = dir.write("outside/TARGET.HTM", kDirty);
  const std::string root = dir.mkdir("root");
  dir.write("root/A.HTM", kDirty);
  dir.write("root/sub/B.HTM", kDirty);
  ASSERT_EQ(::symlink("..", (root + "/sub/up").c_str()), 0);
  ASSERT_EQ(::symlink(".", (root + "/sub/self").c_str()), 0);
  ASSERT_EQ(::symlink(root.c_str(), (root + "/sub/abs").c_str()), 0);
  ASSERT_EQ(::symlink((dir.path() + "/outside").c_str(), (root + "/out").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (root + "/LINK.HTM").c_str()), 0);
  ASSERT_EQ(::symlink("LOOP.HTM", (root + "/LOOP.HTM").c_str()), 0);

  const ProcessResult r = clean({}, root);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(root + "/A.HTM"), kClean);
  EXPECT_EQ(readFile(root + "/sub/B.HTM"), kClean);
  // Nothing outside the tree changes, and each file is cleaned once.
  EXPECT_EQ(readFile(outside), kDirty);
  EXPECT_FALSE(exists(outside + ".bak"));
  EXPECT_FALSE(exists(root + "/A.HTM.bak.bak"));
  const std::map<std::string, std::string> expected = {
      {"A.HTM", kClean}, {"A.HTM.bak", kDirty}, {"sub/B.HTM", kClean}, {"sub/B.HTM.bak", kDirty}};
  EXPECT_EQ(filesUnder(root), expected);
  EXPECT_TRUE(stdfs::is_symlink(root + "/LINK.HTM"));
}

// What does bite for root as well: the layer's read-only rule, a FIFO that a
// reader would wait on forever, and (for other users) permission bits.
TEST(HostileTree, EntriesThatCannotOrMustNotBeRead) {
  TempDir dir;
  const std::string ro = dir.write("RO.HTM", kDirty);
  platform::fs().setAttributes(ro, platform::attr::kReadOnly);
  const unsigned roMode = permissionsOf(ro);
  ASSERT_EQ(::mkfifo((dir / "PIPE.HTM").c_str(), 0644), 0);
  const std::string locked = dir.write("LOCKED.HTM", kDirty);
  ::chmod(locked.c_str(), 0);
  dir.write("closed/INNER.HTM", kDirty);
  ::chmod((dir / "closed").c_str(), 0);

  // Passing over protected files leaves them and says so.
  ProcessResult r = clean({"--skip-protected"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(ro), kDirty);
  EXPECT_NE(r.out.find(ro + "\n  passed over: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(dir / "PIPE.HTM\n  passed over: "), std::string::npos) << r.out;

  // Cleaning them puts their permissions back; the FIFO is never opened.
  r = clean({}, dir.path());
  EXPECT_EQ(readFile(ro), kClean);
  EXPECT_EQ(permissionsOf(ro), roMode);
  EXPECT_EQ(permissionsOf(locked), 0u);
  ::chmod((dir / "closed").c_str(), 0700);
  ::chmod(locked.c_str(), 0600);
  if (::geteuid() == 0) {
    // Permission bits do not stop root: the files are cleaned like any other.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(locked), kClean);
    EXPECT_EQ(readFile(dir / "closed/INNER.HTM"), kClean);
  } else {
    // The file and the folder it cannot open are told, with the reason, and
    // the run goes on past them.
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("File access denied: " + locked), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("File access denied: " + dir / "closed/"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(locked), kDirty);
    EXPECT_EQ(readFile(dir / "closed/INNER.HTM"), kDirty);
  }
  EXPECT_TRUE(stdfs::is_fifo(dir / "PIPE.HTM"));
}

// Appends to a file from outside the program at a chosen call of the run.
class GrowingFileSystem : public FaultyFileSystem {
 public:
  GrowingFileSystem(std::string path, std::string extra, FsOp when, int nth)
      : path_(std::move(path)), extra_(std::move(extra)), when_(when), nth_(nth) {
    observe([this](FsOp op, const std::string&, const std::string&) {
      if (op == when_ && ++seen_ == nth_) grow();
    });
  }

  void grow() {
    if (done_) return;
    done_ = true;
    FILE* f = std::fopen(path_.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fwrite(extra_.data(), 1, extra_.size(), f);
    std::fclose(f);
  }

 private:
  std::string path_;
  std::string extra_;
  FsOp when_;
  int nth_;
  int seen_ = 0;
  bool done_ = false;
};

struct Moment {
  const char* label;
  FsOp op;
  int nth;
};

// Cleans a file of 600 KB (so that the reader is still inside it when the
// bytes come) that another program appends to at the moment given.
void cleanWhileGrowing(const Moment& m) {
  std::string old;
  while (old.size() < 600 * 1024) old += kDirty;
  const std::string extra = "  appended   meanwhile  \r\n";
  for (bool keepBackups : {true, false}) {
    SCOPED_TRACE(testing::Message() << m.label << (keepBackups ? ", backups" : ""));
    RunEnv env;
    env.settings.MarkupMode = true;
    env.settings.KeepBackups = keepBackups;
    const std::string path = env.dir.write("GROWS.HTM", old);
    {
      GrowingFileSystem growing(path, extra, m.op, m.nth);
      try {
        clzml_(env.run, env.walking(false), env.dir.path());
      } catch (const IoError& error) {
        ADD_FAILURE() << error.what();
      }
      growing.grow();  // at the latest now
    }
    const std::string now = readFile(path);
    // The appended bytes are in the file, cleaned with the rest; or the file
    // was left alone, grown.
    const bool cleanedAll = now == cleanedContent(old + extra, true);
    const bool leftGrown = now == old + extra;
    EXPECT_TRUE(cleanedAll || leftGrown)
        << now.size() << " bytes, ending " << now.substr(now.size() > 40 ? now.size() - 40 : 0);
    if (keepBackups && cleanedAll) {
      const std::string backup = readFile(path + ".bak");
      EXPECT_TRUE(backup == old + extra || backup == old);
    }
  }
}

TEST(HostileTree, AFileThatGrowsWhileItIsReadIsCleanedWhole) {
  cleanWhileGrowing({"while it is read", FsOp::kRead, 2});
}

// Bytes appended between the end of the read and the replace would not be in
// the cleaned file, and without backups they would be gone.
TEST(HostileTree, AFileThatGrowsAfterItWasReadKeepsTheNewBytes) {
  cleanWhileGrowing({"after it was read", FsOp::kCopyPermissions, 1});
  cleanWhileGrowing({"just before the replace", kCheckedReplace, 1});
}

}  // namespace
}  // namespace quorvin::test
