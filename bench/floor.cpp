// The floor: the cheapest safe rewrite of a tree, the yardstick that
// bench/compare measures quorvin-clean against. For every file that a mask
// takes, in each folder and its subfolders: read it, write the same bytes to
// a scratch file in its folder, give that the file's mode, rename it over the
// file. No text work, no fsync, one open of each file, one read and one write
// of a file up to the block size.
//
//   floor [--mask 'MASK;MASK'] [--all] [--backup [--record-list FILE [--record-batch N]]]
//         [--defer-drop] [-j N] FOLDER
//
//   --mask          wildcard masks, any letter case, split by ';' (default *.htm;*.html)
//   --all           every regular file
//   --backup        first hard-link the old file to NAME.bak, replacing an older one
//   --record-list   with --backup: append a line naming each backup to FILE and
//                   force it to disk (fdatasync) before the link, as an undo
//                   that survives a crash must
//   --record-batch  the records of N files at a time, one write and one
//                   fdatasync, before the first of them is linked (default 1)
//   --defer-drop    without --backup: the old content keeps a second name
//                   through the rename, and one thread of its own deletes
//                   those names, so that freeing the old blocks is off the
//                   rewriting threads
//   -j N            N threads over the files (default 1: no thread at all)
//
// Prints "files N bytes B" on success; on a failure names the file and the
// reason, leaves that file as it was, and exits 1 (2 for bad usage).

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Larger files go through in blocks of this size, so memory stays bounded.
constexpr size_t kBlock = 8u << 20;
constexpr std::string_view kScratchStem = "floor-scratch.";

struct Options {
  std::vector<std::string> masks{"*.htm", "*.html"};
  bool all = false;
  bool backup = false;
  std::string recordList;
  size_t recordBatch = 1;
  bool deferDrop = false;
  unsigned jobs = 1;
  std::string folder;
};

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& path, const char* step, int error) {
  throw Failure(path + ": " + step + ": " + std::strerror(error));
}

[[noreturn]] void fail(const std::string& path, const char* why) {
  throw Failure(path + ": " + why);
}

std::vector<std::string> splitMasks(std::string_view text) {
  std::vector<std::string> masks;
  while (!text.empty()) {
    const size_t semi = text.find(';');
    std::string_view mask = text.substr(0, semi);
    if (!mask.empty()) masks.emplace_back(mask);
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return masks;
}

// The files to rewrite: a folder's path once, its files by folder number.
struct Plan {
  std::vector<std::string> folders;
  struct File {
    size_t folder;
    std::string name;
  };
  std::vector<File> files;
};

class Walker {
 public:
  Walker(const Options& options, Plan& plan) : options_(options), plan_(plan) {}

  // The folder's matching files first, then each subfolder the same way.
  void walk(const std::string& folder) {
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) fail(folder, "open folder", errno);
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
      const int e = errno;
      ::close(dfd);
      fail(folder, "list folder", e);
    }
    const size_t index = plan_.folders.size();
    plan_.folders.push_back(folder);
    std::vector<std::string> subfolders;
    for (;;) {
      errno = 0;
      const dirent* d = ::readdir(dir);
      if (!d) {
        const int e = errno;
        ::closedir(dir);
        if (e != 0) fail(folder, "list folder", e);
        break;
      }
      const std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = d->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        subfolders.emplace_back(name);
      } else if (type == DT_REG && !name.starts_with(kScratchStem) && takes(d->d_name)) {
        plan_.files.push_back({index, std::string(name)});
      }
    }
    for (const std::string& sub : subfolders) walk(folder + "/" + sub);
  }

 private:
  bool takes(const char* name) const {
    if (options_.all) return true;
    return std::any_of(options_.masks.begin(), options_.masks.end(), [name](const std::string& m) {
      return ::fnmatch(m.c_str(), name, FNM_CASEFOLD | FNM_NOESCAPE) == 0;
    });
  }

  const Options& options_;
  Plan& plan_;
};

// Closes a descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and returns close's errno, 0 when it succeeded.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Removes the scratch file unless it took the file's name.
class ScratchGuard {
 public:
  ScratchGuard(int dfd, const char* name) : dfd_(dfd), name_(name) {}
  ~ScratchGuard() {
    if (armed_) ::unlinkat(dfd_, name_, 0);
  }
  ScratchGuard(const ScratchGuard&) = delete;
  ScratchGuard& operator=(const ScratchGuard&) = delete;
  void disarm() { armed_ = false; }

 private:
  int dfd_;
  const char* name_;
  bool armed_ = true;
};

void writeAll(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(path, "write", errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// The record list: one line a backup, forced to disk before its link is made.
class RecordList {
 public:
  explicit RecordList(const std::string& path) : path_(path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) fail(path, "open record list", errno);
    fd_.reset(fd);
  }
  void record(const std::string& lines) {
    writeAll(fd_.get(), lines.data(), lines.size(), path_);
    while (::fdatasync(fd_.get()) != 0) {
      if (errno != EINTR) fail(path_, "fdatasync", errno);
    }
  }

 private:
  std::string path_;
  Fd fd_;
};

// Deletes the names handed to it, on a thread of its own, until finished.
class Remover {
 public:
  Remover() : thread_([this] { run(); }) {}
  ~Remover() { finish(); }
  Remover(const Remover&) = delete;
  Remover& operator=(const Remover&) = delete;

  void remove(std::string path) {
    bool idle;
    {
      std::lock_guard lock(mutex_);
      idle = queue_.empty();
      queue_.push_back(std::move(path));
    }
    // The thread takes the whole queue at each wake-up.
    if (idle) wake_.notify_one();
  }
  // Deletes what is still queued and returns the first failure, "" when none.
  std::string finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        done_ = true;
      }
      wake_.notify_one();
      thread_.join();
    }
    return error_;
  }

 private:
  void run() {
    std::deque<std::string> batch;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return done_ || !queue_.empty(); });
        if (queue_.empty()) return;
        batch.swap(queue_);
      }
      for (const std::string& path : batch) {
        if (::unlink(path.c_str()) != 0 && error_.empty())
          error_ = path + ": remove: " + std::strerror(errno);
      }
      batch.clear();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool done_ = false;
  std::string error_;
  std::thread thread_;  // last: starts once the rest is made
};

// One thread's rewriting: its own scratch name and buffer, its current folder open.
class Rewriter {
 public:
  Rewriter(const Options& options, const Plan& plan, Remover* remover, unsigned job, mode_t umask)
      : options_(options),
        plan_(plan),
        remover_(remover),
        scratch_(std::string(kScratchStem) + std::to_string(job) + ".tmp"),
        asideStem_(std::string(kScratchStem) + std::to_string(job) + ".old."),
        umask_(umask) {}

  // Returns the bytes rewritten.
  uint64_t rewrite(const Plan::File& file) {
    const int dfd = folderFd(file.folder);
    const std::string path = plan_.folders[file.folder] + "/" + file.name;
    const char* name = file.name.c_str();

    Fd in(::openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) fail(path, "open", errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) fail(path, "fstat", errno);
    if (!S_ISREG(st.st_mode)) fail(path, "not a regular file");
    const size_t size = static_cast<size_t>(st.st_size);
    const mode_t mode = st.st_mode & 07777;

    Fd out(create(dfd, mode, path));
    ScratchGuard scratch(dfd, scratch_.c_str());
    if ((mode & ~umask_) != mode && ::fchmod(out.get(), mode) != 0) fail(path, "fchmod", errno);

    // The size fstat gave is read, in one read unless the file is larger than a block.
    const size_t block = std::min(size, kBlock);
    if (buffer_size_ < block) {
      buffer_ = std::make_unique_for_overwrite<char[]>(block);
      buffer_size_ = block;
    }
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(in.get(), buffer_.get(), std::min(block, size - done));
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(path, "read", errno);
      }
      if (n == 0) break;
      writeAll(out.get(), buffer_.get(), static_cast<size_t>(n), path);
      done += static_cast<size_t>(n);
    }
    in.close();
    if (const int e = out.close()) fail(path, "close", e);

    if (options_.backup) link(dfd, file.name, path);
    std::string aside;
    if (remover_) aside = setAside(dfd, name, path);
    if (::renameat(dfd, scratch_.c_str(), dfd, name) != 0) {
      if (!aside.empty()) ::unlinkat(dfd, aside.c_str(), 0);
      fail(path, "rename", errno);
    }
    scratch.disarm();
    if (!aside.empty()) remover_->remove(plan_.folders[file.folder] + "/" + aside);
    return done;
  }

 private:
  int folderFd(size_t folder) {
    if (folder != folderIndex_ || folderFd_.get() < 0) {
      const std::string& path = plan_.folders[folder];
      folderFd_.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (folderFd_.get() < 0) fail(path, "open folder", errno);
      folderIndex_ = folder;
    }
    return folderFd_.get();
  }

  // The scratch file, made new: a name left by a run that died is removed first.
  int create(int dfd, mode_t mode, const std::string& path) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dfd, scratch_.c_str(), flags, mode);
    if (fd < 0 && errno == EEXIST && ::unlinkat(dfd, scratch_.c_str(), 0) == 0)
      fd = ::openat(dfd, scratch_.c_str(), flags, mode);
    if (fd < 0) fail(path, "create scratch file", errno);
    return fd;
  }

  // A second name of the old content, for the remover to delete after the rename.
  std::string setAside(int dfd, const char* name, const std::string& path) {
    std::string aside = asideStem_ + std::to_string(asides_++);
    if (::linkat(dfd, name, dfd, aside.c_str(), 0) == 0) return aside;
    if (errno == EEXIST && ::unlinkat(dfd, aside.c_str(), 0) == 0 &&
        ::linkat(dfd, name, dfd, aside.c_str(), 0) == 0)
      return aside;
    fail(path, "link aside", errno);
  }

  // NAME.bak becomes a second name of the old content; an older backup gives way.
  void link(int dfd, const std::string& name, const std::string& path) {
    const std::string backup = name + ".bak";
    if (::linkat(dfd, name.c_str(), dfd, backup.c_str(), 0) == 0) return;
    if (errno != EEXIST) fail(path, "link backup", errno);
    if (::unlinkat(dfd, backup.c_str(), 0) != 0) fail(path + ".bak", "remove older backup", errno);
    if (::linkat(dfd, name.c_str(), dfd, backup.c_str(), 0) != 0) fail(path, "link backup", errno);
  }

  const Options& options_;
  const Plan& plan_;
  Remover* remover_;
  std::string scratch_;
  std::string asideStem_;
  uint64_t asides_ = 0;
  mode_t umask_;
  std::unique_ptr<char[]> buffer_;
  size_t buffer_size_ = 0;
  Fd folderFd_;
  size_t folderIndex_ = 0;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "floor: %s\nusage: floor [--mask 'MASK;MASK'] [--all] [--backup [--record-list "
               "FILE [--record-batch N]]] [--defer-drop] [-j N] FOLDER\n",
               why);
  std::exit(2);
}

unsigned long number(const std::string& text, unsigned long most, const char* why) {
  char* end = nullptr;
  const unsigned long n = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || text[0] == '-' || *end != '\0' || n < 1 || n > most) usage(why);
  return n;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage("an option lacks its value");
      return argv[++i];
    };
    if (arg == "--mask") {
      o.masks = splitMasks(value());
      if (o.masks.empty()) usage("the mask is empty");
    } else if (arg == "--all") {
      o.all = true;
    } else if (arg == "--backup") {
      o.backup = true;
    } else if (arg == "--record-list") {
      o.recordList = value();
    } else if (arg == "--record-batch") {
      o.recordBatch = number(value(), 1000000, "--record-batch takes 1 to 1000000");
    } else if (arg == "--defer-drop") {
      o.deferDrop = true;
    } else if (arg == "-j" || arg == "--jobs") {
      o.jobs = static_cast<unsigned>(number(value(), 4096, "-j takes 1 to 4096"));
    } else if (arg.starts_with("-") && arg != "-") {
      usage("unknown option");
    } else if (o.folder.empty()) {
      o.folder = arg;
    } else {
      usage("one folder only");
    }
  }
  if (o.folder.empty()) usage("no folder");
  if (!o.recordList.empty() && !o.backup) usage("--record-list needs --backup");
  if (o.recordBatch != 1 && o.recordList.empty()) usage("--record-batch needs --record-list");
  if (o.deferDrop && o.backup) usage("--defer-drop is for runs without --backup");
  while (o.folder.size() > 1 && o.folder.back() == '/') o.folder.pop_back();
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  try {
    Plan plan;
    Walker(options, plan).walk(options.folder);
    std::unique_ptr<RecordList> records;
    if (!options.recordList.empty()) records = std::make_unique<RecordList>(options.recordList);

    std::unique_ptr<Remover> remover;
    if (options.deferDrop) remover = std::make_unique<Remover>();

    std::atomic<size_t> next{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<bool> stop{false};
    std::mutex errorMutex;
    std::string error;
    const size_t total = plan.files.size();
    auto work = [&](unsigned job) {
      Rewriter rewriter(options, plan, remover.get(), job, mask);
      uint64_t mine = 0;
      try {
        while (!stop.load(std::memory_order_relaxed)) {
          const size_t first = next.fetch_add(options.recordBatch, std::memory_order_relaxed);
          if (first >= total) break;
          const size_t end = std::min(total, first + options.recordBatch);
          if (records) {
            std::string lines;
            for (size_t i = first; i < end; ++i) {
              const Plan::File& f = plan.files[i];
              lines += plan.folders[f.folder] + "/" + f.name + ".bak\n";
            }
            records->record(lines);
          }
          for (size_t i = first; i < end && !stop.load(std::memory_order_relaxed); ++i)
            mine += rewriter.rewrite(plan.files[i]);
        }
      } catch (const Failure& failure) {
        std::lock_guard lock(errorMutex);
        if (error.empty()) error = failure.what();
        stop = true;
      }
      bytes += mine;
    };
    const unsigned jobs = std::min<size_t>(options.jobs, std::max<size_t>(total, 1));
    if (jobs == 1) {
      work(0);
    } else {
      std::vector<std::thread> threads;
      for (unsigned k = 0; k < jobs; ++k) threads.emplace_back(work, k);
      for (std::thread& t : threads) t.join();
    }
    if (remover) {
      const std::string dropError = remover->finish();
      if (error.empty()) error = dropError;
    }
    if (!error.empty()) throw Failure(error);
    std::printf("files %zu bytes %llu\n", plan.files.size(),
                static_cast<unsigned long long>(bytes.load()));
  } catch (const Failure& failure) {
    std::fprintf(stderr, "floor: %s\n", failure.what());
    return 1;
  }
  return 0;
}
