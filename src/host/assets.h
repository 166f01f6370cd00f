#pragma once
// The embedded front end: built page files, compressed at build time, found by exact path.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillery::host {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-abc123.js"
  std::string_view mime;  // "text/html", ...
  const unsigned char* data;  // zlib-compressed bytes
  size_t size;
  size_t original_size;
};

// nullopt for any path outside the table. "/" is not an alias: hosts map it to "/index.html".
std::optional<Asset> find_asset(std::string_view path);
// The bytes of an asset, decompressed.
std::string asset_bytes(const Asset& asset);
size_t asset_count();
const Asset& asset_at(size_t i);

}  // namespace quillery::host
