/*
 * Finds an embedded page file by exact path, inflates its brotli bytes into one string, and picks
 * a content type from the path's ending; a request is served by calling find_asset, then
 * decompress, then content_type_for.
 */
#include "host/assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace host {

// A linear scan with exact, case-sensitive comparison; if two entries share a path, the first one
// wins.
const EmbeddedAsset* find_asset(AssetSet assets, std::string_view path) {
  for (const EmbeddedAsset& asset : assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  const uint8_t* next_in = asset.compressed;
  size_t available_in = asset.compressed_size;
  // Each round drains the decoder into a fresh stack buffer; NEEDS_MORE_OUTPUT only means that
  // buffer filled up, so another round follows.
  for (;;) {
    uint8_t buffer[64 * 1024];
    uint8_t* next_out = buffer;
    size_t available_out = sizeof buffer;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // sizeof buffer minus available_out is what this round wrote: a 100 KiB file arrives as 64
    // KiB, then 36 KiB.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt;  // bytes after the end of the stream
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or the stream stops short
  }
}

// Suffix test only, case-sensitive: "/index.HTML" and "/a.mjs" both get application/octet-stream.
std::string_view content_type_for(std::string_view path) {
  auto ends_with = [&](std::string_view suffix) { return path.ends_with(suffix); };
  if (ends_with(".html")) return "text/html; charset=utf-8";
  if (ends_with(".js")) return "text/javascript; charset=utf-8";
  if (ends_with(".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace host
