/*
 * Builds the item array the extension reads the selection from. Selection keeps one optional path
 * per selected file and makes a new PathItem on each GetItemAt. A PathItem answers only
 * GetDisplayName in the file-system-path form and fails with E_FAIL where its file has no local
 * path. Every other method returns E_NOTIMPL. Both count references through RefCounted and delete
 * themselves on their last Release, which is why their destructors are private.
 */
#include "selection_items.hpp"

#include <glib.h>

#include <cstring>
#include <new>

#include "shell_ext/ref_counted.hpp"

namespace nautilus_menu {

using namespace shell_ext;

namespace {

class PathItem final : public RefCounted<PathItem, IShellItem, IID_IShellItem> {
 public:
  explicit PathItem(std::optional<std::u16string> path) : path_(std::move(path)) {}

  HRESULT BindToHandler(IBindCtx*, const GUID*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetParent(IShellItem**) override { return E_NOTIMPL; }
  HRESULT GetDisplayName(SIGDN form, LPWSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    // Any other form gives E_INVALIDARG with *name already null.
    if (form != SIGDN_FILESYSPATH) return E_INVALIDARG;
    if (!path_) return E_FAIL;
    // SHStrDupW puts a copy in task memory, which the caller frees with CoTaskMemFree.
    return SHStrDupW(path_->c_str(), name);
  }
  HRESULT GetAttributes(SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
  HRESULT Compare(IShellItem*, SICHINTF, int*) override { return E_NOTIMPL; }

 private:
  // Lets RefCounted's last Release reach the private destructor.
  friend Base;
  ~PathItem() = default;
  std::optional<std::u16string> path_;
};

class Selection final : public RefCounted<Selection, IShellItemArray, IID_IShellItemArray> {
 public:
  explicit Selection(std::vector<std::optional<std::u16string>> paths) : paths_(std::move(paths)) {}

  HRESULT BindToHandler(IBindCtx*, const GUID*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetPropertyStore(int32_t, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetPropertyDescriptionList(PROPERTYKEY_REF, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetAttributes(SIATTRIBFLAGS, SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
  HRESULT GetCount(uint32_t* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<uint32_t>(paths_.size());
    return S_OK;
  }
  HRESULT GetItemAt(uint32_t index, IShellItem** item) override {
    if (item == nullptr) return E_POINTER;
    *item = nullptr;
    // An index past the end leaves *item null.
    if (index >= paths_.size()) return E_INVALIDARG;
    *item = new (std::nothrow) PathItem(paths_[index]);
    // Each call makes a separate item holding a copy of the path, with a count of 1 that the
    // caller owns.
    return *item != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT EnumItems(IEnumShellItems**) override { return E_NOTIMPL; }

 private:
  friend Base;
  ~Selection() = default;
  std::vector<std::optional<std::u16string>> paths_;
};

}  // namespace

// The count starts at 1; the caller's Release frees the array once no item call holds it.
IShellItemArray* make_selection(std::vector<std::optional<std::u16string>> paths) {
  return new Selection(std::move(paths));
}

std::optional<std::u16string> path_to_utf16(const char* path) {
  // A name that is not UTF-8 gives nothing rather than a converted path naming another file.
  if (path == nullptr || !g_utf8_validate(path, -1, nullptr)) return std::nullopt;
  glong units = 0;
  gunichar2* text = g_utf8_to_utf16(path, -1, nullptr, &units, nullptr);
  if (text == nullptr) return std::nullopt;
  // units counts the UTF-16 code units without the terminator.
  std::u16string out(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(units));
  g_free(text);
  return out;
}

}  // namespace nautilus_menu
