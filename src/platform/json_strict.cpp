/*
 * Reads JSON strictly and turns mismatches into readable error texts. parse_strict runs the parser
 * with a callback that refuses values nested too deeply and records the first key repeated within
 * one object, then turns parser exceptions into messages without their library prefix. The getters
 * check a value's type and range, and describe and invalid_type build the error texts. The member
 * helpers look up object fields.
 */
#include "platform/json_strict.h"

#include <set>
#include <vector>

namespace quillery::platform::json {

namespace {

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
std::string strip_exception_prefix(std::string_view what) {
  // Text without the closing "] " is kept whole.
  if (what.starts_with("[json.exception.")) {
    size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

}  // namespace

Result<Json> parse_strict(std::string_view text) {
  // Keys seen so far in each open object; the parser itself keeps the last duplicate silently.
  std::vector<std::set<std::string>> open_objects;
  // Only the first repeated key is recorded, so the error names the earliest duplicate found.
  std::string duplicate;
  bool too_deep = false;
  // `depth` counts the arrays and objects around the event. Past the limit nothing more is
  // kept; the parser itself goes on without recursing.
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (too_deep) return false;
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (depth >= kMaxNesting) {
          too_deep = true;
          return false;
        }
        if (event == Json::parse_event_t::object_start) open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        // insert reports false when the key is already in the innermost open object. Equal keys in
        // sibling or nested objects are therefore allowed.
        if (!open_objects.empty() && parsed.is_string() && duplicate.empty() &&
            !open_objects.back().insert(parsed.get<std::string>()).second)
          duplicate = parsed.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/true);
    // Depth is checked before duplicates, so a text with both faults reports its depth.
    if (too_deep) return fail("nested more than " + std::to_string(kMaxNesting) + " levels deep");
    if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
    return value;
  } catch (const Json::exception& e) {
    return fail(strip_exception_prefix(e.what()));
  }
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    // Floats and strings are rendered through dump. Invalid UTF-8 in a string is replaced rather
    // than thrown, so building an error text never fails.
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

Result<std::string> get_string(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> get_bool(const Json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<double> get_number(const Json& v) {
  // The type is named "f64" in errors, and integers are accepted too: 12 gives 12.0.
  if (!v.is_number()) return fail(invalid_type(v, "f64"));
  return v.get<double>();
}

Result<std::uint64_t> get_unsigned(const Json& v, std::uint64_t max, std::string_view name) {
  std::uint64_t value = 0;
  // Both branches accept integers. A negative one is an "invalid value" rather than an "invalid
  // type", and a float such as 1.5 is an invalid type. Example: 256 with max 255 gives "invalid
  // value: integer `256`, expected u8".
  if (v.is_number_unsigned()) {
    value = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    std::int64_t i = v.get<std::int64_t>();
    if (i < 0) return fail("invalid value: " + describe(v) + ", expected " + std::string(name));
    value = static_cast<std::uint64_t>(i);
  } else {
    return fail(invalid_type(v, name));
  }
  if (value > max) return fail("invalid value: " + describe(v) + ", expected " + std::string(name));
  return value;
}

Result<std::uint64_t> get_u64(const Json& v) { return get_unsigned(v, UINT64_MAX, "u64"); }

Result<std::int64_t> get_i64(const Json& v) {
  // is_number_integer also holds for unsigned values, hence the exclusion. Unsigned values above
  // INT64_MAX, such as 9223372036854775808, fail.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return fail("invalid value: " + describe(v) + ", expected i64");
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  return fail(invalid_type(v, "i64"));
}

Result<void> require_object(const Json& v, std::string_view what) {
  if (!v.is_object()) return fail(invalid_type(v, what));
  return {};
}

const Json* member(const Json& object, std::string_view key) {
  // A non-object has no members, so asking an array or a number for a key answers nullptr.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Result<const Json*> require_member(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  if (!m) return fail("missing field `" + std::string(key) + "`");
  return m;
}

Result<std::string> required_string(const Json& object, std::string_view key) {
  return required_field(object, key, get_string);
}

Result<std::optional<std::string>> optional_string(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  // Null counts as missing, but any other non-string is an error.
  if (!m || m->is_null()) return std::optional<std::string>();
  auto text = get_string(*m);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace quillery::platform::json
