// parcelry's own start-up with a tap on its calls, for the window tests: every answered call is
// appended to the file named by PARCELRY_PROBE_LOG as "command TAB resolved|rejected TAB json" lines,
// every message sent on a call's channel as "event:command TAB resolved TAB json", and so are "dumpable"
// (PR_GET_DUMPABLE once the loop runs) and "notice", the text of each notice shown over the window as it starts.
// With PARCELRY_PROBE_MAIL set, the program reads that mail file (or those, one a line) through
// read_emails once it runs, as the page does for dropped mails. With PARCELRY_PROBE_EVAL_FD naming an inherited
// descriptor, every "id TAB script" line read from it is run in the page, and its JSON value is logged as the answer of
// "eval:id" (rejected with the error message when the script threw). With PARCELRY_PROBE_CHOOSE naming a file, every
// file dialog that opens chooses that file, as a user would. With PARCELRY_PROBE_PASSPHRASE set, a
// start_protect that asks for a generated passphrase gets that one instead, as if the generator had drawn it.
// With PARCELRY_PROBE_OPENER_GRACE_MS set, compose_email gives the mail opener that long to fail instead
// of the program's short grace, so that a test can hold an opener as long as it likes.
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "email/mail_draft.hpp"
#include "startup/startup.hpp"

namespace {

int log_fd = -1;

void log_answer(const std::string& command, const host::Answer& answer) {
  const std::string line = command + "\t" + (answer.resolved ? "resolved" : "rejected") + "\t" + answer.json + "\n";
  if (log_fd >= 0 && write(log_fd, line.data(), line.size()) < 0) std::abort();
}

// Hands every message on to the page's channel and notes it as "event:command", sent or not.
class TappedChannel final : public host::Channel {
 public:
  TappedChannel(std::string command, host::ChannelPtr inner) : command_(std::move(command)), inner_(std::move(inner)) {}
  bool send(std::string json_text) override {
    log_answer("event:" + command_, host::Answer::resolve(json_text));
    return inner_->send(std::move(json_text));
  }

 private:
  std::string command_;
  host::ChannelPtr inner_;
};

// Hands everything to the page's call and notes its answer and the messages of its channels.
class TappedCall final : public host::Call {
 public:
  explicit TappedCall(std::unique_ptr<host::Call> inner) : inner_(std::move(inner)) {}
  const std::string& command() const override { return inner_->command(); }
  const host::Args& args() const override { return inner_->args(); }
  host::ChannelPtr channel(const std::string& key) const override {
    host::ChannelPtr inner = inner_->channel(key);
    if (!inner) return nullptr;
    return std::make_shared<TappedChannel>(inner_->command(), std::move(inner));
  }
  void answer(host::Answer answer) override {
    log_answer(inner_->command(), answer);
    inner_->answer(std::move(answer));
  }

 private:
  std::unique_ptr<host::Call> inner_;
};

// The page's start_protect with `forced` in place of the passphrase the program would generate: the job
// encrypts with it, the page's answer brings it as the generated one, and the window holds it as the
// text shown once, as it holds a generated one.
class ForcedPassphraseCall final : public host::Call {
 public:
  ForcedPassphraseCall(std::unique_ptr<host::Call> inner, std::string forced, host::App& app)
      : inner_(std::move(inner)), args_(inner_->args()), forced_(std::move(forced)), app_(app) {
    args_["request"]["passphrase"] = forced_;
  }
  const std::string& command() const override { return inner_->command(); }
  const host::Args& args() const override { return args_; }
  host::ChannelPtr channel(const std::string& key) const override { return inner_->channel(key); }
  void answer(host::Answer answer) override {
    if (answer.resolved) {
      host::Args reply = host::Args::parse(answer.json);
      reply["passphrase"] = forced_;
      answer.json = reply.dump();
      app_.set_shown_secret(host::WipedText(forced_));
    }
    inner_->answer(std::move(answer));
  }

 private:
  std::unique_ptr<host::Call> inner_;
  host::Args args_;
  std::string forced_;
  host::App& app_;
};

// A call that nobody but the log waits for.
class OwnCall final : public host::Call {
 public:
  OwnCall(std::string command, host::Args args) : command_(std::move(command)), args_(std::move(args)) {}
  const std::string& command() const override { return command_; }
  const host::Args& args() const override { return args_; }
  host::ChannelPtr channel(const std::string&) const override { return nullptr; }
  void answer(host::Answer answer) override { log_answer(command_, answer); }

 private:
  std::string command_;
  host::Args args_;
};

// Reads script lines from the test and runs each in the page, logging what it returned.
struct Evaluator {
  WebKitWebView* view = nullptr;
  std::string pending;
};

void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> id(static_cast<std::string*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    log_answer("eval:" + *id, host::Answer::reject(nlohmann::json(error ? error->message : "failed").dump()));
    g_clear_error(&error);
    return;
  }
  char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  log_answer("eval:" + *id, host::Answer::resolve(json ? json : "null"));
  g_free(json);
  g_object_unref(value);
}

gboolean on_script_input(gint fd, GIOCondition, gpointer data) {
  auto* evaluator = static_cast<Evaluator*>(data);
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) return G_SOURCE_REMOVE;
  evaluator->pending.append(buffer, static_cast<size_t>(n));
  for (size_t end; (end = evaluator->pending.find('\n')) != std::string::npos;) {
    const std::string line = evaluator->pending.substr(0, end);
    evaluator->pending.erase(0, end + 1);
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string script = line.substr(tab + 1);
    webkit_web_view_evaluate_javascript(evaluator->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, &evaluated, new std::string(line.substr(0, tab)));
  }
  return G_SOURCE_CONTINUE;
}

// Looks for an open file dialog; selects the file in it, and once the dialog shows it selected, accepts.
gboolean answer_file_dialogs(gpointer data) {
  const std::string& path = *static_cast<std::string*>(data);
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(w->data);
    char* selected = gtk_file_chooser_get_filename(chooser);
    if (selected != nullptr && path == selected) {
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    } else {
      gtk_file_chooser_select_filename(chooser, path.c_str());
    }
    g_free(selected);
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("PARCELRY_PROBE_LOG"))
    log_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  startup::StartHooks hooks;
  static host::App* started_app = nullptr;  // set once the loop runs, before the page calls
  hooks.around_calls = [](std::unique_ptr<host::Call>& call, const host::CommandHandler& handle) {
    const char* forced = std::getenv("PARCELRY_PROBE_PASSPHRASE");
    const host::Args& args = call->args();
    if (forced != nullptr && started_app != nullptr && call->command() == "start_protect" && args.contains("request") &&
        args["request"].is_object() && args["request"].value("passphrase", host::Args()).is_null()) {
      call = std::make_unique<ForcedPassphraseCall>(std::move(call), forced, *started_app);
    }
    std::unique_ptr<host::Call> tapped = std::make_unique<TappedCall>(std::move(call));
    const char* grace = std::getenv("PARCELRY_PROBE_OPENER_GRACE_MS");
    const auto text = [&](const char* key) { return tapped->args().contains(key) && tapped->args()[key].is_string(); };
    if (grace != nullptr && tapped->command() == "compose_email" && text("subject") && text("body")) {
      std::shared_ptr<host::Call> drafting = std::move(tapped);
      const host::Args& draft = drafting->args();
      email::compose_email(
          draft["subject"].get<std::string>(), draft["body"].get<std::string>(),
          [drafting](email::DraftOutcome made) {
            drafting->answer(
                made ? host::Answer::resolve("null")
                     : host::Answer::reject(contract::dump_json(commands::command_error_to_rejection(made.error()))));
          },
          std::chrono::milliseconds(std::atoll(grace)));
      return true;
    }
    if (handle(tapped)) return true;
    // Not handled: give the page's call back untouched, so the host answers it.
    call = std::move(tapped);
    return false;
  };
  hooks.started = [](host::App& app, const host::CommandHandler& handle) {
    started_app = &app;
    // Whether this process may leave a core file, as the start-up left it: logged as "dumpable".
    log_answer("dumpable", host::Answer::resolve(std::to_string(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0))));
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
      if (!GTK_IS_MESSAGE_DIALOG(w->data)) continue;
      gchar* text = nullptr;
      g_object_get(w->data, "text", &text, nullptr);
      log_answer("notice", host::Answer::resolve(nlohmann::json(text != nullptr ? text : "").dump()));
      g_free(text);
    }
    g_list_free(windows);
    if (const char* fd = std::getenv("PARCELRY_PROBE_EVAL_FD"); fd != nullptr && app.web_view() != nullptr) {
      // Lives as long as the process: the source may fire until the loop ends.
      static Evaluator evaluator;
      evaluator.view = app.web_view();
      g_unix_fd_add(std::atoi(fd), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), &on_script_input, &evaluator);
    }
    if (const char* choose = std::getenv("PARCELRY_PROBE_CHOOSE")) {
      g_timeout_add(200, &answer_file_dialogs, new std::string(choose));  // lives as long as the process
    }
    const char* mail = std::getenv("PARCELRY_PROBE_MAIL");
    if (mail == nullptr) return;
    host::Args paths = host::Args::array();
    std::string list = mail;
    for (size_t end; (end = list.find('\n')) != std::string::npos; list.erase(0, end + 1))
      paths.push_back(list.substr(0, end));
    paths.push_back(list);
    std::unique_ptr<host::Call> call = std::make_unique<OwnCall>("read_emails", host::Args{{"paths", paths}});
    handle(call);
  };
  startup::run(argc, argv, hooks);
}
