#include "commands/dispatch.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <future>
#include <new>
#include <string_view>

#include "browser/listing.hpp"
#include "browser/pickers.hpp"
#include "browser/show_in_folder.hpp"
#include "config/app_values.hpp"
#include "email/mail_draft.hpp"
#include "email/pinned_channel.hpp"
#include "email/read_mail.hpp"
#include "jobs/job_commands.hpp"
#include "ops/inspect.hpp"
#include "ops/passphrase_rule.hpp"

namespace commands {

// The commands read their arguments into the contract's records and answer with them.
using namespace contract;

namespace {

// The sentence a call is rejected with when an argument cannot be read.
struct Refusal {
  std::string sentence;
};
template <class T>
using Read = kzq::Result<T, Refusal>;

// The arguments of one call, read by key. Every refusal is one plain sentence naming the key and the
// command; it is not a CommandError, so the page takes it as a failure of kind "other".
class Args {
 public:
  explicit Args(const host::Call& call) : call_(call) {}

  Read<std::string> string(const char* key) const {
    KZQ_TRY_ASSIGN(const Json* value, present(key));
    if (!value->is_string()) return invalid(key, "invalid type: " + describe_json_type(*value) + ", expected a string");
    return value->get_ref<const std::string&>();
  }

  Read<std::string> path(const char* key) const {
    KZQ_TRY_ASSIGN(std::string text, string(key));
    if (!is_path_text(text)) return invalid(key, kNotAPath);
    return text;
  }

  Read<kzq::SecretBytes> secret(const char* key) const {
    KZQ_TRY_ASSIGN(const Json* value, present(key));
    if (!value->is_string()) return invalid(key, "invalid type: " + describe_json_type(*value) + ", expected a string");
    return kzq::SecretBytes(std::string_view(value->get_ref<const std::string&>()));
  }

  Read<bool> boolean(const char* key) const {
    KZQ_TRY_ASSIGN(const Json* value, present(key));
    if (!value->is_boolean())
      return invalid(key, "invalid type: " + describe_json_type(*value) + ", expected a boolean");
    return value->get<bool>();
  }

  // A job id: a JSON integer from 0 to 2^64 - 1; a number with a fraction or a sign is not one.
  Read<uint64_t> unsigned64(const char* key) const {
    KZQ_TRY_ASSIGN(const Json* value, present(key));
    if (value->is_number_unsigned()) return value->get<uint64_t>();
    if (value->is_number_integer() && value->get<int64_t>() >= 0) return static_cast<uint64_t>(value->get<int64_t>());
    if (value->is_number_integer()) {
      return invalid(key, "invalid value: " + describe_json_type(*value) + ", expected an unsigned 64-bit integer");
    }
    return invalid(key, "invalid type: " + describe_json_type(*value) + ", expected an unsigned 64-bit integer");
  }

  Read<std::vector<std::string>> path_list(const char* key) const {
    KZQ_TRY_ASSIGN(const Json* value, present(key));
    if (!value->is_array())
      return invalid(key, "invalid type: " + describe_json_type(*value) + ", expected a sequence");
    std::vector<std::string> list;
    list.reserve(value->size());
    for (const Json& item : *value) {
      if (!item.is_string()) return invalid(key, "invalid type: " + describe_json_type(item) + ", expected a string");
      if (!is_path_text(item.get_ref<const std::string&>())) return invalid(key, kNotAPath);
      list.push_back(item.get_ref<const std::string&>());
    }
    return list;
  }

  Read<ArchiveFormat> format(const char* key) const { return record(key, archive_format_arg); }
  Read<ProtectRequest> protect_request(const char* key) const { return record(key, protect_request_arg); }
  Read<OpenRequest> open_request(const char* key) const { return record(key, open_request_arg); }

  // A channel the page opened and passed under key.
  Read<host::ChannelPtr> channel(const char* key) const {
    KZQ_TRY_ASSIGN(const Json* value, present(key));
    host::ChannelPtr channel = call_.channel(key);
    if (!channel) return invalid(key, "invalid type: " + describe_json_type(*value) + ", expected a channel");
    return channel;
  }

 private:
  Read<const Json*> present(const char* key) const {
    const Json& args = call_.args();
    auto it = args.find(key);
    if (it == args.end()) {
      return Refusal{"The command `" + call_.command() + "` needs the argument `" + key + "`, which is missing."};
    }
    return &*it;
  }

  Refusal invalid(const char* key, const std::string& why) const {
    return Refusal{"The command `" + call_.command() + "` cannot use its argument `" + key + "`: " + why + "."};
  }

  template <class T>
  Read<T> record(const char* key, kzq::Result<T, ArgError> (*reader)(const Json&)) const {
    KZQ_TRY_ASSIGN(const Json* value, present(key));
    auto read = reader(*value);
    if (!read) return invalid(key, read.error().message);
    return std::move(read).value();
  }

  const host::Call& call_;
};

std::string plain_text(std::string_view sentence) { return dump_json(text_value(sentence)); }

void reject_argument(host::Call& call, const Refusal& refusal) {
  call.answer(host::Answer::reject(plain_text(refusal.sentence)));
}

void resolve(host::Call& call, std::string json_text) { call.answer(host::Answer::resolve(std::move(json_text))); }
void resolve_null(host::Call& call) { resolve(call, "null"); }

void reject(host::Call& call, const CommandError& error) {
  call.answer(host::Answer::reject(dump_json(command_error_to_rejection(error))));
}

std::string optional_text(const std::optional<std::string>& text) {
  return text ? dump_json(text_value(*text)) : std::string("null");
}

std::string text_list(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const std::string& text : texts) list.push_back(text_value(text));
  return dump_json(list);
}

// What a call is answered with when its body throws: the program goes on, only this call failed.
void reject_thrown(host::Call& call, const char* sentence) {
  // read_emails rejects with a bare sentence; every other command with a CommandError.
  if (call.command() == "read_emails") return call.answer(host::Answer::reject(plain_text(sentence)));
  reject(call, CommandError{FailureKind::Other, sentence});
}

// Runs one command's body. An exception that leaves it (memory running out while a hostile file is
// read, say) fails that call with a sentence instead of ending the program: it would otherwise cross
// GLib's C frames on the main thread or end a worker thread, and either ends the process.
template <class Body>
void run_guarded(host::Call& call, Body&& body) noexcept {
  try {
    try {
      body();
    } catch (const std::bad_alloc&) {
      reject_thrown(call, "There was not enough memory to finish this.");
    } catch (...) {
      reject_thrown(call, "This stopped on an unexpected error inside the program.");
    }
  } catch (...) {
    // Not even the answer could be made: the call answers for itself when it is dropped.
  }
}

// Reads one argument into `name`, or rejects the call and ends the command.
#define READ_ARG(decl, expr)                                   \
  auto KZQ_CONCAT(arg_, __LINE__) = (expr);                    \
  if (!KZQ_CONCAT(arg_, __LINE__)) {                           \
    reject_argument(call, KZQ_CONCAT(arg_, __LINE__).error()); \
    return;                                                    \
  }                                                            \
  decl = std::move(KZQ_CONCAT(arg_, __LINE__)).value()

using Body = void (*)(host::Call& call, const State& state, host::App& app);

void launch(host::Call& call, const State& state, host::App&) { resolve(call, write_launch(state.launch)); }

void check_passphrase(host::Call& call, const State&, host::App&) {
  const Args args(call);
  READ_ARG(const kzq::SecretBytes passphrase, args.secret("passphrase"));
  READ_ARG(const ArchiveFormat format, args.format("format"));
  resolve(call, optional_text(ops::passphrase_problem(passphrase.view(), format == ArchiveFormat::Compatible)));
}

// Answers a call whose job has started. Should the answer itself fail, nobody hears of the job, so it is
// asked to stop on the way out (it has not come near its last look at its flag by then).
void answer_started_job(host::Call& call, jobs::Jobs& jobs, uint64_t job, const std::string& json_text) {
  struct StopUnlessAnswered {
    jobs::Jobs& jobs;
    uint64_t job;
    bool answered = false;
    ~StopUnlessAnswered() {
      if (!answered) jobs.cancel(job);
    }
  } stop{jobs, job};
  resolve(call, std::string(json_text));
  stop.answered = true;
}

// Runs `fn` on the main thread and waits for it. What it throws is thrown here; one that never runs (the
// window is going and its queue with it) fails here as a broken promise.
void run_on_main_and_wait(host::App& app, const std::function<void()>& fn) {
  auto ran = std::make_shared<std::promise<void>>();
  std::future<void> finished = ran->get_future();
  app.run_on_main([ran, &fn] {
    try {
      fn();
      ran->set_value();
    } catch (...) {
      ran->set_exception(std::current_exception());
    }
  });
  finished.get();
}

// On a worker: the inputs and the output's folder are looked at before the job starts.
void start_protect(host::Call& call, const State& state, host::App& app) {
  const Args args(call);
  READ_ARG(const ProtectRequest request, args.protect_request("request"));
  READ_ARG(host::ChannelPtr on_event, args.channel("onEvent"));
  // The answer's text (it may hold the generated passphrase, so it is wiped), and the window told of
  // the passphrase, before the job starts: a failure of either then leaves no job writing an archive
  // whose passphrase the page never gets. The window is told on its own thread, and before the answer
  // (both go through the one queue of the main loop), so no later call of the page overtakes it.
  host::WipedText text;
  jobs::JobOptions options;
  options.protect_starting = [&](const ProtectReply& reply) {
    text = host::WipedText(write_protect_reply(reply));
    if (reply.passphrase) {
      host::WipedText shown(std::string(reply.passphrase->view()));
      run_on_main_and_wait(app, [&] { app.set_shown_secret(std::move(shown)); });
    }
  };
  auto reply = jobs::start_protect(state.jobs, request, std::move(on_event), options);
  if (!reply) return reject(call, reply.error());
  if (reply->passphrase) state.guard->passphrase_job.store(reply->job);
  answer_started_job(call, *state.jobs, reply->job, text.str());
}

// On a worker: the archive is read (its kind, whether it needs a passphrase) before the job starts.
void start_open(host::Call& call, const State& state, host::App&) {
  const Args args(call);
  READ_ARG(const OpenRequest request, args.open_request("request"));
  READ_ARG(host::ChannelPtr on_event, args.channel("onEvent"));
  if (email::EmailStore::Pin pin = state.store->pin(request.archive)) {
    on_event = std::make_shared<email::PinnedChannel>(std::move(on_event), std::move(pin));
  }
  jobs::JobOptions options;
  // The folder as it is now, held: a folder given its name later is not it.
  if (auto mail_folder = state.store->folder_identity()) options.temporary_folders.push_back(*mail_folder);
  std::string text;
  options.open_starting = [&](const OpenReply& reply) { text = write_open_reply(reply); };
  auto reply = jobs::start_open(state.jobs, request, std::move(on_event), options);
  if (!reply) return reject(call, reply.error());
  answer_started_job(call, *state.jobs, reply->job, text);
}

void cancel_job(host::Call& call, const State& state, host::App&) {
  const Args args(call);
  READ_ARG(const uint64_t job, args.unsigned64("job"));
  resolve(call, jobs::cancel_job(*state.jobs, job) ? "true" : "false");
}

// On a worker: the item is looked at there; the hand-off to the file manager starts from the main loop,
// and the call is answered once the file manager has taken the request (or the opener has started).
void show_in_folder(std::shared_ptr<host::Call> call, const State&, host::App& app) {
  const Args args(*call);
  auto path = args.path("path");
  if (!path) return reject_argument(*call, path.error());
  auto item = browser::look_at_item(*path);
  if (!item) return reject(*call, item.error());
  app.run_on_main([call, item = std::move(*item)]() mutable {
    run_guarded(*call, [&] {
      browser::show_item(std::move(item), [call](browser::ShowOutcome shown) {
        if (!shown) return reject(*call, shown.error());
        resolve_null(*call);
      });
    });
  });
}

// Answered once the opener has exited, or has run for a short grace without failing (it may be the
// mail program itself, which ends only when the user quits it). The main loop goes on meanwhile.
void compose_email(std::shared_ptr<host::Call> call, const State&, host::App&) {
  const Args args(*call);
  auto subject = args.string("subject");
  if (!subject) return reject_argument(*call, subject.error());
  auto body = args.string("body");
  if (!body) return reject_argument(*call, body.error());
  email::compose_email(*subject, *body, [call](email::DraftOutcome opened) {
    if (!opened) return reject(*call, opened.error());
    resolve_null(*call);
  });
}

void watch_drag_drop(host::Call& call, const State& state, host::App&) {
  const Args args(call);
  READ_ARG(host::ChannelPtr on_event, args.channel("onEvent"));
  browser::watch_drag_drop(*state.drops, std::move(on_event));
  resolve_null(call);
}

void list_folder(host::Call& call, const State&, host::App&) {
  const Args args(call);
  READ_ARG(const std::string path, args.path("path"));
  auto entries = browser::list_folder(path);
  if (!entries) return reject(call, entries.error());
  resolve(call, write_file_entry_list(*entries));
}

void stat_path(host::Call& call, const State&, host::App&) {
  const Args args(call);
  READ_ARG(const std::string path, args.path("path"));
  auto entry = browser::stat_path(path);
  if (!entry) return reject(call, entry.error());
  resolve(call, write_file_entry(*entry));
}

void forget_emails(host::Call& call, const State& state, host::App&) {
  email::forget_mail_files(*state.store);
  resolve_null(call);
}

void hold_passphrase(host::Call& call, const State& state, host::App& app) {
  const Args args(call);
  READ_ARG(const bool unsaved, args.boolean("unsaved"));
  // The passphrase has left the screen ("I have saved it", or its job failed): no copy of it is left
  // for a paste. One lost with the page stays until the window goes: it may be the only copy left.
  if (state.guard->unsaved.exchange(unsaved) && !unsaved) app.set_shown_secret(std::nullopt);
  resolve_null(call);
}

void list_roots(host::Call& call, const State&, host::App&) {
  resolve(call, write_file_entry_list(browser::list_roots()));
}

void pick_inputs(host::Call& call, const State&, host::App& app) {
  const Args args(call);
  READ_ARG(const bool folder, args.boolean("folder"));
  const auto picked = browser::pick_inputs(app, folder);
  resolve(call, picked ? text_list(*picked) : std::string("null"));
}

void pick_folder(host::Call& call, const State&, host::App& app) {
  resolve(call, optional_text(browser::pick_folder(app)));
}

void pick_archive(host::Call& call, const State&, host::App& app) {
  resolve(call, optional_text(browser::pick_archive(app)));
}

// The one command whose failure reaches the page as a bare sentence.
void read_emails(host::Call& call, const State& state, host::App&) {
  const Args args(call);
  READ_ARG(const std::vector<std::string> paths, args.path_list("paths"));
  auto findings = email::read_emails(*state.store, paths);
  if (!findings) return call.answer(host::Answer::reject(plain_text(findings.error())));
  resolve(call, write_email_findings(*findings));
}

void inspect_archive(host::Call& call, const State&, host::App&) {
  const Args args(call);
  READ_ARG(const std::string archive, args.path("archive"));
  auto info = ops::inspect_path(std::filesystem::path(archive));
  if (!info) return reject(call, info.error());
  resolve(call, write_archive_info(*info));
}

#undef READ_ARG

// A body that keeps its call and answers it later, from the main loop.
using LaterBody = void (*)(std::shared_ptr<host::Call> call, const State& state, host::App& app);

struct Command {
  std::string_view name;
  Body body;
  bool on_worker;  // waits for the user or reads files (which may hang on a stalled mount): runs on the worker pool
  LaterBody answers_later = nullptr;
};

constexpr std::array<Command, config::kCommandNames.size()> kCommands = {{
    {"launch", &launch, false},
    {"check_passphrase", &check_passphrase, false},
    {"start_protect", &start_protect, true},
    {"start_open", &start_open, true},
    {"cancel_job", &cancel_job, false},
    {"show_in_folder", nullptr, true, &show_in_folder},
    {"compose_email", nullptr, false, &compose_email},
    {"watch_drag_drop", &watch_drag_drop, false},
    {"list_folder", &list_folder, true},
    {"stat_path", &stat_path, true},
    {"forget_emails", &forget_emails, false},
    {"hold_passphrase", &hold_passphrase, false},
    {"list_roots", &list_roots, true},
    {"pick_inputs", &pick_inputs, true},
    {"pick_folder", &pick_folder, true},
    {"pick_archive", &pick_archive, true},
    {"read_emails", &read_emails, true},
    {"inspect_archive", &inspect_archive, true},
}};

// The table answers exactly the commands of app.json, the names the window grants and the page calls:
// each row's name is listed there and no two rows share one (the sizes already agree).
constexpr bool table_matches_configuration() {
  for (size_t i = 0; i < kCommands.size(); ++i) {
    if (std::find(config::kCommandNames.begin(), config::kCommandNames.end(), kCommands[i].name) ==
        config::kCommandNames.end()) {
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (kCommands[j].name == kCommands[i].name) return false;
    }
  }
  return true;
}
static_assert(table_matches_configuration(), "the dispatch table and the command names of app.json differ");

}  // namespace

Json command_error_to_rejection(const CommandError& error) { return command_error_to_value(error); }

bool handle_invoke(std::unique_ptr<host::Call>& call, const StatePtr& state, host::App& app) {
  const Command* command = nullptr;
  for (const Command& c : kCommands) {
    if (c.name == call->command()) command = &c;
  }
  if (command == nullptr) return false;
  if (command->answers_later != nullptr) {
    std::shared_ptr<host::Call> shared(std::move(call));
    auto body = [later = command->answers_later, shared, state, &app] {
      run_guarded(*shared, [&] { later(shared, *state, app); });
    };
    if (command->on_worker) {
      app.spawn(std::move(body));
    } else {
      body();
    }
    return true;
  }
  if (!command->on_worker) {
    run_guarded(*call, [&] { command->body(*call, *state, app); });
    call.reset();
    return true;
  }
  // Reading the arguments, the body and the answer all happen on the worker.
  app.spawn([body = command->body, owned = std::shared_ptr<host::Call>(std::move(call)), state, &app] {
    run_guarded(*owned, [&] { body(*owned, *state, app); });
  });
  return true;
}

}  // namespace commands
