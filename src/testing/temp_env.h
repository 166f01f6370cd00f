#pragma once
// A private home for a test: HOME, XDG_DATA_HOME and MNEMORA_HOME point into a fresh
// temporary folder for the life of the object, and the previous values come back after.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "companion/skills.h"
#include "testing/temp_dir.h"

namespace quillery::testing {

class TempEnv {
 public:
  TempEnv() {
    root = make_temp_dir("quillery-settings-");
    home = root + "/home";
    data = root + "/data";
    mnemora = root + "/mnemora";
    for (const auto& d : {home, data, mnemora}) std::filesystem::create_directories(d);
    for (const char* name : {"HOME", "XDG_DATA_HOME", "MNEMORA_HOME", "PATH"}) {
      const char* v = getenv(name);
      saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("MNEMORA_HOME", mnemora.c_str(), 1);
  }

  ~TempEnv() {
    // A skills worker started by the test must not outlive the folder it runs from.
    wait_for_skills_idle();
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  std::string settings_path() const { return data + "/quillery/settings.json"; }
  std::string config_path() const { return mnemora + "/config.yml"; }

  static void write(const std::string& path, const std::string& content) { write_file(path, content); }
  static std::string read(const std::string& path) { return read_file(path); }
  static bool exists(const std::string& path) { return testing::exists(path); }

  // An engine stand-in at ~/.local/bin/mnemora that appends its arguments to `log` and,
  // while the file `gate` exists, waits before it ends.
  std::string install_fake_engine(const std::string& extra_line = "") {
    std::string bin = home + "/.local/bin/mnemora";
    engine_log = root + "/engine.log";
    engine_gate = root + "/gate";
    write(bin, "#!/bin/sh\n" + extra_line + "\necho \"$*\" >> '" + engine_log + "'\nwhile [ -e '" + engine_gate +
                   "' ]; do sleep 0.01; done\n");
    chmod(bin.c_str(), 0755);
    return bin;
  }
  std::vector<std::string> engine_runs() const {
    std::vector<std::string> lines;
    std::ifstream in(engine_log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  static bool wait_for_skills_idle() {
    return wait_until([] { return !companion::skills_update_busy(); });
  }

  std::string root, home, data, mnemora;
  std::string engine_log, engine_gate;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace quillery::testing
