#pragma once
// A fresh home for each test and the real window with recording seams.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/records.h"
#include "platform/file_system.h"
#include "platform/places.h"
#include "settings/settings_store.h"
#include "tests/support/temp_dir.h"
#include "ui/folder_list_box.h"
#include "ui/form1_window.h"
#include "ui/log_view.h"

namespace quorvin::test {

struct Box {
  std::string text;
  std::string caption;
  BoxIcon icon;
  BoxOwner owner;
};

// A SettingsView with no check boxes, to read and write the store directly.
class NoBoxes : public SettingsView {
 public:
  void cl_(bool) override {}
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::fs().currentFolder(&startFolder_);
    home_ = std::make_unique<TempDir>();
    home_->mkdir("config");
    home_->mkdir("state");
    setenv("HOME", home_->path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (*home_ / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (*home_ / "state").c_str(), 1);
  }

  void TearDown() override {
    form_.reset();
    // The window moves the process's current folder, so it is put back here or the next test would
    // start in this test's home.
    platform::fs().setCurrentFolder(startFolder_);
  }

  const TempDir& home() const { return *home_; }

  // Stores settings as a save would, before the window starts.
  void store(Settings s) {
    NoBoxes view;
    regcl(true, s, view);
  }
  Settings stored() {
    Settings s;
    NoBoxes view;
    // Reads into a fresh Settings, so the copy the window is working on stays untouched.
    regcl(false, s, view);
    return s;
  }

  Form1Window& open() {
    WindowSeams seams;
    seams.messageBox = [this](const std::string& text, const std::string& caption, BoxIcon icon,
                              BoxOwner owner) {
      boxes.push_back({text, caption, icon, owner});
    };
    seams.openFolder = [this](const std::string& f) { openedFolders.push_back(f); };
    seams.openAddress = [this](const std::string& a) { openedAddresses.push_back(a); };
    seams.startProgram = [this](const std::string& p) { started.push_back(p); };
    seams.executablePath = [this] { return executable; };
    form_ = std::make_unique<Form1Window>(settings, state, seams);
    form_->show();
    return *form_;
  }

  Form1Window& form() { return *form_; }

  template <class W>
  W* find(const char* name) {
    W* w = form_->findChild<W*>(QString::fromLatin1(name));
    // Does not stop the test: a wrong name records a failure and still returns null.
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QCheckBox* box(int n) { return find<QCheckBox>(("CheckBox" + std::to_string(n)).c_str()); }
  QPushButton* button(const char* name) { return find<QPushButton>(name); }
  QLabel* label(const char* name) { return find<QLabel>(name); }
  LogView* log() { return find<LogView>("RichEdit1"); }
  FolderListBox* folders() { return find<FolderListBox>("DirectoryListBox1"); }
  void showPage(const char* name) {
    auto* pages = find<QTabWidget>("PageControl1");
    pages->setCurrentWidget(find<QWidget>(name));
  }
  void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }
  // Start pressed with the folder list at folder.
  void runIn(const std::string& folder) {
    folders()->setCurrentFolder(folder);
    showPage("TabSheet2");
    click("BitBtn2");
  }
  std::string backupListPath() const {
    return platform::windowsFolder() + "/" + BackupList::kFileName;
  }

  Settings settings;
  AppState state;
  std::string executable = "/opt/quorvin/bin/quorvin";
  std::vector<Box> boxes;
  std::vector<std::string> openedFolders;
  std::vector<std::string> openedAddresses;
  std::vector<std::string> started;

 private:
  std::unique_ptr<TempDir> home_;
  std::unique_ptr<Form1Window> form_;
  std::string startFolder_;
};

}  // namespace quorvin::test
