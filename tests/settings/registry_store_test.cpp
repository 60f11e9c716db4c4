/*
 * Exercises the native registry, which keeps keys and values in one text file below the
 * XDG_CONFIG_HOME folder. The tests go in through openKey and createKey, work on the returned key
 * with setValue and queryValue, then compare the codes, the messages and the file's text with what
 * they expect. That file is the state they share with the code under test: a test may write,
 * replace or remove it directly, playing a second program that changes the store. The variable
 * must point into the temporary folder before the registry is opened, so the fixture does this for
 * each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/places.h"
#include "platform/posix/registry_text.h"
#include "platform/registry.h"
#include "tests/support/temp_dir.h"

namespace quorvin::platform {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;
using test::readFile;

constexpr const char* kKey = "Software\\Ostrevel\\Quorvin";

class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied at once, because a later setenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfig_ = old;
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    registry_ = openNativeRegistry();
  }
  void TearDown() override { setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1); }

  std::string storePath() const { return settingsStorePath(); }
  // Goes around the registry object, so a test can plant text that the registry itself would not
  // write. The path must stay the one settingsStorePath gives under the fixture's XDG_CONFIG_HOME.
  void writeStore(const std::string& text) { home_.write("config/Ostrevel/Quorvin.reg", text); }

  // Returns the key even when the call failed, so it can be null: a fatal ASSERT is not possible
  // in a function that returns a value. Callers that need the key check it.
  std::unique_ptr<RegistryKey> create(const std::string& path) {
    std::unique_ptr<RegistryKey> key;
    EXPECT_EQ(registry_->createKey(path, &key), err::kSuccess) << registry_->failureText();
    return key;
  }
  // Without a key argument the opened key is dropped on return and only the code is of interest.
  int open(const std::string& path, std::unique_ptr<RegistryKey>* key = nullptr) {
    std::unique_ptr<RegistryKey> unused;
    return registry_->openKey(path, key ? key : &unused);
  }

  test::TempDir home_;
  std::string oldConfig_;
  // Declared after home_, so it is destroyed before the temporary folder object.
  std::unique_ptr<Registry> registry_;
};

TEST_F(RegistryStore, NoFileMeansNoKeysAndOpeningCreatesNothing) {
  EXPECT_EQ(open(kKey), err::kFileNotFound);
  EXPECT_FALSE(test::exists(storePath()));
}

TEST_F(RegistryStore, ACreatedKeyIsWrittenWholeInAPrivateFile) {
  auto key = create("software\\Ostrevel\\Quorvin");
  ASSERT_TRUE(key);
  const uint32_t twelve = 12;
  ASSERT_EQ(key->setValue("sycs", reg::kDword, &twelve, 4), err::kSuccess);
  // The size counts the closing zero byte: 15 characters and one zero give 16. The zero does not
  // show in the stored text.
  ASSERT_EQ(key->setValue("dir", reg::kSz, "C:\\MY DOCUMENTS", 16), err::kSuccess);
  ASSERT_EQ(key->close(), err::kSuccess);

  // "Software" keeps the spelling every user's registry has.
  EXPECT_EQ(readFile(storePath()),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ostrevel\\Quorvin]\n"
            "\"sycs\"=dword:0000000c\n\"dir\"=\"C:\\\\MY DOCUMENTS\"\n\n");
  struct stat st;
  ASSERT_EQ(::stat(storePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((home_ / "config/Ostrevel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Nothing but the store is left in its folder.
  int entries = 0;
  // Catches a temporary file left behind by the writing of the store.
  for (const auto& e : std::filesystem::directory_iterator(home_ / "config/Ostrevel")) {
    EXPECT_EQ(e.path().filename(), "Quorvin.reg");
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(RegistryStore, KeysAndValueNamesMatchWithoutRegardToCase) {
  writeStore("REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\ostrevel\\QUORVIN]\n\"Bak\"=dword:1\n");
  std::unique_ptr<RegistryKey> key;
  ASSERT_EQ(open("software\\Ostrevel\\Quorvin", &key), err::kSuccess);
  EXPECT_EQ(open("Software\\Ostrevel"), err::kSuccess);  // a parent exists too
  EXPECT_EQ(open("Software\\Ostrevel\\Quorvin\\Sub"), err::kFileNotFound);

  // size goes in as the room in the buffer and comes back as the size of the value.
  uint32_t type = 0, value = 0, size = 4;
  ASSERT_EQ(key->queryValue("BAK", &type, &value, &size), err::kSuccess);
  EXPECT_EQ(value, 1u);
  const uint32_t two = 2;
  // The file is read below without closing the key, so setValue must have written the change by
  // the time it returns.
  ASSERT_EQ(key->setValue("bAK", reg::kDword, &two, 4), err::kSuccess);
  // Only the last part of this path is new. The parents keep the file's spelling, while "sub"
  // takes the caller's.
  auto sub = create("Software\\Ostrevel\\Quorvin\\sub");

  // The first spelling of each name stays.
  EXPECT_EQ(readFile(storePath()),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\ostrevel\\QUORVIN]\n"
            "\"Bak\"=dword:00000002\n\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\ostrevel\\QUORVIN\\sub]\n\n");
}

TEST_F(RegistryStore, QueryingAValue) {
  auto key = create(kKey);
  // Six characters and the closing zero make the 7 bytes that the cases below count on.
  ASSERT_EQ(key->setValue("s", reg::kExpandSz, "%HOME%", 7), err::kSuccess);
  struct Case {
    const char* name;
    bool withData;
    uint32_t room;
    int rc;
    uint32_t size;
  } cases[] = {
      {"s", false, 0, err::kSuccess, 7},  // the size alone
      {"s", true, 7, err::kSuccess, 7},   // the bytes, just fitting
      {"s", true, 6, err::kMoreData, 7},  // one byte short: the size needed
      {"S", true, 64, err::kSuccess, 7}, {"missing", true, 64, err::kFileNotFound, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " room " + std::to_string(c.room));
    char buf[64] = {};
    // 99 is a marker that shows whether the call filled in the type.
    uint32_t type = 99, size = c.room;
    EXPECT_EQ(key->queryValue(c.name, &type, c.withData ? buf : nullptr, &size), c.rc);
    EXPECT_EQ(size, c.size);
    // A buffer that is too small still yields the type along with the size. A missing name leaves
    // size at the 64 passed in.
    if (c.rc != err::kFileNotFound) {
      EXPECT_EQ(type, reg::kExpandSz);
    }
    if (c.rc == err::kSuccess && c.withData) {
      // The s suffix keeps the zero byte in the expected string. The text comes back unexpanded.
      EXPECT_EQ(std::string(buf, 7), "%HOME%\0"s);
    }
  }
}

TEST_F(RegistryStore, AChangeKeepsOtherKeysValuesAndTheirOrder) {
  const std::string text =
      "REGEDIT4\n"
      "; kept by hand\n"
      "[HKEY_CURRENT_USER\\Software\\Other]\n"
      "\"z\"=hex(7):61,00,00\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Ostrevel]\n"
      "\"a\"=\"1\"\n"
      "[HKEY_CURRENT_USER\\Software\\Ostrevel\\Quorvin]\n"
      "\"tool\"=dword:00000001\n"
      "\"BAK\"=hex(2):41,00\n";
  writeStore(text);
  RegistryText before = parseRegistryText(text).text;

  std::unique_ptr<RegistryKey> key;
  ASSERT_EQ(open(kKey, &key), err::kSuccess);
  const uint32_t zero = 0;
  ASSERT_EQ(key->setValue("BAK", reg::kDword, &zero, 4), err::kSuccess);
  ASSERT_EQ(key->setValue("new", reg::kBinary, "\x01", 1), err::kSuccess);

  RegistryTextParse after = parseRegistryText(readFile(storePath()));
  ASSERT_TRUE(after.ok);
  // Index 2 is the third key in the text and index 1 its second value, BAK. The new value takes
  // its place although the type changes from hex(2) to dword, while "new" goes to the end.
  before.keys[2].values[1] = {"BAK", reg::kDword, "\0\0\0\0"s};
  before.keys[2].values.push_back({"new", reg::kBinary, "\x01"});
  EXPECT_EQ(after.text, before);
  // A key of another root is not reachable from this one.
  EXPECT_EQ(open("Software\\Ostrevel\\Other"), err::kFileNotFound);
}

TEST_F(RegistryStore, AStoreThatCannotBeParsedIsLeftAloneUntilAKeyIsCreated) {
  const std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ostrevel\\Quorvin]\n\"x\n";
  writeStore(text);

  EXPECT_EQ(open(kKey), err::kRegistryCorrupt);
  EXPECT_EQ(registry_->failureText(), "Cannot read the settings file '" + storePath() +
                                          "', line 4: a quoted string without its closing quote");
  EXPECT_EQ(readFile(storePath()), text);

  auto key = create(kKey);
  ASSERT_TRUE(key);
  // The fresh store holds the created key alone; nothing is salvaged from the broken text.
  EXPECT_EQ(readFile(storePath()),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ostrevel\\Quorvin]\n\n");
  EXPECT_EQ(open(kKey), err::kSuccess);
  // A call that succeeds clears the text of the earlier failure.
  EXPECT_EQ(registry_->failureText(), "");
}

TEST_F(RegistryStore, OnlyCreatingAKeyReplacesAStoreThatCannotBeParsedAndKeepsItsTextFirst) {
  const std::string text = "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Ostrevel\\Quorvin]\nBAK\n";
  writeStore(text);
  const std::string kept = storePath() + ".bad";

  // A failed open neither sets the old text aside nor gives a notice; both wait for createKey.
  EXPECT_EQ(open(kKey), err::kRegistryCorrupt);
  EXPECT_EQ(registry_->noticeText(), "");
  EXPECT_FALSE(test::exists(kept));

  auto key = create(kKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(readFile(kept), text);
  EXPECT_EQ(registry_->noticeText(),
            "The settings file '" + storePath() +
                "', which could not be read (line 3: expected a [key] line or a \"name\"=value "
                "line), was started afresh; its old text is kept in '" +
                kept + "'");
  struct stat st;
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  // The kept copy is as private as the store, since it holds the same settings.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The notice belongs to that call alone.
  EXPECT_EQ(open(kKey), err::kSuccess);
  EXPECT_EQ(registry_->noticeText(), "");
}

// One access object reads the store once, but sees every change made to the
// file behind its back: replaced by another writer, written in place, removed.
TEST_F(RegistryStore, AnOpenKeySeesTheStoreChangedBehindItsBack) {
  const std::string key = "[HKEY_CURRENT_USER\\Software\\Ostrevel\\Quorvin]\n";
  struct Case {
    const char* how;
    std::string text;  // "" to remove the file
    bool replace;      // a new file renamed over it, rather than written in place
    int rc;
    uint32_t value;
  } cases[] = {
      {"replaced", "REGEDIT4\n" + key + "\"BAK\"=dword:00000002\n", true, err::kSuccess, 2},
      {"written in place", "REGEDIT4\n" + key + "\"BAK\"=dword:3\n", false, err::kSuccess, 3},
      {"same size in place", "REGEDIT4\n" + key + "\"BAK\"=dword:00000004\n", false, err::kSuccess,
       4},
      {"unparsable", "REGEDIT4\n" + key + "\"BAK\"=dword:\n", false, err::kRegistryCorrupt, 0},
      {"removed", "", false, err::kKeyDeleted, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Each case starts from a good file again, as the case before may have left it broken or gone.
    writeStore("REGEDIT4\n" + key + "\"BAK\"=dword:00000001\n");
    std::unique_ptr<RegistryKey> opened;
    ASSERT_EQ(open(kKey, &opened), err::kSuccess);
    uint32_t value = 0, size = 4;
    // This query makes the object read the store before the change, so the later query must notice
    // that what it read is out of date. In the "same size in place" case the file's length cannot
    // reveal it.
    ASSERT_EQ(opened->queryValue("BAK", nullptr, &value, &size), err::kSuccess);
    ASSERT_EQ(value, 1u);

    if (c.text.empty()) {
      ASSERT_EQ(std::remove(storePath().c_str()), 0);
    } else if (c.replace) {
      home_.write("config/Ostrevel/new", c.text);
      // The rename puts a different file under the store's name, unlike the write in place below.
      ASSERT_EQ(std::rename((home_ / "config/Ostrevel/new").c_str(), storePath().c_str()), 0);
    } else {
      home_.write("config/Ostrevel/Quorvin.reg", c.text);
    }
    // Reset so that a failed query, which must not touch the buffer, is seen to leave 0.
    value = 0;
    size = 4;
    EXPECT_EQ(opened->queryValue("BAK", nullptr, &value, &size), c.rc);
    EXPECT_EQ(value, c.value);
    // A change made through the key keeps what the other writer wrote.
    if (c.rc == err::kSuccess) {
      const uint32_t nine = 9;
      ASSERT_EQ(opened->setValue("new", reg::kDword, &nine, 4), err::kSuccess);
      RegistryTextParse stored = parseRegistryText(readFile(storePath()));
      ASSERT_TRUE(stored.ok);
      ASSERT_EQ(stored.text.keys.size(), 1u);
      ASSERT_EQ(stored.text.keys[0].values.size(), 2u);
      // A dword is held as four bytes, lowest first: for 3 the expected data is 3, 0, 0, 0.
      EXPECT_EQ(stored.text.keys[0].values[0].data,
                std::string(4, '\0').replace(0, 1, 1, static_cast<char>(c.value)));
    }
  }
}

TEST_F(RegistryStore, AKeyRemovedWhileOpenFailsItsCalls) {
  auto key = create(kKey);
  ASSERT_EQ(std::remove(storePath().c_str()), 0);
  const uint32_t one = 1;
  uint32_t size = 4;
  // A write through the stale key must fail rather than bring the removed file back.
  EXPECT_EQ(key->setValue("BAK", reg::kDword, &one, 4), err::kKeyDeleted);
  EXPECT_EQ(key->queryValue("BAK", nullptr, nullptr, &size), err::kKeyDeleted);
  EXPECT_FALSE(test::exists(storePath()));
}

TEST_F(RegistryStore, AStoreThatCannotBeReadIsNeverReplaced) {
  // A folder cannot be read as a file even by root, whom permission bits would not stop.
  home_.mkdir("config/Ostrevel/Quorvin.reg");  // a folder where the file should be
  std::unique_ptr<RegistryKey> key;
  EXPECT_NE(open(kKey), err::kSuccess);
  // createKey replaces a store whose text it read but could not parse. Here nothing could be read,
  // so there is no old text to keep and it must fail.
  EXPECT_NE(registry_->createKey(kKey, &key), err::kSuccess);
  EXPECT_THAT(registry_->failureText(), HasSubstr(storePath()));
  EXPECT_TRUE(std::filesystem::is_directory(storePath()));
}

}  // namespace
}  // namespace quorvin::platform
