// The host in a real window under Xvfb, serving a test page that calls a test command table.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "host/host.hpp"
#include "xvfb.hpp"

host::AssetSet test_page_assets();

namespace {

// The policy has no script-src, so scripts fall back to default-src 'self': scripts served by the
// app load, but inline scripts are blocked, which the inlineScriptRan check relies on.
constexpr const char* kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'";

struct PageRun {
  nlohmann::json results;  // what the page reported
  bool timed_out = false;
  std::vector<std::string> commands_seen;
  // Starts true so that MessagesToAReloadedPageAreDropped fails unless send_to_held actually ran
  // and its send returned false.
  bool held_send_result = true;
  // Set by the slow_echo task, comparing its thread with the thread that called run_page.
  bool slow_ran_off_main = false;
};

// Runs the test page in mode until it reports (or a minute passes) and returns what happened.
PageRun run_page(const std::string& mode, const std::string& policy = kPolicy) {
  PageRun run;
  std::unique_ptr<host::App> app = host::make_app({test_page_assets(), policy, false});
  host::App* a = app.get();
  const std::thread::id main_thread = std::this_thread::get_id();
  // Kept across calls so that a channel taken by "hold" before a reload can be sent to by
  // "send_to_held" afterwards.
  host::ChannelPtr held;
  // "secret" is left out of the allowed list, so the page's call to it is rejected before the
  // handler runs; CommandsChannelsAndPolicy checks that it never appears in commands_seen. "nope"
  // is not listed either.
  app->set_commands(
      {"mode", "echo", "ordered", "slow_echo", "fail", "nope", "drop", "stream", "hold", "send_to_held", "report"},
      [&, a](std::unique_ptr<host::Call>& call) {
        const std::string name = call->command();
        run.commands_seen.push_back(name);
        if (name == "mode") {
          call->answer(host::Answer::resolve(nlohmann::json(mode).dump()));
        } else if (name == "echo" || name == "secret") {
          call->answer(host::Answer::resolve(call->args().dump()));
        } else if (name == "ordered") {
          call->answer(host::Answer::resolve(R"({"zebra":1,"apple":2,"mango":3})"));
        } else if (name == "slow_echo") {
          // The call is moved out of the handler's unique_ptr into a shared_ptr, so the spawned
          // task owns it after the handler returns. The 50 ms sleep keeps the answer from coming
          // back synchronously.
          a->spawn([&run, main_thread, call = std::shared_ptr<host::Call>(std::move(call))] {
            run.slow_ran_off_main = std::this_thread::get_id() != main_thread;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            call->answer(host::Answer::resolve(call->args().dump()));
          });
        } else if (name == "fail") {
          call->answer(host::Answer::reject(R"({"kind":"Cancelled","message":"Stopped."})"));
        } else if (name == "drop") {
          // The call is destroyed without an answer; the page expects a rejection saying the
          // command ended without an answer.
          call.reset();
        } else if (name == "stream") {
          a->spawn([call = std::shared_ptr<host::Call>(std::move(call))] {
            host::ChannelPtr channel = call->channel("channel");
            // A missing "count" gives 0, so only the answer is sent. The loop stops at the first
            // failed send, and a null channel makes the answer false.
            const int count = call->args().value("count", 0);
            bool all = channel != nullptr;
            for (int i = 0; i < count && all; ++i) all = channel->send(nlohmann::json{{"n", i}}.dump());
            call->answer(host::Answer::resolve(all ? "true" : "false"));
          });
        } else if (name == "hold") {
          held = call->channel("channel");
          call->answer(host::Answer::resolve(held ? "true" : "false"));
        } else if (name == "send_to_held") {
          // A null held channel counts as a failed send.
          run.held_send_result = held && held->send(R"({"stale":true})");
          call->answer(host::Answer::resolve(run.held_send_result ? "true" : "false"));
        } else if (name == "report") {
          run.results = call->args()["results"];
          call->answer(host::Answer::resolve("true"));
          // Destroying the window ends app->run, so run_page returns once the results are stored.
          a->destroy_window();
        } else {
          return false;  // "nope" and "secret" never get here as commands of ours
        }
        return true;
      });
  bool exited = false;
  app->on_exit([&] { exited = true; });
  // On the stack, which is enough because app->run blocks until the window is gone. The timer is
  // then either already fired or removed before this frame ends.
  std::pair<host::App*, PageRun*> timer_data(a, &run);
  // Fires once (G_SOURCE_REMOVE) after 60 seconds. It destroys the window so that a page that
  // never reports still lets run return.
  guint timer = g_timeout_add_seconds(
      60,
      [](gpointer data) -> gboolean {
        auto* pair = static_cast<std::pair<host::App*, PageRun*>*>(data);
        pair->second->timed_out = true;
        gtk_widget_destroy(GTK_WIDGET(pair->first->window()));
        return G_SOURCE_REMOVE;
      },
      &timer_data);
  EXPECT_EQ(app->run({"main", "Host test", 800, 600, true}), 0);
  // A source that already fired and returned G_SOURCE_REMOVE is gone, so it is removed only when
  // the timeout did not happen.
  if (!run.timed_out) g_source_remove(timer);
  EXPECT_TRUE(exited);
  return run;
}

class HostWindow : public ::testing::Test {
 protected:
  // Each test needs an X display; when one cannot be started, the test stops with the reason
  // given.
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(host_test::start_display(&why)) << why;
  }
};

TEST_F(HostWindow, CommandsChannelsAndPolicy) {
  PageRun run = run_page("bridge");
  ASSERT_FALSE(run.timed_out) << "the page never reported";
  const nlohmann::json& r = run.results;
  // Prints every result the page reported whenever a check below fails.
  SCOPED_TRACE(r.dump(2));

  EXPECT_EQ(r["bridgeFrozen"], true);
  EXPECT_EQ(r["prototypeFrozen"], true);
  EXPECT_EQ(r["rawHandlerHidden"], true);
  EXPECT_EQ(r["inlineScriptRan"], false) << "the policy must block inline scripts";

  // A synchronous and an asynchronous round trip; the asynchronous one ran on a worker.
  EXPECT_EQ(r["echo"], (nlohmann::json{{"resolved", true}, {"value", {{"n", 7}, {"text", "héllo"}}}}));
  EXPECT_EQ(r["slow"], (nlohmann::json{{"resolved", true}, {"value", {{"text", "later"}}}}));
  EXPECT_TRUE(run.slow_ran_off_main);
  // The reply text lists keys out of alphabetical order, so this checks that the page sees them in
  // the order they were written.
  EXPECT_EQ(r["orderedKeys"], (nlohmann::json{"zebra", "apple", "mango"}));
  EXPECT_EQ(r["failure"],
            (nlohmann::json{{"resolved", false}, {"value", {{"kind", "Cancelled"}, {"message", "Stopped."}}}}));

  // Nothing is left pending: unknown, not allowed, dropped and malformed calls are all rejected.
  EXPECT_EQ(r["unknown"], (nlohmann::json{{"resolved", false}, {"value", "The command \"nope\" is not known."}}));
  EXPECT_EQ(r["notAllowed"],
            (nlohmann::json{{"resolved", false}, {"value", "The command \"secret\" is not allowed."}}));
  EXPECT_EQ(std::count(run.commands_seen.begin(), run.commands_seen.end(), "secret"), 0);
  EXPECT_EQ(r["dropped"],
            (nlohmann::json{{"resolved", false}, {"value", "The command ended without an answer."}}));
  EXPECT_EQ(r["badArgs"],
            (nlohmann::json{{"resolved", false}, {"value", "The arguments of \"echo\" are not a JSON object."}}));

  EXPECT_EQ(r["stream"], (nlohmann::json{{"resolved", true}, {"value", true}}));
  EXPECT_EQ(r["streamCount"], 1000);
  EXPECT_EQ(r["streamInOrder"], true);

  EXPECT_EQ(r["openedWindow"], false);
  EXPECT_EQ(r["originBefore"], "app://localhost/index.html");
  EXPECT_EQ(r["originAfter"], "app://localhost/index.html");
}

// The program's policy keeps a frame of another origin from running any script at all; with scripts
// let in, such a frame still neither gets the bridge nor reaches the commands.
TEST_F(HostWindow, FramesOfAnotherOriginCannotCall) {
  // Adds the app: scheme to script-src so the foreign frame's scripts can run at all; the checks
  // then show that the bridge is still missing there.
  PageRun run = run_page("frame", std::string(kPolicy) + "; script-src 'self' app:");
  ASSERT_FALSE(run.timed_out) << "the page never reported";
  const nlohmann::json& r = run.results["otherOrigin"];
  ASSERT_TRUE(r.is_object()) << r;
  EXPECT_EQ(r["bridge"], "undefined");
  EXPECT_EQ(r["outcome"], "no handler");
  EXPECT_EQ(std::count(run.commands_seen.begin(), run.commands_seen.end(), "echo"), 0);
}

TEST_F(HostWindow, MessagesToAReloadedPageAreDropped) {
  PageRun run = run_page("reload");
  ASSERT_FALSE(run.timed_out) << "the page never reported";
  // After the reload, sending on the channel held from the earlier page must fail.
  EXPECT_FALSE(run.held_send_result);
  EXPECT_EQ(run.results["sent"], false);
  EXPECT_EQ(run.results["received"], nlohmann::json::array());
}

}  // namespace
