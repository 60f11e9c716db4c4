// Sharing modes and create rules as the Win32 API itself applies them.
#include <gtest/gtest.h>
#include <windows.h>

#include "engine/io_error.h"
#include "engine/text_lines.h"
#include "platform/file_system.h"
#include "tests/support/open_file.h"
#include "tests/support/temp_dir.h"
#include "tests/windows/wine.h"

namespace quorvin {
namespace {

namespace pf = platform;
using test::TempDir;

int ioCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const IoError& e) {
    return e.code();
  }
  return 0;
}

TEST(Win32Sharing, ReaderRefusedWith32WhileOurWriterHoldsTheFile) {
  TempDir dir;
  const std::string path = dir / "page.htm";
  LineWriter writer;
  writer.open(test::createFile(path), path);
  writer.writeLine("held");

  LineReader reader;
  EXPECT_EQ(ioCode([&] { reader.open(path); }), 32);
  EXPECT_FALSE(reader.isOpen());
  // The system, not a table of our own, refuses it: a plain CreateFileA
  // asking what the reader asks fails the same way.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);

  writer.close();
  reader.open(path);
  EXPECT_EQ(reader.readLine(), "held");
  reader.close();
}

TEST(Win32Sharing, HeldFileCannotBeDeletedOrRenamedButCanBeRead) {
  TempDir dir;
  const std::string path = dir.write("page.htm", "a\r\n");
  LineReader reader;
  reader.open(path);
  EXPECT_EQ(pf::fs().remove(path), 32);
  EXPECT_EQ(pf::fs().rename(path, dir / "other.htm"), 32);
  // Another reader shares reading; an open that wants write access is refused.
  LineReader second;
  second.open(path);
  second.close();
  EXPECT_EQ(ioCode([&] {
              test::openFile(path, pf::kRead | pf::kWrite, pf::kShareRead | pf::kShareWrite,
                             pf::Disposition::kOpenExisting);
            }),
            32);
  reader.close();
  EXPECT_EQ(pf::fs().remove(path), 0);
}

TEST(Win32Create, OurCreateRefusesProtectedFilesWith5) {
  for (DWORD attributes : {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM}) {
    SCOPED_TRACE(attributes);
    TempDir dir;
    const std::string path = dir.write("page.htm", "keep me\r\n");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), attributes));
    LineWriter writer;
    EXPECT_EQ(ioCode([&] { writer.open(test::createFile(path), path); }), 5);
    EXPECT_EQ(test::readFile(path), "keep me\r\n");
  }
}

// Windows refuses CREATE_ALWAYS over a hidden (or system) file with 5 unless
// the create asks for the same attributes. Wine creates over it all the same,
// which is why our layer checks the attributes before it creates.
TEST(Win32Create, SystemRefusesCreateAlwaysOverHiddenFile) {
  if (test::runningUnderWine())
    GTEST_SKIP() << "Wine does not refuse CREATE_ALWAYS over a hidden file";
  TempDir dir;
  const std::string path = dir.write("page.htm", "keep me\r\n");
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(test::readFile(path), "keep me\r\n");
}

TEST(Win32Create, CreateNewOverAnExistingNameGives183) {
  TempDir dir;
  const std::string path = dir.write("QUORVIN2.TMP", "x");
  LineWriter writer;
  EXPECT_EQ(ioCode([&] { writer.open(test::createFile(path, pf::Disposition::kCreateNew), path); }),
            183);
  EXPECT_EQ(test::readFile(path), "x");
}

// The old file of a replace, moved aside by its handle: only while its name
// leads to the file expected, unchanged, and never onto a name that is
// taken; names cannot be swapped here at all.
TEST(Win32MoveAside, MovesTheFileItsNameLeadsToOnlyWhenItIsTheOneExpected) {
  TempDir dir;
  const std::string page = dir.write("page.htm", "read\r\n");
  const std::string aside = dir / "page.old";
  pf::FileStamp read;
  ASSERT_EQ(pf::fs().fileStamp(page, &read), 0);
  std::unique_ptr<pf::Folder> folder;
  ASSERT_EQ(pf::fs().openFolder(dir.path(), &folder), 0);
  EXPECT_EQ(folder->exchange("page.htm", "other.htm"), pf::err::kNotSupported);

  // Another file renamed into the name, and the same file written since.
  dir.write("theirs.htm", "theirs\r\n");
  ASSERT_TRUE(MoveFileExA((dir / "theirs.htm").c_str(), page.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(folder->moveAside("page.htm", "page.old", read), pf::err::kNotTheSameFile);
  EXPECT_EQ(test::readFile(page), "theirs\r\n");
  ASSERT_EQ(pf::fs().fileStamp(page, &read), 0);
  test::writeFile(page, "theirs, longer\r\n");
  EXPECT_EQ(folder->moveAside("page.htm", "page.old", read), pf::err::kNotTheSameFile);
  EXPECT_FALSE(test::exists(aside));

  ASSERT_EQ(pf::fs().fileStamp(page, &read), 0);
  dir.write("page.old", "taken");
  EXPECT_EQ(folder->moveAside("page.htm", "page.old", read), pf::err::kAlreadyExists);
  ASSERT_EQ(pf::fs().remove(aside), 0);
  {
    // Held by another open that does not share delete: it cannot be held by its name.
    HANDLE h = CreateFileA(page.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(folder->moveAside("page.htm", "page.old", read), pf::err::kSharingViolation);
    CloseHandle(h);
  }
  ASSERT_EQ(folder->moveAside("page.htm", "page.old", read), 0);
  EXPECT_FALSE(test::exists(page));
  EXPECT_EQ(test::readFile(aside), "theirs, longer\r\n");
}

}  // namespace
}  // namespace quorvin
