/*
 * Starts programs from an argv vector through fork and exec, never a shell. run_process waits for
 * the program and captures its output, and spawn_detached leaves it running in a new session. Both
 * learn of a failed start through a close-on-exec status pipe: the child writes its errno there,
 * while a successful exec closes the pipe so the parent reads end of file.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

extern char** environ;

namespace quillery::platform {
namespace {

// A folder with execute permission passes access(X_OK), so the S_ISREG test is what keeps folders
// out.
bool is_executable_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Inherited NAME=value entries whose name is a key of extra are dropped and the extra pairs
// appended in key order, so PATH=/bin inherited with extra PATH=/x yields PATH=/x once, at the
// end.
std::vector<std::string> make_env(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos && extra.count(kv.substr(0, eq))) continue;
    out.push_back(std::move(kv));
  }
  for (auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

// Code that closes an end by hand sets it to -1 so the destructor does not close it twice.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // A name holding '/' is checked as given, relative to the working folder, and PATH is not
  // consulted.
  if (name.find('/') != std::string::npos) return is_executable_file(name) ? std::optional(name) : std::nullopt;
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Empty and relative entries would make the working folder part of the search.
    if (!dir.empty() && dir.front() == '/') {
      std::string cand = std::string(dir) + "/" + name;
      if (is_executable_file(cand)) return cand;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<ProcessOutput> run_process(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  if (argv.empty()) return fail(os_error_text(EINVAL));
  auto program = find_program(argv[0]);
  if (!program) {
    // Tell "missing" from "present but not executable" as the system would.
    if (argv[0].find('/') != std::string::npos && ::access(argv[0].c_str(), F_OK) == 0)
      return fail(os_error_text(EACCES));
    return fail(os_error_text(ENOENT));
  }
  // The status pipe is made even with inherit_stdio, since it alone tells whether chdir and exec
  // succeeded.
  Pipe out, err, status;
  if (!opts.inherit_stdio && (pipe2(out.fd, O_CLOEXEC) != 0 || pipe2(err.fd, O_CLOEXEC) != 0))
    return fail(os_error_text(errno));
  if (pipe2(status.fd, O_CLOEXEC) != 0) return fail(os_error_text(errno));

  // The environment and argument arrays are built before fork, so the child only hands them to
  // execve.
  std::vector<std::string> env = make_env(opts.env);
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) return fail(os_error_text(errno));
  if (pid == 0) {
    // A group of its own lets a timeout kill the program together with anything it started.
    setpgid(0, 0);
    // The application ignores SIGPIPE for its own sockets; programs it runs expect the default.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!opts.inherit_stdio) {
      // The program gets /dev/null as its input and no other descriptor of it.
      int devnull = ::open("/dev/null", O_RDONLY);
      if (devnull >= 0) dup2(devnull, 0);
      // When open reuses one of descriptors 0 to 2, closing it would close a standard stream.
      if (devnull > 2) ::close(devnull);
      dup2(out.fd[1], 1);
      dup2(err.fd[1], 2);
    }
    if (opts.cwd && chdir(opts.cwd->c_str()) != 0) {
      int e = errno;
      (void)!::write(status.fd[1], &e, sizeof e);
      _exit(127);
    }
    execve(program->c_str(), cargv.data(), cenv.data());
    int e = errno;
    (void)!::write(status.fd[1], &e, sizeof e);
    _exit(127);
  }
  ::close(status.fd[1]);
  status.fd[1] = -1;
  int child_errno = 0;
  ssize_t got;
  do got = ::read(status.fd[0], &child_errno, sizeof child_errno);
  while (got < 0 && errno == EINTR);
  if (got == sizeof child_errno) {
    waitpid(pid, nullptr, 0);
    return fail(os_error_text(child_errno));
  }

  ProcessOutput result;
  auto deadline = opts.timeout ? std::optional(std::chrono::steady_clock::now() + *opts.timeout) : std::nullopt;
  if (!opts.inherit_stdio) {
    ::close(out.fd[1]);
    out.fd[1] = -1;
    ::close(err.fd[1]);
    err.fd[1] = -1;
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.stdout_bytes, &result.stderr_bytes};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
      int wait_ms = -1;
      if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          result.timed_out = true;
          break;
        }
        wait_ms = static_cast<int>(left.count());
      }
      int r = poll(fds, 2, wait_ms);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int k = 0; k < 2; ++k) {
        // A hang-up or error also counts as readable so the read below sees end of file; poll
        // ignores an entry whose fd was set to -1.
        if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[k]->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          // End of file or a read error retires this stream; once both are retired only the wait
          // remains.
          fds[k].fd = -1;
          --open_count;
        }
      }
    }
  }
  int wstatus = 0;
  if (result.timed_out) {
    // The negative pid reaches the whole group made by setpgid.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
  } else if (deadline) {
    // Output closed; the child may still run. Wait for it within the same deadline.
    while (true) {
      pid_t w = waitpid(pid, &wstatus, WNOHANG);
      if (w == pid) break;
      if (std::chrono::steady_clock::now() >= *deadline) {
        result.timed_out = true;
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
        break;
      }
      // waitpid takes no timeout, so the deadline is checked every 2 ms.
      usleep(2000);
    }
  } else {
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
  }
  if (WIFEXITED(wstatus)) {
    result.exit_code = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.exit_code = -1;
    result.signal = WTERMSIG(wstatus);
  }
  return result;
}

Result<void> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail(os_error_text(EINVAL));
  auto program = find_program(argv[0]);
  if (!program) return fail(os_error_text(ENOENT));
  Pipe status;
  if (pipe2(status.fd, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return fail(os_error_text(errno));
  if (pid == 0) {
    // Double fork: the grandchild is adopted by init, so no zombie is left behind.
    setsid();
    signal(SIGPIPE, SIG_DFL);
    pid_t g = fork();
    // The intermediate child exits at once, leaving the grandchild to init.
    if (g != 0) _exit(g < 0 ? 127 : 0);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      if (devnull > 2) ::close(devnull);
    }
    execv(program->c_str(), cargv.data());
    int e = errno;
    (void)!::write(status.fd[1], &e, sizeof e);
    _exit(127);
  }
  ::close(status.fd[1]);
  status.fd[1] = -1;
  // The read blocks until the grandchild's copy of the write end closes, either by a successful
  // exec or when it exits after writing its errno.
  waitpid(pid, nullptr, 0);
  int child_errno = 0;
  ssize_t got = ::read(status.fd[0], &child_errno, sizeof child_errno);
  if (got == sizeof child_errno) return fail(os_error_text(child_errno));
  return {};
}

}  // namespace quillery::platform
