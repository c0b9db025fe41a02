// `cmake --install` of this build into a temporary DESTDIR: every file in its place as a copy (nothing
// points back into the build or source folder), and the module, loaded through its link in GNOME Files'
// extension folder, finds the extension and the desktop program where they were installed.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_file_info.hpp"
#include "module_host.hpp"
#include "test_support.hpp"

namespace nautilus_test {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Whether path is inside folder (both canonical).
bool inside(const fs::path& path, const fs::path& folder) {
  const std::string p = path.string(), f = folder.string() + "/";
  return p.compare(0, f.size(), f) == 0;
}

TEST(Install, PutsCopiesInPlaceAndTheModuleFindsItsHelpersThere) {
  TempDir root;
  const fs::path dest = fs::canonical(root.path());
  // DESTDIR always: this test must never write into the system's folders.
  setenv("DESTDIR", dest.c_str(), 1);
  const testing_support::RunResult install =
      testing_support::run({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", "/usr/local"});
  unsetenv("DESTDIR");
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;

  const fs::path prefix = dest / "usr/local";
  const fs::path bin = prefix / INSTALL_BINDIR, modules = prefix / INSTALL_MODULE_DIR, share = prefix / INSTALL_DATADIR;
  const fs::path extension_link = dest / fs::path(NAUTILUS_EXTENSION_DIR).relative_path() / "libparcelry-nautilus.so";
  const std::string id = APP_IDENTIFIER;
  struct Expected {
    fs::path path;
    bool executable;
  };
  const Expected copies[] = {
      {bin / "parcelry", true},
      {bin / "kzq-zip", true},
      {modules / "libparcelry-nautilus.so", false},
      {modules / "parcelry_shell_ext.so", false},
      {share / "applications" / (id + ".desktop"), false},
      {share / "mime/packages" / (id + ".xml"), false},
      {share / "icons/hicolor/scalable/apps" / (id + ".svg"), false},
      {share / "icons/hicolor/16x16/apps" / (id + ".png"), false},
      {share / "icons/hicolor/512x512/apps" / (id + ".png"), false},
  };
  for (const Expected& e : copies) {
    SCOPED_TRACE(e.path.string());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(e.path))) << "not a copy";
    struct stat st {};
    ASSERT_EQ(lstat(e.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 022, 0u) << "writable by others than its owner";
    if (e.executable) {
      EXPECT_NE(st.st_mode & 0111, 0u);
    }
  }
  // The module is reached through a link in the extension folder, and the program through one beside it.
  EXPECT_TRUE(fs::is_symlink(extension_link));
  EXPECT_EQ(fs::canonical(extension_link), modules / "libparcelry-nautilus.so");
  EXPECT_EQ(fs::canonical(modules / "parcelry"), bin / "parcelry");
  // Nothing installed leads back into the build or the source folder.
  for (const auto& entry : fs::recursive_directory_iterator(dest)) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_TRUE(inside(fs::canonical(entry.path()), dest));
    struct stat st {};
    ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
    if (S_ISDIR(st.st_mode)) {
      EXPECT_EQ(st.st_mode & 022, 0u) << "a folder writable by others than its owner";
    }
  }

  // The installed program stands in for a recording one; the module loaded through its link starts it.
  fs::copy_file(FAKE_PARCELRY, bin / "parcelry", fs::copy_options::overwrite_existing);
  LoadedModule loaded = load_module(extension_link.string());
  ASSERT_NE(loaded.provider, nullptr) << loaded.error;
  TempDir data;
  const fs::path file = data / "notes.txt";
  testing_support::write_file(file, "x");
  char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  NautilusFileInfo* info = fake_file_info(uri);
  g_free(uri);
  GList* items = items_for(loaded.provider, {info});
  NautilusMenuItem* encrypt = find_item(items, "Encrypt to .kzqz");
  if (items != nullptr) nautilus_menu_item_list_free(items);
  ASSERT_NE(encrypt, nullptr) << "the module found no extension beside it";
  nautilus_menu_item_activate(encrypt);
  g_object_unref(encrypt);
  for (int i = 0; i < 3000 && !fs::exists(bin / "done"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(bin / "done")) << "the program was not started";
  EXPECT_EQ(testing_support::split_at_nul(testing_support::read_file(bin / "argv")),
            (std::vector<std::string>{(modules / "parcelry").string(), "encrypt", file.string()}));
  g_object_unref(info);
  g_object_unref(loaded.provider);
  loaded.shutdown();
}

// A user without root installs into a prefix of their own, with a umask that would leave new folders open
// to everyone: everything lands under that prefix (the module's link too: every user's GNOME Files
// loads what its own extension folder holds, and this user can change what the prefix holds), and no
// folder or file made there is writable by anyone else.
TEST(Install, IntoAUsersOwnPrefixChangesNothingOutsideIt) {
  const std::optional<testing_support::TestUser> user = testing_support::unprivileged_user();
  if (!user) GTEST_SKIP() << "no unprivileged user to install as";
  TempDir root;
  const fs::path home = fs::canonical(root.path());
  const fs::path prefix = home / "my prefix";
  // CMake writes the list of what it installed into the build folder; a component of its own gives
  // this test a list of its own, which the user may write.
  const fs::path manifest = fs::path(BUILD_DIR) / "install_manifest_Unspecified.txt";
  testing_support::write_file(manifest, "");
  testing_support::hand_over(home, *user);
  testing_support::hand_over(manifest, *user);
  const fs::path system_link = fs::path(NAUTILUS_EXTENSION_DIR) / "libparcelry-nautilus.so";
  const bool linked_before = fs::exists(fs::symlink_status(system_link));

  const std::string answer = testing_support::run_as(*user, [&] {
    if (::access((fs::path(BUILD_DIR) / "cmake_install.cmake").c_str(), R_OK) != 0) return std::string("unreadable");
    ::umask(0);
    const testing_support::RunResult install = testing_support::run(
        {CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix.string(), "--component", "Unspecified"});
    return std::to_string(install.exit_code) + "\n" + install.out + install.err;
  });
  if (::geteuid() == 0 && ::chown(manifest.c_str(), 0, 0) != 0) ADD_FAILURE() << "cannot take " << manifest << " back";
  if (answer == "unreadable") GTEST_SKIP() << "the build folder cannot be read by an unprivileged user";
  ASSERT_TRUE(answer.starts_with("0\n")) << answer;

  const std::string listed = testing_support::read_file(manifest);
  std::istringstream lines(listed);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(inside(fs::path(line), prefix)) << line << " is outside the prefix";
  }
  EXPECT_GT(count, 10) << listed;
  EXPECT_EQ(fs::exists(fs::symlink_status(system_link)), linked_before);
  const fs::path modules = prefix / INSTALL_MODULE_DIR;
  const fs::path link = prefix / INSTALL_LIBDIR / "nautilus/extensions-4/libparcelry-nautilus.so";
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::canonical(link), modules / "libparcelry-nautilus.so");
  EXPECT_EQ(fs::canonical(modules / "parcelry"), prefix / INSTALL_BINDIR / "parcelry");
  for (const fs::path& path : {prefix, prefix / INSTALL_LIBDIR / "nautilus"}) {
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << path;
  }
  for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
    SCOPED_TRACE(entry.path().string());
    struct stat st {};
    ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
    if (!S_ISLNK(st.st_mode)) {
      EXPECT_EQ(st.st_mode & 022, 0u) << "writable by others than its owner";
    }
    if (S_ISDIR(st.st_mode)) {
      EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
  }
}

}  // namespace
}  // namespace nautilus_test
