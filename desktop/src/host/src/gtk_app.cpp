// The App on GTK 3 and WebKitGTK 4.1.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "bridge_script.hpp"
#include "context_menu.hpp"
#include "host/host.hpp"
#include "page_bridge.hpp"
#include "shown_secret.hpp"
#include "worker_pool.hpp"

namespace host {
namespace {

constexpr const char* kScheme = "app";
constexpr const char* kOrigin = "app://localhost";
constexpr const char* kStartPage = "app://localhost/index.html";
constexpr const char* kHandlerName = "nebbet";
constexpr unsigned kWorkers = 8;

std::string random_key() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::perror("getrandom");
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

bool is_own_uri(const char* uri) {
  const std::string prefix = std::string(kOrigin) + "/";
  return uri != nullptr && std::string_view(uri).starts_with(prefix);
}

// The desktop's list of recent files is left exactly as it is: nothing chosen here is added, and nothing
// in it is lost. Turning GTK's recent files off alone is not enough: GTK then rewrites the list empty
// whenever its manager reports a change (the file dialog makes it do so), and once more when gtk_main()
// returns. So its change handler, the only writer besides that last sync, does nothing in this program,
// and the main loop is run without gtk_main().
void leave_recent_files_alone() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_type_class_ref(GTK_TYPE_RECENT_MANAGER);  // its "changed" signal exists once the class does
    auto ignore = +[](GtkRecentManager*, gpointer) {};
    g_signal_override_class_handler("changed", GTK_TYPE_RECENT_MANAGER, G_CALLBACK(ignore));
  });
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-recent-files-enabled", FALSE, nullptr);
  }
}

// A move to another place in the document shown (a new fragment): the document, and all it holds, stays.
bool same_document(const char* current, const char* target, WebKitNavigationType type) {
  if (current == nullptr || target == nullptr) return false;
  if (type == WEBKIT_NAVIGATION_TYPE_RELOAD || type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
      type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED) {
    return false;
  }
  const std::string_view to(target), from(current);
  const size_t fragment = to.find('#');
  return fragment != std::string_view::npos && to.substr(0, fragment) == from.substr(0, from.find('#'));
}

class GtkApp final : public App {
 public:
  explicit GtkApp(AppConfig config) : config_(std::move(config)), call_key_(random_key()) {}

  ~GtkApp() override {
    pool_.reset();  // running tasks finish; their answers and messages may still be queued
    shared_->queue->close();
    if (shared_->view != nullptr) g_signal_handlers_disconnect_by_data(shared_->view, this);
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(GTK_WIDGET(window_));
    }
  }

  void set_commands(std::vector<std::string> allowed, CommandHandler handler) override {
    allowed_ = std::set<std::string>(allowed.begin(), allowed.end());
    handler_ = std::move(handler);
  }
  void set_close_request_handler(std::function<bool()> allow_close) override { allow_close_ = std::move(allow_close); }
  void set_leave_page_guard(std::function<bool()> may_leave) override { may_leave_page_ = std::move(may_leave); }
  void on_page_lost(std::function<std::string(bool)> notice) override { page_lost_ = std::move(notice); }
  void on_exit(std::function<void()> hook) override { exit_hooks_.push_back(std::move(hook)); }
  void set_shown_secret(std::optional<WipedText> secret) override {
    if (shown_secret_) empty_selections_holding(std::move(*shown_secret_));
    shown_secret_ = std::move(secret);
  }
  void spawn(std::function<void()> task) override { pool_->spawn(std::move(task)); }
  bool workers_busy() const override { return pool_ && pool_->running() != 0; }
  void run_on_main(std::function<void()> fn) override { shared_->queue->post(std::move(fn)); }
  void destroy_window() override {
    run_on_main([this] {
      if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
    });
  }
  GtkWindow* window() override { return window_; }
  WebKitWebView* web_view() override { return shared_->view; }

  int run(const WindowOptions& options) override {
    // The program remembers nothing between runs: the file choosers add nothing to the desktop's list of
    // recent files, and the page's storage, cache and cookies live in memory only.
    leave_recent_files_alone();
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, kScheme, &GtkApp::serve, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = bridge_script(kOrigin, call_key_);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::nebbet", G_CALLBACK(&GtkApp::on_message), this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, config_.developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                       "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);
    shared_->view = view;
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkApp::on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(&GtkApp::on_create), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkApp::on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkApp::on_web_process_terminated), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(&GtkApp::on_context_menu), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, options.title.c_str());
    gtk_window_set_role(window_, options.label.c_str());
    gtk_window_set_default_size(window_, options.width, options.height);
    gtk_window_set_resizable(window_, options.resizable);
    // Above the page a notice that stays hidden until the page has to be loaded again; in its place a
    // message when it cannot be.
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    notice_ = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(notice_), GTK_MESSAGE_WARNING);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(notice_), TRUE);
    g_signal_connect(notice_, "response",
                     G_CALLBACK(+[](GtkInfoBar* bar, gint, gpointer) { gtk_widget_hide(GTK_WIDGET(bar)); }), nullptr);
    notice_text_ = message_label();
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(notice_))), notice_text_);
    gtk_widget_show(notice_text_);
    gtk_widget_set_no_show_all(notice_, TRUE);
    message_ = message_label();
    gtk_widget_set_valign(message_, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(message_, TRUE);
    gtk_widget_set_margin_start(message_, 48);
    gtk_widget_set_margin_end(message_, 48);
    gtk_widget_set_no_show_all(message_, TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(view), TRUE);
    gtk_box_pack_start(GTK_BOX(column), notice_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(column), message_, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), column);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkApp::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkApp::on_destroy), this);

    load_start_page();
    gtk_widget_show_all(GTK_WIDGET(window_));
    // Not gtk_main(): see leave_recent_files_alone. What else it does when it returns is done here.
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    // Before the clipboard is handed to the desktop's clipboard keeper, which would keep it after us.
    if (shown_secret_) empty_selections_holding_now(*shown_secret_);
    shown_secret_.reset();
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));

    for (auto& hook : exit_hooks_) hook();
    exit_hooks_.clear();
    return 0;
  }

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkApp*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const EmbeddedAsset* asset = is_own_uri(uri) && path != nullptr ? find_asset(self->config_.assets, path) : nullptr;
    std::optional<std::string> body = asset != nullptr ? decompress(*asset) : std::nullopt;
    if (!body) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of the program", uri);
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const gint64 length = static_cast<gint64>(body->size());
    auto* owned = new std::string(std::move(*body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    const std::string type(content_type_for(path));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", self->config_.content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<GtkApp*>(data);
    WebKitWebView* view = self->shared_->view;
    const bool own_page = view != nullptr && is_own_uri(webkit_web_view_get_uri(view));
    take_call(self->shared_, message, reply, own_page, CallRules{self->call_key_, self->allowed_}, self->handler_);
    return TRUE;
  }

  static GtkWidget* message_label() {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    return label;
  }

  // The host's own loads (the first, and the one after the page's process ended) are the only ones the
  // guard is not asked about.
  void load_start_page() {
    loading_start_page_ = true;
    webkit_web_view_load_uri(shared_->view, kStartPage);
  }

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<GtkApp*>(data);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!is_own_uri(uri)) {
          g_message("refused navigation to %s", uri != nullptr ? uri : "(none)");
          webkit_policy_decision_ignore(decision);
        } else if (std::exchange(self->loading_start_page_, false) ||
                   same_document(webkit_web_view_get_uri(view), uri,
                                 webkit_navigation_action_get_navigation_type(action)) ||
                   !self->may_leave_page_ || self->may_leave_page_()) {
          webkit_policy_decision_use(decision);
        } else {
          // Loading the page again would lose what it shows only once (or a running job's progress).
          g_message("kept the page instead of loading %s", uri);
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
      default: return FALSE;
    }
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document: channels of the one before it are closed.
    if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<GtkApp*>(data)->shared_->document;
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return keep_editing_items(menu) ? FALSE : TRUE;  // TRUE: no menu at all
  }

  // The page and everything it held are gone. It is loaded once more (the launch intent it reads is
  // unchanged); should that one end too, the window says so in its place rather than loop.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<GtkApp*>(data);
    // Its channels have nobody to deliver to any more.
    ++self->shared_->document;
    if (self->window_ == nullptr || self->shared_->view == nullptr) return;
    const bool reloading = ++self->pages_lost_ == 1;
    g_warning("the page's process ended (reason %d)%s", static_cast<int>(reason),
              reloading ? "; loading the page again" : "");
    const std::string notice = self->page_lost_ ? self->page_lost_(reloading) : std::string();
    if (reloading) {
      gtk_label_set_text(GTK_LABEL(self->notice_text_), notice.c_str());
      if (!notice.empty()) gtk_widget_show(self->notice_);
      self->load_start_page();
    } else {
      gtk_widget_hide(self->notice_);
      gtk_widget_hide(GTK_WIDGET(self->shared_->view));
      gtk_label_set_text(GTK_LABEL(self->message_), notice.c_str());
      gtk_widget_show(self->message_);
    }
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkApp*>(data);
    if (self->allow_close_ && !self->allow_close_()) return TRUE;
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkApp*>(data);
    ++self->shared_->document;
    if (self->shared_->view != nullptr) g_signal_handlers_disconnect_by_data(self->shared_->view, self);
    self->shared_->view = nullptr;
    self->window_ = nullptr;
    if (self->loop_ != nullptr) g_main_loop_quit(self->loop_);
  }

  AppConfig config_;
  const std::string call_key_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::unique_ptr<WorkerPool> pool_ = std::make_unique<WorkerPool>(kWorkers);
  std::set<std::string> allowed_;
  CommandHandler handler_;
  std::function<bool()> allow_close_;
  std::function<bool()> may_leave_page_;
  std::function<std::string(bool)> page_lost_;
  std::vector<std::function<void()>> exit_hooks_;
  GtkWindow* window_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Main thread only.
  GtkWidget* notice_ = nullptr;
  GtkWidget* notice_text_ = nullptr;
  GtkWidget* message_ = nullptr;
  bool loading_start_page_ = false;
  int pages_lost_ = 0;
  std::optional<WipedText> shown_secret_;
};

}  // namespace

std::unique_ptr<App> make_app(AppConfig config) { return std::make_unique<GtkApp>(std::move(config)); }

}  // namespace host
