#pragma once
// Temporary brains for the notes tests.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace quillery::testing {

// A fresh folder /tmp/<prefix>XXXXXX.
inline std::string make_temp_dir(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

// A fresh folder under /tmp, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() : path_(make_temp_dir("quillery-notes-")) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A private HOME and XDG_DATA_HOME (with the Trash) for the whole test binary. GLib reads
// them once, so every test file that trashes something calls this at static initialisation.
inline const std::string& test_home() {
  static const std::string home = [] {
    std::string tmpl = make_temp_dir("quillery-notes-home-");
    setenv("HOME", tmpl.c_str(), 1);
    setenv("XDG_DATA_HOME", (tmpl + "/data").c_str(), 1);
    setenv("MNEMORA_HOME", (tmpl + "/mnemora").c_str(), 1);
    setenv("GIO_USE_VFS", "local", 1);
    return tmpl;
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(home, ec);
    });
    return true;
  }();
  (void)cleanup;
  return home;
}

// A chain of `depth` folders named `name` below `top`, made through descriptors since its paths
// outgrow what the system takes; `at_level` may add entries at each level (1 = the first).
inline void make_deep_chain(const std::string& top, const std::string& name, int depth,
                            const std::function<void(int dir_fd, int level)>& at_level = {}) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; level <= depth && fd >= 0; ++level) {
    ::mkdirat(fd, name.c_str(), 0755);
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    if (fd >= 0 && at_level) at_level(fd, level);
  }
  if (fd >= 0) ::close(fd);
}

// Removes such a chain level by level from the top, each level moved up before the one above it
// goes, so that no path grows long.
inline void remove_deep_chain(const std::string& top, const std::string& name) {
  const std::string first = top + "/" + name, next = top + "/.next-level";
  std::error_code ec;
  while (exists(first)) {
    bool deeper = std::rename((first + "/" + name).c_str(), next.c_str()) == 0;
    std::filesystem::remove_all(first, ec);
    if (!deeper || std::rename(next.c_str(), first.c_str()) != 0) break;
  }
}

inline void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

}  // namespace quillery::testing
