#pragma once
// The call protocol between the page and the back end: a command name with a JSON
// payload in, exactly one answer out.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace quillery::host {

using json = nlohmann::ordered_json;

class App;

// One call from a page. `respond` may be called from any thread; the host delivers the
// answer on its own thread. The first answer wins; later ones are ignored.
class Call {
 public:
  using Responder = std::function<void(bool ok, const json& body)>;
  // For hosts, which send the answer on as text: gets the body as JSON text, theirs to keep.
  using TextResponder = std::function<void(bool ok, std::string body_json)>;

  Call(std::string name, json payload, Responder responder);
  static Call with_bytes(std::string name, std::string bytes, Responder responder);
  static Call answered_as_text(std::string name, json payload, TextResponder responder);

  const std::string& name() const { return name_; }
  const json& payload() const { return payload_; }
  bool is_bytes() const { return bytes_.has_value(); }
  const std::string* bytes() const { return bytes_ ? &*bytes_ : nullptr; }

  // Who is calling: the window label and the page's origin ("quillery://app" in the
  // desktop host, "http://127.0.0.1:PORT" in the test host).
  std::string window_label = "main";
  std::string origin;

  void ok(const json& body) const { answer(true, &body, nullptr); }
  // A success whose body is already JSON text: a large list is written once, not built as
  // values first and written again, and reaches a host without a copy.
  void ok_json_text(std::string body_json) const { answer(true, nullptr, &body_json); }
  void err(const std::string& text) const {
    json body(text);
    answer(false, &body, nullptr);
  }

 private:
  struct State {
    Responder responder;
    TextResponder text_responder;
    bool answered = false;
    std::mutex mutex;
  };
  // Exactly one of `body` and `body_json` (which is moved from).
  void answer(bool ok, const json* body, std::string* body_json) const;

  std::string name_;
  json payload_;
  std::optional<std::string> bytes_;
  std::shared_ptr<State> state_;
};

// A call as a page sends it: {"cmd": NAME, "args": {...}}, "args" optional. Read strictly
// (see platform/json_strict.h), nesting bounded: the text comes from the page.
struct CallMessage {
  std::string name;
  json args;
};
Result<CallMessage> read_call_message(std::string_view text);

// Appends JSON text to `out` for a page's script. A web engine holds a text that is not all
// ASCII in two bytes a character: when writing every character beyond ASCII as a \u escape
// makes the text smaller than that, it is written so (then it is ASCII, one byte a character);
// otherwise it is appended as it is. `json` must be valid UTF-8. Room is left for a few more
// bytes after it (the answer's closing brace).
void append_json_for_script(std::string& out, std::string_view json);

// Reads a command's arguments by their camelCase keys, with the exact error texts.
class Args {
 public:
  Args(const Call& call, App& app) : call_(call), app_(app) {}

  Result<std::string> text(const char* key) const;
  Result<std::optional<std::string>> optional_text(const char* key) const;
  Result<std::uint64_t> unsigned_integer(const char* key) const;
  Result<double> number(const char* key) const;
  Result<std::vector<std::string>> texts(const char* key) const;
  Result<json> value(const char* key) const;
  // A JSON value converted by `convert`, whose error is the reader's description.
  template <class T>
  Result<T> record(const char* key, Result<T> (*convert)(const json&)) const {
    auto v = value(key);
    if (!v) return std::unexpected(v.error());
    auto r = convert(*v);
    if (!r) return std::unexpected(invalid(key, r.error()));
    return r;
  }

  App& app() const { return app_; }
  const Call& call() const { return call_; }

  // "invalid args `{key}` for command `{name}`: {detail}"
  std::string invalid(const char* key, const std::string& detail) const;

 private:
  Result<const json*> lookup(const char* key, bool required) const;
  const Call& call_;
  App& app_;
};

// "invalid type: integer `5`, expected a string" and its kin.
std::string describe_json_value(const json& v);
std::string invalid_type(const json& v, const std::string& expected);

}  // namespace quillery::host
