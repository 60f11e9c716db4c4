#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/io_error.h"
#include "engine/rewriter.h"
#include "platform/file_system_wrapper.h"
#include "platform/paths.h"
#include "tests/engine/run_fixture.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/io_error_check.h"
#include "tests/support/temp_dir.h"
#ifdef _WIN32
#include "tests/windows/wine.h"
#endif

namespace quorvin {
namespace {

using test::exists;
using test::FaultyFileSystem;
using test::FsOp;
using test::readFile;
using test::RunFixture;
using Strings = std::vector<std::string>;

// The two differ by the three blanks before the line end, so comparing a file with this pair tells
// whether the run rewrote it.
constexpr const char* kDirty = "a   \r\n";
constexpr const char* kCleaned = "a\r\n";

// Reports chosen attribute words for chosen names in listings (values this
// platform never produces), and records the patterns listed.
class ListingOverride : public platform::FileSystemWrapper {
 public:
  // The base is built before the body runs, so it gets the file system in force until then.
  // Registering this object first would make it forward to itself. The map is keyed by bare entry
  // name, so a name gets its value in whichever folder it is listed.
  explicit ListingOverride(std::map<std::string, uint32_t> values)
      : FileSystemWrapper(platform::fs()), values_(std::move(values)) {
    platform::setFileSystem(this);
  }
  // The platform holds a plain pointer to this object, which must be taken out before the object
  // is gone.
  ~ListingOverride() override { platform::setFileSystem(nullptr); }

  // In call order, repeats included; a pattern is recorded before the listing is tried, so failed
  // ones are here too.
  Strings patterns;

  int listFolder(const std::string& pattern, uint32_t mask,
                 std::vector<platform::FolderEntry>* out) override {
    patterns.push_back(pattern);
    const int rc = inner().listFolder(pattern, mask, out);
    for (platform::FolderEntry& entry : *out) {
      auto found = values_.find(entry.name);
      // Just the reported word changes. The entry on disk stays what it was, so a folder reported
      // as a file is still a folder when something opens it.
      if (found != values_.end()) entry.attributes = found->second;
    }
    return rc;
  }

 private:
  std::map<std::string, uint32_t> values_;
};

class Walk : public RunFixture {
 protected:
  // The files walkFiles visits, as paths, in order.
  Strings planned(bool descend) {
    Strings paths;
    walkFiles(walking(descend), {WalkRoot{dir.path()}},
              [&](const std::string& base, const platform::FolderEntry& entry) {
                paths.push_back(base + entry.name);
              });
    return paths;
  }
};

TEST_F(Walk, FilesFirstThenSubfoldersDepthFirstWithTheLatestAtTheTop) {
  dir.write("INDEX.HTM", kDirty);
  dir.write("a.htm", kDirty);  // masks ignore letter case
  dir.write("NOTES.TXT", kDirty);
  dir.write("A/G.HTM", kDirty);
  dir.write("A/X/F.HTM", kDirty);
  dir.write("B/H.HTM", kDirty);
  const Strings order = {dir / "INDEX.HTM", dir / "a.htm", dir / "A/G.HTM", dir / "A/X/F.HTM",
                         dir / "B/H.HTM"};

  EXPECT_EQ(planned(true), order);
  EXPECT_EQ(readFile(dir / "INDEX.HTM"), kDirty);  // planning cleans nothing

  clzml_(run, walking(true), dir.path());

  EXPECT_EQ(view.logInOrder(), order);
  EXPECT_EQ(view.log.front(), dir / "B/H.HTM");
  ASSERT_EQ(view.reports.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(view.reports[i].path, order[i]);
    EXPECT_EQ(readFile(order[i]), kCleaned);
  }
  EXPECT_EQ(readFile(dir / "NOTES.TXT"), kDirty);
}

TEST_F(Walk, WithoutDescendOnlyTheRunFoldersFiles) {
  dir.write("INDEX.HTM", kDirty);
  dir.write("SUB/A.HTM", kDirty);
  clzml_(run, walking(false), dir.path() + platform::kSeparator);
  EXPECT_EQ(view.logInOrder(), Strings{dir / "INDEX.HTM"});
  EXPECT_EQ(readFile(dir / "SUB/A.HTM"), kDirty);
}

TEST_F(Walk, NothingMatchingInTheRunFolderStillWalksSubfolders) {
  dir.write("README.TXT", kDirty);
  dir.write("SUB/A.HTM", kDirty);
  clzml_(run, walking(true), dir.path());
  EXPECT_EQ(view.logInOrder(), Strings{dir / "SUB/A.HTM"});
}

TEST_F(Walk, MasksAreUsedAsGivenInEveryFolder) {
  dir.write(" A.HTM", kDirty);
  dir.write("B.HTM", kDirty);
  dir.write("C.TXT", kDirty);
  dir.write("SUB/ D.HTM", kDirty);
  dir.write("SUB/E.txt", kDirty);
  dir.write("SUB/F.HTM", kDirty);
  walk.masks = {" *.HTM", "*.TXT"};  // not trimmed; letter case does not count
  clzml_(run, walking(true), dir.path());
  EXPECT_EQ(view.logInOrder(),
            (Strings{dir / " A.HTM", dir / "C.TXT", dir / "SUB/ D.HTM", dir / "SUB/E.txt"}));
}

// One attribute word and its outcome: the walk goes into the folder, hands it over as a file, or
// does neither, as with 12. No row has both.
struct FolderValueCase {
  uint32_t value;
  bool entered;
  bool handedToCl;
};

TEST_F(Walk, FolderValuesDecideWhatIsEnteredAndWhatIsAFile) {
  // In name order, as the listings come.
  const FolderValueCase cases[] = {
      {12, false, false}, {16, true, false}, {17, true, false},
      {18, true, false},  {19, false, true}, {20, false, true},
      {22, false, true},  {48, false, true}, {49, true, false},
  };
  std::map<std::string, uint32_t> values;
  Strings filePass;
  Strings folderPass;
  for (const FolderValueCase& c : cases) {
    const std::string name = "D" + std::to_string(c.value) + ".HTM";
    dir.write(name + "/IN.HTM", kDirty);
    values[name] = c.value;
    if (c.handedToCl) filePass.push_back(dir / name);
    if (c.entered) folderPass.push_back(dir / (name + "/IN.HTM"));
  }
  Strings expected = filePass;
  expected.insert(expected.end(), folderPass.begin(), folderPass.end());
  ListingOverride listing(values);

  clzml_(run, walking(true), dir.path());

  EXPECT_EQ(view.logInOrder(), expected);
  // A folder handed over as a file is passed over, never opened.
  EXPECT_EQ(view.notices, 4);
  for (const FileReport& report : view.reports) {
    if (report.path.ends_with(platform::kSeparator + std::string("IN.HTM"))) continue;
    EXPECT_EQ(report.status, FileReport::Status::kPassedOver) << report.path;
  }
}

TEST_F(Walk, HiddenAndReadOnlySubfoldersAreEntered) {
  dir.write(".HIDDEN/A.HTM", kDirty);
  dir.write("LOCKED/B.HTM", kDirty);
  platform::fs().setAttributes(dir / "LOCKED", platform::attr::kReadOnly);
#ifdef _WIN32
  // A leading dot hides nothing on Windows: the attribute does.
  platform::fs().setAttributes(dir / ".HIDDEN", platform::attr::kHidden);
  // Wine keeps no read-only bit on folders.
  if (!test::runningUnderWine()) {
    EXPECT_EQ(test::attributesOf(dir / "LOCKED"), 17u);
  }
#else
  EXPECT_EQ(test::attributesOf(dir / "LOCKED"), 17u);
#endif
  EXPECT_EQ(test::attributesOf(dir / ".HIDDEN"), 18u);
  EXPECT_EQ(planned(true), (Strings{dir / ".HIDDEN/A.HTM", dir / "LOCKED/B.HTM"}));
  platform::fs().setAttributes(dir / "LOCKED", 0);
}

#ifndef _WIN32
TEST_F(Walk, LinksToFoldersAreNotEntered) {
  test::TempDir elsewhere;
  elsewhere.write("OUT.HTM", kDirty);
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (dir / "LINK").c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (dir / "LINK.HTM").c_str()), 0);
  clzml_(run, walking(true), dir.path());
  EXPECT_EQ(view.logInOrder(), Strings{dir / "LINK.HTM"});
  EXPECT_TRUE(view.noticeShown());
  EXPECT_EQ(readFile(elsewhere / "OUT.HTM"), kDirty);
}
#endif

TEST_F(Walk, SubfolderMatchingTheMaskIsEnteredNotCleaned) {
  dir.write("DIR.HTM/X.HTM", kDirty);
  clzml_(run, walking(true), dir.path());
  EXPECT_EQ(view.logInOrder(), Strings{dir / "DIR.HTM/X.HTM"});
  EXPECT_FALSE(view.noticeShown());
}

TEST_F(Walk, StarDotStarTakesEveryFileAndNothingMadeDuringTheRun) {
  settings.KeepBackups = true;
  settings.ProcessProtected = false;
  dir.write("A.HTM", kDirty);
  dir.write("B", kDirty);
  dir.write("R.TXT", kDirty);
  platform::fs().setAttributes(dir / "R.TXT", platform::attr::kReadOnly);
  dir.write("SUB/C.HTM", kDirty);
  walk.masks = {"*.*"};

  clzml_(run, walking(true), dir.path());

  EXPECT_EQ(view.logInOrder(),
            (Strings{dir / "A.HTM", dir / "B", dir / "R.TXT", dir / "SUB/C.HTM"}));
  EXPECT_EQ(readFile(dir / "A.HTM.bak"), kDirty);
  EXPECT_FALSE(exists(dir / "A.HTM.bak.bak"));
  EXPECT_EQ(readFile(dir / "R.TXT"), kDirty);  // protected, logged all the same
  EXPECT_TRUE(view.noticeShown());
  EXPECT_EQ(listedBackups(),
            (Strings{test::asListed(dir / "A.HTM.bak"), test::asListed(dir / "B.bak"),
                     test::asListed(dir / "SUB/C.HTM.bak")}));
}

TEST_F(Walk, FileBearingTheScratchNameEndsTheRunWithItsContentKept) {
  // The first file of its folder: our own reader holds it when its scratch
  // file is to be made. (No run's own scratch name is one the walk hands over.)
  run.scratchName = "QUORVIN2.TMP";
  const std::string scratch = dir.write(run.scratchName, "keep   \r\n");
  dir.write("Z.HTM", kDirty);
  walk.masks = {"*.*"};
  EXPECT_TRUE(test::throwsIoError([&] { clzml_(run, walking(true), dir.path()); },
                                  platform::err::kSharingViolation, "I/O error 32"));
  EXPECT_EQ(readFile(scratch), "keep   \r\n");
  EXPECT_EQ(readFile(dir / "Z.HTM"), kDirty);
  EXPECT_EQ(view.logInOrder(), Strings{scratch});
  ASSERT_EQ(view.reports.size(), 1u);
  EXPECT_EQ(view.reports[0].status, FileReport::Status::kFailed);
}

// A folder that cannot be listed or entered ends the walk with its path, as
// a file that cannot be read does: the files before it are done, none after.
TEST_F(Walk, FolderThatCannotBeListedOrEnteredEndsTheWalkWithItsPath) {
  struct Case {
    const char* label;
    FsOp op;
    std::string pathPart;
  };
  const std::string sep(1, platform::kSeparator);
  const Case cases[] = {
      {"file pass", FsOp::kListFolder, sep + "A" + sep + "*.HTM"},
      {"folder pass", FsOp::kListFolder, sep + "A" + sep + "*.*"},
      {"scratch names", FsOp::kListFolder, sep + "A" + sep + "QUORVIN2"},
      {"entering", FsOp::kOpenFolder, sep + "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::RunEnv env;
    env.walk.masks = {"*.HTM"};
    env.dir.write("TOP.HTM", kDirty);
    env.dir.write("A/X.HTM", kDirty);
    env.dir.write("A/SUB/Y.HTM", kDirty);
    env.dir.write("B/Z.HTM", kDirty);
    FaultyFileSystem faulty;
    faulty.inject({c.op, 1, platform::err::kAccessDenied, c.pathPart, true});
    EXPECT_TRUE(test::throwsIoError([&] { clzml_(env.run, env.walking(true), env.dir.path()); },
                                    platform::err::kAccessDenied, {}, env.dir / "A" + sep));
    EXPECT_EQ(readFile(env.dir / "TOP.HTM"), kCleaned);
    EXPECT_EQ(readFile(env.dir / "B/Z.HTM"), kDirty);
    EXPECT_EQ(readFile(env.dir / "A/SUB/Y.HTM"), kDirty);
    const bool filesDone = c.op == FsOp::kListFolder && c.pathPart.ends_with("*.*");
    EXPECT_EQ(readFile(env.dir / "A/X.HTM"), filesDone ? kCleaned : kDirty);
  }

  // The run folder itself, and the dry run of --check, say so too.
  for (bool dryRun : {false, true}) {
    test::RunEnv env;
    env.run.dryRun = dryRun;
    env.dir.write("TOP.HTM", kDirty);
    FaultyFileSystem faulty;
    faulty.inject({FsOp::kListFolder, 1, platform::err::kAccessDenied, "*.HTM", true});
    EXPECT_THROW(clzml_(env.run, env.walking(false), env.dir.path()), IoError);
    EXPECT_TRUE(env.view.log.empty());
  }
}

#ifndef _WIN32
// Past the levels the walk holds open it lets go of the folders above and
// opens them again through "..". A subtree moved elsewhere meanwhile leads
// ".." to another folder: the walk refuses it, with the folder it left as
// the path, rather than go on with the rest of that folder's subfolders
// in the wrong one.
TEST_F(Walk, AFolderOpenedAgainThatIsNoLongerTheSameEndsTheWalkThere) {
  for (bool endAtFirstError : {true, false}) {
    SCOPED_TRACE(endAtFirstError ? "ending at the first error" : "going on");
    test::RunEnv env;
    env.run.endAtFirstError = endAtFirstError;
    std::string deep = "L/d";
    for (int level = 0; level < 80; ++level) deep += "/d";
    env.dir.write(deep + "/DEEP.HTM", kDirty);
    env.dir.write("L/e/E.HTM", kDirty);
    env.dir.write("moved/e/WRONG.HTM", kDirty);
    env.view.onLogLine = [&](const std::string& line) {
      if (line.ends_with("DEEP.HTM")) {
        ASSERT_EQ(::rename((env.dir / "L/d").c_str(), (env.dir / "moved/d").c_str()), 0);
      }
    };
    const std::string left = env.dir / "L" + platform::kSeparator;
    if (endAtFirstError) {
      EXPECT_TRUE(test::throwsIoError([&] { clzml_(env.run, env.walking(true), env.dir.path()); },
                                      platform::err::kPathNotFound, {}, left));
    } else {
      clzml_(env.run, env.walking(true), env.dir.path());
      ASSERT_EQ(env.view.failedFolders.size(), 1u);
      EXPECT_EQ(env.view.failedFolders[0].first, left);
    }
    EXPECT_EQ(readFile(env.dir / "moved" + deep.substr(1) + "/DEEP.HTM"), kCleaned);
    EXPECT_EQ(readFile(env.dir / "L/e/E.HTM"), kDirty);
    EXPECT_EQ(readFile(env.dir / "moved/e/WRONG.HTM"), kDirty);
  }
}
#endif

TEST_F(Walk, LogFailureEndsTheWalk) {
  dir.write("A.HTM", kDirty);
  dir.write("B.HTM", kDirty);
  dir.write("SUB/C.HTM", kDirty);
  view.onLogLine = [this](const std::string&) {
    if (view.log.size() == 1) throw std::runtime_error("RichEdit line insertion error");
  };
  EXPECT_THROW(clzml_(run, walking(true), dir.path()), std::runtime_error);
  EXPECT_EQ(readFile(dir / "A.HTM"), kCleaned);
  EXPECT_EQ(readFile(dir / "B.HTM"), kDirty);
  EXPECT_EQ(readFile(dir / "SUB/C.HTM"), kDirty);
}

TEST_F(Walk, RootFolderGetsNoSecondSeparator) {
  ListingOverride listing({});
  walk.masks = {"quorvin-no-such-name-*.htm"};
  Strings visited;
#ifdef _WIN32
  const std::string root = "C:\\";
#else
  const std::string root = "/";
#endif
  walkFiles(walking(false), {WalkRoot{root}},
            [&](const std::string& base, const platform::FolderEntry& entry) {
              visited.push_back(base + entry.name);
            });
  EXPECT_TRUE(visited.empty());
  // The scratch names that runs left, then the file pass.
  EXPECT_EQ(listing.patterns,
            (Strings{root + "QUORVIN2.*.TMP", root + "quorvin-no-such-name-*.htm"}));
}

}  // namespace
}  // namespace quorvin
