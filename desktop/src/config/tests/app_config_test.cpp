/*
 * Checks the generated configuration against fixed expectations and against its sources. It covers
 * the identity and file-association constants, the exact policy text, the command permission table
 * and the granted list, and the values read back from the JSON file named by NEBBET_APP_JSON. It
 * also checks the embedded page assets, which are decompressed and compared by SHA-256 with the
 * files under NEBBET_PAGE_DIR. Both macros must name real paths when the tests are compiled.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"

namespace {

// Produces 64 lowercase hex characters, two per digest byte, so a mismatch prints short digests
// rather than whole file contents.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  // Two digits plus the terminating zero that snprintf writes.
  char two[3];
  for (unsigned char b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

TEST(AppConfig, Identity) {
  // Three dot-separated runs of lowercase letters; digits, capitals or a fourth part fail.
  EXPECT_TRUE(std::regex_match(std::string(config::kIdentifier), std::regex("[a-z]+\\.[a-z]+\\.[a-z]+")));
  EXPECT_EQ(config::kProductName, "Nebbet");
  EXPECT_EQ(config::kVersion, "1.1.0");
  EXPECT_EQ(config::kPackageName, "parcelry");
  EXPECT_TRUE(config::kFreezePrototype);
}

TEST(AppConfig, FileAssociation) {
  EXPECT_EQ(config::kArchiveExtension, "kzqz");
  EXPECT_EQ(config::kArchiveMimeType, "application/x-kzqz");
  EXPECT_EQ(config::kArchiveTypeName, "Nebbet.kzqz");
  EXPECT_EQ(config::kArchiveTypeDescription, "Nebbet encrypted archive");
}

TEST(AppConfig, PolicyByteForByte) {
  EXPECT_EQ(config::kContentSecurityPolicy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'self'; "
            "form-action 'self'");
}

TEST(AppConfig, EveryCommandHasItsPermissionPairAndIsAllowed) {
  // Listed in table order, because the loop below compares by position.
  const std::vector<std::string> expected = {
      "launch",          "check_passphrase", "start_protect", "start_open",   "cancel_job",  "show_in_folder",
      "compose_email",   "watch_drag_drop",  "list_folder",   "stat_path",    "list_roots",  "forget_emails",
      "hold_passphrase", "pick_inputs",      "pick_folder",   "pick_archive", "read_emails", "inspect_archive"};
  ASSERT_EQ(config::command_permissions().size(), 18u);
  std::set<std::string_view> granted(config::main_window_permissions().begin(),
                                     config::main_window_permissions().end());
  for (size_t i = 0; i < expected.size(); ++i) {
    const config::CommandPermission& p = config::command_permissions()[i];
    std::string dashed = expected[i];
    // For example, "check_passphrase" becomes "check-passphrase", giving "allow-check-passphrase"
    // and "deny-check-passphrase".
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    EXPECT_EQ(p.command, expected[i]);
    EXPECT_EQ(p.allow, "allow-" + dashed);
    EXPECT_EQ(p.deny, "deny-" + dashed);
    EXPECT_TRUE(granted.contains(p.allow)) << p.allow;
    EXPECT_FALSE(granted.contains(p.deny)) << p.deny;
  }
  for (std::string_view set :
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
        "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}) {
    EXPECT_TRUE(granted.contains(set)) << set;
  }
  // 9 framework sets plus 18 allow entries; since this is a set, a duplicate entry would lower the
  // count below 27.
  EXPECT_EQ(granted.size(), 27u);
  // Every command must be allowed, in table order.
  EXPECT_EQ(config::allowed_commands(), expected);
}

// The generated header carries app.json's values byte for byte, the same the page and its tests import.
TEST(AppConfig, GeneratedValuesAreTheConfigurationFile) {
  std::ifstream in(NEBBET_APP_JSON);
  ASSERT_TRUE(in) << NEBBET_APP_JSON;
  const nlohmann::json file = nlohmann::json::parse(in);
  EXPECT_EQ(config::kProductName, file["productName"].get<std::string>());
  EXPECT_EQ(config::kIdentifier, file["identifier"].get<std::string>());
  EXPECT_EQ(config::kVersion, file["version"].get<std::string>());
  EXPECT_EQ(config::kPackageName, file["packageName"].get<std::string>());
  EXPECT_EQ(config::kAuthors, file["authors"].get<std::string>());
  EXPECT_EQ(config::kDescription, file["description"].get<std::string>());
  std::string policy;
  for (const nlohmann::json& directive : file["contentSecurityPolicy"]) {
    // Directives are joined with "; " and no separator before the first, matching the single-line
    // policy text.
    policy += (policy.empty() ? "" : "; ") + directive.get<std::string>();
  }
  EXPECT_EQ(config::kContentSecurityPolicy, policy);
  const nlohmann::json& association = file["fileAssociation"];
  EXPECT_EQ(config::kArchiveExtension, association["extension"].get<std::string>());
  EXPECT_EQ(config::kArchiveMimeType, association["mimeType"].get<std::string>());
  EXPECT_EQ(config::kArchiveTypeName, association["name"].get<std::string>());
  EXPECT_EQ(config::kArchiveTypeDescription, association["description"].get<std::string>());
  const auto names = file["commands"].get<std::vector<std::string>>();
  // Both sizes are asserted first, so the loop below cannot index past either table.
  ASSERT_EQ(names.size(), config::kCommandNames.size());
  ASSERT_EQ(names.size(), config::command_permissions().size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(config::kCommandNames[i], names[i]);
    EXPECT_EQ(config::command_permissions()[i].command, names[i]);
  }
}

// The three stored files are the page build's output, byte for byte.
TEST(AppConfig, StoredPageIsTheBuiltPage) {
  const std::filesystem::path dist = NEBBET_PAGE_DIR;
  std::set<std::string> built;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    // Stored in the same form as asset paths; for example, dist/assets/a.js becomes
    // "/assets/a.js".
    if (entry.is_regular_file()) built.insert("/" + entry.path().lexically_relative(dist).string());
  }
  std::set<std::string> stored;
  for (const host::EmbeddedAsset& asset : config::page_assets()) stored.emplace(asset.path);
  EXPECT_EQ(stored, built);
  // Once the sets match, the build itself must also have exactly three files.
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_TRUE(stored.contains("/index.html"));
  int scripts = 0, sheets = 0;
  for (const host::EmbeddedAsset& asset : config::page_assets()) {
    SCOPED_TRACE(std::string(asset.path));
    const std::string path(asset.path);
    // A bool adds 0 or 1, so these count the matching names; exactly one of each is required
    // below.
    scripts += std::regex_match(path, std::regex("/assets/index-[^/]+\\.js"));
    sheets += std::regex_match(path, std::regex("/assets/index-[^/]+\\.css"));
    // The leading "/" is dropped because joining an absolute path with operator/ would replace
    // dist instead of appending to it.
    std::ifstream in(dist / path.substr(1), std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    auto plain = host::decompress(asset);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(sha256_hex(*plain), sha256_hex(file.str()));
    // Each compressed asset must be smaller than its plain file.
    EXPECT_LT(asset.compressed_size, file.str().size());
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(sheets, 1);
  // The document names the other two files.
  auto index = host::decompress(*host::find_asset(config::page_assets(), "/index.html"));
  ASSERT_TRUE(index.has_value());
  // The document must contain each other stored path literally, as in "/assets/index-….js".
  for (const std::string& path : stored) {
    if (path != "/index.html") {
      EXPECT_NE(index->find(path), std::string::npos) << path;
    }
  }
}

}  // namespace
