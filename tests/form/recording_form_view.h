#pragma once
// A FormView that records what the form asks of it, and a fixture with a
// fresh home, settings store and TForm1 for each test.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "form/form1.h"
#include "form/form_view.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/places.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvin::test {

using form::Ctl;

class RecordingFormView : public form::FormView {
 public:
  explicit RecordingFormView(TForm1& form) : form_(form) {
    for (const form::Control& c : form::controls()) {
      visible[c.id] = c.visible;
      if (c.kind == form::Kind::Label) text[c.id] = c.caption;
    }
  }

  std::map<Ctl, std::string> text;
  std::map<Ctl, bool> visible;
  std::map<Ctl, bool> checked;
  std::map<Ctl, form::Colour> colour;
  Ctl activePage = Ctl::TabSheet1;
  std::vector<int> progress;    // every position given, in order
  std::deque<std::string> log;  // latest first
  size_t logCapacity = 1000;    // one more line throws
  std::string mask = "*.HTM";
  std::vector<std::string> folderItems;  // the paths last shown
  size_t foldersShown = 0;
  std::vector<std::string> drives;
  int currentDrive = -2;
  int paints = 0;
  int closeRequests = 0;
  bool closed = false;
  std::vector<std::string> events;  // "text Label23=...", "page TabSheet2", ...
  std::function<void()> onLogLine;  // called before a line goes in
  std::function<void()> onPaint;    // called as the run's view is drawn

  void setText(Ctl label, const std::string& utf8) override {
    text[label] = utf8;
    events.push_back(std::string("text ") + form::control(label).name + "=" + utf8);
  }
  void setVisible(Ctl c, bool v) override { visible[c] = v; }
  bool isChecked(Ctl c) override { return checked[c]; }
  void setChecked(Ctl c, bool v) override { checked[c] = v; }
  void setColour(Ctl c, form::Colour v) override { colour[c] = v; }
  void setActivePage(Ctl page) override {
    events.push_back(std::string("page ") + form::control(page).name);
    for (size_t i = 0; i < form::pages().size(); ++i) {
      if (form::pages()[i] != page) continue;
      activePage = page;
      form_.pageChanged(i);
    }
  }
  void setProgress(int position) override { progress.push_back(position); }
  void insertLogLine(const std::string& line) override {
    if (onLogLine) onLogLine();
    if (log.size() >= logCapacity) throw std::runtime_error("RichEdit line insertion error");
    log.push_front(line);
  }
  void clearLog() override { log.clear(); }
  std::string maskText() override { return mask; }
  void showFolders(const form::FolderListModel& folders) override {
    ++foldersShown;
    folderItems.clear();
    for (const form::FolderItem& f : folders.items()) folderItems.push_back(f.path);
  }
  void showDrives(const std::vector<std::string>& d, int current) override {
    drives = d;
    currentDrive = current;
  }
  void paintRunNow() override {
    ++paints;
    if (onPaint) onPaint();
  }
  void closeWindow() override {
    ++closeRequests;
    events.push_back("close");
    if (form_.closeRequested()) closed = true;
  }

  // The user picks a page, as the view reports it.
  void choosePage(Ctl page) { setActivePage(page); }

 private:
  TForm1& form_;
};

class ManualClock : public form::Clock {
 public:
  int64_t now = 1000;
  int64_t milliseconds() override { return now; }
};

struct Box {
  std::string text;
  std::string caption;
  BoxIcon icon;
  BoxOwner owner;
};

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::fs().currentFolder(&startFolder_);
    home_ = std::make_unique<TempDir>();
#ifdef _WIN32
    // The settings live in the test main's scratch key, the backup list in
    // the Windows folder; the first-run folder is made when missing, and
    // removed again only then.
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Ostrevel");
    // The Windows folder is shared by every test: each starts with no list.
    DeleteFileA((platform::windowsFolder() + "\\" + BackupList::kFileName).c_str());
    madeFallback_ = CreateDirectoryA(platform::defaultLastFolder().c_str(), nullptr) != 0;
#else
    pointHomeAt(*home_);
#endif
  }
  void TearDown() override {
    view_.reset();
    form_.reset();
    platform::fs().setCurrentFolder(startFolder_);
#ifdef _WIN32
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Ostrevel");
    if (madeFallback_) RemoveDirectoryA(platform::defaultLastFolder().c_str());
#endif
  }

  const TempDir& home() const {
    return *home_;
  }

  // A new TForm1 with its view attached, FormCreate run.
  TForm1& open() {
    view_.reset();
    WindowSeams seams;
    seams.messageBox = [this](const std::string& text, const std::string& caption, BoxIcon icon,
                              BoxOwner owner) {
      boxes.push_back({text, caption, icon, owner});
      if (onBox) onBox();
    };
    seams.openFolder = [this](const std::string& f) { openedFolders.push_back(f); };
    seams.openAddress = [this](const std::string& a) { openedAddresses.push_back(a); };
    seams.startProgram = [this](const std::string& p) { started.push_back(p); };
    seams.executablePath = [this] { return executable; };
    form_ = std::make_unique<TForm1>(settings, state, seams, clock);
    view_ = std::make_unique<RecordingFormView>(*form_);
    form_->attach(*view_);
    form_->create();
    return *form_;
  }
  TForm1& form() {
    return *form_;
  }
  RecordingFormView& view() {
    return *view_;
  }

  Settings settings;
  AppState state;
  ManualClock clock;
  std::string executable = "/opt/quorvin/bin/quorvin";
  std::vector<Box> boxes;
  std::function<void()> onBox;
  std::vector<std::string> openedFolders;
  std::vector<std::string> openedAddresses;
  std::vector<std::string> started;

 private:
  std::unique_ptr<TempDir> home_;
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<RecordingFormView> view_;
  std::string startFolder_;
  bool madeFallback_ = false;
};

}  // namespace quorvin::test
