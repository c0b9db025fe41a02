// Writes one zip archive of the given inputs the way the protect operation does (through a 64 KiB
// write buffer) and prints the wall time in seconds. Used by zip_bench.sh.
//
//   zip_write_bench OUTPUT.zip INPUT... (the passphrase comes from NEBBET_BENCH_PASSPHRASE, else "PASS")
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "kzq/platform.hpp"
#include "kzq/secret.hpp"
#include "kzq/zip_writer.hpp"

namespace {

// Hands the file full 64 KiB buffers.
class BufferedOutput final : public kzq::Writer {
 public:
  explicit BufferedOutput(kzq::Writer& inner) : inner_(inner), buf_(65536, 0) {}
  kzq::IoResult<size_t> write(kzq::ConstBytes data) override {
    if (filled_ == buf_.size()) KZQ_TRY(drain());
    if (filled_ == 0 && data.size() >= buf_.size()) return inner_.write(data);
    const size_t n = std::min(data.size(), buf_.size() - filled_);
    std::memcpy(buf_.data() + filled_, data.data(), n);
    filled_ += n;
    return n;
  }
  kzq::IoResult<void> flush() override {
    KZQ_TRY(drain());
    return inner_.flush();
  }

 private:
  kzq::IoResult<void> drain() {
    KZQ_TRY(inner_.write_all(kzq::ConstBytes(buf_.data(), filled_)));
    filled_ = 0;
    return {};
  }
  kzq::Writer& inner_;
  kzq::SecureBuffer buf_;
  size_t filled_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.zip INPUT...\n", argv[0]);
    return 2;
  }
  const char* pass_env = std::getenv("NEBBET_BENCH_PASSPHRASE");
  const kzq::SecretBytes passphrase(std::string_view(pass_env != nullptr ? pass_env : "PASS"));
  std::vector<std::filesystem::path> inputs(argv + 2, argv + argc);

  const auto start = std::chrono::steady_clock::now();
  auto file = kzq::platform::File::create_new(argv[1]);
  if (!file) {
    std::fprintf(stderr, "cannot create %s: %s\n", argv[1], file.error().display().c_str());
    return 1;
  }
  BufferedOutput out(*file);
  kzq::Control control;
  auto written = kzq::encrypt_to_zip(inputs, out, passphrase.bytes(), kzq::ZipOptions{true}, control);
  if (!written) {
    std::fprintf(stderr, "failed: %s\n", written.error().message().c_str());
    return 1;
  }
  if (auto closed = file->close(); !closed) return 1;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", took.count());
  return 0;
}
