/*
 * Implements the Explorer menu objects. RootCommand is the top entry, and its subcommands come
 * from a VerbEnumerator that makes one VerbCommand for each verb index 0 to 2. A verb's title,
 * canonical GUID and visibility are all derived from its index, and invoking a verb starts the
 * desktop program through launch_desktop_app. MenuClassFactory makes RootCommand objects, and its
 * LockServer moves the counter returned by server_lock_count.
 */
#include "commands.hpp"

#include <algorithm>
#include <new>

#include "launch.hpp"
#include "selection.hpp"
#include "utf16.hpp"

namespace shell_ext {

namespace {

// Indexed by verb, in the same order as verb_word: 0 is encrypt, 1 is encrypt-zip and 2 is
// extract.
const char16_t* const kVerbTitles[kVerbCount] = {u"Encrypt to .kzqz", u"Encrypt to .zip", u"Extract..."};

// Every state query reads the selection afresh; running out of memory reading it is the only failure.
HRESULT state_for(unsigned verb, IShellItemArray* items, EXPCMDSTATE* state) {
  if (state == nullptr) return E_POINTER;
  try {
    *state = can_launch(verb, selected_paths(items)) ? ECS_ENABLED : ECS_HIDDEN;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT put_flags(EXPCMDFLAGS value, EXPCMDFLAGS* flags) {
  if (flags == nullptr) return E_POINTER;
  *flags = value;
  return S_OK;
}

HRESULT put_guid(const GUID& value, GUID* guid) {
  if (guid == nullptr) return E_POINTER;
  *guid = value;
  return S_OK;
}

HRESULT dup_title(const char16_t* title, LPWSTR* name) {
  if (name == nullptr) return E_POINTER;
  return SHStrDupW(title, name);
}

}  // namespace

GUID verb_canonical_name(unsigned verb) {
  GUID name = kMenuClassId;
  uint64_t tail = 0;
  // Reads Data4 as one big-endian 64-bit number, 0x9A577C1D2E4B8A31.
  for (uint8_t b : name.Data4) tail = (tail << 8) | b;
  // Verb 0 turns the tail into ...8A30 and verb 2 into ...8A32. Since verb + 1 is never 0, no verb
  // shares the root's name, which is kMenuClassId itself.
  tail ^= verb + 1;
  // Writes the bytes back from index 7 down, keeping the big-endian order.
  for (int i = 7; i >= 0; --i, tail >>= 8) name.Data4[i] = static_cast<uint8_t>(tail & 0xFF);
  return name;
}

// ---- RootCommand

HRESULT RootCommand::GetTitle(IShellItemArray*, LPWSTR* name) { return dup_title(u"Nebbet", name); }

HRESULT RootCommand::GetIcon(IShellItemArray*, LPWSTR* icon) {
  if (icon == nullptr) return E_POINTER;
  try {
    std::optional<std::string> program = desktop_program_path();
    if (!program) return E_FAIL;
    // The program path followed by ",0" names the first icon resource in the program.
    std::u16string text = utf8_to_utf16_lossy(*program + ",0");
    return SHStrDupW(text.c_str(), icon);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT RootCommand::GetToolTip(IShellItemArray*, LPWSTR*) { return E_NOTIMPL; }

HRESULT RootCommand::GetCanonicalName(GUID* guid) { return put_guid(kMenuClassId, guid); }

// The root entry is shown exactly when verb 0 would be shown.
HRESULT RootCommand::GetState(IShellItemArray* items, BOOL, EXPCMDSTATE* state) { return state_for(0, items, state); }

HRESULT RootCommand::Invoke(IShellItemArray*, IBindCtx*) { return E_NOTIMPL; }

HRESULT RootCommand::GetFlags(EXPCMDFLAGS* flags) { return put_flags(ECF_HASSUBCOMMANDS, flags); }

HRESULT RootCommand::EnumSubCommands(IEnumExplorerCommand** enumerator) {
  if (enumerator == nullptr) return E_POINTER;
  // The new object starts with a count of 1, and that reference becomes the caller's.
  auto* made = new (std::nothrow) VerbEnumerator(0);
  *enumerator = made;
  return made != nullptr ? S_OK : E_OUTOFMEMORY;
}

// ---- VerbCommand

HRESULT VerbCommand::GetTitle(IShellItemArray*, LPWSTR* name) { return dup_title(kVerbTitles[verb_], name); }

HRESULT VerbCommand::GetIcon(IShellItemArray*, LPWSTR*) { return E_NOTIMPL; }

HRESULT VerbCommand::GetToolTip(IShellItemArray*, LPWSTR*) { return E_NOTIMPL; }

HRESULT VerbCommand::GetCanonicalName(GUID* guid) { return put_guid(verb_canonical_name(verb_), guid); }

HRESULT VerbCommand::GetState(IShellItemArray* items, BOOL, EXPCMDSTATE* state) {
  return state_for(verb_, items, state);
}

HRESULT VerbCommand::Invoke(IShellItemArray* items, IBindCtx*) { return launch_desktop_app(verb_, items); }

HRESULT VerbCommand::GetFlags(EXPCMDFLAGS* flags) { return put_flags(ECF_DEFAULT, flags); }

HRESULT VerbCommand::EnumSubCommands(IEnumExplorerCommand**) { return E_NOTIMPL; }

// ---- VerbEnumerator

HRESULT VerbEnumerator::Next(ULONG count, IExplorerCommand** commands, ULONG* fetched) {
  if (count > 0 && commands == nullptr) return E_POINTER;
  ULONG handed = 0;
  while (handed < count) {
    uint32_t at = position_.load(std::memory_order_relaxed);
    do {
      // Stops claiming once the position reaches the end; a failed compare-exchange reloads `at`
      // and retries.
      if (at >= kVerbCount) break;
    } while (!position_.compare_exchange_weak(at, at + 1, std::memory_order_relaxed));
    if (at >= kVerbCount) break;
    auto* command = new (std::nothrow) VerbCommand(static_cast<uint8_t>(at));
    if (command == nullptr) {
      for (ULONG i = 0; i < handed; ++i) {
        commands[i]->Release();
        commands[i] = nullptr;
      }
      if (fetched != nullptr) *fetched = 0;
      return E_OUTOFMEMORY;
    }
    // Each new command's starting reference passes to the caller.
    commands[handed++] = command;
  }
  if (fetched != nullptr) *fetched = handed;
  // Asking for 5 from position 0 hands out 3 and returns S_FALSE.
  return handed == count ? S_OK : S_FALSE;
}

HRESULT VerbEnumerator::Skip(ULONG count) {
  uint32_t at = position_.load(std::memory_order_relaxed);
  uint32_t to;
  do {
    // Clamps to the end without computing at + count when that could overflow. For example, at 1
    // with count 5 leaves 2 remaining, so the position becomes 3.
    to = count >= kVerbCount - std::min(at, kVerbCount) ? kVerbCount : at + count;
  } while (!position_.compare_exchange_weak(at, to, std::memory_order_relaxed));
  return S_OK;
}

HRESULT VerbEnumerator::Reset() {
  position_.store(0, std::memory_order_relaxed);
  return S_OK;
}

HRESULT VerbEnumerator::Clone(IEnumExplorerCommand** enumerator) {
  if (enumerator == nullptr) return E_POINTER;
  // The clone starts at the current position and moves on its own afterwards.
  auto* made = new (std::nothrow) VerbEnumerator(position_.load(std::memory_order_relaxed));
  *enumerator = made;
  return made != nullptr ? S_OK : E_OUTOFMEMORY;
}

// ---- MenuClassFactory

HRESULT MenuClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (riid == nullptr || ppv == nullptr) return E_POINTER;
  // Aggregation is refused.
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  return create_and_query<RootCommand>(riid, ppv);
}

HRESULT MenuClassFactory::LockServer(BOOL lock) {
  if (lock != 0) {
    server_lock_count().fetch_add(1, std::memory_order_acq_rel);
  } else {
    server_lock_count().fetch_sub(1, std::memory_order_acq_rel);
  }
  return S_OK;
}

}  // namespace shell_ext
