// parcelry's own start-up with a tap on its calls, for the window tests: every answered call is
// appended to the file named by PARCELRY_PROBE_LOG as "command TAB resolved|rejected TAB json" lines.
// With PARCELRY_PROBE_MAIL set, the program reads that mail file through read_emails once it runs,
// as the page does for a dropped mail.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "lib/startup.hpp"

// Caches that fontconfig, JavaScriptCore and D-Bus fill once per process and never free by design; the
// sanitizer build checks every other allocation at exit. Matched by library, so our own code stays checked.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so.1\n"
         "leak:libjavascriptcoregtk-4.1.so.0\n"
         "leak:libdbus-1.so.3\n";
}

namespace {

int log_fd = -1;

void log_answer(const std::string& command, const host::Answer& answer) {
  const std::string line = command + "\t" + (answer.resolved ? "resolved" : "rejected") + "\t" + answer.json + "\n";
  if (log_fd >= 0 && write(log_fd, line.data(), line.size()) < 0) std::abort();
}

// Hands everything to the page's call and notes its answer.
class TappedCall final : public host::Call {
 public:
  explicit TappedCall(std::unique_ptr<host::Call> inner) : inner_(std::move(inner)) {}
  const std::string& command() const override { return inner_->command(); }
  const nlohmann::json& args() const override { return inner_->args(); }
  host::ChannelPtr channel(const std::string& key) const override { return inner_->channel(key); }
  void answer(host::Answer answer) override {
    log_answer(inner_->command(), answer);
    inner_->answer(std::move(answer));
  }

 private:
  std::unique_ptr<host::Call> inner_;
};

// A call that nobody but the log waits for.
class OwnCall final : public host::Call {
 public:
  OwnCall(std::string command, nlohmann::json args) : command_(std::move(command)), args_(std::move(args)) {}
  const std::string& command() const override { return command_; }
  const nlohmann::json& args() const override { return args_; }
  host::ChannelPtr channel(const std::string&) const override { return nullptr; }
  void answer(host::Answer answer) override { log_answer(command_, answer); }

 private:
  std::string command_;
  nlohmann::json args_;
};

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("PARCELRY_PROBE_LOG")) log_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  lib::StartHooks hooks;
  hooks.around_calls = [](std::unique_ptr<host::Call>& call, const host::CommandHandler& handle) {
    std::unique_ptr<host::Call> tapped = std::make_unique<TappedCall>(std::move(call));
    if (handle(tapped)) return true;
    // Not handled: give the page's call back untouched, so the host answers it.
    call = std::move(tapped);
    return false;
  };
  hooks.started = [](host::App&, const host::CommandHandler& handle) {
    const char* mail = std::getenv("PARCELRY_PROBE_MAIL");
    if (mail == nullptr) return;
    std::unique_ptr<host::Call> call = std::make_unique<OwnCall>("read_emails", nlohmann::json{{"paths", nlohmann::json::array({mail})}});
    handle(call);
  };
  lib::run(argc, argv, hooks);
}
