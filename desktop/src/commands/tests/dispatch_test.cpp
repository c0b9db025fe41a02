// The command handler driven with fake calls: every bad argument of every command, the answers of the
// commands whose bodies live here, and the split between the calling thread and the worker pool.
#include "commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "recording_channel.hpp"
#include "child_memory.hpp"
#include "fake_app.hpp"
#include "ops/passphrase_rule.hpp"
#include "test_support.hpp"

namespace commands {

// The commands read their arguments into the contract's records and answer with them.
using namespace contract;
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::RecordingChannel;
using testing_support::TempDir;
using testing_support::write_file;

// What became of one call: its answers and the thread that gave the first.
struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<host::Answer> answers;
  std::thread::id answered_on;
  bool dropped = false;

  // The one answer, waiting for a worker to give it for as long as that takes (on a slow machine a big
  // read takes minutes; a call never answered is caught by the test's own time limit).
  host::Answer wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !answers.empty() || dropped; });
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? host::Answer{} : answers.front();
  }
};

// A call as the host makes it; an argument {"__nebbetChannel": n} stands for the channel given under
// that key.
class FakeCall final : public host::Call {
 public:
  FakeCall(std::string command, host::Args args, std::map<std::string, host::ChannelPtr> channels,
           std::shared_ptr<Outcome> outcome)
      : command_(std::move(command)),
        args_(std::move(args)),
        channels_(std::move(channels)),
        outcome_(std::move(outcome)) {}
  ~FakeCall() override {
    std::lock_guard lock(outcome_->mutex);
    outcome_->dropped = true;
    outcome_->changed.notify_all();
  }
  const std::string& command() const override { return command_; }
  const host::Args& args() const override { return args_; }
  host::ChannelPtr channel(const std::string& key) const override {
    auto arg = args_.find(key);
    if (arg == args_.end() || !arg->is_object() || !arg->contains("__nebbetChannel")) return nullptr;
    auto it = channels_.find(key);
    return it == channels_.end() ? nullptr : it->second;
  }
  void answer(host::Answer answer) override {
    std::lock_guard lock(outcome_->mutex);
    if (outcome_->answers.empty()) outcome_->answered_on = std::this_thread::get_id();
    outcome_->answers.push_back(std::move(answer));
    outcome_->changed.notify_all();
  }

 private:
  std::string command_;
  host::Args args_;
  std::map<std::string, host::ChannelPtr> channels_;
  std::shared_ptr<Outcome> outcome_;
};

// A call whose arguments cannot be read: reading them throws, as a body does when memory runs out.
class ThrowingCall final : public host::Call {
 public:
  ThrowingCall(std::string command, std::shared_ptr<Outcome> outcome)
      : command_(std::move(command)), outcome_(std::move(outcome)) {}
  ~ThrowingCall() override {
    std::lock_guard lock(outcome_->mutex);
    outcome_->dropped = true;
    outcome_->changed.notify_all();
  }
  const std::string& command() const override { return command_; }
  const host::Args& args() const override { throw std::bad_alloc(); }
  host::ChannelPtr channel(const std::string&) const override { throw std::bad_alloc(); }
  void answer(host::Answer answer) override {
    std::lock_guard lock(outcome_->mutex);
    outcome_->answers.push_back(std::move(answer));
    outcome_->changed.notify_all();
  }

 private:
  std::string command_;
  std::shared_ptr<Outcome> outcome_;
};

// A call whose first answer fails, as making it would when memory runs out; later answers are kept.
class FailingAnswerCall final : public host::Call {
 public:
  FailingAnswerCall(std::string command, host::Args args, host::ChannelPtr channel, std::shared_ptr<Outcome> outcome)
      : command_(std::move(command)),
        args_(std::move(args)),
        channel_(std::move(channel)),
        outcome_(std::move(outcome)) {}
  ~FailingAnswerCall() override {
    std::lock_guard lock(outcome_->mutex);
    outcome_->dropped = true;
    outcome_->changed.notify_all();
  }
  const std::string& command() const override { return command_; }
  const host::Args& args() const override { return args_; }
  host::ChannelPtr channel(const std::string&) const override { return channel_; }
  void answer(host::Answer answer) override {
    if (!failed_) {
      failed_ = true;
      throw std::bad_alloc();
    }
    std::lock_guard lock(outcome_->mutex);
    outcome_->answers.push_back(std::move(answer));
    outcome_->changed.notify_all();
  }

 private:
  std::string command_;
  host::Args args_;
  host::ChannelPtr channel_;
  std::shared_ptr<Outcome> outcome_;
  bool failed_ = false;
};

// One answer as a line of text, for a child to hand back: "resolved|rejected TAB json".
std::string answer_line(const host::Answer& answer) {
  return std::string(answer.resolved ? "resolved" : "rejected") + "\t" + answer.json;
}

class Dispatch : public ::testing::Test {
 protected:
  struct Sent {
    bool handled = false;
    std::shared_ptr<Outcome> outcome;
    host::Answer answer;
  };

  // Hands one call to the handler and waits for its answer.
  Sent send(const std::string& command, json args = json::object(),
            std::map<std::string, host::ChannelPtr> channels = {}) {
    Sent sent;
    sent.outcome = std::make_shared<Outcome>();
    std::unique_ptr<host::Call> call =
        std::make_unique<FakeCall>(command, std::move(args), std::move(channels), sent.outcome);
    sent.handled = handle_invoke(call, state, app);
    if (!sent.handled) {
      EXPECT_NE(call, nullptr) << "a call that was not handled must be left to the host";
      return sent;
    }
    sent.answer = sent.outcome->wait();
    return sent;
  }

  static json channel_arg() { return json{{"__nebbetChannel", 1}}; }

  StatePtr state = make_state({LaunchAction::Protect, {"/tmp/a.txt", "/tmp/b"}, false});
  testing_support::FakeApp app;  // workers on threads of the test; no window
};

TEST_F(Dispatch, EveryBadArgumentIsRefusedWithASentenceNamingKeyAndCommandAndNothingRuns) {
  auto drop_channel = std::make_shared<RecordingChannel>();
  auto job_channel = std::make_shared<RecordingChannel>();
  const auto registered = state->jobs->register_job();  // a job that a bad cancel must leave alone
  state->guard->unsaved.store(true);
  const json good_protect = {{"inputs", json::array({"/tmp"})}, {"format", "default"}, {"passphrase", nullptr}};
  const json good_open = {{"archive", "/tmp/x.kzqz"}, {"passphrase", "p"}, {"into", nullptr}};
  const std::string nul_path("/tmp/alpha.txt\0.kzqz", 20);

  struct Case {
    std::string command;
    json args;
    std::string key;       // the argument the sentence names
    bool missing = false;  // the sentence says it is missing
  };
  const std::vector<Case> cases = {
      {"check_passphrase", {{"format", "default"}}, "passphrase", true},
      {"check_passphrase", {{"passphrase", nullptr}, {"format", "default"}}, "passphrase"},
      {"check_passphrase", {{"passphrase", 12}, {"format", "default"}}, "passphrase"},
      {"check_passphrase", {{"passphrase", "long enough phrase"}}, "format", true},
      {"check_passphrase", {{"passphrase", "long enough phrase"}, {"format", "Default"}}, "format"},
      {"check_passphrase", {{"passphrase", "long enough phrase"}, {"format", true}}, "format"},
      // Both arguments bad: the first in order is named.
      {"check_passphrase", {{"passphrase", false}, {"format", "zip"}}, "passphrase"},
      {"start_protect", {{"onEvent", channel_arg()}}, "request", true},
      {"start_protect", {{"request", {{"inputs", json::array({"/tmp"})}}}, {"onEvent", channel_arg()}}, "request"},
      {"start_protect",
       {{"request", {{"inputs", "/tmp"}, {"format", "default"}}}, {"onEvent", channel_arg()}},
       "request"},
      {"start_protect", {{"request", good_protect}}, "onEvent", true},
      {"start_protect", {{"request", good_protect}, {"onEvent", 1}}, "onEvent"},
      {"start_protect", {{"request", nullptr}, {"onEvent", nullptr}}, "request"},
      {"start_open", {{"onEvent", channel_arg()}}, "request", true},
      {"start_open", {{"request", {{"archive", "/tmp/x.kzqz"}}}, {"onEvent", channel_arg()}}, "request"},
      {"start_open", {{"request", good_open}, {"onEvent", "channel"}}, "onEvent"},
      {"cancel_job", json::object(), "job", true},
      {"cancel_job", {{"job", std::to_string(registered.id)}}, "job"},
      {"cancel_job", {{"job", -1}}, "job"},
      {"cancel_job", {{"job", 1.5}}, "job"},
      {"cancel_job", {{"job", nullptr}}, "job"},
      {"cancel_job", {{"job", 1e30}}, "job"},
      {"show_in_folder", json::object(), "path", true},
      {"show_in_folder", {{"path", json::array({"/tmp"})}}, "path"},
      {"compose_email", {{"body", "b"}}, "subject", true},
      {"compose_email", {{"subject", "s"}}, "body", true},
      {"compose_email", {{"subject", "s"}, {"body", 3}}, "body"},
      {"watch_drag_drop", json::object(), "onEvent", true},
      {"watch_drag_drop", {{"onEvent", {{"id", 1}}}}, "onEvent"},
      {"list_folder", {{"path", nullptr}}, "path"},
      {"list_folder", json::object(), "path", true},
      {"stat_path", {{"path", 7}}, "path"},
      {"hold_passphrase", json::object(), "unsaved", true},
      {"hold_passphrase", {{"unsaved", "false"}}, "unsaved"},
      {"hold_passphrase", {{"unsaved", 0}}, "unsaved"},
      {"pick_inputs", json::object(), "folder", true},
      {"pick_inputs", {{"folder", "yes"}}, "folder"},
      {"read_emails", json::object(), "paths", true},
      {"read_emails", {{"paths", "/tmp/a.eml"}}, "paths"},
      {"read_emails", {{"paths", json::array({"/tmp/a.eml", 3})}}, "paths"},
      {"inspect_archive", json::object(), "archive", true},
      {"inspect_archive", {{"archive", {{"path", "/tmp/a.zip"}}}}, "archive"},
      // A path holding U+0000 would reach every system call cut short at it.
      {"show_in_folder", {{"path", nul_path}}, "path"},
      {"list_folder", {{"path", std::string("/etc\0nope", 9)}}, "path"},
      {"stat_path", {{"path", nul_path}}, "path"},
      {"read_emails", {{"paths", json::array({"/tmp/a.eml", nul_path})}}, "paths"},
      {"inspect_archive", {{"archive", nul_path}}, "archive"},
      {"start_protect",
       {{"request", {{"inputs", json::array({"/tmp", nul_path})}, {"format", "default"}}}, {"onEvent", channel_arg()}},
       "request"},
      {"start_open", {{"request", {{"archive", nul_path}, {"passphrase", ""}}}, {"onEvent", channel_arg()}}, "request"},
      {"start_open",
       {{"request", {{"archive", "/tmp/x.kzqz"}, {"passphrase", ""}, {"into", nul_path}}}, {"onEvent", channel_arg()}},
       "request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    Sent sent = send(c.command, c.args,
                     {{"onEvent", c.command == "watch_drag_drop" ? host::ChannelPtr(drop_channel) : job_channel}});
    ASSERT_TRUE(sent.handled);
    EXPECT_FALSE(sent.answer.resolved);
    const json rejection = json::parse(sent.answer.json);
    ASSERT_TRUE(rejection.is_string()) << "not a CommandError, a plain sentence";
    const std::string sentence = rejection.get<std::string>();
    EXPECT_NE(sentence.find("`" + c.key + "`"), std::string::npos) << sentence;
    EXPECT_NE(sentence.find("`" + c.command + "`"), std::string::npos) << sentence;
    EXPECT_EQ(sentence.find("which is missing") != std::string::npos, c.missing) << sentence;
    EXPECT_EQ(sentence.back(), '.');
  }
  // Nothing ran: the one job is still there and not cancelled, no job was added, no channel stored,
  // the flag kept its value.
  EXPECT_EQ(registered.cancel->load(), 0);
  EXPECT_TRUE(state->jobs->cancel(registered.id));
  state->jobs->remove(registered.id);
  EXPECT_TRUE(state->jobs->is_idle());
  EXPECT_TRUE(job_channel->messages().empty());
  state->drops->forward({browser::WindowDragEvent::Kind::Enter, {"/tmp"}});
  EXPECT_TRUE(drop_channel->messages().empty());
  EXPECT_TRUE(state->guard->unsaved.load());
  // A passphrase never appears in a refusal.
  Sent sent = send("start_protect",
                   {{"request", {{"inputs", json::array({"/tmp"})}, {"format", "default"}, {"passphrase", 5}}}});
  EXPECT_EQ(sent.answer.json.find("secret"), std::string::npos);
  sent = send("check_passphrase", {{"passphrase", "my secret words"}, {"format", "gzip"}});
  EXPECT_EQ(sent.answer.json.find("secret"), std::string::npos) << sent.answer.json;
}

// Arguments read as the window reads them: in the order the page wrote them, a repeated key refused.
TEST_F(Dispatch, ArgumentsAreReadInTheOrderWrittenAndARepeatedKeyIsRefused) {
  auto job_channel = std::make_shared<RecordingChannel>();
  const auto call_with = [&](const std::string& command, const std::string& text) {
    host::ParsedArgs parsed = host::parse_call_args(command, text);
    EXPECT_TRUE(parsed.args) << parsed.refusal;
    Sent sent;
    sent.outcome = std::make_shared<Outcome>();
    std::unique_ptr<host::Call> call =
        std::make_unique<FakeCall>(command, parsed.args.value_or(host::Args::object()),
                                   std::map<std::string, host::ChannelPtr>{{"onEvent", job_channel}}, sent.outcome);
    EXPECT_TRUE(handle_invoke(call, state, app));
    return sent.outcome->wait();
  };
  // Three ill-typed values: the first written is named, not the first in key order.
  host::Answer answer = call_with(
      "start_protect", R"({"request":{"passphrase":5,"inputs":3,"format":"default"},"onEvent":{"__nebbetChannel":1}})");
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(json::parse(answer.json),
            "The command `start_protect` cannot use its argument `request`: invalid type: integer `5`, expected a "
            "string.");
  answer = call_with("start_protect",
                     R"({"request":{"format":7,"inputs":3,"passphrase":null},"onEvent":{"__nebbetChannel":1}})");
  EXPECT_NE(answer.json.find("expected string or map"), std::string::npos) << answer.json;

  // The same key twice: refused before any command sees it, so neither archive is opened.
  const host::ParsedArgs twice = host::parse_call_args(
      "start_open", R"({"request":{"archive":"/first.zip","archive":"/second.zip","passphrase":""},)"
                    R"("onEvent":{"__nebbetChannel":1}})");
  EXPECT_FALSE(twice.args);
  EXPECT_EQ(twice.refusal, "The command `start_open` cannot use its argument `request`: duplicate field `archive`.");
  EXPECT_TRUE(state->jobs->is_idle());
  EXPECT_TRUE(job_channel->messages().empty());
}

TEST_F(Dispatch, NamesOutsideTheTableAreLeftToTheHost) {
  for (const char* name : {"Launch", "launch ", "", "plugin:dialog|open", "read_email"}) {
    Sent sent = send(name);
    EXPECT_FALSE(sent.handled) << name;
    EXPECT_TRUE(sent.outcome->answers.empty());
  }
}

TEST_F(Dispatch, LaunchAnswersTheSameIntentEveryTimeAndIgnoresKeysItDoesNotRead) {
  const std::string expected = R"({"action":"protect","paths":["/tmp/a.txt","/tmp/b"],"classic":false})";
  for (int i = 0; i < 2; ++i) {
    Sent sent = send("launch", {{"unused", 1}});
    EXPECT_TRUE(sent.answer.resolved);
    EXPECT_EQ(sent.answer.json, expected);
  }
  EXPECT_EQ(app.spawned(), 0);
}

TEST_F(Dispatch, CheckPassphraseAnswersASentenceOrNull) {
  const std::string medium = "correct horse battery";  // 21 characters
  const std::string fifteen = "abcdefghijklmno";
  Sent sent = send("check_passphrase", {{"passphrase", fifteen}, {"format", "compatible"}});
  EXPECT_TRUE(sent.answer.resolved);
  EXPECT_TRUE(json::parse(sent.answer.json).is_string()) << sent.answer.json;
  sent = send("check_passphrase", {{"passphrase", fifteen}, {"format", "default"}});
  EXPECT_TRUE(sent.answer.resolved);
  EXPECT_EQ(sent.answer.json, "null");
  sent = send("check_passphrase", {{"passphrase", medium}, {"format", {{"compatible", nullptr}}}});
  EXPECT_EQ(sent.answer.json, "null");
  sent = send("check_passphrase", {{"passphrase", "short"}, {"format", "default"}});
  EXPECT_TRUE(sent.answer.resolved);
  EXPECT_EQ(json::parse(sent.answer.json), json(*ops::passphrase_problem("short", false)));
}

TEST_F(Dispatch, CancelJobAndHoldPassphraseChangeOnlyWhatTheyName) {
  EXPECT_EQ(send("cancel_job", {{"job", 41}}).answer.json, "false");
  const auto job = state->jobs->register_job();
  EXPECT_EQ(send("cancel_job", {{"job", job.id}}).answer.json, "true");
  EXPECT_EQ(send("cancel_job", {{"job", job.id}}).answer.json, "true");
  EXPECT_EQ(job.cancel->load(), 1);
  state->jobs->remove(job.id);
  EXPECT_EQ(send("cancel_job", {{"job", job.id}}).answer.json, "false");
  EXPECT_EQ(send("cancel_job", {{"job", UINT64_MAX}}).answer.json, "false");

  // The page says false when it loads: nothing has left the screen.
  send("hold_passphrase", {{"unsaved", false}});
  EXPECT_TRUE(app.shown_secrets.empty());
  Sent sent = send("hold_passphrase", {{"unsaved", true}});
  EXPECT_TRUE(sent.answer.resolved);
  EXPECT_EQ(sent.answer.json, "null");
  EXPECT_TRUE(state->guard->unsaved.load());
  EXPECT_TRUE(app.shown_secrets.empty());
  send("hold_passphrase", {{"unsaved", false}});
  EXPECT_FALSE(state->guard->unsaved.load());
  EXPECT_FALSE(state->guard->prompting.load());
  // The passphrase left the screen: the window lets go of it in the selections, once.
  EXPECT_EQ(app.shown_secrets, (std::vector<std::optional<std::string>>{std::nullopt}));
  send("hold_passphrase", {{"unsaved", false}});
  EXPECT_EQ(app.shown_secrets.size(), 1u);
}

// A mail holding an archive attachment.
constexpr const char* kArchiveMail =
    "From: a@example.org\nTo: b@example.org\nSubject: test\nMIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"B\"\n\n--B\n"
    "Content-Type: application/octet-stream; name=\"report.zip\"\n"
    "Content-Disposition: attachment; filename=\"report.zip\"\n"
    "Content-Transfer-Encoding: base64\n\nUEsDBHRlc3Q=\n--B--\n";

TEST_F(Dispatch, ReadEmailsSavesTheAttachmentAndForgetEmailsDeletesIt) {
  TempDir dir;
  const fs::path mail = dir / "parcel.eml";
  write_file(mail, kArchiveMail);
  Sent sent = send("read_emails", {{"paths", json::array({mail.string()})}});
  ASSERT_TRUE(sent.answer.resolved) << sent.answer.json;
  EXPECT_NE(sent.outcome->answered_on, std::this_thread::get_id());
  const json findings = json::parse(sent.answer.json);
  ASSERT_TRUE(findings["archive"].is_string()) << sent.answer.json;
  const fs::path saved = findings["archive"].get<std::string>();
  EXPECT_TRUE(fs::exists(saved));
  EXPECT_EQ(state->store->folder_path(), saved.parent_path());

  for (int i = 0; i < 2; ++i) {
    sent = send("forget_emails");
    EXPECT_TRUE(sent.answer.resolved);
    EXPECT_EQ(sent.answer.json, "null");
    EXPECT_FALSE(fs::exists(saved.parent_path()));
    EXPECT_TRUE(state->store->folder_path().empty());
  }

  // Its failure is a bare sentence, not {kind, message}.
  sent = send("read_emails", {{"paths", json::array({(dir / "missing.eml").string()})}});
  EXPECT_FALSE(sent.answer.resolved);
  EXPECT_TRUE(json::parse(sent.answer.json).is_string()) << sent.answer.json;
}

// The folder that holds a mail's saved archive is deleted once the page lets go of the mail: an
// extraction into it is refused before a job starts.
TEST_F(Dispatch, StartOpenRefusesTheMailFolderAsItsDestination) {
  TempDir dir;
  const fs::path mail = dir / "parcel.eml";
  write_file(mail, kArchiveMail);
  Sent sent = send("read_emails", {{"paths", json::array({mail.string()})}});
  ASSERT_TRUE(sent.answer.resolved) << sent.answer.json;
  const fs::path folder = fs::path(json::parse(sent.answer.json)["archive"].get<std::string>()).parent_path();
  write_file(dir / "empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));

  auto events = std::make_shared<RecordingChannel>();
  sent = send("start_open",
              {{"request", {{"archive", (dir / "empty.zip").string()}, {"passphrase", ""}, {"into", folder.string()}}},
               {"onEvent", channel_arg()}},
              {{"onEvent", events}});
  EXPECT_FALSE(sent.answer.resolved);
  const json rejection = json::parse(sent.answer.json);
  EXPECT_EQ(rejection["kind"], "other") << sent.answer.json;
  EXPECT_EQ(rejection["message"], "Nothing can be extracted into " + folder.string() +
                                      ": it is part of the folder that holds the archive saved from the email, which "
                                      "is deleted once the archive is extracted. Choose another folder.");
  EXPECT_TRUE(events->messages().empty());
  send("forget_emails");
}

// The folder's identity goes with the open job: a destination whose path only leads into the mail
// folder once the job has made its missing folders is refused inside the extraction.
TEST_F(Dispatch, AnOpenJobRefusesTheMailFolderItReachesThroughFoldersItMade) {
  TempDir dir;
  const fs::path mail = dir / "parcel.eml";
  write_file(mail, kArchiveMail);
  Sent sent = send("read_emails", {{"paths", json::array({mail.string()})}});
  ASSERT_TRUE(sent.answer.resolved) << sent.answer.json;
  const fs::path folder = fs::path(json::parse(sent.answer.json)["archive"].get<std::string>()).parent_path();
  write_file(dir / "empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  fs::create_directory(dir / "beside");
  // Up from a folder made for the job, past the root, and down into the mail folder.
  std::string into = (dir / "beside/made").string();
  for (int i = 0; i < 64; ++i) into += "/..";
  into += folder.string() + "/x";

  auto events = std::make_shared<RecordingChannel>();
  sent = send("start_open",
              {{"request", {{"archive", (dir / "empty.zip").string()}, {"passphrase", ""}, {"into", into}}},
               {"onEvent", channel_arg()}},
              {{"onEvent", events}});
  ASSERT_TRUE(sent.answer.resolved) << sent.answer.json;
  const json failed = json::parse(events->wait_for_end().back());
  EXPECT_EQ(failed["kind"], "failed");
  EXPECT_EQ(failed["failure"]["message"], "Nothing can be extracted into " + into +
                                              ": it is part of the folder that holds the archive saved from the "
                                              "email, which is deleted once the archive is extracted. Choose "
                                              "another folder.");
  EXPECT_FALSE(fs::exists(folder / "x"));
  EXPECT_FALSE(fs::exists(dir / "beside/made"));
  send("forget_emails");
}

// Whatever fails in a start command (memory running out while the answer is made, say) leaves no job
// behind: none registered for the close to ask about, no archive name kept, no archive written or
// files extracted for a start the page was told failed.
TEST_F(Dispatch, AStartThatFailsLeavesNoJobBehind) {
  TempDir dir;
  write_file(dir / "letter.txt", "dear reader\n");
  const std::string memory = "There was not enough memory to finish this.";
  const json generated = {
      {"inputs", json::array({(dir / "letter.txt").string()})}, {"format", "compatible"}, {"passphrase", nullptr}};
  const auto expect_no_trace = [&](const std::string& command) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(state->jobs->is_idle());
    EXPECT_EQ(state->jobs->live_threads(), 0u);
    EXPECT_FALSE(fs::exists(dir / "letter.zip"));
    EXPECT_FALSE(fs::exists(dir / "out"));
    const fs::path free = state->jobs->reserve_output(dir / "letter.zip");
    EXPECT_EQ(free, dir / "letter.zip");
    state->jobs->release_output(free);
  };

  // The window is told of the generated passphrase before the job starts.
  app.before_shown_secret = [] { throw std::bad_alloc(); };
  auto events = std::make_shared<RecordingChannel>();
  Sent sent = send("start_protect", {{"request", generated}, {"onEvent", channel_arg()}}, {{"onEvent", events}});
  EXPECT_FALSE(sent.answer.resolved);
  EXPECT_EQ(json::parse(sent.answer.json)["message"], memory) << sent.answer.json;
  EXPECT_TRUE(events->messages().empty());
  expect_no_trace("start_protect, the passphrase not taken by the window");
  app.before_shown_secret = nullptr;

  // The answer itself fails after the job has started: the job is stopped before it has written anything.
  {
    auto made = std::make_shared<RecordingChannel>();
    sent = send("start_protect",
                {{"request",
                  {{"inputs", json::array({(dir / "letter.txt").string()})},
                   {"format", "default"},
                   {"passphrase", "a long enough passphrase here"}}},
                 {"onEvent", channel_arg()}},
                {{"onEvent", made}});
    ASSERT_TRUE(sent.answer.resolved);
    ASSERT_EQ(json::parse(made->wait_for_end().back())["kind"], "done");
    fs::rename(dir / "letter.kzqz", dir / "sent.kzqz");
  }
  const json open = {{"archive", (dir / "sent.kzqz").string()},
                     {"passphrase", "a long enough passphrase here"},
                     {"into", (dir / "out").string()}};
  const std::vector<std::pair<std::string, json>> starts = {{"start_protect", generated}, {"start_open", open}};
  for (const auto& [command, request] : starts) {
    auto held = std::make_shared<RecordingChannel>(/*hold_first=*/true);
    auto outcome = std::make_shared<Outcome>();
    std::unique_ptr<host::Call> call = std::make_unique<FailingAnswerCall>(
        command, json{{"request", request}, {"onEvent", channel_arg()}}, held, outcome);
    ASSERT_TRUE(handle_invoke(call, state, app));
    const host::Answer answer = outcome->wait();
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(json::parse(answer.json)["message"], memory) << answer.json;
    held->release();
    const std::vector<std::string> messages = held->wait_for_end();
    EXPECT_EQ(json::parse(messages.back())["failure"]["kind"], "cancelled") << messages.back();
    while (state->jobs->live_threads() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    expect_no_trace(command + ", the answer failed");
  }
}

TEST_F(Dispatch, InspectArchiveRunsOnAWorkerAndRejectsWithACommandError) {
  TempDir dir;
  write_file(dir / "notes.txt", "just some text, not an archive\n");
  Sent sent = send("inspect_archive", {{"archive", (dir / "notes.txt").string()}});
  EXPECT_FALSE(sent.answer.resolved);
  EXPECT_NE(sent.outcome->answered_on, std::this_thread::get_id());
  json rejection = json::parse(sent.answer.json);
  EXPECT_EQ(rejection["kind"], "unsupported") << sent.answer.json;
  EXPECT_TRUE(rejection["message"].is_string());
  EXPECT_EQ(rejection.size(), 2u);

  sent = send("inspect_archive", {{"archive", (dir / "gone.zip").string()}});
  EXPECT_FALSE(sent.answer.resolved);
  rejection = json::parse(sent.answer.json);
  ASSERT_TRUE(rejection.is_object()) << sent.answer.json;
  EXPECT_TRUE(rejection.contains("kind"));
  EXPECT_EQ(app.spawned(), 2);
}

TEST_F(Dispatch, ProtectAndOpenRoundTripThroughTheJobCommands) {
  TempDir dir;
  write_file(dir / "letter.txt", "dear reader\n");
  auto events = std::make_shared<RecordingChannel>();
  Sent sent = send(
      "start_protect",
      {{"request",
        {{"inputs", json::array({(dir / "letter.txt").string()})}, {"format", "default"}, {"passphrase", nullptr}}},
       {"onEvent", channel_arg()}},
      {{"onEvent", events}});
  ASSERT_TRUE(sent.answer.resolved) << sent.answer.json;
  // The inputs and the output's folder are looked at before the job starts: on a worker too.
  EXPECT_NE(sent.outcome->answered_on, std::this_thread::get_id());
  const json reply = json::parse(sent.answer.json);
  EXPECT_EQ(reply["job"], 1);
  EXPECT_EQ(reply["output"], (dir / "letter.kzqz").string());
  ASSERT_TRUE(reply["passphrase"].is_string());
  // Should the page be lost, the guard can tell whether this passphrase's archive was made.
  EXPECT_EQ(state->guard->passphrase_job.load(), 1u);
  // The window keeps it out of the clipboard and the primary selection once it leaves the screen.
  EXPECT_EQ(app.shown_secrets, (std::vector<std::optional<std::string>>{reply["passphrase"].get<std::string>()}));
  const auto messages = events->wait_for_end();
  ASSERT_FALSE(messages.empty());
  ASSERT_EQ(json::parse(messages.back())["kind"], "done") << messages.back();

  auto open_events = std::make_shared<RecordingChannel>();
  sent = send(
      "start_open",
      {{"request", {{"archive", reply["output"]}, {"passphrase", reply["passphrase"]}, {"into", dir.path().string()}}},
       {"onEvent", channel_arg()}},
      {{"onEvent", open_events}});
  ASSERT_TRUE(sent.answer.resolved) << sent.answer.json;
  // The archive is read before the job starts: on a worker, never on the thread of the window.
  EXPECT_NE(sent.outcome->answered_on, std::this_thread::get_id());
  EXPECT_EQ(json::parse(sent.answer.json)["job"], 2);
  EXPECT_EQ(json::parse(open_events->wait_for_end().back())["kind"], "done");

  sent = send(
      "start_open",
      {{"request", {{"archive", (dir / "nothing.kzqz").string()}, {"passphrase", "x"}}}, {"onEvent", channel_arg()}},
      {{"onEvent", open_events}});
  EXPECT_FALSE(sent.answer.resolved);
  EXPECT_EQ(json::parse(sent.answer.json)["kind"], "other") << sent.answer.json;
  EXPECT_EQ(app.spawned(), 3);
}

// The listings read the disk, which may hang (a stalled mount): they run on a worker, never on the
// thread of the window.
TEST_F(Dispatch, ListingsAndDropsAnswerWithTheirRecords) {
  TempDir dir;
  write_file(dir / "a.txt", "12345");
  const auto on_worker = [&](const Sent& sent) { return sent.outcome->answered_on != std::this_thread::get_id(); };
  Sent sent = send("stat_path", {{"path", (dir / "a.txt").string()}});
  ASSERT_TRUE(sent.answer.resolved) << sent.answer.json;
  EXPECT_EQ(json::parse(sent.answer.json)["size"], 5);
  EXPECT_TRUE(on_worker(sent));
  sent = send("list_folder", {{"path", dir.path().string()}});
  ASSERT_TRUE(sent.answer.resolved);
  EXPECT_EQ(json::parse(sent.answer.json).size(), 1u);
  EXPECT_TRUE(on_worker(sent));
  sent = send("list_folder", {{"path", (dir / "none").string()}});
  EXPECT_FALSE(sent.answer.resolved);
  EXPECT_EQ(json::parse(sent.answer.json)["kind"], "other");
  sent = send("list_roots");
  EXPECT_TRUE(json::parse(sent.answer.json).is_array());
  EXPECT_TRUE(on_worker(sent));
  EXPECT_EQ(app.spawned(), 4);

  auto drops = std::make_shared<RecordingChannel>();
  sent = send("watch_drag_drop", {{"onEvent", channel_arg()}}, {{"onEvent", drops}});
  EXPECT_EQ(sent.answer.json, "null");
  state->drops->forward({browser::WindowDragEvent::Kind::Drop, {"/tmp/x"}});
  ASSERT_EQ(drops->messages().size(), 1u);
  EXPECT_EQ(json::parse(drops->messages()[0])["paths"], json::array({"/tmp/x"}));
}

// An exception in one call's body (memory running out, say) fails that call with a sentence; the
// program goes on. Run in a child: the exception that leaves a worker's task ends the whole process.
TEST_F(Dispatch, AnExceptionInABodyFailsOnlyThatCall) {
  const auto end = testing_support::run_in_child([] {
    testing_support::FakeApp app;
    const StatePtr state = make_state({});
    std::string lines;
    // Synchronous, on a worker, and answered later from the main loop.
    for (const char* command : {"check_passphrase", "read_emails", "inspect_archive", "show_in_folder"}) {
      auto outcome = std::make_shared<Outcome>();
      std::unique_ptr<host::Call> call = std::make_unique<ThrowingCall>(command, outcome);
      if (!handle_invoke(call, state, app)) return std::string("not handled: ") + command;
      lines += answer_line(outcome->wait()) + "\n";
    }
    auto outcome = std::make_shared<Outcome>();
    std::unique_ptr<host::Call> call =
        std::make_unique<FakeCall>("launch", json::object(), std::map<std::string, host::ChannelPtr>{}, outcome);
    handle_invoke(call, state, app);
    return lines + answer_line(outcome->wait()) + "\n";
  });
  ASSERT_TRUE(end.finished) << end.how;
  const std::string memory = "There was not enough memory to finish this.";
  const json error = {{"kind", "other"}, {"message", memory}};
  std::istringstream lines(end.text);
  for (const json& expected : {error, json(memory), error, error}) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_TRUE(line.starts_with("rejected\t")) << line;
    EXPECT_EQ(json::parse(line.substr(line.find('\t') + 1)), expected) << line;
  }
  std::string launch;
  ASSERT_TRUE(std::getline(lines, launch));
  EXPECT_TRUE(launch.starts_with("resolved\t")) << launch;
}

// A text body of 190 MiB of line breaks is read line by line, never held as a list of lines: the
// whole mail is read in a few hundred MiB, and the passphrase after the last break is still found.
TEST_F(Dispatch, AMailOfMillionsOfEmptyLinesIsReadInBoundedMemory) {
  if (auto why = testing_support::address_space_cap_unusable()) GTEST_SKIP() << *why;
  TempDir dir;
  const fs::path mail = dir / "lines.eml";
  {
    std::ofstream out(mail, std::ios::binary);
    out << "From: a@example.org\nSubject: lines\nContent-Type: text/plain; charset=utf-8\n\n";
    const std::string breaks(1 << 20, '\n');
    for (int i = 0; i < 190; ++i) out.write(breaks.data(), static_cast<std::streamsize>(breaks.size()));
    out << "Passphrase for x.kzqz:\n\nfar down\n";
  }
  // The mail's bytes are held whole (190 MiB), and little more may be.
  const auto end = testing_support::run_in_child(
      [&] {
        testing_support::FakeApp app;
        const StatePtr state = make_state({});
        auto outcome = std::make_shared<Outcome>();
        std::unique_ptr<host::Call> call =
            std::make_unique<FakeCall>("read_emails", json{{"paths", json::array({mail.string()})}},
                                       std::map<std::string, host::ChannelPtr>{}, outcome);
        handle_invoke(call, state, app);
        return answer_line(outcome->wait());
      },
      size_t{400} << 20);
  ASSERT_TRUE(end.finished) << end.how;
  ASSERT_TRUE(end.text.starts_with("resolved\t")) << end.text;
  EXPECT_EQ(json::parse(end.text.substr(9))["passphrase"], "far down") << end.text;
}

}  // namespace
}  // namespace commands
