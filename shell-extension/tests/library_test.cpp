// The extension as a host meets it: a copy of the shared library loaded with dlopen from a folder of its
// own, reached only through DllGetClassObject, and driven with fake shell selections.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_shell_items.hpp"
#include "shell_ext/com.hpp"
#include "test_support.hpp"

namespace shell_ext_test {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// The class the library serves. The other class id in the first test differs only in its last
// byte, and each verb's canonical name is this id with its last byte replaced.
constexpr CLSID kClassId = {0x6F1D9C52, 0x3B1E, 0x4F0A, {0x9A, 0x57, 0x7C, 0x1D, 0x2E, 0x4B, 0x8A, 0x31}};

// One loaded copy of the library, in `folder`, with the fake desktop program beside it when asked.
struct LoadedLibrary {
  // Copies the built library into a fresh folder, and when asked, the given program under the name
  // the library launches. RTLD_NOW makes an unresolved symbol fail here rather than at a later
  // call.
  explicit LoadedLibrary(bool with_program, const char* program = FAKE_PARCELRY) {
    fs::copy_file(SHELL_EXT_LIBRARY, folder / "parcelry_shell_ext.so");
    if (with_program) fs::copy_file(program, folder / "parcelry");
    handle = dlopen((folder.path() / "parcelry_shell_ext.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(dlerror());
    get_class_object = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    can_unload_now = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    // Both exports are looked up by name, as a host would do; a missing one throws, so no test
    // calls through null.
    if (get_class_object == nullptr || can_unload_now == nullptr) throw std::runtime_error("missing export");
  }
  ~LoadedLibrary() {
    // Unloading while an object lives would leave the host with dangling vtables.
    if (can_unload_now() == S_OK) dlclose(handle);
  }

  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value; a
  // failed call leaves the caller a null pointer. The caller owns the one reference returned.
  IClassFactory* factory() {
    void* out = nullptr;
    EXPECT_EQ(get_class_object(&kClassId, &IID_IClassFactory, &out), S_OK);
    return static_cast<IClassFactory*>(out);
  }
  // The factory is released as soon as the root exists, so the root alone keeps the library from
  // unloading; the caller owns the root's reference.
  IExplorerCommand* root() {
    IClassFactory* f = factory();
    void* out = nullptr;
    EXPECT_EQ(f->CreateInstance(nullptr, &IID_IExplorerCommand, &out), S_OK);
    f->Release();
    return static_cast<IExplorerCommand*>(out);
  }
  // The verb commands in enumeration order.
  std::vector<IExplorerCommand*> verbs() {
    // Asks for exactly the three verbs. The enumerator and the root are released before returning,
    // so the caller holds only the three verb references and must give them back with release_all.
    IExplorerCommand* r = root();
    IEnumExplorerCommand* e = nullptr;
    EXPECT_EQ(r->EnumSubCommands(&e), S_OK);
    std::vector<IExplorerCommand*> out(3, nullptr);
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(3, out.data(), &fetched), S_OK);
    EXPECT_EQ(fetched, 3u);
    e->Release();
    r->Release();
    return out;
  }
  // Reads a record the fake program wrote into the library's folder.
  std::string record(const std::string& name) const { return testing_support::read_file(folder / name); }
  // Waits for the fake program to finish its records, as long as that takes on a loaded machine (one that
  // never finishes is caught by the test's own time limit).
  bool program_finished() const {
    while (!fs::exists(folder / "done")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
  }
  // Removing an earlier run's records lets program_finished wait for this run's "done", and lets a
  // missing "argv" show that nothing started.
  void clear_records() const {
    for (const char* name : {"argv", "stdin", "stdin-sharers", "descriptors", "done"}) fs::remove(folder / name);
  }

  TempDir folder;
  void* handle = nullptr;
  DllGetClassObjectFn get_class_object = nullptr;
  DllCanUnloadNowFn can_unload_now = nullptr;
};

// GetTitle hands back a string the caller frees with CoTaskMemFree; a null one reads as empty.
std::u16string title_of(IExplorerCommand* command) {
  LPWSTR name = nullptr;
  EXPECT_EQ(command->GetTitle(nullptr, &name), S_OK);
  std::u16string title = name != nullptr ? name : u"";
  CoTaskMemFree(name);
  return title;
}

GUID canonical_name_of(IExplorerCommand* command) {
  GUID guid{};
  EXPECT_EQ(command->GetCanonicalName(&guid), S_OK);
  return guid;
}

EXPCMDSTATE state_of(IExplorerCommand* command, IShellItemArray* items) {
  EXPCMDSTATE state = 99;
  EXPECT_EQ(command->GetState(items, 0, &state), S_OK);
  return state;
}

// Clears the vector, so a second call releases nothing twice.
void release_all(std::vector<IExplorerCommand*>& commands) {
  for (IExplorerCommand* c : commands) {
    if (c != nullptr) c->Release();
  }
  commands.clear();
}

// No child of this process is left, running or as a zombie.
bool no_children_left() {
  // waitpid(-1, WNOHANG) returns 0 for a running child and a pid for a zombie; it fails with
  // ECHILD only when there is no child at all.
  int status = 0;
  return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

// Null arguments give E_POINTER and another class gives CLASS_E_CLASSNOTAVAILABLE, both leaving
// the out pointer as it was. The right class with an unserved interface sets the pointer to null.
TEST(ShellExtensionServer, ClassObjectAnswersOnlyItsClassAndLeavesOutPointersAlone) {
  LoadedLibrary lib(false);
  const CLSID other = {0x6F1D9C52, 0x3B1E, 0x4F0A, {0x9A, 0x57, 0x7C, 0x1D, 0x2E, 0x4B, 0x8A, 0x30}};
  void* const sentinel = reinterpret_cast<void*>(0x1234);
  void* out = sentinel;
  EXPECT_EQ(lib.get_class_object(nullptr, &IID_IClassFactory, &out), E_POINTER);
  EXPECT_EQ(lib.get_class_object(&kClassId, nullptr, &out), E_POINTER);
  EXPECT_EQ(lib.get_class_object(&kClassId, &IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(out, sentinel);
  EXPECT_EQ(lib.get_class_object(&other, &IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, sentinel);

  EXPECT_EQ(lib.get_class_object(&kClassId, &IID_IExplorerCommand, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // The class object answers these three interfaces. Each answer carries a reference that is given
  // back at once, so the library may unload afterwards.
  for (const IID* iid : {&IID_IClassFactory, &IID_IUnknown, &IID_IAgileObject}) {
    out = nullptr;
    EXPECT_EQ(lib.get_class_object(&kClassId, iid, &out), S_OK);
    ASSERT_NE(out, nullptr);
    static_cast<IUnknown*>(out)->Release();
  }
  EXPECT_EQ(lib.can_unload_now(), S_OK);
}

// The factory itself stands in for an outer object, since any non-null outer asks for aggregation.
// A null out pointer is refused with E_POINTER even then, before aggregation is considered.
TEST(ShellExtensionServer, FactoryMakesRootCommandsAndRefusesAggregation) {
  LoadedLibrary lib(false);
  IClassFactory* factory = lib.factory();
  ASSERT_NE(factory, nullptr);
  IUnknown* outer = factory;
  void* const sentinel = reinterpret_cast<void*>(0x1234);
  void* out = sentinel;
  EXPECT_EQ(factory->CreateInstance(outer, &IID_IExplorerCommand, nullptr), E_POINTER);
  EXPECT_EQ(factory->CreateInstance(nullptr, nullptr, &out), E_POINTER);
  EXPECT_EQ(factory->CreateInstance(outer, &IID_IExplorerCommand, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, sentinel);
  EXPECT_EQ(factory->CreateInstance(nullptr, &IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // Both Release calls returning 0 show that neither object kept a reference the test did not
  // take.
  EXPECT_EQ(factory->CreateInstance(nullptr, &IID_IExplorerCommand, &out), S_OK);
  auto* root = static_cast<IExplorerCommand*>(out);
  EXPECT_EQ(title_of(root), u"Nebbet");
  EXPECT_EQ(root->Release(), 0u);
  EXPECT_EQ(factory->Release(), 0u);
}

// Every identity face (IUnknown, IInspectable and IAgileObject) answers with one pointer, and
// IExplorerCommand answers with the root itself, so a host comparing IUnknown pointers sees one
// object.
TEST(ShellExtensionServer, IdentityIsOnePointerWhicheverFaceIsAsked) {
  LoadedLibrary lib(false);
  IExplorerCommand* root = lib.root();
  void* unknown = nullptr;
  void* inspectable = nullptr;
  void* agile = nullptr;
  void* command = nullptr;
  void* unknown_again = nullptr;
  ASSERT_EQ(root->QueryInterface(&IID_IUnknown, &unknown), S_OK);
  ASSERT_EQ(root->QueryInterface(&IID_IInspectable, &inspectable), S_OK);
  ASSERT_EQ(root->QueryInterface(&IID_IAgileObject, &agile), S_OK);
  ASSERT_EQ(root->QueryInterface(&IID_IExplorerCommand, &command), S_OK);
  ASSERT_EQ(static_cast<IExplorerCommand*>(command)->QueryInterface(&IID_IUnknown, &unknown_again), S_OK);
  EXPECT_EQ(unknown, inspectable);
  EXPECT_EQ(unknown, agile);
  EXPECT_EQ(unknown, unknown_again);
  EXPECT_EQ(command, static_cast<void*>(root));

  // The IInspectable methods report no interfaces, no class name and BaseTrust. They must
  // overwrite the starting values 7, 0x1 and FullTrust, and they refuse null outputs.
  auto* identity = static_cast<IInspectable*>(unknown);
  ULONG count = 7;
  IID* iids = reinterpret_cast<IID*>(0x1);
  EXPECT_EQ(identity->GetIids(&count, &iids), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(iids, nullptr);
  EXPECT_EQ(identity->GetIids(nullptr, &iids), E_POINTER);
  HSTRING name = reinterpret_cast<HSTRING>(0x1);
  EXPECT_EQ(identity->GetRuntimeClassName(&name), S_OK);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(identity->GetRuntimeClassName(nullptr), E_POINTER);
  TrustLevel level = FullTrust;
  EXPECT_EQ(identity->GetTrustLevel(&level), S_OK);
  EXPECT_EQ(level, BaseTrust);
  EXPECT_EQ(identity->GetTrustLevel(nullptr), E_POINTER);

  // A refused query must null the out pointer that started as 0x1; a null IID or a null out
  // pointer gives E_POINTER.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(root->QueryInterface(&IID_IShellItem, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(root->QueryInterface(nullptr, &out), E_POINTER);
  EXPECT_EQ(root->QueryInterface(&IID_IUnknown, nullptr), E_POINTER);

  // Four answers above each added a reference to the creator's one.
  EXPECT_EQ(root->AddRef(), 7u);
  // Each release returns the count left. With one reference still held the library must refuse to
  // unload, and the last release lets it.
  for (ULONG expected = 6; expected >= 1; --expected) EXPECT_EQ(root->Release(), expected);
  EXPECT_EQ(lib.can_unload_now(), S_FALSE);
  EXPECT_EQ(root->Release(), 0u);
  EXPECT_EQ(lib.can_unload_now(), S_OK);
}

TEST(ShellExtensionServer, WeakReferenceResolvesWhileTheObjectLivesAndKeepsTheLibraryLoaded) {
  LoadedLibrary lib(false);
  IExplorerCommand* root = lib.root();
  void* source_face = nullptr;
  ASSERT_EQ(root->QueryInterface(&IID_IWeakReferenceSource, &source_face), S_OK);
  auto* source = static_cast<IWeakReferenceSource*>(source_face);
  IWeakReference* weak = nullptr;
  ASSERT_EQ(source->GetWeakReference(&weak), S_OK);
  EXPECT_EQ(source->GetWeakReference(nullptr), E_POINTER);
  // The count carries over into the weak reference: the creator's and the source's.
  EXPECT_EQ(source->Release(), 1u);
  // Back to the creator's single reference, so the weak reference holds no strong one.
  EXPECT_EQ(root->AddRef(), 2u);
  EXPECT_EQ(root->Release(), 1u);

  IInspectable* resolved = nullptr;
  // Resolving while the object lives returns it with a new reference, released straight after.
  ASSERT_EQ(weak->Resolve(&IID_IExplorerCommand, &resolved), S_OK);
  ASSERT_EQ(static_cast<void*>(resolved), static_cast<void*>(root));
  EXPECT_EQ(resolved->Release(), 1u);

  // After the last strong release, Resolve still succeeds but writes null over the 0x1 start
  // value. The weak reference alone keeps the library loaded until it is released.
  EXPECT_EQ(root->Release(), 0u);
  resolved = reinterpret_cast<IInspectable*>(0x1);
  EXPECT_EQ(weak->Resolve(&IID_IExplorerCommand, &resolved), S_OK);
  EXPECT_EQ(resolved, nullptr);
  EXPECT_EQ(lib.can_unload_now(), S_FALSE);  // the weak reference's code is the library's
  EXPECT_EQ(weak->Release(), 0u);
  EXPECT_EQ(lib.can_unload_now(), S_OK);
}

// Two locks and two unlocks balance out, yet unloading stays refused while the second factory, and
// then the three verbs, are alive.
TEST(ShellExtensionServer, CanUnloadOnlyWhenUnlockedAndNoObjectLives) {
  LoadedLibrary lib(false);
  EXPECT_EQ(lib.can_unload_now(), S_OK);
  IClassFactory* factory = lib.factory();
  // A live factory alone is enough to refuse unloading.
  EXPECT_EQ(lib.can_unload_now(), S_FALSE);
  EXPECT_EQ(factory->LockServer(1), S_OK);
  EXPECT_EQ(factory->LockServer(1), S_OK);
  factory->Release();
  EXPECT_EQ(lib.can_unload_now(), S_FALSE);
  IClassFactory* again = lib.factory();
  EXPECT_EQ(again->LockServer(0), S_OK);
  EXPECT_EQ(again->LockServer(0), S_OK);
  EXPECT_EQ(lib.can_unload_now(), S_FALSE);
  // verbs() has already released its root and enumerator, so once the factory goes, only the three
  // verbs keep the count above zero.
  std::vector<IExplorerCommand*> verbs = lib.verbs();
  again->Release();
  EXPECT_EQ(lib.can_unload_now(), S_FALSE);
  release_all(verbs);
  EXPECT_EQ(lib.can_unload_now(), S_OK);
}

TEST(ShellExtensionCommands, RootEntryNamesItselfAndPointsAtTheProgramBesideIt) {
  LoadedLibrary lib(false);  // the program is missing: the icon path is shown all the same
  IExplorerCommand* root = lib.root();
  LPWSTR icon = nullptr;
  ASSERT_EQ(root->GetIcon(nullptr, &icon), S_OK);
  // The icon names the program in the library's canonical folder, followed by ",0". Widening each
  // byte into a char16_t matches only while that folder path is ASCII.
  std::string expected = fs::canonical(lib.folder.path()).string() + "/parcelry,0";
  EXPECT_EQ(std::u16string(icon), std::u16string(expected.begin(), expected.end()));
  CoTaskMemFree(icon);
  EXPECT_EQ(root->GetIcon(nullptr, nullptr), E_POINTER);
  LPWSTR tip = nullptr;
  EXPECT_EQ(root->GetToolTip(nullptr, &tip), E_NOTIMPL);
  // The root's canonical name is the class id itself. It has subcommands, runs nothing itself
  // (Invoke gives E_NOTIMPL) and refuses every null out pointer.
  EXPECT_EQ(canonical_name_of(root), kClassId);
  EXPCMDFLAGS flags = 99;
  EXPECT_EQ(root->GetFlags(&flags), S_OK);
  EXPECT_EQ(flags, ECF_HASSUBCOMMANDS);
  EXPECT_EQ(root->GetFlags(nullptr), E_POINTER);
  EXPECT_EQ(root->GetTitle(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(root->GetCanonicalName(nullptr), E_POINTER);
  EXPECT_EQ(root->GetState(nullptr, 0, nullptr), E_POINTER);
  EXPECT_EQ(root->EnumSubCommands(nullptr), E_POINTER);
  FakeArray items({FakeArray::path(u"/tmp/a")});
  EXPECT_EQ(root->Invoke(&items, nullptr), E_NOTIMPL);
  EXPECT_EQ(root->Release(), 0u);
}

TEST(ShellExtensionCommands, VerbsHaveTheirTitlesNamesAndFlags) {
  LoadedLibrary lib(false);
  std::vector<IExplorerCommand*> verbs = lib.verbs();
  const std::u16string titles[] = {u"Encrypt to .kzqz", u"Encrypt to .zip", u"Extract..."};
  const uint8_t last_bytes[] = {0x30, 0x33, 0x32};
  std::set<std::vector<uint8_t>> names;
  // Verbs come in a fixed order, each with ECF_DEFAULT, no icon, tip or subcommands, and a
  // canonical name equal to the class id except in its last byte.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(title_of(verbs[i]), titles[i]);
    GUID name = canonical_name_of(verbs[i]);
    GUID expected = kClassId;
    expected.Data4[7] = last_bytes[i];
    EXPECT_EQ(name, expected);
    EXPCMDFLAGS flags = 99;
    EXPECT_EQ(verbs[i]->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, ECF_DEFAULT);
    LPWSTR text = nullptr;
    EXPECT_EQ(verbs[i]->GetIcon(nullptr, &text), E_NOTIMPL);
    EXPECT_EQ(verbs[i]->GetToolTip(nullptr, &text), E_NOTIMPL);
    IEnumExplorerCommand* sub = nullptr;
    EXPECT_EQ(verbs[i]->EnumSubCommands(&sub), E_NOTIMPL);
    EXPECT_EQ(verbs[i]->GetTitle(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(verbs[i]->GetCanonicalName(nullptr), E_POINTER);
    EXPECT_EQ(verbs[i]->GetFlags(nullptr), E_POINTER);
    EXPECT_EQ(verbs[i]->GetState(nullptr, 0, nullptr), E_POINTER);
  }
  release_all(verbs);
}

TEST(ShellExtensionCommands, StateFollowsTheSelection) {
  LoadedLibrary lib(false);
  IExplorerCommand* root = lib.root();
  std::vector<IExplorerCommand*> verbs = lib.verbs();
  // lone_high is a high surrogate followed by 'a', and lone_low is a low surrogate just before the
  // terminator. Neither converts, so a path holding one hides every verb.
  const char16_t lone_high[] = {u'/', u't', u'/', 0xD83D, u'a', 0};
  const char16_t lone_low[] = {u'/', u't', u'/', 0xDE00, 0};
  using A = FakeArray;
  struct Case {
    const char* what;
    std::vector<A::Entry> entries;
    bool count_fails;
    bool encrypt;
    bool extract;
  };
  // The root and both encrypt verbs share the at-least-one-path rule, while extract needs exactly
  // one path with an archive extension. ".zip" and "zip." have none.
  const Case cases[] = {
      {"one archive in capitals", {A::path(u"/home/u/report.KZQZ")}, false, true, true},
      {"one zip", {A::path(u"/home/u/a b.zip")}, false, true, true},
      {"two archives", {A::path(u"/home/u/a.kzqz"), A::path(u"/home/u/b.kzqz")}, false, true, false},
      {"a text file", {A::path(u"/home/u/notes.txt")}, false, true, false},
      {"a file named .zip", {A::path(u"/home/u/.zip")}, false, true, false},
      {"a name ending in a dot", {A::path(u"/home/u/zip.")}, false, true, false},
      {"empty selection", {}, false, false, false},
      {"items without paths only", {A::no_path(), A::no_path()}, false, false, false},
      {"null and failing items only", {A::null_item(), A::failing()}, false, false, false},
      {"an unpaired high surrogate", {A::path(lone_high)}, false, false, false},
      {"an unpaired low surrogate", {A::path(lone_low)}, false, false, false},
      {"a failing count", {A::path(u"/home/u/a.zip")}, true, false, false},
      // A selection is taken whole or not at all: a verb shown for the rest would run on a shorter list
      // without a word, and "Extract..." would take one archive for a selection of two items.
      {"an archive among items that give no path",
       {A::no_path(), A::null_item(), A::path(lone_high), A::failing(), A::path(u"/home/u/x.zip")},
       false,
       false,
       false},
      {"an archive and an item without a path", {A::path(u"/home/u/x.zip"), A::no_path()}, false, false, false},
      {"a file and a null item", {A::path(u"/home/u/a.txt"), A::null_item()}, false, false, false},
      {"a file and a failing item", {A::failing(), A::path(u"/home/u/a.txt")}, false, false, false},
      {"a file and an unpaired surrogate", {A::path(u"/home/u/a.txt"), A::path(lone_low)}, false, false, false},
      {"a non-BMP name", {A::path(u"/home/u/\U0001F600.zip")}, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With a failing count the array reports 99, which must be read as an empty selection.
    // all_released then shows that GetState released every item it fetched, on early returns as
    // well.
    A items(c.entries, c.count_fails);
    const EXPCMDSTATE encrypt = c.encrypt ? ECS_ENABLED : ECS_HIDDEN;
    EXPECT_EQ(state_of(root, &items), encrypt);
    EXPECT_EQ(state_of(verbs[0], &items), encrypt);
    EXPECT_EQ(state_of(verbs[1], &items), encrypt);
    EXPECT_EQ(state_of(verbs[2], &items), c.extract ? ECS_ENABLED : ECS_HIDDEN);
    EXPECT_TRUE(items.all_released());
  }
  // A null item array hides both the root and extract.
  EXPECT_EQ(state_of(root, nullptr), ECS_HIDDEN);
  EXPECT_EQ(state_of(verbs[2], nullptr), ECS_HIDDEN);
  release_all(verbs);
  root->Release();
  EXPECT_EQ(lib.can_unload_now(), S_OK);
}

// A selection the program could not be given as chosen shows no verb, rather than one that does nothing
// when chosen: past the command line's share, each path goes as one line of standard input, where a
// "\n" or a last "\r" would make other paths of it, and the program reads 16 MiB at most.
TEST(ShellExtensionCommands, VerbsAreHiddenForSelectionsThatCannotBeHandedOn) {
  LoadedLibrary lib(false);
  IExplorerCommand* root = lib.root();
  std::vector<IExplorerCommand*> verbs = lib.verbs();
  // filled(n) is a path of n ASCII bytes. Its 29,990 + 3 leaves less room than any second path
  // below needs, so each second path sends the list to standard input.
  const auto filled = [](size_t bytes) { return "/" + std::string(bytes - 1, 'a'); };
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    bool shown;
  };
  const Case cases[] = {
      {"a newline, on the command line", {"/tmp/two\nlines"}, true},
      {"a newline, through standard input", {filled(29990), "/tmp/two\n/etc/passwd"}, false},
      {"a last carriage return, through standard input", {filled(29990), "/tmp/ends-in-cr\r"}, false},
      {"a carriage return inside, through standard input", {filled(29990), "/tmp/cr\rinside"}, true},
      {"16 MiB of lines exactly", std::vector<std::string>(4096, filled(4095)), true},
      {"4 KiB past 16 MiB of lines", std::vector<std::string>(4097, filled(4095)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // of_utf8 widens each path with the lossy conversion; these paths are ASCII, so they come back
    // from GetDisplayName byte for byte.
    FakeArray items = FakeArray::of_utf8(c.paths);
    const EXPCMDSTATE expected = c.shown ? ECS_ENABLED : ECS_HIDDEN;
    // The root follows the encrypt verbs' rule, so it is hidden along with them.
    EXPECT_EQ(state_of(root, &items), expected);
    EXPECT_EQ(state_of(verbs[0], &items), expected);
    EXPECT_EQ(state_of(verbs[1], &items), expected);
    EXPECT_TRUE(items.all_released());
  }
  // One archive whose name goes through standard input follows the same rule.
  FakeArray archive = FakeArray::of_utf8({"/tmp/" + std::string(30000, 'a') + "\n.zip"});
  // This archive path of over 30,000 units goes to standard input. Its last component still ends
  // in ".zip", so only its "\n" hides extract, and the same path without it is shown.
  EXPECT_EQ(state_of(verbs[2], &archive), ECS_HIDDEN);
  FakeArray plain = FakeArray::of_utf8({"/tmp/" + std::string(30000, 'a') + ".zip"});
  EXPECT_EQ(state_of(verbs[2], &plain), ECS_ENABLED);
  release_all(verbs);
  root->Release();
}

// Asking for five when three remain gives S_FALSE with three fetched. Each verb's Release
// returning 0 shows the enumerator keeps no reference to what it handed out.
TEST(ShellExtensionCommands, EnumeratorHandsOutEachVerbOnce) {
  LoadedLibrary lib(false);
  IExplorerCommand* root = lib.root();
  IEnumExplorerCommand* e = nullptr;
  ASSERT_EQ(root->EnumSubCommands(&e), S_OK);
  IExplorerCommand* got[5] = {};
  ULONG fetched = 99;
  EXPECT_EQ(e->Next(5, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 3u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(got[i], nullptr);
    EXPECT_EQ(canonical_name_of(got[i]).Data4[7], std::vector<uint8_t>({0x30, 0x33, 0x32})[i]);
    EXPECT_EQ(got[i]->Release(), 0u);
  }
  // An exhausted enumerator gives S_FALSE and zero, asking for none gives S_OK, and a null array
  // is refused.
  EXPECT_EQ(e->Next(5, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Next(0, got, &fetched), S_OK);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Next(1, nullptr, &fetched), E_POINTER);

  // Reset, then Skip(1), passes over the first verb; fetched may be null when only one is asked
  // for. A clone starts where the original stands, so it yields only the third verb.
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(1), S_OK);
  EXPECT_EQ(e->Next(1, got, nullptr), S_OK);
  EXPECT_EQ(title_of(got[0]), u"Encrypt to .zip");
  got[0]->Release();
  IEnumExplorerCommand* clone = nullptr;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_EQ(clone->Next(5, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(title_of(got[0]), u"Extract...");
  got[0]->Release();
  clone->Release();

  // Skipping the largest count still succeeds and leaves the position past the end, so a clone
  // taken there yields nothing.
  EXPECT_EQ(e->Skip(0xFFFFFFFFu), S_OK);
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_EQ(clone->Next(5, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Clone(nullptr), E_POINTER);
  clone->Release();
  e->Release();
  root->Release();
  EXPECT_EQ(lib.can_unload_now(), S_OK);
}

TEST(ShellExtensionCommands, EnumeratorSharedAcrossThreadsNeverRepeatsAVerb) {
  LoadedLibrary lib(false);
  IExplorerCommand* root = lib.root();
  // Two hundred rounds of eight threads, each pulling one verb at a time. Across all threads the
  // three names must appear exactly once each, none lost or repeated.
  for (int round = 0; round < 200; ++round) {
    IEnumExplorerCommand* e = nullptr;
    ASSERT_EQ(root->EnumSubCommands(&e), S_OK);
    std::vector<std::vector<uint8_t>> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([e, &seen, t] {
        for (;;) {
          IExplorerCommand* c = nullptr;
          ULONG fetched = 0;
          // The return value is ignored; fetched alone tells a thread that the enumerator is
          // empty.
          e->Next(1, &c, &fetched);
          if (fetched == 0) break;
          GUID name{};
          c->GetCanonicalName(&name);
          seen[t].push_back(name.Data4[7]);
          c->Release();
        }
      });
    }
    for (std::thread& t : threads) t.join();
    std::vector<uint8_t> all;
    for (auto& s : seen) all.insert(all.end(), s.begin(), s.end());
    std::sort(all.begin(), all.end());
    // Sorted, so the order in which the threads fetched does not matter.
    ASSERT_EQ(all, std::vector<uint8_t>({0x30, 0x32, 0x33}));
    e->Release();
  }
  root->Release();
}

class ShellExtensionLaunch : public ::testing::Test {
 protected:
  // Every test gets a fresh library copy with the fake program beside it.
  void SetUp() override {
    signal(SIGPIPE, SIG_DFL);  // a stray SIGPIPE must be able to end this test, as it would a host
    lib = std::make_unique<LoadedLibrary>(true);
    verbs = lib->verbs();
  }
  void TearDown() override {
    // The verbs are the last objects alive; once they are released, the library must be free to
    // unload.
    release_all(verbs);
    EXPECT_EQ(lib->can_unload_now(), S_OK);
  }
  // Invokes the verb on UTF-8 paths; the program's argv (its own path first) and its standard input.
  struct Received {
    std::vector<std::string> argv;
    std::string input;
    std::string sharers;
    std::string descriptors;  // the program's descriptors from 3 up
  };
  // Clearing the records first means the waits and reads below see only this invocation.
  // no_children_left checks that the launch leaves no child of the host behind, running or as a
  // zombie.
  Received invoke(unsigned verb, const std::vector<std::string>& paths) {
    lib->clear_records();
    FakeArray items = FakeArray::of_utf8(paths);
    // all_released right after Invoke shows that the verb gave back every item it fetched.
    EXPECT_EQ(verbs[verb]->Invoke(&items, nullptr), S_OK);
    EXPECT_TRUE(items.all_released());
    EXPECT_TRUE(lib->program_finished());
    EXPECT_TRUE(no_children_left());
    return {testing_support::split_at_nul(lib->record("argv")), lib->record("stdin"), lib->record("stdin-sharers"),
            lib->record("descriptors")};
  }
  // argv[0] is expected to be this absolute path, with the temporary folder resolved by
  // fs::canonical.
  std::string program() const { return fs::canonical(lib->folder.path()).string() + "/parcelry"; }

  std::unique_ptr<LoadedLibrary> lib;
  std::vector<IExplorerCommand*> verbs;
};

// Like path_of_units: an ASCII path of exactly `units` bytes and UTF-16 units, filled with one
// letter.
std::string ascii_path(size_t units, char fill = 'a') { return "/" + std::string(units - 1, fill); }

TEST_F(ShellExtensionLaunch, ShortSelectionsGoOnTheCommandLineUnchanged) {
  // Spaces, tabs, quotes, trailing backslashes and an empty path must reach the program unchanged
  // as separate arguments.
  const std::string odd = "/tmp/with space\tand \"quotes\" and \\back\\slashes\\";
  const std::string non_bmp = "/tmp/\xF0\x9F\x98\x80 smile.zip";
  Received r = invoke(0, {odd, "", non_bmp});
  EXPECT_EQ(r.argv, std::vector<std::string>({program(), "encrypt", odd, "", non_bmp}));
  EXPECT_EQ(r.input, "");

  r = invoke(2, {non_bmp});
  EXPECT_EQ(r.argv, std::vector<std::string>({program(), "extract", non_bmp}));

  r = invoke(1, {ascii_path(29997)});  // an estimate of exactly 30,000
  EXPECT_EQ(r.argv, std::vector<std::string>({program(), "encrypt-zip", ascii_path(29997)}));

  std::vector<std::string> three_hundred;
  for (int i = 0; i < 300; ++i) three_hundred.push_back(ascii_path(97, static_cast<char>('a' + i % 26)));
  // 300 paths of 97 units cost 300 × 100 = 30,000, the last total kept on the command line.
  r = invoke(0, three_hundred);
  std::vector<std::string> expected = {program(), "encrypt"};
  expected.insert(expected.end(), three_hundred.begin(), three_hundred.end());
  EXPECT_EQ(r.argv, expected);
}

TEST_F(ShellExtensionLaunch, LongSelectionsGoThroughStandardInputAlone) {
  // 29,998 + 3 = 30,001 is one past the limit, so the verb and "--paths-from-stdin" are the only
  // arguments.
  Received r = invoke(1, {ascii_path(29998)});
  EXPECT_EQ(r.argv, std::vector<std::string>({program(), "encrypt-zip", "--paths-from-stdin"}));
  EXPECT_EQ(r.input, ascii_path(29998) + "\n");
  EXPECT_EQ(r.sharers, "0");  // no other descriptor of the program holds the pipe, so its input ends

  std::vector<std::string> paths;
  std::string lines;
  for (int i = 0; i < 301; ++i) {
    paths.push_back(ascii_path(97, static_cast<char>('a' + i % 26)));
    lines += paths.back() + "\n";
  }
  // 301 paths of 97 units cost 30,100 and go through standard input as 301 lines.
  r = invoke(0, paths);
  EXPECT_EQ(r.argv, std::vector<std::string>({program(), "encrypt", "--paths-from-stdin"}));
  EXPECT_EQ(r.input, lines);
  EXPECT_EQ(r.sharers, "0");

  // 29,996 ASCII units and one character outside the BMP, which counts two.
  const std::string non_bmp = ascii_path(29996) + "\xF0\x9F\x98\x80";
  // 29,996 + 2 + 3 = 30,001 goes to standard input, while 29,995 + 2 + 3 = 30,000 stays on the
  // command line.
  r = invoke(0, {non_bmp});
  EXPECT_EQ(r.argv, std::vector<std::string>({program(), "encrypt", "--paths-from-stdin"}));
  EXPECT_EQ(r.input, non_bmp + "\n");
  const std::string just_fits = ascii_path(29995) + "\xF0\x9F\x98\x80";
  r = invoke(0, {just_fits});
  EXPECT_EQ(r.argv, std::vector<std::string>({program(), "encrypt", just_fits}));
}

TEST_F(ShellExtensionLaunch, ProgramInheritsNoDescriptorOfTheHost) {
  // What a file manager holds without close-on-exec: a file and both ends of a pipe.
  const int file = open("/dev/null", O_RDONLY);
  int ends[2];
  // The file and both pipe ends are opened without close-on-exec in this process, which plays the
  // host, so only the launch itself can keep them from the program.
  ASSERT_GE(file, 3);
  ASSERT_EQ(pipe(ends), 0);
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"paths on the command line", {"/tmp/a"}},
      {"paths on standard input", {ascii_path(30000)}},
  };
  for (const auto& [what, paths] : cases) {
    SCOPED_TRACE(what);
    Received r = invoke(0, paths);
    // Three arguments: the program, the verb, and either the one path or the standard-input flag.
    // In both cases the program must hold no descriptor from 3 up.
    EXPECT_EQ(r.argv.size(), 3u);
    EXPECT_EQ(r.descriptors, "");
  }
  close(file);
  close(ends[0]);
  close(ends[1]);
}

// The desktop program's own start-up code reads what the extension wrote: every path arrives intact.
TEST(ShellExtensionLaunchRealStartUp, ThreeHundredAndOnePathsArriveIntact) {
  LoadedLibrary lib(true, LAUNCH_INTENT_PRINTER);
  std::vector<IExplorerCommand*> verbs = lib.verbs();
  std::vector<std::string> paths;
  for (int i = 0; i < 301; ++i) paths.push_back(ascii_path(97, static_cast<char>('a' + i % 26)));
  paths[7] = "/tmp/ caf\xC3\xA9 \xF0\x9F\x98\x80 " + std::string(83, 'x');  // blanks and a non-BMP character
  FakeArray items = FakeArray::of_utf8(paths);
  EXPECT_EQ(verbs[0]->Invoke(&items, nullptr), S_OK);
  ASSERT_TRUE(lib.program_finished());
  EXPECT_TRUE(no_children_left());
  // The expected JSON is built by plain concatenation, which holds because no path here has a
  // quote, backslash or control character needing escape. The first verb is expected to arrive as
  // "protect".
  std::string expected = R"({"action":"protect","paths":[)";
  for (size_t i = 0; i < paths.size(); ++i) expected += (i ? ",\"" : "\"") + paths[i] + "\"";
  expected += R"(],"classic":false})";
  EXPECT_EQ(lib.record("launch.json"), expected);
  release_all(verbs);
}

TEST_F(ShellExtensionLaunch, UnsuitableSelectionsStartNothing) {
  lib->clear_records();
  const char16_t lone[] = {u'/', u'x', 0xDC00, 0};
  using A = FakeArray;
  // The mixed cases apply the whole-or-nothing rule: one item without a usable path spoils all the
  // rest.
  std::vector<std::pair<unsigned, std::vector<A::Entry>>> cases = {
      {0, {}},
      {1, {A::no_path(), A::null_item(), A::path(lone)}},
      {0, {A::path(u"/t/a.txt"), A::no_path()}},
      {1, {A::null_item(), A::path(u"/t/a.txt")}},
      {2, {A::path(u"/t/a.zip"), A::failing()}},
      {2, {A::path(u"/t/a.zip"), A::path(u"/t/b.zip")}},
      {2, {A::path(u"/t/a.txt")}},
      {2, {A::path(u"/t/.zip")}},
  };
  for (auto& [verb, entries] : cases) {
    A items(entries);
    EXPECT_EQ(verbs[verb]->Invoke(&items, nullptr), E_FAIL);
    EXPECT_TRUE(items.all_released());
  }
  EXPECT_EQ(verbs[0]->Invoke(nullptr, nullptr), E_FAIL);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // No argv record after the pause means no program ran for any case; no_children_left rules out
  // one still running.
  EXPECT_FALSE(fs::exists(lib->folder / "argv"));
  EXPECT_TRUE(no_children_left());
}

TEST_F(ShellExtensionLaunch, LineBreaksInPathsThatMustGoThroughStandardInputAreRefused) {
  lib->clear_records();
  // On the command line such a name travels whole; as a line it would become two other paths.
  Received r = invoke(0, {"/tmp/two\nlines"});
  EXPECT_EQ(r.argv, std::vector<std::string>({program(), "encrypt", "/tmp/two\nlines"}));
  for (const std::string& odd : {std::string("/tmp/two\n/etc/passwd"), std::string("/tmp/ends-in-cr\r")}) {
    lib->clear_records();
    // ascii_path(29990) costs 29,993, so the second path sends the list to standard input, where
    // its line break is refused before any program starts.
    FakeArray items = FakeArray::of_utf8({ascii_path(29990), odd});
    EXPECT_EQ(verbs[0]->Invoke(&items, nullptr), E_FAIL);
    EXPECT_FALSE(fs::exists(lib->folder / "argv"));
  }
}

TEST_F(ShellExtensionLaunch, SelectionsPastWhatTheProgramReadsStartNothing) {
  lib->clear_records();
  // 4,097 lines of 4,096 bytes: 4 KiB past the 16 MiB the program takes from its standard input.
  std::vector<std::string> paths(4097, ascii_path(4095));
  FakeArray items = FakeArray::of_utf8(paths);
  // 4,097 × 4,096 = 16,781,312 bytes, past the 16,777,216 the program reads, so Invoke fails and
  // starts nothing.
  EXPECT_EQ(verbs[0]->Invoke(&items, nullptr), E_FAIL);
  EXPECT_TRUE(items.all_released());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(lib->folder / "argv"));
  EXPECT_TRUE(no_children_left());
}

TEST_F(ShellExtensionLaunch, ProgramThatStopsReadingFailsTheVerbAndSparesTheHost) {
  // Far more than a pipe holds, to a program that ends without reading.
  std::vector<std::string> paths;
  // 3,000 lines of 201 bytes make 603,000 bytes of standard input.
  for (int i = 0; i < 3000; ++i) paths.push_back(ascii_path(200));
  FakeArray items = FakeArray::of_utf8(paths);
  // The program inherits this environment and in this mode exits without reading, so the writer
  // meets a closed pipe.
  setenv("PARCELRY_FAKE_MODE", "exit", 1);
  HRESULT hr = verbs[0]->Invoke(&items, nullptr);
  unsetenv("PARCELRY_FAKE_MODE");
  EXPECT_EQ(hr, E_FAIL);
  // SetUp left SIGPIPE at its default, so a delivered one would have ended the test process;
  // sigpending finds one raised while blocked.
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  EXPECT_TRUE(no_children_left());
}

// Without the program beside the library, launching fails both for a command-line list and for one
// sent through standard input, and no child is left.
TEST(ShellExtensionLaunchMissingProgram, VerbFailsWithoutTheProgramBesideTheLibrary) {
  LoadedLibrary lib(false);
  std::vector<IExplorerCommand*> verbs = lib.verbs();
  FakeArray short_list({FakeArray::path(u"/tmp/a.zip")});
  EXPECT_EQ(verbs[0]->Invoke(&short_list, nullptr), E_FAIL);
  EXPECT_EQ(verbs[2]->Invoke(&short_list, nullptr), E_FAIL);
  FakeArray long_list = FakeArray::of_utf8({ascii_path(30000)});
  EXPECT_EQ(verbs[1]->Invoke(&long_list, nullptr), E_FAIL);
  EXPECT_TRUE(no_children_left());
  release_all(verbs);
}

}  // namespace
}  // namespace shell_ext_test
