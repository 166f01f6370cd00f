#include "host/http/test_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "bridge_js.h"
#include "host/assets.h"
#include "platform/text.h"

namespace quillery::host::http {
namespace {

constexpr size_t kMaxBody = 64 * 1024 * 1024;

struct Request {
  std::string method, target, path;
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string body;
};

std::string url_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1]) && std::isxdigit((unsigned char)s[i + 2])) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else if (s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void send_response(int fd, int status, std::string_view reason, std::string_view type, std::string_view body,
                   const std::string& extra_headers = "") {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  head += "Content-Type: " + std::string(type) + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Cache-Control: no-store\r\nConnection: close\r\n" + extra_headers + "\r\n";
  send_all(fd, head);
  send_all(fd, body);
}

// Ends a connection after its response: half-close, then read what the client may still
// send, so that unread bytes never turn the close into a reset that loses the response.
void finish(int fd) {
  ::shutdown(fd, SHUT_WR);
  timeval tv{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

std::optional<Request> read_request(int fd) {
  std::string buf;
  char chunk[65536];
  size_t header_end;
  while ((header_end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (buf.size() > 1024 * 1024) return std::nullopt;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buf.append(chunk, static_cast<size_t>(n));
  }
  Request req;
  std::string_view head(buf.data(), header_end);
  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  size_t q = req.target.find('?');
  req.path = url_decode(req.target.substr(0, q));
  if (q != std::string::npos) {
    std::string_view qs = std::string_view(req.target).substr(q + 1);
    while (!qs.empty()) {
      size_t amp = qs.find('&');
      std::string_view kv = qs.substr(0, amp);
      size_t eq = kv.find('=');
      req.query[url_decode(kv.substr(0, eq))] = eq == std::string_view::npos ? "" : url_decode(kv.substr(eq + 1));
      if (amp == std::string_view::npos) break;
      qs.remove_prefix(amp + 1);
    }
  }
  size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view h = head.substr(pos, e - pos);
    size_t colon = h.find(':');
    if (colon != std::string_view::npos) {
      std::string name(h.substr(0, colon));
      for (auto& c : name) c = static_cast<char>(std::tolower((unsigned char)c));
      std::string_view value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      req.headers[name] = std::string(value);
    }
    pos = e + 2;
  }
  size_t length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
    try {
      length = std::stoull(it->second);
    } catch (...) {
      return std::nullopt;
    }
  }
  if (length > kMaxBody) return std::nullopt;
  req.body = buf.substr(header_end + 4);
  while (req.body.size() < length) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    req.body.append(chunk, static_cast<size_t>(n));
  }
  req.body.resize(length);
  return req;
}

std::string random_token() {
  unsigned char bytes[24];
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  urandom.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Constant-time comparison: the token is the only thing that guards the port.
bool token_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The main thread's queue: synchronous commands, menu events and opened URLs run here,
// one at a time, as in the desktop host's event loop.
class MainLoop {
 public:
  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }
  void quit(int status) {
    {
      std::lock_guard lock(mutex_);
      if (!status_) status_ = status;
    }
    cv_.notify_one();
  }
  int run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return status_ || !queue_.empty(); });
      if (status_) return *status_;
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> status_;
};

class Server {
 public:
  Server(App& app, std::string token) : app_(app), token_(std::move(token)) {}

  Result<int> listen(const TestHostOptions& options) {
    if (!is_loopback_address(options.bind_address)) return fail("the test host binds loopback addresses only");
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return fail(platform::os_error_text(errno));
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(options.port));
    inet_pton(AF_INET, options.bind_address.c_str(), &addr.sin_addr);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
      return fail(platform::os_error_text(errno));
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    origin_ = "http://" + options.bind_address + ":" + std::to_string(port_);
    return port_;
  }

  void start_accepting() {
    std::thread([this] {
      for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EBADF || errno == EINVAL) return;
          // Out of descriptors or memory for a moment: the server must not stop for good.
          if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        try {
          std::thread([this, fd] { handle(fd); }).detach();
        } catch (const std::system_error&) {
          ::close(fd);  // no thread to be had: this client retries, the next one may get one
        }
      }
    }).detach();
  }

  void broadcast(const std::string& event, const json& payload) {
    json msg = {{"event", event}, {"payload", payload}};
    std::string frame = "data: " + msg.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
    std::lock_guard lock(streams_mutex_);
    for (auto it = streams_.begin(); it != streams_.end();) {
      if (!send_all(*it, frame)) {
        ::shutdown(*it, SHUT_RDWR);
        it = streams_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::optional<std::string> next_picker_answer() {
    std::unique_lock lock(control_mutex_);
    // A picker waits for its answer like a person would; the tests queue it first or later.
    control_cv_.wait(lock, [&] { return !picker_answers_.empty(); });
    auto a = picker_answers_.front();
    picker_answers_.pop_front();
    return a;
  }

  bool next_dialog_answer() {
    std::unique_lock lock(control_mutex_);
    control_cv_.wait(lock, [&] { return !dialog_answers_.empty(); });
    bool a = dialog_answers_.front();
    dialog_answers_.pop_front();
    return a;
  }

  Result<std::string> clipboard() {
    std::lock_guard lock(control_mutex_);
    if (!clipboard_ || clipboard_->empty())
      return fail("The clipboard contents were not available in the requested format or the clipboard is empty.");
    return *clipboard_;
  }

  MainLoop& main_loop() { return loop_; }
  const std::string& origin() const { return origin_; }

 private:
  bool authorised(const Request& req, bool allow_query) const {
    if (auto it = req.headers.find("authorization"); it != req.headers.end()) {
      const std::string prefix = "Bearer ";
      if (it->second.rfind(prefix, 0) == 0 && token_equal(it->second.substr(prefix.size()), token_)) return true;
    }
    if (allow_query) {
      if (auto it = req.query.find("token"); it != req.query.end() && token_equal(it->second, token_)) return true;
    }
    // The page's own assets are fetched by the browser without our header: the page
    // response sets the token as a same-site, script-invisible cookie.
    if (auto it = req.headers.find("cookie"); it != req.headers.end()) {
      std::string_view c = it->second;
      const std::string key = "quillery_token=";
      size_t p = 0;
      while ((p = c.find(key, p)) != std::string_view::npos) {
        if (p == 0 || c[p - 1] == ' ' || c[p - 1] == ';') {
          std::string_view v = c.substr(p + key.size());
          v = v.substr(0, v.find(';'));
          if (token_equal(std::string(v), token_)) return true;
        }
        p += key.size();
      }
    }
    return false;
  }

  void handle(int fd) {
    auto req = read_request(fd);
    if (!req) {
      finish(fd);
      return;
    }
    // A page of another origin must not reach us through the user's browser either.
    if (auto it = req->headers.find("origin"); it != req->headers.end() && it->second != origin_ && it->second != "null") {
      send_response(fd, 403, "Forbidden", "text/plain", "forbidden");
      finish(fd);
      return;
    }
    bool page = req->method == "GET" && (req->path == "/" || req->path == "/index.html");
    bool events = req->method == "GET" && req->path == "/events";
    if (!authorised(*req, page || events)) {
      send_response(fd, 403, "Forbidden", "text/plain", "forbidden");
      finish(fd);
      return;
    }
    if (page) return serve_page(fd);
    if (events) return serve_events(fd);
    if (req->method == "POST" && req->path == "/ipc") return serve_ipc(fd, *req);
    if (req->method == "POST" && req->path == "/control") return serve_control(fd, *req);
    if (req->method == "GET") {
      if (auto asset = find_asset(req->path)) {
        send_response(fd, 200, "OK", asset->mime, asset_bytes(*asset));
      } else {
        send_response(fd, 404, "Not Found", "text/plain", "not found");
      }
    } else {
      send_response(fd, 405, "Method Not Allowed", "text/plain", "method not allowed");
    }
    finish(fd);
  }

  void serve_page(int fd) {
    auto asset = find_asset("/index.html");
    if (!asset) {
      send_response(fd, 404, "Not Found", "text/plain", "the page was not built");
      finish(fd);
      return;
    }
    // A fresh page: whatever the previous one listened for is gone.
    app_.clear_page_listening();
    std::string html = asset_bytes(*asset);
    // The bridge must exist before any of the page's scripts runs.
    std::string script = "<script>" + app_.bridge_script(kBridgeJs) + "</script>";
    size_t head = html.find("<head>");
    if (head != std::string::npos) {
      html.insert(head + 6, script);
    } else {
      html = script + html;
    }
    send_response(fd, 200, "OK", "text/html", html,
                  "Set-Cookie: quillery_token=" + token_ + "; Path=/; HttpOnly; SameSite=Strict\r\n");
    finish(fd);
  }

  void serve_events(int fd) {
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: keep-alive\r\n\r\n"
        ": connected\n\n";
    if (!send_all(fd, head)) {
      finish(fd);
      return;
    }
    {
      std::lock_guard lock(streams_mutex_);
      streams_.push_back(fd);
    }
    // Hold the connection until the client goes away.
    char buf[256];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    {
      std::lock_guard lock(streams_mutex_);
      streams_.remove(fd);
    }
    finish(fd);
  }

  void serve_ipc(int fd, const Request& req) {
    json msg = json::parse(req.body, nullptr, false);
    if (msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
      send_response(fd, 400, "Bad Request", "text/plain", "expected {\"cmd\": NAME, \"args\": {...}}");
      finish(fd);
      return;
    }
    auto promise = std::make_shared<std::promise<std::pair<bool, json>>>();
    auto future = promise->get_future();
    Call call(msg["cmd"].get<std::string>(), msg.contains("args") ? msg["args"] : json::object(),
              [promise](bool ok, const json& body) { promise->set_value({ok, body}); });
    call.origin = origin_;
    loop_.post([this, call] { app_.invoke(call); });
    auto [ok, body] = future.get();
    json out = ok ? json{{"ok", body}} : json{{"err", body}};
    send_response(fd, 200, "OK", "application/json", out.dump(-1, ' ', false, json::error_handler_t::replace));
    finish(fd);
  }

  void serve_control(int fd, const Request& req) {
    json msg = json::parse(req.body, nullptr, false);
    std::string kind = msg.is_object() && msg.contains("action") && msg["action"].is_string() ? msg["action"].get<std::string>() : "";
    std::string error;
    // What a person did is enacted after the answer has gone out: a close request may end
    // the process at once, and the caller must still hear that it was delivered.
    std::function<void()> action;
    if (kind == "open-urls" && msg.contains("urls") && msg["urls"].is_array()) {
      std::vector<std::string> urls;
      for (auto& u : msg["urls"])
        if (u.is_string()) urls.push_back(u.get<std::string>());
      action = [this, urls] {
        if (app_.open_urls) app_.open_urls(urls, false);
      };
    } else if (kind == "menu" && msg.contains("id") && msg["id"].is_string()) {
      std::string id = msg["id"].get<std::string>();
      action = [this, id] {
        if (app_.menu_event) app_.menu_event(id);
      };
    } else if (kind == "close-request") {
      action = [this] {
        if (app_.page_listens(kCloseRequestedEvent)) {
          (void)app_.emit(kCloseRequestedEvent, nullptr);
        } else if (app_.exit) {
          app_.exit(0);
        }
      };
    } else if (kind == "picker" && msg.contains("answer")) {
      std::lock_guard lock(control_mutex_);
      picker_answers_.push_back(msg["answer"].is_string() ? std::optional(msg["answer"].get<std::string>()) : std::nullopt);
      control_cv_.notify_all();
    } else if (kind == "dialog" && msg.contains("answer") && msg["answer"].is_boolean()) {
      std::lock_guard lock(control_mutex_);
      dialog_answers_.push_back(msg["answer"].get<bool>());
      control_cv_.notify_all();
    } else if (kind == "clipboard" && msg.contains("text") && msg["text"].is_string()) {
      std::lock_guard lock(control_mutex_);
      clipboard_ = msg["text"].get<std::string>();
    } else {
      error = "unknown control action";
    }
    if (error.empty()) {
      send_response(fd, 200, "OK", "application/json", "{\"ok\":null}");
    } else {
      send_response(fd, 400, "Bad Request", "application/json", json{{"err", error}}.dump());
    }
    finish(fd);
    if (action) loop_.post(std::move(action));
  }

  App& app_;
  std::string token_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::string origin_;
  MainLoop loop_;
  std::mutex streams_mutex_;
  std::list<int> streams_;
  std::mutex control_mutex_;
  std::condition_variable control_cv_;
  std::deque<std::optional<std::string>> picker_answers_;
  std::deque<bool> dialog_answers_;
  std::optional<std::string> clipboard_;
};

}  // namespace

bool is_loopback_address(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return address == "::1";
}

Result<int> run_test_host(App& app, const TestHostOptions& options) {
  // Lives until the process ends: detached connection threads still use it at exit.
  std::string token = random_token();
  auto* s = new Server(app, token);
  auto port = s->listen(options);
  if (!port) return fail(port.error());
  app.set_main_poster([s](std::function<void()> fn) { s->main_loop().post(std::move(fn)); });
  app.exit = [s](int status) { s->main_loop().quit(status); };
  app.pick_folder = [s](const std::string&) { return s->next_picker_answer(); };
  app.read_clipboard = [s] { return s->clipboard(); };
  app.message_box = [s](const MessageBox&) { return s->next_dialog_answer(); };
  app.add_event_sink([s](const std::string& event, const json& payload) { s->broadcast(event, payload); });
  if (options.on_listening) options.on_listening(s->origin());
  s->start_accepting();
  std::printf("ready %d %s\n", *port, token.c_str());
  std::fflush(stdout);
  return s->main_loop().run();
}

}  // namespace quillery::host::http
