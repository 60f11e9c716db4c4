/*
 * Checks how the share table orders opens and deletes. acquire gives a ticket, or 0 when refused,
 * and release hands it back; whenDeletable runs an operation on a set of keys and returns its
 * result. The tests share one instance, so each ticket must be released before the next test.
 */
#include "platform/posix/share_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/file_system.h"

namespace quorvin::platform::posix {
namespace {

// Keys no real file of a test has: device 0 is never a mounted file system's.
constexpr FileKey kA{0, 900001};
constexpr FileKey kB{0, 900002};

TEST(ShareTableTest, OtherFilesAreOpenedWhileADeleteRuns) {
  ShareTable& table = ShareTable::instance();
  const int rc = table.whenDeletable({kA}, [&] {
    // Would hang if the table kept its lock while the operation runs. The 99 below tells a refused
    // open from a success.
    const uint64_t ticket = table.acquire(kB, kRead, kShareRead);
    if (ticket == 0) return 99;
    table.release(kB, ticket);
    // A second delete of another file, from within, runs too.
    return table.whenDeletable({kB}, [] { return 0; });
  });
  EXPECT_EQ(rc, 0);
}

TEST(ShareTableTest, OpensAndDeletesOfTheSameFileWaitForTheDeleteInHand) {
  ShareTable& table = ShareTable::instance();
  std::atomic<bool> opDone = false;
  std::atomic<bool> acquiredBeforeDone = false;
  std::atomic<bool> deletedBeforeDone = false;
  std::thread opener;
  std::thread deleter;
  const int rc = table.whenDeletable({kA}, [&] {
    opener = std::thread([&] {
      const uint64_t ticket = table.acquire(kA, kRead, kShareRead);
      // True if the ticket came while the outer operation was still running.
      acquiredBeforeDone = !opDone;
      table.release(kA, ticket);
    });
    deleter = std::thread([&] {
      table.whenDeletable({kA}, [&] {
        deletedBeforeDone = !opDone;
        return 0;
      });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // lets them reach the table
    opDone = true;
    return 0;
  });
  // Joined only after whenDeletable has returned: both threads wait for that operation, so joining
  // inside it would never end.
  opener.join();
  deleter.join();
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(acquiredBeforeDone);
  EXPECT_FALSE(deletedBeforeDone);
}

TEST(ShareTableTest, AHolderThatDoesNotShareDeleteStillRefusesIt) {
  ShareTable& table = ShareTable::instance();
  const uint64_t ticket = table.acquire(kA, kRead, kShareRead);
  ASSERT_NE(ticket, 0u);
  bool ran = false;
  // kB is free, but one held key refuses the whole set, and the operation must not start.
  EXPECT_EQ(table.whenDeletable({kB, kA},
                                [&] {
                                  ran = true;
                                  return 0;
                                }),
            err::kSharingViolation);
  EXPECT_FALSE(ran);
  table.release(kA, ticket);
  // The same set passes after the release, so the refusal left nothing behind on kB.
  EXPECT_EQ(table.whenDeletable({kB, kA}, [] { return 0; }), 0);
}

}  // namespace
}  // namespace quorvin::platform::posix
