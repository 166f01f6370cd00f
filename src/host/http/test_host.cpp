#include "host/http/test_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "bridge_js.h"
#include "host/assets.h"
#include "host/http/request.h"
#include "host/ipc.h"
#include "platform/json_strict.h"
#include "platform/text.h"

namespace quillery::host::http {
namespace {

using Clock = std::chrono::steady_clock;

// Loopback only, but any local program can connect: nothing a client sends may hold the
// host. Each request must arrive whole in time, the token is checked from the head alone
// before any body is read, and bodies are capped.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 16 * 1024 * 1024;
constexpr auto kReadTimeout = std::chrono::seconds(10);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr auto kDrainTime = std::chrono::seconds(1);
// Connections still sending their request; past this the oldest of them is closed.
constexpr size_t kMaxReading = 256;
// Events not yet taken by a client that reads nothing; past this its stream is closed.
constexpr size_t kMaxStreamBacklog = 8 * 1024 * 1024;

std::string response(int status, std::string_view reason, std::string_view type, std::string_view body,
                     const std::string& extra_headers = "") {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  out += "Content-Type: " + std::string(type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n" + extra_headers + "\r\n";
  out += body;
  return out;
}

std::string text_response(int status, std::string_view reason, std::string_view body) {
  return response(status, reason, "text/plain", body);
}

std::string random_token() {
  // The token is the only thing that guards the port: without real randomness, no start.
  unsigned char bytes[24];
  for (size_t got = 0; got < sizeof bytes;) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::perror("getrandom");
      std::_Exit(1);
    }
    got += static_cast<size_t>(n);
  }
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

// One thread does all the socket work with poll: a connection costs a descriptor and a
// buffer, not a thread, so idle or slow clients cannot starve the others. Answers from the
// main loop and the tasks, and events, reach it through a queue and a wake-up descriptor.
class Server {
 public:
  Server(App& app, std::string token) : app_(app), token_(std::move(token)) {}

  Result<int> listen(const TestHostOptions& options) {
    auto bound = bind_loopback(options);
    if (!bound) return fail(bound.error());
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return fail(platform::os_error_text(errno));
    return port_;
  }

  void start() {
    std::thread([this] { io_loop(); }).detach();
  }

  void broadcast(const std::string& event, const json& payload) {
    json msg = {{"event", event}, {"payload", payload}};
    post_output(0, "data: " + msg.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n");
  }

  std::optional<std::string> next_picker_answer() {
    std::unique_lock lock(control_mutex_);
    // A picker waits for its answer like a person would; the tests queue it first or later.
    control_cv_.wait(lock, [&] { return !picker_answers_.empty(); });
    auto a = picker_answers_.front();
    picker_answers_.pop_front();
    return a;
  }

  std::optional<bool> next_dialog_answer() {
    std::unique_lock lock(control_mutex_);
    control_cv_.wait(lock, [&] { return !dialog_answers_.empty(); });
    std::optional<bool> a = dialog_answers_.front();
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
  enum class Phase { Reading, Waiting, Writing, Draining, Streaming };

  struct Conn {
    int fd = -1;
    Phase phase = Phase::Reading;
    std::string in;                   // the request as received so far
    std::optional<Request> req;       // once its head is complete
    size_t body_length = 0;
    std::string out;                  // bytes still to send
    std::function<void()> after_sent; // what a control request enacts once answered
    Clock::time_point deadline = Clock::time_point::max();
  };

  // An answer for connection `id`, or with id 0 an event frame for every stream.
  struct Output {
    uint64_t id;
    std::string bytes;
  };

  Result<void> bind_loopback(const TestHostOptions& options) {
    const std::string& address = options.bind_address;
    if (!is_loopback_address(address))
      return fail("the test host binds loopback addresses only (127.0.0.0/8 or ::1), not " + address);
    sockaddr_storage storage{};
    socklen_t len = 0;
    char text[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    bool ipv6 = inet_pton(AF_INET, address.c_str(), &v4) != 1;
    if (!ipv6) {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_port = htons(static_cast<uint16_t>(options.port));
      a->sin_addr = v4;
      len = sizeof *a;
      inet_ntop(AF_INET, &v4, text, sizeof text);
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(static_cast<uint16_t>(options.port));
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
      inet_ntop(AF_INET6, &in6addr_loopback, text, sizeof text);
    }
    listen_fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) return fail(platform::os_error_text(errno));
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ipv6) setsockopt(listen_fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(listen_fd_, SOMAXCONN) != 0)
      return fail(platform::os_error_text(errno));
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&storage), &len);
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    origin_ = std::string("http://") + (ipv6 ? "[" : "") + text + (ipv6 ? "]" : "") + ":" + std::to_string(port_);
    return {};
  }

  // --- from other threads ---

  void post_output(uint64_t id, std::string bytes) {
    {
      std::lock_guard lock(outputs_mutex_);
      outputs_.push_back({id, std::move(bytes)});
    }
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  // --- the I/O thread ---

  void io_loop() {
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    for (;;) {
      fds.clear();
      ids.clear();
      fds.push_back({wake_fd_, POLLIN, 0});
      bool accepting = Clock::now() >= accept_paused_until_;
      fds.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
      Clock::time_point next = accepting ? Clock::time_point::max() : accept_paused_until_;
      for (auto& [id, c] : conns_) {
        short events = 0;
        switch (c.phase) {
          case Phase::Reading:
          case Phase::Draining: events = POLLIN; break;
          case Phase::Writing: events = POLLOUT; break;
          case Phase::Streaming: events = static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)); break;
          case Phase::Waiting: continue;
        }
        fds.push_back({c.fd, events, 0});
        ids.push_back(id);
        next = std::min(next, c.deadline);
      }
      int timeout = -1;
      if (next != Clock::time_point::max()) {
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (fds[0].revents & POLLIN) take_outputs();
      if (fds[1].revents & POLLIN) accept_all();
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        auto it = conns_.find(ids[i - 2]);
        if (it != conns_.end()) on_ready(it->first, it->second, fds[i].revents);
      }
      auto now = Clock::now();
      for (auto it = conns_.begin(); it != conns_.end();) {
        auto cur = it++;
        if (cur->second.deadline <= now) close_conn(cur->first);
      }
    }
  }

  void take_outputs() {
    uint64_t n;
    while (::read(wake_fd_, &n, sizeof n) > 0) {
    }
    std::deque<Output> outputs;
    {
      std::lock_guard lock(outputs_mutex_);
      outputs.swap(outputs_);
    }
    // In the order sent, and written at once: an event goes out before the answer of the
    // command that caused it.
    for (auto& o : outputs) {
      if (o.id == 0) {
        for (auto it = conns_.begin(); it != conns_.end();) {
          auto cur = it++;
          if (cur->second.phase != Phase::Streaming) continue;
          cur->second.out += o.bytes;
          if (cur->second.out.size() > kMaxStreamBacklog) {
            close_conn(cur->first);
          } else {
            write_some(cur->first, cur->second);
          }
        }
        continue;
      }
      auto it = conns_.find(o.id);
      if (it == conns_.end() || it->second.phase != Phase::Waiting) continue;
      reply(o.id, it->second, std::move(o.bytes));
    }
  }

  void accept_all() {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: give up a connection that has not sent its request, else
          // wait a moment; the server must not stop for good.
          if (evict_oldest_reading()) continue;
          accept_paused_until_ = Clock::now() + std::chrono::milliseconds(100);
        }
        return;
      }
      if (reading_ >= kMaxReading) evict_oldest_reading();
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Conn c;
      c.fd = fd;
      c.deadline = Clock::now() + kReadTimeout;
      conns_.emplace(next_id_++, std::move(c));
      ++reading_;
    }
  }

  bool evict_oldest_reading() {
    for (auto& [id, c] : conns_)  // ids grow with age
      if (c.phase == Phase::Reading) {
        close_conn(id);
        return true;
      }
    return false;
  }

  void set_phase(Conn& c, Phase p) {
    if (c.phase == Phase::Reading) --reading_;
    c.phase = p;
  }

  void close_conn(uint64_t id) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    if (it->second.phase == Phase::Reading) --reading_;
    ::close(it->second.fd);
    conns_.erase(it);
  }

  void on_ready(uint64_t id, Conn& c, short revents) {
    switch (c.phase) {
      case Phase::Reading: return read_request(id, c);
      case Phase::Writing: return write_some(id, c);
      case Phase::Draining: return drain(id, c);
      case Phase::Streaming:
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
          char buf[256];
          ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return close_conn(id);
        }
        if (revents & POLLOUT) write_some(id, c);
        return;
      case Phase::Waiting: return;
    }
  }

  // The answer for a connection; `then` runs once it has been sent whole.
  void reply(uint64_t id, Conn& c, std::string bytes, std::function<void()> then = {}) {
    set_phase(c, Phase::Writing);
    c.out = std::move(bytes);
    c.in.clear();
    c.in.shrink_to_fit();
    c.req.reset();
    c.after_sent = std::move(then);
    c.deadline = Clock::now() + kWriteTimeout;
    write_some(id, c);
  }

  void write_some(uint64_t id, Conn& c) {
    while (!c.out.empty()) {
      ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return;
        return close_conn(id);
      }
      c.out.erase(0, static_cast<size_t>(n));
    }
    if (c.phase != Phase::Writing) return;
    if (c.after_sent) loop_.post(std::move(c.after_sent));
    c.after_sent = nullptr;
    // Half-close, then read what the client may still send, so that unread bytes never turn
    // the close into a reset that loses the answer.
    ::shutdown(c.fd, SHUT_WR);
    set_phase(c, Phase::Draining);
    c.deadline = Clock::now() + kDrainTime;
  }

  void drain(uint64_t id, Conn& c) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) continue;
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      return close_conn(id);
    }
  }

  void read_request(uint64_t id, Conn& c) {
    char chunk[65536];
    for (;;) {
      // Read no more than the request needs: the head, then the declared body.
      if (c.req && c.in.size() >= c.body_length) break;
      size_t want = c.req ? std::min(sizeof chunk, c.body_length - c.in.size()) : sizeof chunk;
      ssize_t n = ::recv(c.fd, chunk, want, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) return close_conn(id);
      size_t searched = c.in.size() >= 3 ? c.in.size() - 3 : 0;
      c.in.append(chunk, static_cast<size_t>(n));
      if (!c.req) {
        size_t end = c.in.find("\r\n\r\n", searched);
        // The cap holds for the head as a whole, however many reads brought it.
        if (end == std::string::npos ? c.in.size() >= kMaxHead : end + 4 > kMaxHead)
          return reply(id, c, text_response(431, "Request Header Fields Too Large", "head too large"));
        if (end == std::string::npos) continue;
        auto req = parse_head(std::string_view(c.in).substr(0, end));
        if (!req) return reply(id, c, text_response(400, "Bad Request", "bad request"));
        if (auto refused = gate(*req)) return reply(id, c, std::move(*refused));
        auto length = content_length(*req);
        if (!length) return reply(id, c, text_response(400, "Bad Request", "bad Content-Length"));
        if (*length > kMaxBody) return reply(id, c, text_response(413, "Payload Too Large", "body too large"));
        c.in.erase(0, end + 4);
        c.body_length = *length;
        c.req = std::move(req);
      }
    }
    if (!c.req || c.in.size() < c.body_length) return;
    c.in.resize(c.body_length);
    c.req->body = std::move(c.in);
    c.in.clear();
    Request req = std::move(*c.req);
    c.req.reset();
    serve(id, c, req);
  }

  // From the head alone: a foreign page, or no token where one is needed.
  std::optional<std::string> gate(const Request& req) const {
    // A page of another origin must not reach us through the user's browser either.
    if (auto it = req.headers.find("origin"); it != req.headers.end() && it->second != origin_ && it->second != "null")
      return text_response(403, "Forbidden", "forbidden");
    bool open_with_query = req.method == "GET" && (req.path == "/" || req.path == "/index.html" || req.path == "/events");
    if (!authorised(req, open_with_query)) return text_response(403, "Forbidden", "forbidden");
    return std::nullopt;
  }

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

  void serve(uint64_t id, Conn& c, const Request& req) {
    bool get = req.method == "GET";
    if (get && (req.path == "/" || req.path == "/index.html")) return reply(id, c, page());
    if (get && req.path == "/events") {
      set_phase(c, Phase::Streaming);
      c.deadline = Clock::time_point::max();
      c.out =
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: keep-alive\r\n\r\n"
          ": connected\n\n";
      return write_some(id, c);
    }
    if (req.method == "POST" && req.path == "/ipc") return serve_ipc(id, c, req);
    if (req.method == "POST" && req.path == "/control") return serve_control(id, c, req);
    if (get) {
      if (auto asset = find_asset(req.path)) return reply(id, c, response(200, "OK", asset->mime, asset_bytes(*asset)));
      return reply(id, c, text_response(404, "Not Found", "not found"));
    }
    reply(id, c, text_response(405, "Method Not Allowed", "method not allowed"));
  }

  std::string page() {
    auto asset = find_asset("/index.html");
    if (!asset) return text_response(404, "Not Found", "the page was not built");
    std::string html = asset_bytes(*asset);
    // The bridge must exist before any of the page's scripts runs. It names its page load in
    // every call, so that the listeners are dropped when a new page starts calling, not when
    // anyone fetches the page.
    std::string script = "<script data-page-load=\"" + std::to_string(++pages_served_) + "\">" +
                         app_.bridge_script(kBridgeJs) + "</script>";
    size_t head = html.find("<head>");
    if (head != std::string::npos) {
      html.insert(head + 6, script);
    } else {
      html = script + html;
    }
    return response(200, "OK", "text/html", html,
                    "Set-Cookie: quillery_token=" + token_ + "; Path=/; HttpOnly; SameSite=Strict\r\n");
  }

  void serve_ipc(uint64_t id, Conn& c, const Request& req) {
    auto message = read_call_message(req.body);
    if (!message)
      return reply(id, c, text_response(400, "Bad Request", "expected {\"cmd\": NAME, \"args\": {...}}: " + message.error()));
    set_phase(c, Phase::Waiting);
    c.deadline = Clock::time_point::max();  // a call may wait for a person (the picker)
    Call call = Call::answered_as_text(std::move(message->name), std::move(message->args),
                                       [this, id](bool ok, const std::string& body) {
                                         std::string out = std::string(ok ? "{\"ok\":" : "{\"err\":") + body + "}";
                                         post_output(id, response(200, "OK", "application/json", out));
                                       });
    call.origin = origin_;
    uint64_t load = page_load(req);
    loop_.post([this, call, load] {
      // The first call of a newer page load: the page before it is gone, and so are its listeners.
      if (load > listening_page_) {
        listening_page_ = load;
        app_.clear_page_listening();
      }
      app_.invoke(call);
    });
  }

  // The page load a call comes from (see page()); 0 for a client that is not a page.
  static uint64_t page_load(const Request& req) {
    auto it = req.headers.find("x-quillery-page");
    return it == req.headers.end() ? 0 : decimal(it->second).value_or(0);
  }

  void serve_control(uint64_t id, Conn& c, const Request& req) {
    auto parsed = platform::json::parse_strict(req.body);
    json msg = parsed ? std::move(*parsed) : json();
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
      std::string menu_id = msg["id"].get<std::string>();
      action = [this, menu_id] {
        if (app_.menu_event) app_.menu_event(menu_id);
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
    } else if (kind == "dialog" && msg.contains("answer") && (msg["answer"].is_boolean() || msg["answer"].is_null())) {
      // null: the box is closed without a button.
      std::lock_guard lock(control_mutex_);
      dialog_answers_.push_back(msg["answer"].is_null() ? std::nullopt : std::optional(msg["answer"].get<bool>()));
      control_cv_.notify_all();
    } else if (kind == "clipboard" && msg.contains("text") && msg["text"].is_string()) {
      std::lock_guard lock(control_mutex_);
      clipboard_ = msg["text"].get<std::string>();
    } else {
      error = "unknown control action";
    }
    if (!error.empty())
      return reply(id, c, response(400, "Bad Request", "application/json", json{{"err", error}}.dump()));
    reply(id, c, response(200, "OK", "application/json", "{\"ok\":null}"), std::move(action));
  }

  App& app_;
  std::string token_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  int port_ = 0;
  std::string origin_;
  MainLoop loop_;
  std::mutex outputs_mutex_;
  std::deque<Output> outputs_;
  // The I/O thread's own; ids grow, so the map is in order of age.
  std::map<uint64_t, Conn> conns_;
  uint64_t next_id_ = 1;
  size_t reading_ = 0;
  uint64_t pages_served_ = 0;  // the I/O thread's
  uint64_t listening_page_ = 0;  // the main loop's: the page load whose listeners App holds
  Clock::time_point accept_paused_until_{};
  std::mutex control_mutex_;
  std::condition_variable control_cv_;
  std::deque<std::optional<std::string>> picker_answers_;
  std::deque<std::optional<bool>> dialog_answers_;
  std::optional<std::string> clipboard_;
};

}  // namespace

bool is_loopback_address(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

Result<int> run_test_host(App& app, const TestHostOptions& options) {
  // Lives until the process ends: the detached I/O thread still uses it at exit.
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
  s->start();
  std::printf("ready %d %s\n", *port, token.c_str());
  std::fflush(stdout);
  return s->main_loop().run();
}

}  // namespace quillery::host::http
