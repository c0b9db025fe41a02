#include "browser/drops.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace browser {
namespace {

class RecordingChannel : public host::Channel {
 public:
  bool send(std::string json_text) override {
    messages.push_back(std::move(json_text));
    return open;
  }
  std::vector<std::string> messages;
  bool open = true;
};

using Kind = WindowDragEvent::Kind;

TEST(Drops, RelaysEnterDropAndLeaveButNeverOver) {
  Drops drops;
  auto channel = std::make_shared<RecordingChannel>();
  watch_drag_drop(drops, channel);
  drops.forward({Kind::Enter, {"/a"}});
  drops.forward({Kind::Over, {}});
  drops.forward({Kind::Over, {}});
  drops.forward({Kind::Drop, {"/a", "/b c/\"d\"", "/bad\xFF"}});
  drops.forward({Kind::Enter, {}});
  drops.forward({Kind::Leave, {}});
  EXPECT_EQ(channel->messages, (std::vector<std::string>{
                                   R"({"kind":"enter"})",
                                   R"({"kind":"drop","paths":["/a","/b c/\"d\"","/bad)" "\xEF\xBF\xBD" R"("]})",
                                   R"({"kind":"enter"})",
                                   R"({"kind":"leave"})",
                               }));
}

TEST(Drops, NothingBeforeAChannelAndOnlyTheNewestAfter) {
  Drops drops;
  drops.forward({Kind::Drop, {"/lost"}});  // no channel yet: dropped silently
  auto first = std::make_shared<RecordingChannel>();
  auto second = std::make_shared<RecordingChannel>();
  watch_drag_drop(drops, first);
  drops.forward({Kind::Enter, {}});
  watch_drag_drop(drops, second);
  drops.forward({Kind::Leave, {}});
  second->open = false;  // a page that went away: the send fails and nothing else happens
  drops.forward({Kind::Enter, {}});
  EXPECT_EQ(first->messages, std::vector<std::string>{R"({"kind":"enter"})"});
  EXPECT_EQ(second->messages, (std::vector<std::string>{R"({"kind":"leave"})", R"({"kind":"enter"})"}));
  EXPECT_EQ(first.use_count(), 1);  // the replaced channel was let go
}

}  // namespace
}  // namespace browser
