#pragma once
// The page's files, compiled into the program brotli-compressed and found by their path.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace host {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-<hash>.js", ...
  const unsigned char* compressed;
  std::size_t compressed_size;
};

using AssetSet = std::span<const EmbeddedAsset>;

// The asset stored under path, or nullptr.
const EmbeddedAsset* find_asset(AssetSet assets, std::string_view path);

// The file as the page build wrote it; nullopt when the stored bytes are not a whole brotli stream.
std::optional<std::string> decompress(const EmbeddedAsset& asset);

// The content type a file of this name is served with.
std::string_view content_type_for(std::string_view path);

}  // namespace host
