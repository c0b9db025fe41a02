// The host in a real window under Xvfb, serving a test page that calls a test command table.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "config/app_values.hpp"
#include "context_menu.hpp"
#include "host/host.hpp"
#include "web_process.hpp"
#include "xvfb.hpp"

host::AssetSet test_page_assets();

namespace {

// The program's own policy, so that what these tests find about it holds for the program.
const std::string kPolicy(config::kContentSecurityPolicy);

struct PageRun {
  nlohmann::json results;  // what the page reported
  bool timed_out = false;
  std::string left_for;  // where the view went when it left the program's own page
  std::vector<std::string> commands_seen;
  bool held_send_result = true;
  bool slow_ran_off_main = false;
  int loads = 0;  // "loaded" calls: one per load of the crash and stay scenarios
  nlohmann::json before_allowed;
  std::function<void()> allow;
  std::function<void(int loads)> on_loaded;
  std::function<void()> on_report;  // on the main thread, before the window goes
};

// The texts of every label in the window that is drawn now.
void visible_texts(GtkWidget* widget, std::vector<std::string>* out) {
  if (!gtk_widget_is_visible(widget)) return;
  if (GTK_IS_LABEL(widget)) out->emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c != nullptr; c = c->next) visible_texts(GTK_WIDGET(c->data), out);
    g_list_free(children);
  }
}

std::vector<std::string> visible_texts(host::App& app) {
  std::vector<std::string> texts;
  if (app.window() != nullptr) visible_texts(GTK_WIDGET(app.window()), &texts);
  return texts;
}

// Runs the test page in mode until it reports and returns what happened. A page that never reports is
// given up on after four minutes: far above what a load takes on a slow, loaded machine, yet within the
// test's own limit, so that the failure is still reported.
// `prepare` sees the app and the run before the window opens.
PageRun run_page(const std::string& mode, const std::string& policy = kPolicy,
                 const std::function<void(host::App&, PageRun&)>& prepare = {}) {
  PageRun run;
  std::unique_ptr<host::App> app = host::make_app({test_page_assets(), policy, false});
  host::App* a = app.get();
  const std::thread::id main_thread = std::this_thread::get_id();
  host::ChannelPtr held;
  if (prepare) prepare(*app, run);
  app->set_commands({"mode", "echo", "ordered", "slow_echo", "fail", "nope", "drop", "stream", "hold", "send_to_held",
                     "report", "loaded", "allow"},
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
                        a->spawn([&run, main_thread, call = std::shared_ptr<host::Call>(std::move(call))] {
                          run.slow_ran_off_main = std::this_thread::get_id() != main_thread;
                          std::this_thread::sleep_for(std::chrono::milliseconds(50));
                          call->answer(host::Answer::resolve(call->args().dump()));
                        });
                      } else if (name == "fail") {
                        call->answer(host::Answer::reject(R"({"kind":"Cancelled","message":"Stopped."})"));
                      } else if (name == "drop") {
                        call.reset();
                      } else if (name == "stream") {
                        a->spawn([call = std::shared_ptr<host::Call>(std::move(call))] {
                          host::ChannelPtr channel = call->channel("channel");
                          const int count = call->args().value("count", 0);
                          bool all = channel != nullptr;
                          for (int i = 0; i < count && all; ++i) all = channel->send(nlohmann::json{{"n", i}}.dump());
                          call->answer(host::Answer::resolve(all ? "true" : "false"));
                        });
                      } else if (name == "hold") {
                        held = call->channel("channel");
                        call->answer(host::Answer::resolve(held ? "true" : "false"));
                      } else if (name == "send_to_held") {
                        run.held_send_result = held && held->send(R"({"stale":true})");
                        call->answer(host::Answer::resolve(run.held_send_result ? "true" : "false"));
                      } else if (name == "loaded") {
                        call->answer(host::Answer::resolve(std::to_string(++run.loads)));
                        if (run.on_loaded) run.on_loaded(run.loads);
                      } else if (name == "allow") {
                        run.before_allowed = call->args()["results"];
                        if (run.allow) run.allow();
                        call->answer(host::Answer::resolve("true"));
                      } else if (name == "report") {
                        run.results = call->args()["results"];
                        if (run.on_report) run.on_report();
                        call->answer(host::Answer::resolve("true"));
                        a->destroy_window();
                      } else {
                        return false;  // "nope" and "secret" never get here as commands of ours
                      }
                      return true;
                    });
  bool exited = false;
  app->on_exit([&] { exited = true; });
  // A page that leaves the program's own documents never reports: end the run at once and say where it
  // went, rather than wait for the watchdog below.
  app->run_on_main([a, &run] {
    using Watch = std::pair<host::App*, PageRun*>;
    auto left = +[](WebKitWebView* view, GParamSpec*, gpointer data) {
      auto* watch = static_cast<Watch*>(data);
      const char* uri = webkit_web_view_get_uri(view);
      // No URI at all: the page's process has ended and nothing is shown.
      if (uri == nullptr || *uri == '\0' || std::string_view(uri).starts_with("app://localhost/")) return;
      if (!watch->second->left_for.empty()) return;
      watch->second->left_for = uri;
      watch->first->destroy_window();
    };
    g_signal_connect_data(
        a->web_view(), "notify::uri", G_CALLBACK(left), new Watch(a, &run),
        [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags(0));
  });
  std::pair<host::App*, PageRun*> timer_data(a, &run);
  guint timer = g_timeout_add_seconds(
      240,
      [](gpointer data) -> gboolean {
        auto* pair = static_cast<std::pair<host::App*, PageRun*>*>(data);
        pair->second->timed_out = true;
        gtk_widget_destroy(GTK_WIDGET(pair->first->window()));
        return G_SOURCE_REMOVE;
      },
      &timer_data);
  EXPECT_EQ(app->run({"main", "Host test", 800, 600, true}), 0);
  if (!run.timed_out) g_source_remove(timer);
  EXPECT_TRUE(exited);
  EXPECT_EQ(run.left_for, "") << "a navigation away from the program's own page was let through";
  return run;
}

class HostWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(testing_support::start_display(&why)) << why;
  }
};

TEST_F(HostWindow, CommandsChannelsAndPolicy) {
  PageRun run = run_page("bridge");
  ASSERT_FALSE(run.timed_out) << "the page never reported";
  const nlohmann::json& r = run.results;
  SCOPED_TRACE(r.dump(2));

  EXPECT_EQ(r["bridgeFrozen"], true);
  EXPECT_EQ(r["prototypeFrozen"], true);
  EXPECT_EQ(r["rawHandlerHidden"], true);
  EXPECT_EQ(r["inlineScriptRan"], false) << "the policy must block inline scripts";

  // A synchronous and an asynchronous round trip; the asynchronous one ran on a worker.
  EXPECT_EQ(r["echo"], (nlohmann::json{{"resolved", true}, {"value", {{"n", 7}, {"text", "héllo"}}}}));
  EXPECT_EQ(r["slow"], (nlohmann::json{{"resolved", true}, {"value", {{"text", "later"}}}}));
  EXPECT_TRUE(run.slow_ran_off_main);
  EXPECT_EQ(r["orderedKeys"], (nlohmann::json{"zebra", "apple", "mango"}));
  EXPECT_EQ(r["failure"],
            (nlohmann::json{{"resolved", false}, {"value", {{"kind", "Cancelled"}, {"message", "Stopped."}}}}));

  // Nothing is left pending: unknown, not allowed, dropped and malformed calls are all rejected.
  EXPECT_EQ(r["unknown"], (nlohmann::json{{"resolved", false}, {"value", "The command \"nope\" is not known."}}));
  EXPECT_EQ(r["notAllowed"],
            (nlohmann::json{{"resolved", false}, {"value", "The command \"secret\" is not allowed."}}));
  EXPECT_EQ(std::count(run.commands_seen.begin(), run.commands_seen.end(), "secret"), 0);
  EXPECT_EQ(r["dropped"], (nlohmann::json{{"resolved", false}, {"value", "The command ended without an answer."}}));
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
  PageRun run = run_page("frame", std::string(kPolicy) + "; script-src 'self' app:");
  ASSERT_FALSE(run.timed_out) << "the page never reported";
  const nlohmann::json& r = run.results["otherOrigin"];
  ASSERT_TRUE(r.is_object()) << r;
  EXPECT_EQ(r["bridge"], "undefined");
  EXPECT_EQ(r["outcome"], "no handler");
  // The handler hidden from the frame is still behind the prototype's getter: the call key is what
  // refuses it.
  EXPECT_EQ(r["throughGetter"],
            "answered {\"ok\":false,\"value\":\"Only the program's own page may call its commands.\"}");
  EXPECT_EQ(std::count(run.commands_seen.begin(), run.commands_seen.end(), "echo"), 0);
}

// Told to keep the page, the host lets a move within the document through but neither a reload nor
// another document of ours; once the guard allows it, the reload goes.
TEST_F(HostWindow, AGuardedPageIsNeitherReloadedNorReplaced) {
  bool may_leave = false;
  PageRun run = run_page("stay", kPolicy, [&may_leave](host::App& app, PageRun& run) {
    app.set_leave_page_guard([&may_leave] { return may_leave; });
    run.allow = [&may_leave] { may_leave = true; };
  });
  ASSERT_FALSE(run.timed_out) << "the page never reported";
  EXPECT_EQ(run.before_allowed, (nlohmann::json{{"loads", 1}, {"hashMoved", true}, {"stayed", true}}));
  EXPECT_EQ(run.results, (nlohmann::json{{"loads", 2}}));
}

// The page's process is killed: the page is loaded once more under a notice; killed again, the window
// shows the message in its place and loads nothing more.
TEST_F(HostWindow, APageWhoseProcessEndsIsLoadedOnceThenExplained) {
  std::vector<bool> lost;  // `reloading` of every notice asked for
  std::vector<std::string> at_second_load, at_end;
  bool view_shown_at_end = true;
  int killed = 0;
  PageRun run = run_page("crash", kPolicy, [&](host::App& app, PageRun& run) {
    app.on_page_lost([&, a = &app](bool reloading) {
      lost.push_back(reloading);
      if (!reloading) {
        a->run_on_main([&, a] {
          g_timeout_add(
              500,
              +[](gpointer data) -> gboolean {
                std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
                (*then)();
                return G_SOURCE_REMOVE;
              },
              new std::function<void()>([&, a] {
                at_end = visible_texts(*a);
                view_shown_at_end = gtk_widget_is_visible(GTK_WIDGET(a->web_view()));
                a->destroy_window();
              }));
        });
      }
      return std::string(reloading ? "Loaded again." : "Gone for good.");
    });
    run.on_loaded = [&, a = &app](int loads) {
      if (loads == 2) at_second_load = visible_texts(*a);
      if (loads > 2) return;
      g_timeout_add(
          300,
          +[](gpointer data) -> gboolean {
            *static_cast<int*>(data) += testing_support::kill_web_processes_of(getpid());
            return G_SOURCE_REMOVE;
          },
          &killed);
    };
  });
  ASSERT_FALSE(run.timed_out) << "the window was not shown after the second crash; notices: " << lost.size();
  EXPECT_GE(killed, 2);
  EXPECT_EQ(run.loads, 2);
  EXPECT_EQ(lost, (std::vector<bool>{true, false}));
  EXPECT_NE(std::find(at_second_load.begin(), at_second_load.end(), "Loaded again."), at_second_load.end());
  EXPECT_NE(std::find(at_end.begin(), at_end.end(), "Gone for good."), at_end.end());
  EXPECT_EQ(std::find(at_end.begin(), at_end.end(), "Loaded again."), at_end.end());
  EXPECT_FALSE(view_shown_at_end);
}

// The text of a selection as another program pastes it (nullopt: none).
std::optional<std::string> selection_text(GdkAtom which) {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(which));
  if (text == nullptr) return std::nullopt;
  std::string copy(text);
  g_free(text);
  return copy;
}

// A secret the page copied and left selected is in neither selection once the window has gone, unless
// the user has put something else there since, which stays.
TEST_F(HostWindow, AShownSecretIsNotLeftInTheSelectionsWhenTheWindowGoes) {
  const std::string secret = "tundra velvet oxygen pumice";
  const std::string mine = "a line of my own";
  for (const bool replaced_clipboard : {false, true}) {
    SCOPED_TRACE(replaced_clipboard ? "clipboard replaced since" : "both left as they were");
    std::optional<std::string> clipboard_before, primary_before;
    PageRun run = run_page("secret", kPolicy, [&](host::App& app, PageRun& run) {
      app.set_shown_secret(host::WipedText(secret));
      // Scripts copy only after a user's gesture; the test page copies on its own.
      app.run_on_main([a = &app] {
        webkit_settings_set_javascript_can_access_clipboard(webkit_web_view_get_settings(a->web_view()), TRUE);
      });
      run.on_report = [&] {
        clipboard_before = selection_text(GDK_SELECTION_CLIPBOARD);
        primary_before = selection_text(GDK_SELECTION_PRIMARY);
        if (replaced_clipboard) gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), mine.c_str(), -1);
      };
    });
    ASSERT_FALSE(run.timed_out) << "the page never reported";
    EXPECT_EQ(run.results["copied"], true);
    ASSERT_EQ(clipboard_before, secret);
    ASSERT_EQ(primary_before, secret);
    const std::optional<std::string> clipboard = selection_text(GDK_SELECTION_CLIPBOARD);
    const std::optional<std::string> primary = selection_text(GDK_SELECTION_PRIMARY);
    EXPECT_TRUE(!primary || primary->empty()) << *primary;
    if (replaced_clipboard) {
      EXPECT_EQ(clipboard, mine);
    } else {
      EXPECT_TRUE(!clipboard || clipboard->empty()) << *clipboard;
    }
  }
}

TEST_F(HostWindow, MessagesToAReloadedPageAreDropped) {
  PageRun run = run_page("reload");
  ASSERT_FALSE(run.timed_out) << "the page never reported";
  EXPECT_FALSE(run.held_send_result);
  EXPECT_EQ(run.results["sent"], false);
  EXPECT_EQ(run.results["received"], nlohmann::json::array());
}

// The right-click menu keeps the editing items WebKit offered and nothing else; with none left there is
// no menu at all.
TEST(ContextMenu, OnlyEditingItemsAreOffered) {
  struct Case {
    const char* what;
    std::vector<WebKitContextMenuAction> offered;
    std::vector<WebKitContextMenuAction> kept;
  };
  const Case cases[] = {
      {"the page",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {"while loading", {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_STOP}, {}},
      {"selected text",
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"a text field",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
      {"a link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
       {}},
      {"an image",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (WebKitContextMenuAction action : c.offered) {
      webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
      webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    }
    EXPECT_EQ(host::keep_editing_items(menu), !c.kept.empty());
    std::vector<WebKitContextMenuAction> kept;
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
      kept.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
    }
    EXPECT_EQ(kept, c.kept);
    g_object_unref(menu);
  }
}

}  // namespace
