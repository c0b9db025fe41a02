// The file-manager module as GNOME Files meets it: a copy loaded from a folder of its own beside the
// extension library and a fake desktop program, asked for the items of selections of fake files, and
// activated.
#include <gmodule.h>
#include <nautilus-extension.h>

#include <chrono>
#include <filesystem>
#include <memory>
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

// One menu item as offered: its title, whether it can be chosen, and its submenu's items.
struct Offered {
  std::string title;
  bool sensitive = true;
  std::vector<Offered> submenu;
  bool operator==(const Offered&) const = default;
};

void PrintTo(const Offered& o, std::ostream* os) {
  *os << '"' << o.title << '"' << (o.sensitive ? "" : " (insensitive)");
  if (!o.submenu.empty()) {
    *os << " [";
    for (const Offered& s : o.submenu) {
      PrintTo(s, os);
      *os << "; ";
    }
    *os << "]";
  }
}

std::vector<Offered> describe(GList* items) {
  std::vector<Offered> out;
  for (GList* l = items; l != nullptr; l = l->next) {
    char* label = nullptr;
    gboolean sensitive = FALSE;
    NautilusMenu* menu = nullptr;
    g_object_get(l->data, "label", &label, "sensitive", &sensitive, "menu", &menu, nullptr);
    Offered o{label != nullptr ? label : "", sensitive != FALSE, {}};
    g_free(label);
    if (menu != nullptr) {
      GList* sub = nautilus_menu_get_items(menu);
      o.submenu = describe(sub);
      nautilus_menu_item_list_free(sub);
      g_object_unref(menu);
    }
    out.push_back(std::move(o));
  }
  return out;
}

class NautilusModule : public ::testing::Test {
 protected:
  // The module is loaded once: its types stay registered for the life of the process, as in the file manager.
  static void SetUpTestSuite() {
    folder_ = new TempDir();
    fs::copy_file(NAUTILUS_MODULE, *folder_ / "libparcelry-nautilus.so");
    fs::copy_file(SHELL_EXT_LIBRARY, *folder_ / "parcelry_shell_ext.so");
    fs::copy_file(FAKE_PARCELRY, *folder_ / "parcelry");
    LoadedModule loaded = load_module((*folder_ / "libparcelry-nautilus.so").string());
    ASSERT_NE(loaded.provider, nullptr) << loaded.error;
    provider_ = loaded.provider;
    shutdown_ = loaded.shutdown;
  }
  static void TearDownTestSuite() {
    if (provider_ != nullptr) g_object_unref(provider_);
    if (shutdown_ != nullptr) shutdown_();
    delete folder_;
  }

  void SetUp() override {
    ASSERT_NE(provider_, nullptr);
    for (const char* name : {"argv", "stdin", "stdin-sharers", "done"}) fs::remove(*folder_ / name);
  }
  void TearDown() override {
    for (NautilusFileInfo* f : files_) g_object_unref(f);
  }

  // A real file (or folder) in this test's folder, as a file-manager file.
  NautilusFileInfo* local(const std::string& name, bool folder = false) {
    const fs::path path = data_ / name;
    if (folder) {
      fs::create_directory(path);
    } else {
      testing_support::write_file(path, "x");
    }
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    NautilusFileInfo* info = fake_file_info(uri, folder);
    g_free(uri);
    files_.push_back(info);
    return info;
  }
  NautilusFileInfo* remote(const std::string& uri) {
    files_.push_back(fake_file_info(uri));
    return files_.back();
  }
  // A local path that need not exist, as a file-manager file.
  NautilusFileInfo* named(const std::string& path) {
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    NautilusFileInfo* info = remote(uri);
    g_free(uri);
    return info;
  }
  std::string path_of(const std::string& name) const { return (data_ / name).string(); }

  static GList* items_for(const std::vector<NautilusFileInfo*>& files) {
    return nautilus_test::items_for(provider_, files);
  }
  // The arguments the fake desktop program was started with, without its own path; waited for as long
  // as the start takes on a loaded machine (a start that never comes is caught by the test's time limit).
  static std::vector<std::string> started_with() {
    while (!fs::exists(*folder_ / "done")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> argv = testing_support::split_at_nul(testing_support::read_file(*folder_ / "argv"));
    EXPECT_EQ(argv.at(0), (fs::canonical(folder_->path()) / "parcelry").string());
    argv.erase(argv.begin());
    return argv;
  }

  static inline TempDir* folder_ = nullptr;
  static inline NautilusMenuProvider* provider_ = nullptr;
  static inline void (*shutdown_)() = nullptr;
  TempDir data_dir_;
  fs::path data_ = data_dir_.path();
  std::vector<NautilusFileInfo*> files_;
};

const Offered kEncrypt{"Encrypt to .kzqz", true, {}};
const Offered kEncryptZip{"Encrypt to .zip", true, {}};
const Offered kExtract{"Extract...", true, {}};

TEST_F(NautilusModule, OffersTheExtensionsVerbsForTheSelection) {
  struct Case {
    const char* what;
    std::vector<NautilusFileInfo*> files;
    std::vector<Offered> expected;
  };
  const std::vector<Offered> encrypt_only = {{"Nebbet", true, {kEncrypt, kEncryptZip}}};
  const std::vector<Offered> all_three = {{"Nebbet", true, {kEncrypt, kEncryptZip, kExtract}}};
  const Case cases[] = {
      {"one file", {local("notes.txt")}, encrypt_only},
      {"several files", {local("a.txt"), local("b.kzqz"), local("c.zip")}, encrypt_only},
      {"a folder", {local("photos", true)}, encrypt_only},
      {"a .kzqz archive", {local("report.KZQZ")}, all_three},
      {"a .zip archive", {local("old files.zip")}, all_three},
      {"a file named .zip", {local(".zip")}, encrypt_only},
      {"a remote file", {remote("sftp://example.org/home/u/report.kzqz")}, {}},
      {"a remote folder", {remote("smb://server/share/docs/")}, {}},
      {"a name that is not UTF-8", {remote("file:///tmp/caf%E9.kzqz")}, {}},
      {"nothing selected", {}, {}},
      // Every item goes to the program or none does: a verb that left some out would run on a shorter
      // list without a word, and "Extract..." would take one archive of a selection of two items.
      {"a remote file beside a local archive", {remote("sftp://example.org/x.zip"), local("y.zip")}, {}},
      {"a local file beside a remote folder", {local("a.txt"), remote("smb://server/share/docs/")}, {}},
      {"a name that is not UTF-8 beside a local archive", {remote("file:///tmp/caf%E9.txt"), local("z.kzqz")}, {}},
      // A file of another host is not the file of the same path here.
      {"a file of another host", {remote("file://otherhost" + path_of("there.kzqz"))}, {}},
      {"a file of another host beside a local file", {local("b.txt"), remote("file://otherhost/etc/passwd")}, {}},
      {"a file named by localhost", {remote("file://localhost" + path_of("here.kzqz"))}, all_three},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GList* items = items_for(c.files);
    EXPECT_EQ(describe(items), c.expected);
    nautilus_menu_item_list_free(items);
  }
  EXPECT_FALSE(fs::exists(*folder_ / "argv")) << "offering items must start nothing";
}

TEST_F(NautilusModule, ActivatingAnItemStartsTheDesktopProgramOnTheSelection) {
  struct Case {
    const char* what;
    std::vector<NautilusFileInfo*> files;
    const char* title;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"encrypt one file", {local("notes.txt")}, "Encrypt to .kzqz", {"encrypt", path_of("notes.txt")}},
      {"encrypt two to a zip",
       {local("a b.txt"), local("photos", true)},
       "Encrypt to .zip",
       {"encrypt-zip", path_of("a b.txt"), path_of("photos")}},
      {"extract an archive", {local("report.kzqz")}, "Extract...", {"extract", path_of("report.kzqz")}},
      {"a file named by localhost",
       {remote("file://localhost" + path_of("here.txt"))},
       "Encrypt to .kzqz",
       {"encrypt", path_of("here.txt")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    GList* items = items_for(c.files);
    NautilusMenuItem* item = find_item(items, c.title);
    nautilus_menu_item_list_free(items);
    ASSERT_NE(item, nullptr);
    // The file manager may drop its lists before the user chooses: the item keeps what it needs.
    nautilus_menu_item_activate(item);
    g_object_unref(item);
    EXPECT_EQ(started_with(), c.expected);
  }
}

// A selection the program could not be given as chosen offers nothing, rather than a verb that does
// nothing when chosen: past the command line's share the paths go as lines of standard input, where a
// name with a line break would become other paths, and the program reads 16 MiB of them at most.
TEST_F(NautilusModule, OffersNothingForASelectionThatCannotBeHandedOn) {
  const std::string long_name(250, 'a');
  std::vector<NautilusFileInfo*> long_list;
  for (int i = 0; i < 130; ++i) long_list.push_back(named(path_of(long_name + std::to_string(i))));
  struct Case {
    const char* what;
    std::vector<NautilusFileInfo*> extra;
    bool offered;
  };
  const Case cases[] = {
      {"a long list", {}, true},
      {"a long list and a name with a newline", {named(path_of("two\nlines"))}, false},
      {"a long list and a name ending in a carriage return", {named(path_of("ends\r"))}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<NautilusFileInfo*> files = long_list;
    files.insert(files.end(), c.extra.begin(), c.extra.end());
    GList* items = items_for(files);
    EXPECT_EQ(items != nullptr, c.offered);
    if (items != nullptr) nautilus_menu_item_list_free(items);
  }
  // Past 16 MiB of lines: 4,097 paths of 4,095 bytes and their line ends.
  const std::string deep = "/" + std::string(4094, 'd');
  std::vector<NautilusFileInfo*> huge;
  for (int i = 0; i < 4097; ++i) huge.push_back(named(deep));
  GList* items = items_for(huge);
  EXPECT_EQ(items, nullptr);
  if (items != nullptr) nautilus_menu_item_list_free(items);
  EXPECT_FALSE(fs::exists(*folder_ / "argv")) << "offering items must start nothing";
}

}  // namespace
}  // namespace nautilus_test
