/*
 * Runs regcl, which loads with false and saves with true, and restoreDefaults against a real store
 * file in a temporary folder. A call first looks for the key, creating it with defaults if it is
 * absent, and then in a second phase reads or writes the eight values. The recording registry and
 * the fake window append to one shared log, so the order of registry calls, box copies and notices
 * can be checked as a single list. Tests also compare the settings, the boxes and the stored text,
 * above all after failures.
 */
#include "settings/settings_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/backup_list.h"
#include "platform/file_system.h"
#include "platform/places.h"
#include "platform/posix/registry_text.h"
#include "tests/settings/recording_registry.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/same_bytes.h"
#include "tests/support/temp_dir.h"

namespace quorvin {
namespace {

using test::readFile;
using test::sameBytes;
using namespace std::string_literals;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The window's side: six check boxes, CheckBox1 to CheckBox6.
struct FakeView : SettingsView {
  // Keeps references, not copies: both the settings and the log must outlive the view, and changes
  // made by either side are seen at once.
  FakeView(Settings& s, std::vector<std::string>& log) : settings(s), log(log) {}
  void cl_(bool toSettings) override {
    log.push_back(toSettings ? "cl_(true)" : "cl_(false)");
    // Box order, which is not the order of the stored values: KeepBackups is box index 4 here but
    // is stored first, as BAK. Expected box lists in the tests follow this order.
    bool* flags[6] = {&settings.ProcessSubfolders, &settings.SafeExit,
                      &settings.ProcessProtected,  &settings.ShowUsageCount,
                      &settings.KeepBackups,       &settings.MarkupMode};
    for (int i = 0; i < 6; ++i) {
      if (toSettings) {
        *flags[i] = boxes[i];
      } else {
        boxes[i] = *flags[i];
      }
    }
  }
  // The log gets only a marker, which fixes when the notice came; its wording is kept apart in
  // notices.
  void storeNotice(const std::string& message) override {
    log.push_back("notice");
    notices.push_back(message);
  }
  std::vector<bool> boxes = std::vector<bool>(6, false);
  std::vector<std::string> notices;
  Settings& settings;
  std::vector<std::string>& log;
};

// Backslashes and quotes get a backslash in front, as the store writes them: D:\web becomes
// "D:\\web" with its quotes.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Pads to eight digits, as the store does. Flags arrive as 0 or 1, and a negative count is cast by
// its callers, so -2147483648 gives dword:80000000.
std::string dword(uint32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", n);
  return std::string("dword:") + buf;
}

// The eight lines a save writes for s, in their order.
std::vector<std::string> valueLines(const Settings& s) {
  // Tests rely on these positions: index 5 is the count, index 6 is HTM, and dir is last.
  return {"\"BAK\"=" + dword(s.KeepBackups),
          "\"close\"=" + dword(s.SafeExit),
          "\"zml\"=" + dword(s.ProcessSubfolders),
          "\"Readonly\"=" + dword(s.ProcessProtected),
          "\"tool\"=" + dword(s.ShowUsageCount),
          "\"sycs\"=" + dword(static_cast<uint32_t>(s.UsageCount)),
          "\"HTM\"=" + dword(s.MarkupMode),
          "\"dir\"=" + quoted(s.LastFolder)};
}

// The blank line at the end closes the key and is part of the expected bytes, since many tests
// compare the whole file with this text.
std::string storeText(const std::vector<std::string>& lines) {
  std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ostrevel\\Quorvin]\n";
  for (const std::string& l : lines) text += l + "\n";
  return text + "\n";
}

// The store's text with the key of the settings among `others`, the text of
// other keys, after the first `before` bytes of it.
std::string storeTextAmong(const std::string& others, size_t before,
                           const std::vector<std::string>& lines) {
  // Drops the ten bytes of heading from the key's own text so that only one heading remains. The
  // offset must fall on the start of a key in others, or at its end to append.
  std::string key = storeText(lines).substr(std::string("REGEDIT4\n\n").size());
  return "REGEDIT4\n\n" + others.substr(0, before) + key + others.substr(before);
}

// Turns all eight fields into one string, so a single comparison covers them and a failure shows
// every value. The labels are the stored names, not the field names.
std::string describe(const Settings& s) {
  return "BAK=" + std::to_string(s.KeepBackups) + " close=" + std::to_string(s.SafeExit) +
         " zml=" + std::to_string(s.ProcessSubfolders) +
         " Readonly=" + std::to_string(s.ProcessProtected) +
         " tool=" + std::to_string(s.ShowUsageCount) + " sycs=" + std::to_string(s.UsageCount) +
         " HTM=" + std::to_string(s.MarkupMode) + " dir=" + s.LastFolder;
}

// When the key exists, the first phase only opens and closes it; no value is read or written
// before the second phase.
const std::vector<std::string> kPhaseOneKeyFound = {"new", "open Software\\Ostrevel\\Quorvin = 0",
                                                    "close", "release"};
// Nine calls for eight values, because the length of dir is asked for before its data is read.
const std::vector<std::string> kEightReads = {
    "query BAK = 0",  "query close = 0", "query zml = 0", "query Readonly = 0", "query tool = 0",
    "query sycs = 0", "query HTM = 0",   "size dir = 0",  "query dir = 0"};
const std::vector<std::string> kEightWrites = {"set BAK = 0",      "set close = 0", "set zml = 0",
                                               "set Readonly = 0", "set tool = 0",  "set sycs = 0",
                                               "set HTM = 0",      "set dir = 0"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Gives each test its own configuration folder, with no store file in it until the test or regcl
// writes one.
class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // A variable that was not set leaves oldConfig_ empty, and TearDown then sets it to the empty
    // string.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfig_ = old;
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  }
  void TearDown() override { setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1); }

  std::string storePath() const { return platform::settingsStorePath(); }
  // Writes the file directly, without the registry, so nothing reaches the log. The relative path
  // must name the same file as settingsStorePath gives under the folder set in SetUp.
  void writeStore(const std::string& text) { home_.write("config/Ostrevel/Quorvin.reg", text); }
  std::string storedText() const { return readFile(storePath()); }
  // The value lines of the key as stored, in their order.
  std::vector<std::string> storedLines() const {
    std::string text = storedText();
    std::vector<std::string> lines;
    size_t start = text.find("Quorvin]\n");
    EXPECT_NE(start, std::string::npos) << text;
    // Skips the nine characters of "Quorvin]" and its line end, then takes lines until the blank
    // one that closes the key, so keys after it are not included.
    for (start += 9; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == start) break;
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  // The names in the store's folder, in order.
  std::vector<std::string> storeFolder() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(home_ / "config/Ostrevel"))
      names.push_back(e.path().filename().string());
    // A directory iterator gives names in no set order, so they are sorted before being compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir home_;
  std::string oldConfig_;
  test::RecordingRegistry registry;
  Settings settings;
  // Must stay below settings and registry: members are built in the order declared, and the view
  // binds to both.
  FakeView view{settings, registry.log};
};

TEST_F(SettingsStore, FirstStartCreatesTheKeyWithTheEightDefaultsThenLoadsThem) {
  regcl(false, settings, view);

  // The open answers 2 because the key is absent, so the first phase creates it and writes eight
  // defaults. The second phase then reads those same values back from the store, and the window is
  // filled last, after the release.
  EXPECT_THAT(
      registry.log,
      ElementsAreArray(concat(
          {{"new", "open Software\\Ostrevel\\Quorvin = 2", "create software\\Ostrevel\\Quorvin = 0",
            "close", "create software\\Ostrevel\\Quorvin = 0"},
           kEightWrites,
           {"close", "release", "new", "create Software\\Ostrevel\\Quorvin = 0"},
           kEightReads,
           {"close", "release", "cl_(false)"}})));
  const Settings defaults = firstRunSettings();
  EXPECT_EQ(describe(settings), describe(defaults));
  EXPECT_EQ(defaults.LastFolder, platform::defaultLastFolder());
  // The one box left off is the second, SafeExit; the other five defaults are on.
  EXPECT_THAT(view.boxes, ElementsAreArray({true, false, true, true, true, true}));
  EXPECT_EQ(storedText(), storeText(valueLines(defaults)));
}

// Only a missing key counts as a first start. A key that exists but is empty gets no defaults, so
// the load fails at the first value it asks for.
TEST_F(SettingsStore, AKeyWithoutValuesFailsAtBakAndWritesNothing) {
  const std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ostrevel\\Quorvin]\n\n";
  writeStore(text);

  try {
    regcl(false, settings, view);
    FAIL() << "no error";
  } catch (const RegistryError& e) {
    EXPECT_STREQ(e.what(), "Failed to get data for 'BAK'");
  }
  EXPECT_EQ(describe(settings), describe(Settings{}));
  EXPECT_THAT(view.boxes, ElementsAreArray({false, false, false, false, false, false}));
  // Even when the read of BAK throws, the key is closed, the registry released and the window
  // filled, in that order.
  EXPECT_THAT(registry.log,
              ElementsAreArray(concat({kPhaseOneKeyFound,
                                       {"new", "create Software\\Ostrevel\\Quorvin = 0",
                                        "query BAK = 2", "close", "release", "cl_(false)"}})));
  EXPECT_EQ(storedText(), text);

  // The next save writes all eight, the count 0 with them.
  regcl(true, settings, view);
  EXPECT_THAT(storedLines(), ElementsAreArray(valueLines(Settings{})));
}

struct BadValue {
  std::string name;  // the value to replace
  std::string line;  // its stored form ("" to leave it out)
  int readBefore;    // values read into Settings before it
  std::string message;
};

class SettingsStoreBadValue : public SettingsStore,
                              public ::testing::WithParamInterface<BadValue> {};

TEST_P(SettingsStoreBadValue, LoadStopsThereKeepingWhatWasReadBefore) {
  const BadValue& c = GetParam();
  Settings stored;
  // Every stored value differs from what settings holds before the load, so each field shows
  // whether it was read.
  stored.KeepBackups = stored.SafeExit = stored.ProcessSubfolders = stored.ProcessProtected =
      stored.ShowUsageCount = stored.MarkupMode = true;
  stored.UsageCount = 42;
  stored.LastFolder = "D:\\web";
  std::vector<std::string> lines;
  for (const std::string& l : valueLines(stored)) {
    // A match at position 0 means the line starts with the quoted name and its equals sign. That
    // line is replaced, or dropped when the case gives no line.
    if (l.rfind("\"" + c.name + "\"=", 0) != 0) {
      lines.push_back(l);
    } else if (!c.line.empty()) {
      lines.push_back(c.line);
    }
  }
  const std::string text = storeText(lines);
  writeStore(text);
  // Odd starting values make it visible that fields after the failing one keep what they had and
  // are not reset.
  settings.UsageCount = -5;
  settings.LastFolder = "before";
  const Settings before = settings;

  try {
    regcl(false, settings, view);
    FAIL() << "no error";
  } catch (const RegistryError& e) {
    EXPECT_EQ(e.what(), c.message);
  }

  Settings expected = before;
  const int n = c.readBefore;
  // Follows the order in which values are read. With readBefore 5, for example, the five flags up
  // to tool are taken from the store while count, HTM and folder stay as before.
  if (n > 0) expected.KeepBackups = true;
  if (n > 1) expected.SafeExit = true;
  if (n > 2) expected.ProcessSubfolders = true;
  if (n > 3) expected.ProcessProtected = true;
  if (n > 4) expected.ShowUsageCount = true;
  if (n > 5) expected.UsageCount = 42;
  if (n > 6) expected.MarkupMode = true;
  EXPECT_EQ(describe(settings), describe(expected));
  EXPECT_EQ(registry.log.back(), "cl_(false)");
  EXPECT_EQ(registry.log[registry.log.size() - 2], "release");
  EXPECT_EQ(view.boxes[4], n > 0);  // CheckBox5 shows the BAK just read
  EXPECT_EQ(storedText(), text);
}

// Size is judged before type. The string "123" with its closing zero fills exactly four bytes, so
// its type is what fails; "1234" takes five and fails as data that cannot be got. A binary value
// of four bytes is refused although its length fits.
INSTANTIATE_TEST_SUITE_P(
    Values, SettingsStoreBadValue,
    ::testing::Values(
        BadValue{"BAK", "\"BAK\"=hex:01,00,00,00", 0, "Invalid data type for 'BAK'"},
        BadValue{"close", "", 1, "Failed to get data for 'close'"},
        BadValue{"zml", "\"zml\"=hex(4):01,00,00,00,00", 2, "Failed to get data for 'zml'"},
        BadValue{"sycs", "\"sycs\"=\"123\"", 5, "Invalid data type for 'sycs'"},
        BadValue{"sycs", "\"sycs\"=\"1234\"", 5, "Failed to get data for 'sycs'"},
        BadValue{"HTM", "\"HTM\"=hex(5):00,00,00,01", 6, "Invalid data type for 'HTM'"},
        BadValue{"dir", "\"dir\"=dword:00000001", 7, "Invalid data type for 'dir'"},
        BadValue{"dir", "\"dir\"=hex:41,00", 7, "Invalid data type for 'dir'"}));

struct GoodValue {
  std::string line;      // replaces the stored value of the same name
  std::string expected;  // describe() of the settings loaded
};

class SettingsStoreGoodValue : public SettingsStore,
                               public ::testing::WithParamInterface<GoodValue> {};

TEST_P(SettingsStoreGoodValue, LoadsAs) {
  std::vector<std::string> lines = valueLines(Settings{});
  // The name keeps its quotes. A line without an equals sign yields npos, so the whole line is the
  // name; this is how the case `"dir"` asks for the value to be left out.
  const std::string name = GetParam().line.substr(0, GetParam().line.find('='));
  for (std::string& l : lines)
    if (l.rfind(name + "=", 0) == 0) l = GetParam().line;
  if (name == "\"dir\"" && GetParam().line == "\"dir\"") lines.pop_back();  // dir left out
  writeStore(storeText(lines));
  // A folder that is missing or empty in the store must load as empty, so something has to be
  // there to be cleared.
  settings.LastFolder = "before";

  regcl(false, settings, view);
  EXPECT_EQ(describe(settings), GetParam().expected);
}

const std::string kZeros = "BAK=0 close=0 zml=0 Readonly=0 tool=0 ";
// Any flag that is not zero loads as true, so 5 shows as 1. The count covers both ends of a signed
// 32-bit number, and a single byte 07 still reads as 7. A folder ends at its first zero, so ab,
// zero, cd gives ab, and one without a closing zero is taken whole.
INSTANTIATE_TEST_SUITE_P(
    Values, SettingsStoreGoodValue,
    ::testing::Values(GoodValue{"\"tool\"=dword:00000005",
                                "BAK=0 close=0 zml=0 Readonly=0 tool=1 sycs=0 HTM=0 dir="},
                      GoodValue{"\"sycs\"=dword:7fffffff", kZeros + "sycs=2147483647 HTM=0 dir="},
                      GoodValue{"\"sycs\"=dword:80000000", kZeros + "sycs=-2147483648 HTM=0 dir="},
                      GoodValue{"\"sycs\"=hex(4):07", kZeros + "sycs=7 HTM=0 dir="},
                      GoodValue{"\"dir\"", kZeros + "sycs=0 HTM=0 dir="},
                      GoodValue{"\"dir\"=\"\"", kZeros + "sycs=0 HTM=0 dir="},
                      GoodValue{"\"dir\"=hex(1):", kZeros + "sycs=0 HTM=0 dir="},
                      // %HOMEDRIVE%\web, expandable, taken as stored.
                      GoodValue{"\"dir\"=hex(2):25,48,4f,4d,45,44,52,49,56,45,25,5c,77,65,62,00",
                                kZeros + "sycs=0 HTM=0 dir=%HOMEDRIVE%\\web"},
                      GoodValue{"\"dir\"=hex(1):61,62,00,63,64,00", kZeros + "sycs=0 HTM=0 dir=ab"},
                      GoodValue{"\"dir\"=hex(1):61,62", kZeros + "sycs=0 HTM=0 dir=ab"}));

// The number behind a flag is not kept: loading reduces it to true, and the save then writes 1 in
// place of 5.
TEST_F(SettingsStore, AFlagStoredAsFiveIsSavedBackAsOne) {
  std::vector<std::string> lines = valueLines(Settings{});
  lines[6] = "\"HTM\"=dword:00000005";
  writeStore(storeText(lines));
  regcl(false, settings, view);
  ASSERT_TRUE(settings.MarkupMode);
  ASSERT_TRUE(view.boxes[5]);

  regcl(true, settings, view);
  EXPECT_EQ(storedLines()[6], "\"HTM\"=dword:00000001");
}

TEST_F(SettingsStore, SaveCopiesTheBoxesFirstThenWritesAllEightInOrder) {
  Settings old;
  old.UsageCount = 3;
  old.LastFolder = "/old";
  writeStore(storeText(valueLines(old)));
  settings.KeepBackups = true;  // the boxes win over this
  // Written as a subtraction because 2147483648 does not fit an int. It is the lowest count and
  // must be stored as 80000000.
  settings.UsageCount = -2147483647 - 1;
  settings.LastFolder = "/srv/web \"pages\"\\x";
  view.boxes = {false, true, false, true, false, true};

  regcl(true, settings, view);

  // The boxes are copied after the first phase and before the first write; any later, and the old
  // flags would be stored.
  EXPECT_THAT(
      registry.log,
      ElementsAreArray(concat({kPhaseOneKeyFound,
                               {"cl_(true)", "new", "create software\\Ostrevel\\Quorvin = 0"},
                               kEightWrites,
                               {"close", "release"}})));
  EXPECT_FALSE(settings.KeepBackups);
  EXPECT_TRUE(settings.SafeExit);
  EXPECT_THAT(storedLines(), ElementsAreArray(valueLines(settings)));
  EXPECT_EQ(storedLines()[5], "\"sycs\"=dword:80000000");

  Settings loaded;
  FakeView other(loaded, registry.log);
  // Loads into fresh settings with a view of its own, so equality can only come from the stored
  // text, including the folder with quotes and a backslash.
  regcl(false, loaded, other);
  EXPECT_EQ(describe(loaded), describe(settings));
}

TEST_F(SettingsStore, SaveAfterTheStoreWasDeletedRecreatesDefaultsThenOverwrites) {
  regcl(false, settings, view);
  ASSERT_EQ(std::remove(storePath().c_str()), 0);
  registry.log.clear();
  settings.UsageCount = 2;
  settings.LastFolder = "/srv/web";
  view.boxes = {true, true, true, true, true, true};

  regcl(true, settings, view);

  // Two rounds of eight writes are expected: the first phase finds no key and stores defaults,
  // then the boxes are copied and the second phase writes the current values over them.
  EXPECT_THAT(
      registry.log,
      ElementsAreArray(concat(
          {{"new", "open Software\\Ostrevel\\Quorvin = 2", "create software\\Ostrevel\\Quorvin = 0",
            "close", "create software\\Ostrevel\\Quorvin = 0"},
           kEightWrites,
           {"close", "release", "cl_(true)", "new", "create software\\Ostrevel\\Quorvin = 0"},
           kEightWrites,
           {"close", "release"}})));
  // Also shows that storing defaults in the first phase leaves the caller's settings alone: the
  // count 2 and the folder are what ends up in the file.
  EXPECT_THAT(storedLines(), ElementsAreArray(valueLines(settings)));
}

TEST_F(SettingsStore, AFailedWriteStopsTheSaveThereAndReleasesTheKey) {
  Settings on;
  on.KeepBackups = on.SafeExit = on.ProcessSubfolders = on.ProcessProtected = on.ShowUsageCount =
      on.MarkupMode = true;
  on.UsageCount = 42;
  on.LastFolder = "/web";
  writeStore(storeText(valueLines(on)));
  // tool is the fifth value, so four writes succeed before the failure.
  registry.failSetOf = "tool";

  try {
    regcl(true, settings, view);
    FAIL() << "no error";
  } catch (const RegistryError& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for 'tool'");
  }
  EXPECT_THAT(std::vector<std::string>(registry.log.end() - 3, registry.log.end()),
              ElementsAreArray({"set tool = 5", "close", "release"}));
  // Values already written are not rolled back. The boxes are all off, so the first four flags are
  // now 0 in the store, while tool and the three values after it keep their old contents.
  Settings expected = on;
  expected.KeepBackups = expected.SafeExit = expected.ProcessSubfolders =
      expected.ProcessProtected = false;
  EXPECT_THAT(storedLines(), ElementsAreArray(valueLines(expected)));
}

struct KeyFailure {
  bool keyStored;
  bool save;
  int failCreateAt;
  std::string message;
  bool viewFilled;  // whether the load's clean-up reached cl_(false)
};

class SettingsStoreKeyFailure : public SettingsStore,
                                public ::testing::WithParamInterface<KeyFailure> {};

TEST_P(SettingsStoreKeyFailure, FailsWith) {
  const KeyFailure& c = GetParam();
  // The text stored beforehand holds the defaults, and it must be unchanged after the failure;
  // where no key was stored, no file may appear.
  const std::string text = storeText(valueLines(firstRunSettings()));
  if (c.keyStored) writeStore(text);
  registry.failCreateAt = c.failCreateAt;

  try {
    regcl(c.save, settings, view);
    FAIL() << "no error";
  } catch (const RegistryError& e) {
    EXPECT_EQ(e.what(), c.message);
  }
  // A load that gets as far as its second phase still fills the window after the release. A save,
  // or a failure in the first phase, ends with the release.
  EXPECT_EQ(registry.log.back(), c.viewFilled ? "cl_(false)" : "release");
  if (c.keyStored) {
    EXPECT_EQ(storedText(), text);
  } else {
    EXPECT_FALSE(test::exists(storePath()));
  }
}

// The same failing create hits different phases. Without a key, the first create belongs to the
// first phase and is reported as such. With a key, the first phase creates nothing, so the failure
// falls in the second phase and comes out as an error about BAK, the first value.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsStoreKeyFailure,
    ::testing::Values(
        KeyFailure{false, false, 1, "Failed to create key software\\Ostrevel\\Quorvin", false},
        KeyFailure{false, true, 1, "Failed to create key software\\Ostrevel\\Quorvin", false},
        // The key is there, but opening it for the second phase fails.
        KeyFailure{true, false, 1, "Failed to get data for 'BAK'", true},
        KeyFailure{true, true, 1, "Failed to set data for 'BAK'", false}));

TEST_F(SettingsStore, AStoreThatCannotBeParsedStopsTheLoadUntilASaveRewritesIt) {
  const std::string text =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ostrevel\\Quorvin]\n\"BAK\"=dword:zz\n";
  writeStore(text);
  settings.UsageCount = 5;

  try {
    regcl(false, settings, view);
    FAIL() << "no error";
  } catch (const RegistryError& e) {
    EXPECT_THAT(e.what(), HasSubstr("'" + storePath() + "'"));
    EXPECT_THAT(e.what(), HasSubstr("line 4"));
  }
  // The load stops before any value is read and does not touch the file; only a save replaces it.
  EXPECT_EQ(settings.UsageCount, 5);
  EXPECT_EQ(storedText(), text);

  regcl(true, settings, view);
  EXPECT_EQ(storedText(), storeText(valueLines(settings)));
}

// Line 4 cannot be parsed; CR LF ends, a zero byte, bytes above 0x7f and no
// final line end must all be kept.
const std::string kUnparsable =
    "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ostrevel\\Quorvin]\r\n"
    "\"BAK\"=dword:zz\r\n\"dir\"=\"caf\xe9\0\x1a\""s;

TEST_F(SettingsStore, ASaveKeepsTheTextOfAStoreThatCannotBeParsedBeforeReplacingIt) {
  writeStore(kUnparsable);
  settings.UsageCount = 7;
  settings.LastFolder = "/srv/web";
  view.boxes = {true, false, true, false, true, false};

  regcl(true, settings, view);

  const std::string kept = storePath() + ".bad";
  EXPECT_TRUE(sameBytes(readFile(kept), kUnparsable));
  EXPECT_EQ(storedText(), storeText(valueLines(settings)));
  // The exact folder listing also shows that no temporary file is left beside the store and its
  // kept copy.
  EXPECT_THAT(storeFolder(), ElementsAreArray({"Quorvin.reg", "Quorvin.reg.bad"}));
  EXPECT_THAT(view.notices,
              ElementsAreArray({"The settings file '" + storePath() +
                                "', which could not be read (line 4: dword: must be followed by "
                                "1 to 8 hex digits and nothing else), was started afresh; its "
                                "old text is kept in '" +
                                kept + "'"}));
  // The user is told once the first phase is over, before the save goes on.
  const auto notice = std::find(registry.log.begin(), registry.log.end(), "notice");
  // Stops the test if there is no notice, because the next lines look at the entries just before
  // and after it.
  ASSERT_NE(notice, registry.log.end());
  EXPECT_EQ(notice[-1], "release");
  EXPECT_EQ(notice[1], "cl_(true)");

  // The store is sound now: the next save and load say nothing more.
  regcl(true, settings, view);
  Settings loaded;
  FakeView other(loaded, registry.log);
  regcl(false, loaded, other);
  EXPECT_EQ(describe(loaded), describe(settings));
  // The count covers both views: the single notice is the one from the first save.
  EXPECT_EQ(view.notices.size() + other.notices.size(), 1u);
}

TEST_F(SettingsStore, EachTextThatCannotBeParsedIsKeptOnceAndNoKeptCopyIsWrittenOver) {
  const std::string first = kUnparsable;
  const std::string second = "REGEDIT5\n";
  const std::string bad = storePath() + ".bad";
  struct Step {
    std::string text;
    std::string keptIn;
  } steps[] = {
      {first, bad}, {second, bad + ".2"}, {first, bad},  // already kept: no second copy
  };
  // The third step stores the first text again. Its bytes are already in the first kept file, so
  // the notice names that file and no third copy appears; the second text differs and moves on to
  // the next free name.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.keptIn);
    writeStore(step.text);
    view.notices.clear();
    regcl(true, settings, view);
    ASSERT_EQ(view.notices.size(), 1u);
    EXPECT_THAT(view.notices[0], HasSubstr("kept in '" + step.keptIn + "'"));
    EXPECT_EQ(storedText(), storeText(valueLines(settings)));
  }
  EXPECT_TRUE(sameBytes(readFile(bad), first));
  EXPECT_TRUE(sameBytes(readFile(bad + ".2"), second));
  EXPECT_THAT(storeFolder(),
              ElementsAreArray({"Quorvin.reg", "Quorvin.reg.bad", "Quorvin.reg.bad.2"}));
}

// Whatever holds a kept name already is passed over and left as it is: a
// link (even to the very same bytes), a folder, a file of other bytes.
TEST_F(SettingsStore, AKeptCopyTakesTheFirstNameNothingHolds) {
  const std::string bad = storePath() + ".bad";
  const std::string elsewhere = home_.write("elsewhere", kUnparsable);
  std::filesystem::create_directories(home_ / "config/Ostrevel");
  // The link leads to exactly the bytes that need keeping, yet it does not count as a kept copy.
  // With the folder at .2 and the other file at .3, the first free name is .4.
  std::filesystem::create_symlink(elsewhere, bad);
  home_.mkdir("config/Ostrevel/Quorvin.reg.bad.2");
  home_.write("config/Ostrevel/Quorvin.reg.bad.3", "other");
  writeStore(kUnparsable);

  regcl(true, settings, view);

  ASSERT_EQ(view.notices.size(), 1u);
  EXPECT_THAT(view.notices[0], HasSubstr("kept in '" + bad + ".4'"));
  EXPECT_TRUE(sameBytes(readFile(bad + ".4"), kUnparsable));
  EXPECT_TRUE(std::filesystem::is_symlink(bad));
  // Confirms that nothing was written through the link to the file it points at.
  EXPECT_TRUE(sameBytes(readFile(elsewhere), kUnparsable));
  EXPECT_TRUE(std::filesystem::is_directory(bad + ".2"));
  EXPECT_EQ(readFile(bad + ".3"), "other");
  EXPECT_EQ(storedText(), storeText(valueLines(settings)));
}

TEST_F(SettingsStore, WhenTheTextCannotBeKeptTheSaveFailsAndTheStoreStaysAsItWas) {
  writeStore(kUnparsable);
  settings.UsageCount = 7;
  {
    // The faults last only as long as this object, so the save after the block runs on a working
    // file system.
    test::FaultyFileSystem faulty;
    // Fails the first rename that involves a .bad name, the step that gives the copy its final
    // name. The save must then stop before it replaces the store, as the old text would otherwise
    // be lost.
    faulty.failAt(test::FsOp::kRename, 1, platform::err::kDiskFull, ".bad");
    try {
      regcl(true, settings, view);
      FAIL() << "no error";
    } catch (const RegistryError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot keep a copy of the settings file '" + storePath() +
                    "', which could not be read (line 4: dword: must be followed by 1 to 8 hex "
                    "digits and nothing else), as '" +
                    storePath() + ".bad': disk full. Nothing was written; the file is as it was");
    }
    // Proves that the planned failure really took place, so the error above did not come from
    // something else.
    EXPECT_EQ(faulty.injected(), 1);
  }
  // The failure is told through the exception alone; a notice would claim that a copy had been
  // kept.
  EXPECT_TRUE(view.notices.empty());
  EXPECT_TRUE(sameBytes(storedText(), kUnparsable));
  EXPECT_THAT(storeFolder(), ElementsAreArray({"Quorvin.reg"}));

  // Once the copy can be made, the next save makes it.
  regcl(true, settings, view);
  EXPECT_TRUE(sameBytes(readFile(storePath() + ".bad"), kUnparsable));
  EXPECT_EQ(storedText(), storeText(valueLines(settings)));
}

// 100,000 keys of other programs, with the key of the settings among them or
// not yet there: the settings load and save, and every other key stays,
// byte for byte and in its place.
TEST_F(SettingsStore, AStoreOfAHundredThousandOtherKeysLoadsAndSavesWholeAndInOrder) {
  std::string others;
  char buf[200];
  for (int i = 0; i < 100000; ++i) {
    // Four backslashes in this literal leave two in the text, the stored form of one. The layout
    // must match what a save writes, since the file is compared byte for byte later.
    std::snprintf(buf, sizeof buf,
                  "[HKEY_CURRENT_USER\\Software\\Vendor\\Item%d]\n\"Path\"=\"C:\\\\d\\\\%d\"\n"
                  "\"Size\"=dword:%08x\n\n",
                  i, i, i);
    others += buf;
  }
  // Byte offset where the key Item50000 starts. The closing bracket is part of the search, so no
  // longer number can match.
  const size_t middle = others.find("[HKEY_CURRENT_USER\\Software\\Vendor\\Item50000]");
  ASSERT_NE(middle, std::string::npos);

  for (const bool keyStored : {true, false}) {
    SCOPED_TRACE(keyStored ? "the key among the others" : "no key yet");
    Settings stored;
    stored.KeepBackups = stored.ProcessProtected = stored.MarkupMode = true;
    stored.UsageCount = 41;
    stored.LastFolder = "/srv/web";
    // With no key stored, the load itself creates it with the defaults, so those are the values to
    // expect, and the new key goes after all the others.
    if (!keyStored) stored = firstRunSettings();
    const size_t at = keyStored ? middle : others.size();
    writeStore(keyStored ? storeTextAmong(others, at, valueLines(stored))
                         : "REGEDIT4\n\n" + others);

    Settings loaded;
    FakeView other(loaded, registry.log);
    regcl(false, loaded, other);
    EXPECT_EQ(describe(loaded), describe(stored));
    // Holds right after the load: a store that had the key is unchanged, and one that lacked it
    // has gained just that key at the end.
    EXPECT_TRUE(sameBytes(storedText(), storeTextAmong(others, at, valueLines(stored))));

    loaded.UsageCount = 42;
    loaded.LastFolder = "/srv/other";
    // The save takes its flags from the boxes, so all six end up on in loaded before the expected
    // text is built from it.
    other.boxes = {true, true, true, true, true, true};
    regcl(true, loaded, other);
    EXPECT_TRUE(sameBytes(storedText(), storeTextAmong(others, at, valueLines(loaded))));
  }
}

TEST_F(SettingsStore, RestoreDefaultsClosesTheListAndSavesTheSixDefaults) {
  test::TempDir windows;
  AppState state;
  state.WindowsFolder = windows.path() + "/";
  BackupList backups(state);
  backups.AppendBackup("/web/INDEX.HTM.BAK", platform::FileStamp{5, 6, 7, 8});
  ASSERT_TRUE(state.BackupListOpen);
  // SafeExit is on so that its default, off, has something to change. The count and the folder are
  // set because restoring must leave both alone; only the six flags go back.
  settings.SafeExit = true;
  settings.UsageCount = 9;
  settings.LastFolder = "/web";
  view.boxes = {false, true, false, false, false, false};

  restoreDefaults(settings, backups, view);

  EXPECT_FALSE(state.BackupListOpen);
  // Read back from disk after the list was closed: the backup record is still there, so closing
  // does not discard it.
  const ListText list = parseListText(readFile(backups.path()));
  ASSERT_EQ(list.lines.size(), 1u);
  EXPECT_EQ(list.lines[0].record.backup, "/web/INDEX.HTM.BAK");
  Settings expected = firstRunSettings();
  expected.UsageCount = 9;
  expected.LastFolder = "/web";
  EXPECT_EQ(describe(settings), describe(expected));
  EXPECT_THAT(view.boxes, ElementsAreArray({true, false, true, true, true, true}));
  // The defaults have to reach the boxes before the save starts. The save copies the boxes into
  // the settings, so with the old boxes still showing it would undo the restore.
  EXPECT_EQ(registry.log.front(), "cl_(false)");
  EXPECT_THAT(storedLines(), ElementsAreArray(valueLines(expected)));
}

}  // namespace
}  // namespace quorvin
