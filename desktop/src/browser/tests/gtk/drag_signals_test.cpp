/*
 * Drives real XDND drags through the private X server onto a WebKit view whose drag signals are
 * relayed into a Drops, and checks the JSON messages a RecordingChannel receives. The fixture
 * builds the view's window and a popup source window. begin takes the drag selection and starts a
 * GDK drag context. move sends motion events to a point over the view or away from it, and
 * gdk_drag_drop ends the drag, after which the source's selection-get handler hands over the URIs.
 * A counter connected after WebKit's own drag handlers must stay at zero, and take_notice reads
 * and closes the notice a refused drop raises.
 */
#include "browser/drag_signals.hpp"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "notice/notice.hpp"
#include "gtk_display.hpp"
#include "recording_channel.hpp"

namespace browser {
namespace {

using testing::iterate_until;
using testing::PrivateDisplay;

using testing_support::RecordingChannel;

// The one target type the source offers; the same atom goes to gtk_selection_add_target and to
// gdk_drag_begin, so what is offered and what is served match.
GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }
// The X selection that XDND carries dropped data through; the source must own it before the view
// asks for the data at the drop.
GdkAtom xdnd_selection() { return gdk_atom_intern_static_string("XdndSelection"); }

// A web view in a window that relays drags, and a second window that plays the other program: it
// drives a real XDND drag onto the view, through the X server, and serves the dragged URIs.
class DragOntoView : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips rather than fails every test of the fixture when no private display can be started.
    if (!PrivateDisplay::ensure()) GTEST_SKIP() << "no X server (Xvfb) to open windows on";
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view_ = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window_), view_);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    // The view's window sits at the origin and the source at (700, 600), so none of the points
    // move aims at lands on the source.
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    channel_ = std::make_shared<RecordingChannel>();
    // The channel is watched before the relay is attached, because Drops sends nothing it gets
    // before a channel exists.
    watch_drag_drop(drops_, channel_);
    relay_drags(view_, drops_);
    // Handlers that run after WebKit's own would: they must never run.
    for (const char* signal : {"drag-motion", "drag-drop", "drag-data-received", "drag-leave"}) {
      // The unary plus turns the captureless lambda into a plain function pointer that G_CALLBACK
      // can cast; each call bumps reached_webkit_.
      g_signal_connect_after(view_, signal, G_CALLBACK(+[](GtkWidget*, gpointer data) { ++*static_cast<int*>(data); }),
                             &reached_webkit_);
    }
    gtk_widget_show_all(window_);

    source_ = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(source_), 700, 600);
    gtk_window_set_default_size(GTK_WINDOW(source_), 20, 20);
    gtk_widget_show_all(source_);
    // Answers the view's request for the dragged data from uris_, which begin fills before the
    // drag starts.
    g_signal_connect(source_, "selection-get", G_CALLBACK(&DragOntoView::serve_uris), this);
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(view_) && gtk_widget_get_mapped(source_); }));
    settle();  // let the windows settle
  }
  void TearDown() override {
    // The context from gdk_drag_begin is held by the fixture and released before the windows are
    // destroyed.
    if (context_) g_object_unref(context_);
    if (source_) gtk_widget_destroy(source_);
    if (window_) gtk_widget_destroy(window_);
  }

  static void serve_uris(GtkWidget*, GtkSelectionData* data, guint, guint, gpointer self) {
    auto* test = static_cast<DragOntoView*>(self);
    // gtk_selection_data_set_uris takes a null-terminated array; the pointers borrow from uris_,
    // which outlives the call.
    std::vector<gchar*> uris;
    for (const std::string& uri : test->uris_) uris.push_back(const_cast<gchar*>(uri.c_str()));
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
  }

  void begin(std::vector<std::string> uris) {
    uris_ = std::move(uris);
    // Owning XdndSelection and offering text/uri-list on it lets the destination fetch the URIs
    // through serve_uris when the drop asks for them.
    gtk_selection_owner_set(source_, xdnd_selection(), GDK_CURRENT_TIME);
    gtk_selection_add_target(source_, xdnd_selection(), uri_list(), 0);
    GList* targets = g_list_append(nullptr, GDK_ATOM_TO_POINTER(uri_list()));
    context_ = gdk_drag_begin(gtk_widget_get_window(source_), targets);
    g_list_free(targets);
  }

  // Moves the drag to a point of the view (or off every window of ours), then lets the events pass.
  void move(bool over_view, int offset = 0) {
    gint x = 0;
    gint y = 0;
    gdk_window_get_origin(gtk_widget_get_window(view_), &x, &y);
    // Example: with the view's window origin at (0, 0), move(true, 10) aims at (110, 110) and
    // move(false) at (900, 50), right of the 400-pixel-wide window and clear of the source at
    // (700, 600).
    x += over_view ? 100 + offset : 900;
    y += over_view ? 100 + offset : 50;
    GdkWindow* dest = nullptr;
    GdkDragProtocol protocol = GDK_DRAG_PROTO_NONE;
    // The destination is looked up again at each point, so moving off the view changes the
    // destination and the view gets a leave.
    gdk_drag_find_window_for_screen(context_, nullptr, gdk_screen_get_default(), x, y, &dest, &protocol);
    gdk_drag_motion(context_, dest, protocol, x, y, GDK_ACTION_COPY, GDK_ACTION_COPY, GDK_CURRENT_TIME);
    settle();
  }

  void settle() {
    // About 200 ms of main-loop iterations, sleeping 1 ms whenever nothing was ready, so X events
    // and WebKit's replies are handled before the next step.
    const gint64 until = g_get_monotonic_time() + G_USEC_PER_SEC / 5;
    while (g_get_monotonic_time() < until) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
  }

  Drops drops_;
  std::shared_ptr<RecordingChannel> channel_;
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  GtkWidget* source_ = nullptr;
  GdkDragContext* context_ = nullptr;
  std::vector<std::string> uris_;
  // Counts calls of the after-handlers; any value but zero means an event went on to WebKit.
  int reached_webkit_ = 0;
};

// Five URIs give three paths: the https URI and the file URI with a host are left out, and %20,
// %22 and %0A are decoded. Three motions give a single enter and no over messages.
TEST_F(DragOntoView, EnterThenOneDropWithTheLocalPaths) {
  begin({"file:///tmp/a%20b/%22quoted%22", "file:///tmp/new%0Aline", "https://example.org/x.zip",
         "file://otherhost/remote", "file:///-leading"});
  move(true);
  move(true, 10);
  move(true, 20);
  gdk_drag_drop(context_, GDK_CURRENT_TIME);
  // At least the enter and the drop must arrive; settle then gives any extra message time to come,
  // so the exact comparison below catches it.
  ASSERT_TRUE(iterate_until([&] { return channel_->messages().size() >= 2; }));
  settle();
  EXPECT_EQ(
      channel_->messages(),
      (std::vector<std::string>{R"({"kind":"enter"})",
                                R"({"kind":"drop","paths":["/tmp/a b/\"quoted\"","/tmp/new\nline","/-leading"]})"}));
  EXPECT_EQ(reached_webkit_, 0);
  // A null URI shows the view never loaded a dropped file as a page.
  EXPECT_EQ(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_)), nullptr);  // never navigated
}

// The sentence of the notice dialog on screen, which is then closed; empty when there is none.
std::string take_notice() {
  std::string text;
  iterate_until([&] {
    // The list does not reference the windows, so only the list itself is freed.
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w->data)), notice::kNoticeTitle);
      gchar* shown = nullptr;
      // The text property comes back as a new copy that must be freed; a null is taken as empty.
      g_object_get(w->data, "text", &shown, nullptr);
      text = shown != nullptr ? shown : "";
      g_free(shown);
      gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_OK);
    }
    g_list_free(windows);
    return !text.empty();
  });
  return text;
}

// A refused drop ends for the page with a leave, not a drop. The notice counts all three items
// although one name is refused, and shows that name as text between U+2068 and U+2069 isolation
// marks.
TEST_F(DragOntoView, ADropOfANameThatIsNotUtf8IsRefusedWithANotice) {
  // report\xE9.txt beside report\uFFFD.txt: shown as text, the first names the second.
  begin({"file:///tmp/a.txt", "file:///tmp/report%E9.txt", "file:///tmp/report%EF%BF%BD.txt"});
  move(true);
  move(true, 10);
  gdk_drag_drop(context_, GDK_CURRENT_TIME);
  // Both messages are awaited before the notice is read, so the drop has been handled when
  // take_notice looks for the dialog.
  ASSERT_TRUE(iterate_until([&] { return channel_->messages().size() >= 2; }));
  const std::string notice = take_notice();
  settle();
  EXPECT_EQ(channel_->messages(), (std::vector<std::string>{R"({"kind":"enter"})", R"({"kind":"leave"})"}));
  EXPECT_EQ(notice,
            "None of the 3 items were taken, because one of their names is not valid text: "
            "\u2068/tmp/report\uFFFD.txt\u2069. Rename it and try again.");
  EXPECT_EQ(reached_webkit_, 0);
}

// Moving to (900, 50) changes the destination, which the view reports as one leave; a later motion
// over the view starts a fresh enter.
TEST_F(DragOntoView, LeavingTheWindowIsOneLeave) {
  begin({"file:///tmp/x"});
  move(true);
  move(true, 5);
  move(false);
  ASSERT_TRUE(iterate_until([&] { return channel_->messages().size() >= 2; }));
  settle();
  EXPECT_EQ(channel_->messages(), (std::vector<std::string>{R"({"kind":"enter"})", R"({"kind":"leave"})"}));
  // Coming back is a new enter.
  move(true);
  EXPECT_EQ(channel_->messages().back(), R"({"kind":"enter"})");
  EXPECT_EQ(reached_webkit_, 0);
}

// Only file URIs with no host or with localhost become paths, with escapes decoded; other hosts,
// other schemes and text that is not a URI are skipped, and a null list gives an empty result.
TEST(LocalPathsOfUris, OnlyLocalFileUris) {
  const char* uris[] = {"file:///a/b", "file://localhost/c%20d", "file://elsewhere/e", "sftp://h/f", "not a uri",
                        nullptr};
  EXPECT_EQ(local_paths_of_uris(uris), (std::vector<std::string>{"/a/b", "/c d"}));
  EXPECT_TRUE(local_paths_of_uris(nullptr).empty());
}

}  // namespace
}  // namespace browser
