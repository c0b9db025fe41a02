// Runs one protect or open job through the desktop program's job path (start command, job thread,
// throttled progress events written as JSON and read back by a consumer) and waits for its end; or
// hashes a file as the jobs do, for the time of one read of an archive.
//   job_bench protect INPUT PASSPHRASE
//   job_bench open ARCHIVE FOLDER PASSPHRASE [EXPECTED_FINGERPRINT]
//   job_bench hash FILE
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "jobs/job_commands.hpp"
#include "ops/fingerprint.hpp"

namespace {

// Reads every event as the page would and remembers the final one.
class ConsumingChannel final : public host::Channel {
 public:
  bool send(std::string json_text) override {
    nlohmann::json event = nlohmann::json::parse(json_text);
    std::lock_guard lock(mutex_);
    ++count_;
    const std::string kind = event.at("kind").get<std::string>();
    if (kind == "done" || kind == "failed") {
      final_ = json_text;
      ended_.notify_all();
    }
    return true;
  }
  std::string wait() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return !final_.empty(); });
    return final_;
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::string final_;
  size_t count_ = 0;
};

int finish(const std::shared_ptr<ConsumingChannel>& channel) {
  std::string last = channel->wait();
  std::fprintf(stderr, "%zu events; last: %.200s\n", channel->count(), last.c_str());
  return last.rfind(R"({"kind":"done")", 0) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  auto jobs = std::make_shared<jobs::Jobs>();
  auto channel = std::make_shared<ConsumingChannel>();
  if (argc == 4 && std::strcmp(argv[1], "protect") == 0) {
    contract::ProtectRequest request;
    request.inputs = {argv[2]};
    request.passphrase = kzq::SecretBytes(std::string_view(argv[3]));
    auto reply = jobs::start_protect(jobs, request, channel);
    if (!reply) {
      std::fprintf(stderr, "%s\n", reply.error().message.c_str());
      return 1;
    }
    return finish(channel);
  }
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "open") == 0) {
    contract::OpenRequest request;
    request.archive = argv[2];
    request.into = argv[3];
    request.passphrase = kzq::SecretBytes(std::string_view(argv[4]));
    if (argc == 6) request.expected_sha256 = argv[5];
    auto reply = jobs::start_open(jobs, request, channel);
    if (!reply) {
      std::fprintf(stderr, "%s\n", reply.error().message.c_str());
      return 1;
    }
    return finish(channel);
  }
  if (argc == 3 && std::strcmp(argv[1], "hash") == 0) {
    auto digest = ops::sha256_file(argv[2]);
    if (!digest) {
      std::fprintf(stderr, "%s\n", digest.error().display().c_str());
      return 1;
    }
    std::printf("%s\n", digest->c_str());
    return 0;
  }
  std::fprintf(stderr,
               "usage: job_bench protect INPUT PASSPHRASE | open ARCHIVE FOLDER PASSPHRASE [EXPECTED_FINGERPRINT]"
               " | hash FILE\n");
  return 2;
}
