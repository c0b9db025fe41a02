// The host's copies of call arguments and replies are zeroed before their memory is given back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.hpp"
#include "host/wipe.hpp"

namespace {

// The bytes of a string's whole storage, read while the string still owns it.
struct Storage {
  const char* data;
  size_t size;
  bool zero() const {
    for (size_t i = 0; i < size; ++i) {
      if (data[i] != 0) return false;
    }
    return true;
  }
};

Storage storage_of(const std::string& text) { return {text.data(), text.capacity()}; }

TEST(Wipe, EveryStringInsideJsonAtAnyDepth) {
  // Short strings live inside the string object, long ones on the heap: both are zeroed.
  nlohmann::json value = nlohmann::json::parse(R"({
    "passphrase": "correct horse battery staple and more",
    "format": "default",
    "request": {"passphrase": "tiny", "inputs": ["/tmp/a long path name for the heap", "/b"], "job": 7},
    "deep": [[[["a secret at depth four, long enough for the heap"]]]],
    "flag": true, "none": null
  })");
  std::vector<Storage> strings{
      storage_of(value["passphrase"].get_ref<std::string&>()),
      storage_of(value["format"].get_ref<std::string&>()),
      storage_of(value["request"]["passphrase"].get_ref<std::string&>()),
      storage_of(value["request"]["inputs"][0].get_ref<std::string&>()),
      storage_of(value["request"]["inputs"][1].get_ref<std::string&>()),
      storage_of(value["deep"][0][0][0][0].get_ref<std::string&>()),
  };
  host::wipe(value);
  for (size_t i = 0; i < strings.size(); ++i) EXPECT_TRUE(strings[i].zero()) << "string " << i;
  // The shape is kept, every string is empty and the other values are left alone.
  EXPECT_EQ(value, nlohmann::json::parse(R"({
    "passphrase": "", "format": "", "request": {"passphrase": "", "inputs": ["", ""], "job": 7},
    "deep": [[[[""]]]], "flag": true, "none": null})"));
}

TEST(Wipe, NestingDeeperThanTheStackCouldRecurse) {
  std::string text(200000, '[');
  text += "\"x\"";
  text += std::string(200000, ']');
  nlohmann::json value = nlohmann::json::parse(text);
  host::wipe(value);
  const nlohmann::json* inner = &value;
  while (inner->is_array()) inner = &inner->front();
  EXPECT_EQ(*inner, "");
}

TEST(Wipe, TextsAndAnswersZeroWhatTheyHeld) {
  std::string long_text = "a passphrase long enough to live on the heap";
  const Storage heap = storage_of(long_text);
  host::wipe(long_text);
  EXPECT_TRUE(heap.zero());
  EXPECT_TRUE(long_text.empty());

  char c_text[] = "from the engine";
  host::wipe_c_string(c_text);
  EXPECT_TRUE((Storage{c_text, sizeof c_text - 1}.zero()));

  // An answer moved away leaves nothing behind in the one it came from, short or long.
  const std::string replies[] = {R"("short")", R"({"passphrase":"a reply that holds a generated passphrase"})"};
  for (const std::string& reply : replies) {
    host::Answer answer = host::Answer::resolve(reply);
    const Storage before = storage_of(answer.json);
    host::Answer moved = std::move(answer);
    EXPECT_EQ(moved.json, reply);
    if (before.data != moved.json.data()) {
      EXPECT_TRUE(before.zero());  // not handed over: zeroed
    }
    EXPECT_TRUE(storage_of(answer.json).zero());
    // Assigned over another answer: that one's text is zeroed before its storage is reused or freed.
    host::Answer assigned = host::Answer::reject(R"({"passphrase":"an earlier reply, long enough for the heap"})");
    const Storage replaced = storage_of(assigned.json);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.json, reply);
    EXPECT_EQ(std::string_view(replaced.data, replaced.size).find("earlier"), std::string_view::npos);
  }
}

}  // namespace
