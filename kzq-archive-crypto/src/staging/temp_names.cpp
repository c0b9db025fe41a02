/*
 * Creates files and folders under names no one holds yet. with_fresh_name draws a random middle of
 * kTempRandomLength characters from kNameLetters through random_text, puts the prefix and suffix
 * around it, and hands the result to a maker. It draws again only when the maker reports
 * AlreadyExists, and stops after kAttempts tries. The path variants join the name to a folder
 * path, while the _at variants pass the bare name to calls relative to an open folder handle.
 * Files get mode 0600 and folders 0700.
 */
#include "kzq/temp_names.hpp"

#include <array>
#include <cstdint>

namespace kzq {

namespace fs = std::filesystem;

namespace {

// A taken name is drawn again; after this many the folder is surely not the place to write.
constexpr int kAttempts = 1024;

template <class Make>
auto with_fresh_name(const fs::path& folder, std::string_view prefix, std::string_view suffix, Make make)
    -> decltype(make(fs::path())) {
  for (int attempt = 1;; ++attempt) {
    KZQ_TRY_ASSIGN(std::string random, random_text(kTempRandomLength, kNameLetters));
    fs::path path = folder / (std::string(prefix) + random + std::string(suffix));
    auto made = make(path);
    // Any other failure, and the result of the last attempt, is returned as it is; only a name
    // collision draws again.
    if (made || made.error().kind() != IoKind::AlreadyExists || attempt == kAttempts) return made;
  }
}

}  // namespace

IoResult<std::string> random_text(size_t count, std::string_view alphabet) {
  // Bytes at or above the largest multiple of the alphabet's size are dropped, so that every character
  // is equally likely (for 62 letters and digits: 248 = 4 * 62).
  const size_t size = alphabet.size();
  const size_t below = 256 - 256 % size;
  std::string out;
  out.reserve(count);
  std::array<uint8_t, 32> pool{};
  // One pool of 32 bytes may leave the string short after the discards, so the loop refills it
  // until count characters are taken; nothing is added past count.
  while (out.size() < count) {
    KZQ_TRY(platform::fill_random(pool));
    for (uint8_t b : pool) {
      if (b < below && out.size() < count) out.push_back(alphabet[b % size]);
    }
  }
  return out;
}

IoResult<std::pair<fs::path, platform::File>> create_temp_file(const fs::path& folder, std::string_view prefix,
                                                               std::string_view suffix) {
  using Made = std::pair<fs::path, platform::File>;
  return with_fresh_name(folder, prefix, suffix, [](const fs::path& path) -> IoResult<Made> {
    KZQ_TRY_ASSIGN(platform::File file, platform::File::create_new(path, 0600));
    return Made(path, std::move(file));
  });
}

IoResult<fs::path> create_temp_dir(const fs::path& folder, std::string_view prefix, std::string_view suffix) {
  return with_fresh_name(folder, prefix, suffix, [](const fs::path& path) -> IoResult<fs::path> {
    KZQ_TRY(platform::make_dir(path, 0700));
    return path;
  });
}

IoResult<fs::path> create_temp_dir_at(const platform::File& folder, std::string_view prefix, std::string_view suffix) {
  // An empty folder path leaves the drawn name bare, which is the form make_dir_at needs relative
  // to `folder`.
  return with_fresh_name(fs::path(), prefix, suffix, [&](const fs::path& name) -> IoResult<fs::path> {
    KZQ_TRY(platform::make_dir_at(folder, name, 0700));
    return name;
  });
}

IoResult<std::pair<fs::path, platform::File>> create_temp_file_at(const platform::File& folder, std::string_view prefix,
                                                                  std::string_view suffix) {
  using Made = std::pair<fs::path, platform::File>;
  return with_fresh_name(fs::path(), prefix, suffix, [&](const fs::path& name) -> IoResult<Made> {
    KZQ_TRY_ASSIGN(platform::File file, platform::File::create_new_at(folder, name, 0600));
    return Made(name, std::move(file));
  });
}

}  // namespace kzq
