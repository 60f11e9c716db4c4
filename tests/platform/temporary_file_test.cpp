// Temporary files, and moving the place a file is read from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/temp_dir.h"

namespace quorvin::platform {
namespace {

using test::TempDir;

// Points the temporary folder at another one for the life of the object.
class TemporaryFolderAt {
 public:
  // Saves the old values in the order of kNames, so the destructor can pair them by index.
  explicit TemporaryFolderAt(const std::string& folder) {
    for (const char* name : kNames) {
      const char* was = std::getenv(name);
      // An empty optional means the variable was not set, which differs from set but empty.
      saved_.push_back(was ? std::optional<std::string>(was) : std::nullopt);
      test::setEnv(name, folder);
    }
  }
  ~TemporaryFolderAt() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i])
        test::setEnv(kNames[i], *saved_[i]);
      else
        test::unsetEnv(kNames[i]);
    }
  }

 private:
#ifdef _WIN32
  // Both are set, so neither can still lead to the usual folder.
  static constexpr const char* kNames[] = {"TMP", "TEMP"};
#else
  static constexpr const char* kNames[] = {"TMPDIR"};
#endif
  std::vector<std::optional<std::string>> saved_;
};

bool isEmptyFolder(const std::string& path) {
  return std::filesystem::is_empty(std::filesystem::path(path));
}

// Reads from the current place to the end, so callers seek first. A read error also ends the loop
// and shows up as missing text.
std::string readRest(File& f) {
  std::string got;
  std::vector<char> buf(7000);  // not a divisor of the sizes written
  size_t n = 0;
  while (f.read(buf.data(), buf.size(), &n) == 0 && n > 0) got.append(buf.data(), n);
  return got;
}

TEST(TemporaryFileTest, KeepsEveryByteAndLeavesNothingBehind) {
  TempDir dir;
  TemporaryFolderAt at(dir.path());
  // Compares the folders themselves, since their paths may be spelled differently.
  EXPECT_TRUE(std::filesystem::equivalent(temporaryFolder(), dir.path())) << temporaryFolder();

  // The length 10 is needed because the literal holds a zero byte, where a C string would end.
  // With the 300000 letters and the last byte the text has 300011 bytes.
  std::string text = std::string("a\r\nb\rc\n\0\x1A\xFF", 10) + std::string(300000, 'x') + "\x1A";
  std::unique_ptr<File> f, other;
  ASSERT_EQ(createTemporaryFile(&f), 0);
  // A second file open at the same time must not share its content with the first.
  ASSERT_EQ(createTemporaryFile(&other), 0);
  ASSERT_EQ(f->write(text.data(), text.size()), 0);
  ASSERT_EQ(other->write("other", 5), 0);
#ifndef _WIN32
  // Off Windows the file has no name in the folder even while it is open.
  EXPECT_TRUE(isEmptyFolder(dir.path())) << "a name leads to the file";
#endif
  int64_t written = -1, size = -1;
  EXPECT_EQ(f->position(&written), 0);
  EXPECT_EQ(written, static_cast<int64_t>(text.size()));
  EXPECT_EQ(f->size(&size), 0);
  EXPECT_EQ(size, static_cast<int64_t>(text.size()));

  ASSERT_EQ(f->seek(0), 0);
  EXPECT_EQ(readRest(*f), text);
  // Going back after the end was reached must work too. Offset 4 is the lone '\r' after "b".
  ASSERT_EQ(f->seek(4), 0);
  EXPECT_EQ(readRest(*f), text.substr(4));

  EXPECT_EQ(f->close(), 0);
  // The destructor alone must leave the folder empty as well.
  other.reset();  // released without close
  EXPECT_TRUE(isEmptyFolder(dir.path()));
}

TEST(TemporaryFileTest, AMissingFolderFails) {
  TempDir dir;
  TemporaryFolderAt at(dir / "missing");
  std::unique_ptr<File> f;
  // There must be no quiet move to some other folder.
  EXPECT_NE(createTemporaryFile(&f), 0);
  EXPECT_EQ(f, nullptr);
}

TEST(TemporaryFileTest, AnOpenedFileReadsFromWhereItIsMoved) {
  TempDir dir;
  std::string path = dir.write("f.txt", "abcdef");
  std::unique_ptr<File> f;
  ASSERT_EQ(fs().open(path, kRead, kShareRead, Disposition::kOpenExisting, &f), 0);
  ASSERT_EQ(f->seek(2), 0);
  EXPECT_EQ(readRest(*f), "cdef");
  int64_t at = -1;
  EXPECT_EQ(f->position(&at), 0);
  // Reading moved the place from 2 over four bytes to 6, the end of the file.
  EXPECT_EQ(at, 6);
  // A place before the start is refused as a bad parameter.
  EXPECT_EQ(f->seek(-1), err::kInvalidParameter);
  EXPECT_EQ(f->close(), 0);
}

}  // namespace
}  // namespace quorvin::platform
