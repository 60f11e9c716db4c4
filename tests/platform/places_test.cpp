#include "platform/places.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace quorvin::platform {
namespace {

using test::TempDir;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // A null value removes the variable. had_ tells a variable that was unset from one that was
  // empty.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = ::getenv(name);
    had_ = old != nullptr;
    // Copies the text, because setenv may make the pointer from getenv invalid.
    if (had_) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not copied, so the name must outlive the object; the tests pass literals.
  const char* name_;
  bool had_ = false;
  std::string old_;
};

mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(PlacesTest, WindowsFolderIsMadePrivate) {
  TempDir home;
  ScopedEnv h("HOME", home.path().c_str());
  {
    ScopedEnv s("XDG_STATE_HOME", (home / "state/deeper").c_str());
    EXPECT_EQ(windowsFolder(), home / "state/deeper/quorvin");
    EXPECT_EQ(modeOf(home / "state/deeper/quorvin"), 0700u);
    // Folders made on the way are private too, not just the last one.
    EXPECT_EQ(modeOf(home / "state/deeper"), 0700u);
  }
  {
    ScopedEnv s("XDG_STATE_HOME", nullptr);
    EXPECT_EQ(windowsFolder(), home / ".local/state/quorvin");
    EXPECT_EQ(modeOf(home / ".local/state/quorvin"), 0700u);
  }
  {
    ScopedEnv s("XDG_STATE_HOME", "relative/state");  // not absolute: ignored
    EXPECT_EQ(windowsFolder(), home / ".local/state/quorvin");
  }
}

TEST(PlacesTest, SettingsStoreAndDefaultFolder) {
  TempDir home;
  ScopedEnv h("HOME", home.path().c_str());
  {
    ScopedEnv c("XDG_CONFIG_HOME", (home / "cfg").c_str());
    EXPECT_EQ(settingsStorePath(), home / "cfg/Ostrevel/Quorvin.reg");
  }
  {
    ScopedEnv c("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(settingsStorePath(), home / ".config/Ostrevel/Quorvin.reg");
  }
  EXPECT_FALSE(test::exists(home / ".config"));  // naming the store creates nothing
  EXPECT_EQ(homeFolder(), home.path());
  EXPECT_EQ(defaultLastFolder(), home.path());
  home.mkdir("Documents");
  // The answer follows the disk at each call: home while Documents is missing, Documents once it
  // exists.
  EXPECT_EQ(defaultLastFolder(), home / "Documents");
}

// Start-up tries these in order: the first-run folder, then the others once.
TEST(PlacesTest, FallbackFoldersStartAtTheFirstRunFolder) {
  TempDir home;
  ScopedEnv h("HOME", home.path().c_str());
  EXPECT_EQ(fallbackFolders(), (std::vector<std::string>{home.path(), home / "Documents"}));
  home.mkdir("Documents");
  EXPECT_EQ(fallbackFolders(), (std::vector<std::string>{home / "Documents", home.path()}));
}

}  // namespace
}  // namespace quorvin::platform
