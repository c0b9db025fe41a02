/*
 * Checks that each of the five embedded test page files decompresses to the exact bytes of its
 * source file under NEBBET_SOURCE_DIR, and that find_asset matches whole paths only. Streams that
 * are cut short, have bytes added or are not valid are refused, and content types follow the file
 * extension.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/assets.hpp"

// The five test page files that both this test and the window tests read.
host::AssetSet test_page_assets();

namespace {

TEST(Assets, EveryStoredFileDecompressesToItsSource) {
  const char* source_dir = std::getenv("NEBBET_SOURCE_DIR");
  ASSERT_NE(source_dir, nullptr) << "NEBBET_SOURCE_DIR is not set: it names the source tree (ctest sets it)";
  const std::string dir = std::string(source_dir) + "/desktop/src/host/tests/page";
  ASSERT_EQ(test_page_assets().size(), 5u);
  for (const host::EmbeddedAsset& asset : test_page_assets()) {
    SCOPED_TRACE(std::string(asset.path));
    std::FILE* f = std::fopen((dir + std::string(asset.path)).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string source;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) source.append(buffer, n);
    std::fclose(f);
    auto plain = host::decompress(asset);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, source);
    // Compression may add at most 15 bytes to a source's size.
    EXPECT_LT(asset.compressed_size, source.size() + 16);
  }
  EXPECT_NE(host::find_asset(test_page_assets(), "/index.html"), nullptr);
  EXPECT_EQ(host::find_asset(test_page_assets(), "/missing.html"), nullptr);
  // Lookup matches the whole path, so a path without its leading slash is not found.
  EXPECT_EQ(host::find_asset(test_page_assets(), "index.html"), nullptr);
}

TEST(Assets, DamagedOrShortStreamsAreRefused) {
  const host::EmbeddedAsset* index = host::find_asset(test_page_assets(), "/index.html");
  ASSERT_NE(index, nullptr);
  // The same stream one byte short.
  const host::EmbeddedAsset shortened{index->path, index->compressed, index->compressed_size - 1};
  EXPECT_FALSE(host::decompress(shortened).has_value());
  // A valid stream followed by one extra byte is refused too, so the stream must end exactly at
  // compressed_size.
  std::string extended(reinterpret_cast<const char*>(index->compressed), index->compressed_size);
  extended += "x";
  EXPECT_FALSE(host::decompress({index->path, reinterpret_cast<const unsigned char*>(extended.data()), extended.size()})
                   .has_value());
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(host::decompress({"/x", junk, sizeof junk}).has_value());
}

TEST(Assets, ContentTypes) {
  EXPECT_EQ(host::content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(host::content_type_for("/assets/index-BMSTBOLr.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(host::content_type_for("/assets/index-CCfu_v8k.css"), "text/css; charset=utf-8");
  // An extension not in the table falls back to octet-stream.
  EXPECT_EQ(host::content_type_for("/assets/x.bin"), "application/octet-stream");
}

}  // namespace
