// The floor: the cheapest safe rewrite of a tree, the yardstick that
// bench/compare measures quorvin-clean against. For every file that a mask
// takes, in each folder and its subfolders: read it, write the same bytes to
// a scratch file in its folder, give that the file's mode, rename it over the
// file. No text work, no fsync, one open of each file, one read and one write
// of a file up to the block size.
//
//   floor [--mask 'MASK;MASK'] [--all] [--backup] [--record-list FILE] [-j N] FOLDER
//
//   --mask         wildcard masks, any letter case, split by ';' (default *.htm;*.html)
//   --all          every regular file
//   --backup       first hard-link the old file to NAME.bak, replacing an older one
//   --record-list  with --backup: append a line naming each backup to FILE and
//                  force it to disk (fdatasync) before the link, as an undo
//                  that survives a crash must
//   -j N           N threads over the files (default 1: no thread at all)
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  void record(const std::string& line) {
    writeAll(fd_.get(), line.data(), line.size(), path_);
    while (::fdatasync(fd_.get()) != 0) {
      if (errno != EINTR) fail(path_, "fdatasync", errno);
    }
  }

 private:
  std::string path_;
  Fd fd_;
};

// One thread's rewriting: its own scratch name and buffer, its current folder open.
class Rewriter {
 public:
  Rewriter(const Options& options, const Plan& plan, RecordList* records, unsigned job,
           mode_t umask)
      : options_(options),
        plan_(plan),
        records_(records),
        scratch_(std::string(kScratchStem) + std::to_string(job) + ".tmp"),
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
    if (::renameat(dfd, scratch_.c_str(), dfd, name) != 0) fail(path, "rename", errno);
    scratch.disarm();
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

  // NAME.bak becomes a second name of the old content; an older backup gives way.
  void link(int dfd, const std::string& name, const std::string& path) {
    const std::string backup = name + ".bak";
    if (records_) records_->record(path + ".bak\n");
    if (::linkat(dfd, name.c_str(), dfd, backup.c_str(), 0) == 0) return;
    if (errno != EEXIST) fail(path, "link backup", errno);
    if (::unlinkat(dfd, backup.c_str(), 0) != 0) fail(path + ".bak", "remove older backup", errno);
    if (::linkat(dfd, name.c_str(), dfd, backup.c_str(), 0) != 0) fail(path, "link backup", errno);
  }

  const Options& options_;
  const Plan& plan_;
  RecordList* records_;
  std::string scratch_;
  mode_t umask_;
  std::unique_ptr<char[]> buffer_;
  size_t buffer_size_ = 0;
  Fd folderFd_;
  size_t folderIndex_ = 0;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "floor: %s\nusage: floor [--mask 'MASK;MASK'] [--all] [--backup] "
               "[--record-list FILE] [-j N] FOLDER\n",
               why);
  std::exit(2);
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
    } else if (arg == "-j" || arg == "--jobs") {
      const std::string n = value();
      char* end = nullptr;
      const unsigned long jobs = std::strtoul(n.c_str(), &end, 10);
      if (n.empty() || *end != '\0' || jobs < 1 || jobs > 4096) usage("-j takes 1 to 4096");
      o.jobs = static_cast<unsigned>(jobs);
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

    std::atomic<size_t> next{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<bool> stop{false};
    std::mutex errorMutex;
    std::string error;
    auto work = [&](unsigned job) {
      Rewriter rewriter(options, plan, records.get(), job, mask);
      uint64_t mine = 0;
      try {
        while (!stop.load(std::memory_order_relaxed)) {
          const size_t i = next.fetch_add(1, std::memory_order_relaxed);
          if (i >= plan.files.size()) break;
          mine += rewriter.rewrite(plan.files[i]);
        }
      } catch (const Failure& failure) {
        std::lock_guard lock(errorMutex);
        if (error.empty()) error = failure.what();
        stop = true;
      }
      bytes += mine;
    };
    const unsigned jobs = std::min<size_t>(options.jobs, std::max<size_t>(plan.files.size(), 1));
    if (jobs == 1) {
      work(0);
    } else {
      std::vector<std::thread> threads;
      for (unsigned k = 0; k < jobs; ++k) threads.emplace_back(work, k);
      for (std::thread& t : threads) t.join();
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
