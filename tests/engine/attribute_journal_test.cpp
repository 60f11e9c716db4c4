#include "engine/attribute_journal.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <string>

#include "tests/engine/run_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvin {
namespace {

using test::attributesOf;
using test::exists;
using test::TempDir;

namespace attr = platform::attr;

constexpr uint32_t kReadOnlyFile = attr::kReadOnly | attr::kArchive;

#ifndef _WIN32
// A run that cleared attributes dies before it puts them back: its journal
// stays, and the next run puts back what it names and deletes the journal.
TEST(AttributeJournal, TheNextRunPutsBackWhatADeadRunCleared) {
  TempDir state;
  TempDir dir;
  const std::string cleared = dir.write("CLEARED.HTM", "a");
  const std::string restored = dir.write("RESTORED.HTM", "b");
  const std::string gone = dir / "GONE.HTM";
  const std::string folder = state.path() + "/";

  const pid_t run = fork();
  if (run == 0) {
    AttributeJournal journal(folder, "111-AAAAAA");
    journal.recordCleared(cleared, kReadOnlyFile);
    journal.recordCleared(restored, kReadOnlyFile);
    journal.recordRestored(restored);
    journal.recordCleared(gone, kReadOnlyFile);
    _exit(0);  // dies: no destructor runs
  }
  int status = 0;
  ASSERT_EQ(::waitpid(run, &status, 0), run);
  const std::string left = folder + "quorvin1.111-AAAAAA.att";
  ASSERT_TRUE(exists(left));
  // A live run's journal, held open, is left alone.
  AttributeJournal live(folder, "222-BBBBBB");
  live.recordCleared(restored, kReadOnlyFile);

  AttributeJournal::recover(folder, "333-CCCCCC");
  EXPECT_EQ(attributesOf(cleared), kReadOnlyFile);
  EXPECT_EQ(attributesOf(restored), attr::kArchive);
  EXPECT_FALSE(exists(gone));
  EXPECT_FALSE(exists(left));
  EXPECT_TRUE(exists(live.path()));
  live.recordRestored(restored);
}
#endif

// A run that put back everything it cleared leaves no journal; one whose
// put-back is missing keeps it for the next run.
TEST(AttributeJournal, ARunThatPutEverythingBackLeavesNoJournal) {
  TempDir state;
  const std::string folder = state.path() + platform::kSeparator;
  std::string path;
  {
    AttributeJournal journal(folder, "444-DDDDDD");
    path = journal.path();
    EXPECT_FALSE(exists(path));  // made with the first record
    journal.recordCleared(folder + "X.HTM", kReadOnlyFile);
    EXPECT_TRUE(exists(path));
    journal.recordRestored(folder + "X.HTM");
  }
  EXPECT_FALSE(exists(path));
  {
    AttributeJournal journal(folder, "555-EEEEEE");
    path = journal.path();
    journal.recordCleared(folder + "Y.HTM", kReadOnlyFile);
  }
  EXPECT_TRUE(exists(path));
}

// A run moved a page aside, its name held, and died before the cleaned
// file took the free name: the next run gives the old file the page's
// name back, unless something took the name meanwhile, and one that the
// run put in place needs nothing.
TEST(AttributeJournal, APageMovedAsideByARunThatDiedGetsItsNameBack) {
  TempDir state;
  TempDir dir;
  const std::string folder = state.path() + platform::kSeparator;
  const struct {
    const char* name;
    bool putInPlace;  // the cleaned file took the name
    bool taken;       // another file took the free name
  } cases[] = {{"FREE.HTM", false, false}, {"DONE.HTM", true, false}, {"TAKEN.HTM", false, true}};
  std::string journal;
  {
    AttributeJournal dead(folder, "111-AAAAAA");
    journal = dead.path();
    int job = 0;
    for (const auto& c : cases) {
      const std::string page = dir / c.name;
      const std::string aside =
          dir.write("QUORVIN2.111-AAAAAA." + std::to_string(job++) + ".OLD.TMP", "old");
      dead.recordMovedAside(page, aside);
      if (c.putInPlace || c.taken) test::writeFile(page, c.taken ? "theirs" : "cleaned");
      if (c.putInPlace) dead.recordInPlace(page);
    }
  }
  ASSERT_TRUE(exists(journal));  // what is outstanding keeps it
  AttributeJournal::recover(folder, "333-CCCCCC");
  int job = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string aside = dir / ("QUORVIN2.111-AAAAAA." + std::to_string(job++) + ".OLD.TMP");
    EXPECT_EQ(test::readFile(dir / c.name), c.putInPlace ? "cleaned" : c.taken ? "theirs" : "old");
    EXPECT_EQ(exists(aside), c.putInPlace || c.taken);  // what is left, the walk clears
  }
  EXPECT_FALSE(exists(journal));
}

// Putting back what a dead run's journal names never takes away a
// protection that was set since: a file that is read-only, hidden or system
// now keeps what it has.
TEST(AttributeJournal, PuttingBackNeverRemovesAProtectionSetSince) {
  TempDir state;
  TempDir dir;
  const std::string folder = state.path() + platform::kSeparator;
  const struct {
    const char* name;
    uint32_t cleared;    // what the run cleared
    bool readOnlySince;  // the user made the file read-only after the run
  } cases[] = {
      {"CLEARED.HTM", kReadOnlyFile, false},
      {"HIDDEN.HTM", attr::kHidden | attr::kArchive, true},
  };
  {
    AttributeJournal journal(folder, "777-ABCDEF");
    for (const auto& c : cases) journal.recordCleared(dir.write(c.name, "x"), c.cleared);
  }  // ends with its records outstanding, as a run that died does
  for (const auto& c : cases) {
    if (c.readOnlySince) {
      ASSERT_EQ(platform::fs().setAttributes(dir / c.name, attr::kReadOnly), 0);
    }
  }
  AttributeJournal::recover(folder, "888-ABCDEF");
  for (const auto& c : cases) {
    const uint32_t now = attributesOf(dir / c.name);
    EXPECT_TRUE(now & attr::kReadOnly) << c.name << " has " << now;
    if (!c.readOnlySince) {
      EXPECT_EQ(now, c.cleared) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvin
