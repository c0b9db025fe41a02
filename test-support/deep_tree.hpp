#pragma once
// Trees deeper than a whole path may reach (4,095 bytes) or than the customary 1,024 open descriptors
// allow when each level is held open, and file systems mounted inside a tree.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

namespace fs = std::filesystem;

// `levels` nested folders, each named `name`, below the existing folder `root`, made one at a time
// relative to the folder above; the deepest holds the file `file` with `bytes`. With `beside`, every
// level above the deepest also holds an empty file of that name next to the folder (a walk that takes
// names in order then still has it to do when it goes down into the folder).
void make_deep_tree(const fs::path& root, size_t levels, const std::string& name, const std::string& file,
                    const std::string& bytes, const std::string& beside = "");
// Whether `root` holds exactly that: each level only the next folder (and `beside`), the deepest only
// the file with those bytes.
bool is_deep_tree(const fs::path& root, size_t levels, const std::string& name, const std::string& file,
                  const std::string& bytes, const std::string& beside = "");

// A file system mounted at an existing folder for the life of the object (tmpfs, or a bind mount of
// another folder), detached again when it goes. Mounting needs privileges: check mounted() and skip,
// with why(), where it is refused.
class ScopedMount {
 public:
  static ScopedMount tmpfs(const fs::path& at);
  static ScopedMount bind(const fs::path& from, const fs::path& at);
  // A FUSE mount of `from` at `at` by bindfs: a file system whose rename has no no-replace flag.
  static ScopedMount bindfs(const fs::path& from, const fs::path& at);
  ScopedMount(ScopedMount&& other) noexcept;
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  ScopedMount& operator=(ScopedMount&&) = delete;
  ~ScopedMount();

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // Detaches it now (also when it has moved with a folder that was renamed: give its place now).
  void unmount(const fs::path& now_at);

 private:
  ScopedMount() = default;
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

// For a forked child (single-threaded) that may not mount where it runs: makes it root of a user
// namespace of its own, its user mapped to root there, with a mount namespace of its own, where it may
// bind-mount and where every mount ends with the child. Nothing when that worked, else why not.
std::optional<std::string> enter_own_mount_namespace();

}  // namespace testing_support
