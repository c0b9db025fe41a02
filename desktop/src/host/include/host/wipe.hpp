#pragma once
// Passphrases cross the host in call arguments (check_passphrase on every keystroke) and in replies
// (the passphrase a protect job generated). Every copy the host makes of them is zeroed before its memory
// is given back. The JavaScript engine keeps copies of its own (the page's strings and the texts handed
// across to it or taken from it); those are out of our reach.
// Header only: the libraries that hand answers to the host use it without linking the host.
#include <string.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace host {

// Zeroes size bytes at data in a way the compiler cannot drop.
inline void wipe_bytes(void* data, std::size_t size) {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

// Zeroes a NUL-terminated C string up to its terminator (a copy handed out by GLib or JavaScriptCore).
inline void wipe_c_string(char* text) {
  if (text != nullptr) wipe_bytes(text, std::strlen(text));
}

// Zeroes the whole storage of text, spare capacity included, and empties it.
inline void wipe(std::string& text) {
  // data() has capacity() + 1 bytes, whether inside the object or on the heap.
  wipe_bytes(text.data(), text.capacity());
  text.clear();
}

// Zeroes every string value held in value, at any depth; the structure stays, its strings are empty.
// Object keys are names chosen by the program, not secrets, and are left as they are.
template <typename Json>
inline void wipe_json(Json& value) {
  // A stack rather than recursion: the page decides how deep its arguments nest.
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      wipe(v->template get_ref<std::string&>());
    } else if (v->is_structured()) {
      for (Json& child : *v) pending.push_back(&child);
    }
  }
}
inline void wipe(nlohmann::json& value) { wipe_json(value); }
inline void wipe(nlohmann::ordered_json& value) { wipe_json(value); }

// A text that is zeroed when it goes.
class WipedText {
 public:
  WipedText() = default;
  explicit WipedText(std::string text) : text_(std::move(text)) {}
  WipedText(WipedText&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
  WipedText& operator=(WipedText&& other) noexcept {
    if (this != &other) {
      wipe(text_);
      text_ = std::move(other.text_);
      wipe(other.text_);
    }
    return *this;
  }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { wipe(text_); }

  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

}  // namespace host
