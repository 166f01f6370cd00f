/*
 * Implements the page-to-back-end call protocol. A Call holds a command name and either a JSON
 * payload or raw bytes, and shares one locked State, so whichever of ok, ok_json_text or err runs
 * first delivers the answer: through the text responder if one was set, otherwise through the JSON
 * responder. read_call_message turns a page's text into a name and arguments, and Args reads typed
 * values from a call's payload with uniform error texts. append_json_for_script escapes non-ASCII
 * only when that makes the text smaller for the page's engine.
 */
#include "host/ipc.h"

#include "platform/json_strict.h"

#include <cmath>
#include <limits>

namespace quillery::host {

// State sits behind a shared pointer, so every copy of a Call sees the same answered flag and
// responders.
Call::Call(std::string name, json payload, Responder responder)
    : name_(std::move(name)), payload_(std::move(payload)), state_(std::make_shared<State>()) {
  state_->responder = std::move(responder);
}

Call Call::with_bytes(std::string name, std::string bytes, Responder responder) {
  Call c(std::move(name), json(), std::move(responder));
  c.bytes_ = std::move(bytes);
  return c;
}

Call Call::answered_as_text(std::string name, json payload, TextResponder responder) {
  Call c(std::move(name), std::move(payload), nullptr);
  c.state_->text_responder = std::move(responder);
  return c;
}

// The lock covers only the claim and the move of the responders. They run outside it, so a
// responder that answers again simply returns at the answered check, and after the first answer
// they are freed.
void Call::answer(bool ok, const json* body, std::string* body_json) const {
  Responder r;
  TextResponder text;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->answered) return;
    state_->answered = true;
    r = std::move(state_->responder);
    text = std::move(state_->text_responder);
  }
  // A text responder gets the moved text, or a dump that replaces invalid UTF-8 rather than
  // throwing. A JSON responder gets body, or body_json parsed back.
  if (text) {
    text(ok, body_json ? std::move(*body_json) : body->dump(-1, ' ', false, json::error_handler_t::replace));
  } else if (r) {
    r(ok, body ? *body : json::parse(*body_json));
  }
}

void append_json_for_script(std::string& out, std::string_view json) {
  // Bytes of the text as it is, of the text held in two bytes a character, and escaped.
  size_t ascii = 0, bmp = 0, astral = 0;
  // Continuation bytes (0x80–0xBF) are counted nowhere. Lead bytes 0xC0–0xEF become one six-byte
  // escape, and 0xF0 and up become a surrogate pair of twelve bytes.
  for (unsigned char c : json) {
    if (c < 0x80) ++ascii;
    else if (c >= 0xF0) ++astral;
    else if (c >= 0xC0) ++bmp;
  }
  size_t escaped = ascii + 6 * bmp + 12 * astral;
  // A few bytes to spare for what the caller closes the text with: one byte past the room
  // reserved would copy megabytes into a buffer twice the size.
  constexpr size_t kSpare = 16;
  // The right side is two bytes per UTF-16 unit. For example, ten ASCII bytes and one é give 16
  // escaped against 22, so it is escaped. Two ASCII bytes and ten é give 62 against 24, so it is
  // appended as is.
  if (bmp + astral == 0 || escaped >= 2 * (ascii + bmp + 2 * astral)) {
    out.reserve(out.size() + json.size() + kSpare);
    out.append(json);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  auto unit = [&](uint32_t u) {
    char e[6] = {'\\', 'u', kHex[(u >> 12) & 0xF], kHex[(u >> 8) & 0xF], kHex[(u >> 4) & 0xF], kHex[u & 0xF]};
    out.append(e, 6);
  };
  out.reserve(out.size() + escaped + kSpare);
  for (size_t i = 0; i < json.size();) {
    auto c = static_cast<unsigned char>(json[i]);
    if (c < 0x80) {
      out += json[i++];
      continue;
    }
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // The lead byte keeps 5, 4 or 3 payload bits for lengths 2, 3 and 4. The inner loop stops at
    // the end of the input.
    uint32_t cp = c & (0x3F >> (len - 1));
    for (size_t k = 1; k < len && i + k < json.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(json[i + k]) & 0x3F);
    i += len;
    // For U+1F600, 0xF600 splits into 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
}

// A missing "args" becomes an empty object. A present one is kept whatever its type.
Result<CallMessage> read_call_message(std::string_view text) {
  auto message = platform::json::parse_strict(text);
  if (!message) return fail(message.error());
  if (!message->is_object()) return fail(invalid_type(*message, "a map"));
  auto cmd = message->find("cmd");
  if (cmd == message->end() || !cmd->is_string()) return fail("the call needs a command name in `cmd`");
  CallMessage out{cmd->get<std::string>(), json::object()};
  if (auto args = message->find("args"); args != message->end()) out.args = std::move(*args);
  return out;
}

std::string describe_json_value(const json& v) { return platform::json::describe(v); }

std::string invalid_type(const json& v, const std::string& expected) { return platform::json::invalid_type(v, expected); }

std::string Args::invalid(const char* key, const std::string& detail) const {
  return "invalid args `" + std::string(key) + "` for command `" + call_.name() + "`: " + detail;
}

// A bytes payload always fails. A payload that is not an object has no keys. When the key is
// optional and absent, a null pointer is returned.
Result<const json*> Args::lookup(const char* key, bool required) const {
  if (call_.is_bytes())
    return fail(invalid(key, "command " + call_.name() + " expected a value for key " + key +
                                 " but the IPC call used a bytes payload"));
  const json& p = call_.payload();
  if (p.is_object()) {
    auto it = p.find(key);
    if (it != p.end()) return &*it;
  }
  if (required) return fail(invalid(key, "command " + call_.name() + " missing required key " + key));
  return static_cast<const json*>(nullptr);
}

Result<std::string> Args::text(const char* key) const {
  auto v = lookup(key, true);
  if (!v) return fail(v.error());
  if (!(*v)->is_string()) return fail(invalid(key, invalid_type(**v, "a string")));
  return (*v)->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(const char* key) const {
  auto v = lookup(key, false);
  if (!v) return fail(v.error());
  // Absent and JSON null both read as no value.
  if (!*v || (*v)->is_null()) return std::optional<std::string>();
  if (!(*v)->is_string()) return fail(invalid(key, invalid_type(**v, "a string")));
  return std::optional<std::string>((*v)->get<std::string>());
}

Result<std::uint64_t> Args::unsigned_integer(const char* key) const {
  auto v = lookup(key, true);
  if (!v) return fail(v.error());
  const json& j = **v;
  if (j.is_number_unsigned()) return j.get<std::uint64_t>();
  // Non-negative integers stored as signed are accepted. Negatives get their own message, and
  // floats fall through to the type error.
  if (j.is_number_integer()) {
    auto n = j.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return fail(invalid(key, "invalid value: " + describe_json_value(j) + ", expected u64"));
  }
  return fail(invalid(key, invalid_type(j, "u64")));
}

Result<double> Args::number(const char* key) const {
  auto v = lookup(key, true);
  if (!v) return fail(v.error());
  const json& j = **v;
  // Any JSON number is accepted, integers included, and converted to double.
  if (!j.is_number()) return fail(invalid(key, invalid_type(j, "f64")));
  return j.get<double>();
}

Result<std::vector<std::string>> Args::texts(const char* key) const {
  auto v = lookup(key, true);
  if (!v) return fail(v.error());
  const json& j = **v;
  if (!j.is_array()) return fail(invalid(key, invalid_type(j, "a sequence")));
  std::vector<std::string> out;
  out.reserve(j.size());
  for (const auto& item : j) {
    // Fails at the first item that is not a string, with no partial list returned.
    if (!item.is_string()) return fail(invalid(key, invalid_type(item, "a string")));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<json> Args::value(const char* key) const {
  auto v = lookup(key, true);
  if (!v) return fail(v.error());
  return **v;
}

}  // namespace quillery::host
