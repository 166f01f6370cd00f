#pragma once
// Strict JSON reading for files and command arguments that must be exactly right: one value
// and nothing but white space after it, no key twice in one object, integers within the
// range of their field, null only where the caller allows it. Errors describe the mismatch
// the way users of typed readers expect ("invalid type: string \"x\", expected a boolean",
// "missing field `path`", "duplicate field `id`").
#include <cstdint>
#include <limits>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillery::platform::json {

using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects accepted. Deeper values are refused while parsing:
// copying, comparing and writing a value recurse once per level.
inline constexpr int kMaxNesting = 128;

// Parses one whole JSON text (a leading byte-order mark is read past). Fails on syntax errors, invalid UTF-8, text after the value,
// duplicate keys in any object and nesting deeper than kMaxNesting.
Result<Json> parse_strict(std::string_view text);

// "invalid type: <what v is>, expected <expected>", e.g. "invalid type: null, expected a string".
std::string invalid_type(const Json& v, std::string_view expected);
// What a value is, for error texts: "null", "boolean `true`", "integer `-1`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Json& v);

Result<std::string> get_string(const Json& v);
Result<bool> get_bool(const Json& v);
// Any JSON number as a 64-bit float.
Result<double> get_number(const Json& v);
// A JSON integer within 0..2^64-1 (negative, fractional and too large numbers fail).
Result<std::uint64_t> get_u64(const Json& v);
Result<std::int64_t> get_i64(const Json& v);
// A JSON integer within 0..max; `name` is the type named in the error ("u8", "u32").
Result<std::uint64_t> get_unsigned(const Json& v, std::uint64_t max, std::string_view name);

template <class T>
Result<T> get_uint(const Json& v, std::string_view name) {
  auto r = get_unsigned(v, std::numeric_limits<T>::max(), name);
  if (!r) return fail(r.error());
  return static_cast<T>(*r);
}

// Object members. `require_object` fails with "invalid type: ..., expected <what>" for a
// non-object; `member` answers nullptr when the key is missing; `require_member` fails with
// "missing field `key`".
Result<void> require_object(const Json& v, std::string_view what);
const Json* member(const Json& object, std::string_view key);
Result<const Json*> require_member(const Json& object, std::string_view key);

// Fields read with a getter above: a required field fails with "missing field `key`"; an
// optional one left missing keeps `field` as it was.
template <class Get>
auto required_field(const Json& object, std::string_view key, Get get) -> decltype(get(object)) {
  auto m = require_member(object, key);
  if (!m) return fail(m.error());
  return get(**m);
}
template <class T, class Get>
Result<void> optional_field(const Json& object, std::string_view key, T& field, Get get) {
  const Json* m = member(object, key);
  if (!m) return {};
  auto v = get(*m);
  if (!v) return fail(v.error());
  field = std::move(*v);
  return {};
}
Result<std::string> required_string(const Json& object, std::string_view key);
// Missing or null: none.
Result<std::optional<std::string>> optional_string(const Json& object, std::string_view key);

}  // namespace quillery::platform::json
