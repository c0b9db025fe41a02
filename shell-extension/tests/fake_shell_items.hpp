#pragma once
// A selection the way the shell hands one over: an item array whose items give (or fail to give) a
// file-system path. Every item counts its references, so a test can see that all were released.
#include <optional>
#include <string>
#include <vector>

#include "shell_ext/com.hpp"
#include "shell_ext/ref_counted.hpp"
#include "utf16.hpp"

namespace shell_ext_test {

using namespace shell_ext;

// Owned by the array: never freed by a count.
class FakeItem final : public RefCounted<FakeItem, IShellItem, IID_IShellItem, FreedBy::Owner> {
 public:
  // No name: the item has no file-system path (a virtual folder); GetDisplayName fails.
  explicit FakeItem(std::optional<std::u16string> name) : name_(std::move(name)) {}

  HRESULT BindToHandler(IBindCtx*, const GUID*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetParent(IShellItem**) override { return E_NOTIMPL; }
  HRESULT GetDisplayName(SIGDN form, LPWSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    if (form != SIGDN_FILESYSPATH || !name_) return E_INVALIDARG;
    return SHStrDupW(name_->c_str(), name);
  }
  HRESULT GetAttributes(SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
  HRESULT Compare(IShellItem*, SICHINTF, int*) override { return E_NOTIMPL; }

 private:
  std::optional<std::u16string> name_;
};

// Entries: a name, std::nullopt for an item without a path, or a null item (see `null_item`).
class FakeArray final : public RefCounted<FakeArray, IShellItemArray, IID_IShellItemArray, FreedBy::Owner> {
 public:
  struct Entry {
    enum Kind { Path, NoPath, NullItem, FailingAt } kind = Path;
    std::u16string name;
  };
  static Entry path(std::u16string name) { return {Entry::Path, std::move(name)}; }
  static Entry no_path() { return {Entry::NoPath, {}}; }
  static Entry null_item() { return {Entry::NullItem, {}}; }
  static Entry failing() { return {Entry::FailingAt, {}}; }

  explicit FakeArray(const std::vector<Entry>& entries, bool count_fails = false) : count_fails_(count_fails) {
    for (const Entry& e : entries) {
      kinds_.push_back(e.kind);
      items_.push_back(e.kind == Entry::Path     ? new FakeItem(e.name)
                       : e.kind == Entry::NoPath ? new FakeItem(std::nullopt)
                                                 : nullptr);
    }
  }
  // Paths given as UTF-8 (tests of long selections build them that way).
  static FakeArray of_utf8(const std::vector<std::string>& paths) {
    std::vector<Entry> entries;
    for (const std::string& p : paths) entries.push_back(path(utf8_to_utf16_lossy(p)));
    return FakeArray(entries);
  }

  ~FakeArray() {
    for (FakeItem* item : items_) delete item;
  }
  FakeArray(const FakeArray&) = delete;
  FakeArray(FakeArray&& other) noexcept
      : items_(std::move(other.items_)), kinds_(std::move(other.kinds_)), count_fails_(other.count_fails_) {
    other.items_.clear();
  }

  HRESULT BindToHandler(IBindCtx*, const GUID*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetPropertyStore(int32_t, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetPropertyDescriptionList(PROPERTYKEY_REF, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetAttributes(SIATTRIBFLAGS, SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
  HRESULT GetCount(uint32_t* count) override {
    if (count == nullptr) return E_POINTER;
    if (count_fails_) {
      *count = 99;  // a failing call's value must not be trusted
      return E_FAIL;
    }
    *count = static_cast<uint32_t>(items_.size());
    return S_OK;
  }
  HRESULT GetItemAt(uint32_t index, IShellItem** item) override {
    if (item == nullptr) return E_POINTER;
    *item = nullptr;
    if (index >= items_.size() || kinds_[index] == Entry::FailingAt) return E_INVALIDARG;
    if (items_[index] == nullptr) return S_OK;
    items_[index]->AddRef();
    *item = items_[index];
    return S_OK;
  }
  HRESULT EnumItems(IEnumShellItems**) override { return E_NOTIMPL; }

  // True when every item is back to the array's own reference.
  bool all_released() const {
    for (FakeItem* item : items_) {
      if (item != nullptr && item->refs() != 1) return false;
    }
    return refs() == 1;
  }

 private:
  std::vector<FakeItem*> items_;
  std::vector<Entry::Kind> kinds_;
  bool count_fails_ = false;
};

}  // namespace shell_ext_test
