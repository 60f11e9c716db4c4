#include "engine/parallel_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/io_error.h"
#include "tests/engine/run_fixture.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/io_error_check.h"
#include "tests/support/temp_dir.h"

namespace quorvin {
namespace {

using test::exists;
using test::FaultyFileSystem;
using test::FsOp;
using test::readFile;
using test::RunEnv;
using Strings = std::vector<std::string>;
using Status = FileReport::Status;

constexpr const char* kDirty = "a   \r\n";
constexpr const char* kCleaned = "a\r\n";

// Starts the first `allowed` threads; every later start fails as it does
// when the system gives no more.
ParallelOptions failingAfter(unsigned jobs, int allowed, std::atomic<int>& started) {
  ParallelOptions options;
  options.jobs = jobs;
  options.startThread = [allowed, &started](std::function<void()> work) {
    if (started.fetch_add(1) >= allowed)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(work));
  };
  return options;
}

// A tree of folders with a few pages each, and the pages in walk order.
Strings makeTree(RunEnv& env) {
  Strings pages;
  for (const char* folder : {"", "a/", "a/b/", "c/"}) {
    for (int i = 0; i < 6; ++i) {
      pages.push_back(
          env.dir.write(std::string(folder) + "P" + std::to_string(i) + ".HTM", kDirty));
    }
  }
  return pages;
}

TEST(ParallelRun, TellsEveryFileInWalkOrderAndAddsUpTheTotals) {
  RunEnv env;
  const Strings pages = makeTree(env);
  cleanInParallel(env.run, env.walking(true), env.dir.path(), ParallelOptions{4, {}});
  EXPECT_EQ(env.view.logInOrder(), pages);
  ASSERT_EQ(env.view.reports.size(), pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(env.view.reports[i].path, pages[i]);
    EXPECT_EQ(env.view.reports[i].status, Status::kCleaned);
    EXPECT_EQ(readFile(pages[i]), kCleaned);
  }
  EXPECT_EQ(env.state.BytesBefore, int64_t(6 * pages.size()));
  EXPECT_EQ(env.state.BytesAfter, int64_t(3 * pages.size()));
}

// When the system gives fewer threads than jobs, the run goes on with those
// it has (one at least, on the calling thread) and says so.
TEST(ParallelRun, FewerThreadsThanJobsMeanFewerJobsAndAWarning) {
  struct Case {
    int allowed;
    const char* warning;
  };
  for (const Case& c : {Case{2, "only 2 of 8 jobs could be started"},
                        Case{0, "only 1 of 8 jobs could be started"}}) {
    SCOPED_TRACE(c.warning);
    RunEnv env;
    const Strings pages = makeTree(env);
    std::atomic<int> started{0};
    cleanInParallel(env.run, env.walking(true), env.dir.path(),
                    failingAfter(8, c.allowed, started));
    EXPECT_EQ(env.view.warnings, Strings{c.warning});
    EXPECT_EQ(env.view.logInOrder(), pages);
    for (const std::string& page : pages) EXPECT_EQ(readFile(page), kCleaned) << page;
  }
}

// An error ends the run where it would end a run of one job: every file
// before it is done and told, none after it is changed or told.
TEST(ParallelRun, AnErrorEndsTheRunInWalkOrder) {
  RunEnv env;
  const Strings pages = makeTree(env);
  const size_t failing = 9;  // a/P3.HTM
  FaultyFileSystem faulty;
  faulty.failAt(FsOp::kRead, 1, platform::err::kDiskFull, pages[failing]);
  EXPECT_TRUE(test::throwsIoError(
      [&] {
        cleanInParallel(env.run, env.walking(true), env.dir.path(), ParallelOptions{4, {}});
      },
      platform::err::kDiskFull, {}, pages[failing]));
  const Strings told(pages.begin(), pages.begin() + failing + 1);
  EXPECT_EQ(env.view.logInOrder(), told);
  ASSERT_EQ(env.view.reports.size(), told.size());
  EXPECT_EQ(env.view.reports.back().status, Status::kFailed);
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(readFile(pages[i]), i < failing ? kCleaned : kDirty) << pages[i];
  }
}

// A big first file, read slowly: the other jobs clean the files after it
// meanwhile, and every file still takes its place in walk order, with its
// backup made just before, whichever job cleaned it when.
TEST(ParallelRun, CleanedFilesTakeTheirPlacesInWalkOrderBehindASlowFirstFile) {
  for (bool backups : {false, true}) {
    SCOPED_TRACE(backups ? "with backups" : "without");
    RunEnv env;
    env.settings.KeepBackups = backups;
    std::string big;
    for (int line = 0; line < 400000; ++line) big += kDirty;
    Strings pages = {env.dir.write("A.HTM", big)};
    for (char c = 'B'; c <= 'K'; ++c)
      pages.push_back(env.dir.write(std::string(1, c) + ".HTM", kDirty));
    std::mutex mutex;
    Strings events;  // "made X" for each scratch file created, "placed X" for each replace
    FaultyFileSystem faulty;
    faulty.observe([&](FsOp op, const std::string& path, const std::string& path2) {
      if (op == FsOp::kRead && path == pages[0])
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard lock(mutex);
      if (op == FsOp::kOpen && path.find("QUORVIN2.") != std::string::npos &&
          path.find(".OLD.") == std::string::npos)
        events.push_back("made");
      if ((op == FsOp::kReplace || op == test::kTakesTheName) &&
          std::find(pages.begin(), pages.end(), path2) != pages.end())
        events.push_back("placed " + path2);
      if (op == FsOp::kHardLink && path2.ends_with(".bak")) events.push_back("backup " + path2);
    });
    cleanInParallel(env.run, env.walking(false), env.dir.path(), ParallelOptions{4, {}});
    Strings placed;
    size_t madeBeforeFirst = 0;
    for (const std::string& event : events) {
      if (event == "made" && placed.empty()) ++madeBeforeFirst;
      if (event.starts_with("placed ")) placed.push_back(event.substr(7));
      if (event.starts_with("backup ")) {
        // Each backup comes just before its own file takes its place.
        EXPECT_EQ(event.substr(7), pages[placed.size()] + ".bak");
      }
    }
    EXPECT_EQ(placed, pages);
    EXPECT_GT(madeBeforeFirst, 2u) << "the other jobs waited for the first file";
    EXPECT_EQ(readFile(pages[0]).size(), 400000u * 3);
    for (size_t i = 1; i < pages.size(); ++i) EXPECT_EQ(readFile(pages[i]), kCleaned);
  }
}

// FILE.bak, listed with FILE, is read only once FILE's cleaning made it the
// new backup, as one job sees it: it is then this run's backup, FILE's old
// content, and is passed over rather than cleaned, so that one restore
// gives FILE back.
TEST(ParallelRun, ABackupIsLookedAtOnlyAfterTheFileWhoseCleaningReplacesIt) {
  for (unsigned jobs : {1u, 6u}) {
    SCOPED_TRACE(jobs);
    RunEnv env;
    env.settings.KeepBackups = true;
    env.walk.masks = {"*.*"};
    Strings files;
    for (int i = 0; i < 12; ++i) {
      const std::string name = "F" + std::to_string(i) + ".HTM";
      files.push_back(env.dir.write(name, "new   \r\n"));
      env.dir.write(name + ".bak", "older   \r\n");
    }
    cleanInParallel(env.run, env.walking(false), env.dir.path(), ParallelOptions{jobs, {}});
    for (const std::string& file : files) {
      EXPECT_EQ(readFile(file), "new\r\n");
      EXPECT_EQ(readFile(file + ".bak"), "new   \r\n");
      EXPECT_FALSE(exists(file + ".bak.bak"));
    }
    ASSERT_EQ(env.view.reports.size(), 24u);
    for (size_t i = 0; i < env.view.reports.size(); ++i) {
      const FileReport& report = env.view.reports[i];
      EXPECT_EQ(report.status, i % 2 == 0 ? Status::kCleaned : Status::kPassedOver) << report.path;
      EXPECT_EQ(report.reason, i % 2 == 0 ? "" : "a backup this run made") << report.path;
    }
  }
}

// One job: the records of a batch of files reach the disk with one sync of
// the list, before the first of their backups is made.
TEST(ParallelRun, OneJobSyncsTheListOncePerBatchOfFiles) {
  for (int count : {3, 70}) {
    SCOPED_TRACE(count);
    RunEnv env;
    env.settings.KeepBackups = true;
    env.walk.masks = {"*.HTM"};
    for (int i = 0; i < count; ++i) env.dir.write("P" + std::to_string(i) + ".HTM", kDirty);
    FaultyFileSystem faulty;
    int syncsBeforeFirstLink = -1;
    faulty.observe([&](FsOp op, const std::string&, const std::string&) {
      if (op == FsOp::kHardLink && syncsBeforeFirstLink < 0)
        syncsBeforeFirstLink = faulty.calls(FsOp::kSync, "quorvin1");
    });
    cleanInParallel(env.run, env.walking(false), env.dir.path(), ParallelOptions{1, {}});
    EXPECT_EQ(syncsBeforeFirstLink, 1);
    EXPECT_EQ(faulty.calls(FsOp::kSync, "quorvin1"), count > 64 ? 2 : 1);
    EXPECT_EQ(env.listedBackups().size(), static_cast<size_t>(count));
  }
}

// A file whose commit throws ends the run: the files after it in its batch
// are left as they were, and the list keeps no record of a backup of theirs.
TEST(ParallelRun, AnErrorInABatchLeavesNoRecordOfTheFilesAfterIt) {
  const size_t failing = 9;
  for (bool scratchSync : {false, true}) {
    for (unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << jobs << (scratchSync ? " jobs, sync" : " jobs, link"));
      RunEnv env;
      env.settings.KeepBackups = true;
      const Strings pages = makeTree(env);
      FaultyFileSystem faulty;
      if (scratchSync) {
        // The cleaned file cannot be forced to disk (its scratch file is the file's number).
        faulty.failAt(FsOp::kSync, 1, platform::err::kDiskFull,
                      "." + std::to_string(failing) + ".TMP");
      } else {
        // Neither a link nor a rename can give the old file its backup's name.
        faulty.failAt(FsOp::kHardLink, 1, platform::err::kFilenameTooLong, pages[failing]);
        faulty.failAt(FsOp::kRename, 1, platform::err::kFilenameTooLong, pages[failing]);
      }
      EXPECT_THROW(
          cleanInParallel(env.run, env.walking(true), env.dir.path(), ParallelOptions{jobs, {}}),
          IoError);
      Strings expected;
      for (size_t i = 0; i < failing; ++i) expected.push_back(test::asListed(pages[i] + ".bak"));
      Strings listed = env.listedBackups();
      std::sort(listed.begin(), listed.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(listed, expected);
      for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(readFile(pages[i]), i < failing ? kCleaned : kDirty) << pages[i];
        EXPECT_EQ(exists(pages[i] + ".bak"), i < failing) << pages[i];
      }
    }
  }
}

}  // namespace
}  // namespace quorvin
