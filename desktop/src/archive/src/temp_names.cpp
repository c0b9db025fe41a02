/*
 * Creates temporary files and folders under random names inside a given folder. random_letters
 * draws letters from the platform's random source. with_fresh_name tries a name and draws a new
 * one only when the creation fails with AlreadyExists. Files are opened with create_new at 0600
 * and folders are made at 0700, so the creating call itself is what finds a name clash.
 */
#include "ops/temp_names.hpp"

#include <array>
#include <cstdint>

namespace ops::detail {

namespace {

constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned kLetterCount = sizeof(kLetters) - 1;  // 62
// A taken name is drawn again; after this many the folder is surely not the place to write.
constexpr int kAttempts = 1024;

// Make must return a result whose error has a kind(). Any error other than AlreadyExists is
// returned at once. After kAttempts tries, the last AlreadyExists is returned.
template <class Make>
auto with_fresh_name(const fs::path& folder, std::string_view prefix, std::string_view suffix, Make make)
    -> decltype(make(fs::path())) {
  for (int attempt = 1;; ++attempt) {
    KZQ_TRY_ASSIGN(std::string random, random_letters(kRandomLength));
    fs::path path = folder / (std::string(prefix) + random + std::string(suffix));
    auto made = make(path);
    if (made || made.error().kind() != kzq::IoKind::AlreadyExists || attempt == kAttempts) return made;
  }
}

}  // namespace

// A count of zero returns an empty string without drawing any random bytes.
kzq::IoResult<std::string> random_letters(size_t count) {
  std::string out;
  std::array<uint8_t, 32> pool{};
  while (out.size() < count) {
    // About 31 of every 32 bytes are kept, so each refill of the pool adds close to its full size
    // in letters.
    KZQ_TRY(kzq::platform::fill_random(pool));
    for (uint8_t b : pool) {
      // 248 = 4 * 62: bytes above it are dropped so that every letter is equally likely.
      if (b < 4 * kLetterCount && out.size() < count) out.push_back(kLetters[b % kLetterCount]);
    }
  }
  return out;
}

kzq::IoResult<std::pair<fs::path, kzq::platform::File>> create_temp_file(const fs::path& folder,
                                                                         std::string_view prefix,
                                                                         std::string_view suffix) {
  return with_fresh_name(folder, prefix, suffix,
                         [](const fs::path& path) -> kzq::IoResult<std::pair<fs::path, kzq::platform::File>> {
                           // with_fresh_name retries only when this creation fails with
                           // AlreadyExists. An existing file is never opened.
                           KZQ_TRY_ASSIGN(kzq::platform::File file, kzq::platform::File::create_new(path, 0600));
                           return std::pair<fs::path, kzq::platform::File>(path, std::move(file));
                         });
}

kzq::IoResult<fs::path> create_temp_dir(const fs::path& folder, std::string_view prefix, std::string_view suffix) {
  return with_fresh_name(folder, prefix, suffix, [](const fs::path& path) -> kzq::IoResult<fs::path> {
    // A taken name is handled the same way here, through the error kind from make_dir.
    KZQ_TRY(kzq::platform::make_dir(path, 0700));
    return path;
  });
}

}  // namespace ops::detail
