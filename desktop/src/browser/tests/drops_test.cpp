#include "browser/drops.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "recording_channel.hpp"

namespace browser {
namespace {

using testing_support::RecordingChannel;
using Kind = WindowDragEvent::Kind;

TEST(Drops, RelaysEnterDropAndLeaveButNeverOver) {
  Drops drops;
  auto channel = std::make_shared<RecordingChannel>();
  watch_drag_drop(drops, channel);
  drops.forward({Kind::Enter, {"/a"}});
  drops.forward({Kind::Over, {}});
  drops.forward({Kind::Over, {}});
  drops.forward({Kind::Drop, {"/a", "/b c/\"d\"", "/caf\xC3\xA9"}});
  drops.forward({Kind::Enter, {}});
  drops.forward({Kind::Leave, {}});
  EXPECT_EQ(channel->messages(), (std::vector<std::string>{
                                     R"({"kind":"enter"})",
                                     R"({"kind":"drop","paths":["/a","/b c/\"d\"","/caf)"
                                     "\xC3\xA9"
                                     R"("]})",
                                     R"({"kind":"enter"})",
                                     R"({"kind":"leave"})",
                                 }));
}

// "report\xE9.txt" shown as text is "report\uFFFD.txt", which is the name of the file beside it: a drop
// holding such a name is refused whole, and the names to show in the notice come back.
TEST(Drops, ADropWithANameThatIsNotUtf8IsRefusedWhole) {
  Drops drops;
  auto channel = std::make_shared<RecordingChannel>();
  watch_drag_drop(drops, channel);
  const std::string latin1 = "/d/report\xE9.txt";
  const std::string replaced = "/d/report\xEF\xBF\xBD.txt";
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> refused;
    std::string sent;
  };
  const Case cases[] = {
      {{latin1}, {latin1}, R"({"kind":"leave"})"},
      {{"/d/a.txt", latin1, replaced, "/d/\xFF"}, {latin1, "/d/\xFF"}, R"({"kind":"leave"})"},
      {{replaced},
       {},
       R"({"kind":"drop","paths":["/d/report)"
       "\xEF\xBF\xBD"
       R"(.txt"]})"},
  };
  for (const Case& c : cases) {
    channel->clear();
    EXPECT_EQ(drops.forward({Kind::Drop, c.paths}), c.refused);
    EXPECT_EQ(channel->messages(), std::vector<std::string>{c.sent});
  }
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
  second->close();  // a page that went away: the send fails and nothing else happens
  drops.forward({Kind::Enter, {}});
  EXPECT_EQ(first->messages(), std::vector<std::string>{R"({"kind":"enter"})"});
  EXPECT_EQ(second->messages(), (std::vector<std::string>{R"({"kind":"leave"})", R"({"kind":"enter"})"}));
  EXPECT_EQ(first.use_count(), 1);  // the replaced channel was let go
}

}  // namespace
}  // namespace browser
