#pragma once
// The KZQ1 container: a 79-byte header that proves the passphrase, then the payload sealed with
// AES-256-GCM in chunks. docs/kzq1-format.md describes the bytes.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kzq/archive_error.hpp"
#include "kzq/control.hpp"
#include "kzq/io.hpp"
#include "kzq/secret.hpp"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace kzq {

constexpr size_t kKzq1HeaderSize = 79;
constexpr size_t kKzq1SaltSize = 16;
constexpr size_t kKzq1NoncePrefixSize = 7;
// Where the nonce prefix sits in the header: after the magic, the identifiers, the parameters and the salt.
constexpr size_t kKzq1NoncePrefixOffset = 40;
constexpr size_t kKzq1MacSize = 32;
constexpr size_t kGcmTagSize = 16;
constexpr size_t kGcmNonceSize = 12;
constexpr uint8_t kKzq1Magic[4] = {'K', 'Z', 'Q', 'Z'};

struct Kzq1Params {
  uint32_t memory_kib = 0;
  uint32_t passes = 0;
  uint32_t lanes = 0;
  uint32_t chunk_size = 0;
};

// What this system writes: 64 MiB, 3 passes, 4 lanes, 1 MiB chunks.
constexpr Kzq1Params kKzq1WriteParams{65536, 3, 4, 1048576};

using Kzq1HeaderBytes = std::array<uint8_t, kKzq1HeaderSize>;

struct Kzq1Header {
  uint8_t version = 1;
  uint8_t kdf_id = 1;
  uint8_t cipher_id = 1;
  uint8_t reserved = 0;
  Kzq1Params params;
  std::array<uint8_t, kKzq1SaltSize> salt{};
  std::array<uint8_t, kKzq1NoncePrefixSize> nonce_prefix{};
  std::array<uint8_t, kKzq1MacSize> mac{};

  Kzq1HeaderBytes to_bytes() const;
};

// The first parameter outside its bounds, in the order lanes, passes, memory, chunk size.
std::optional<std::string> kzq1_bounds_problem(const Kzq1Params& params);
// Costs below what the writer accepts.
std::optional<std::string> kzq1_floor_problem(const Kzq1Params& params);

// Parses and checks the 79 header bytes (magic, version, identifiers, bounds); the MAC is not checked.
ArchiveResult<Kzq1Header> check_kzq1_header(std::span<const uint8_t, kKzq1HeaderSize> bytes);

// AES-256-GCM under one key; the key schedule is set up once and only the nonce changes per chunk.
class AesGcm {
 public:
  explicit AesGcm(std::span<const uint8_t, 32> key);
  AesGcm(AesGcm&& other) noexcept;
  AesGcm& operator=(AesGcm&& other) noexcept;
  AesGcm(const AesGcm&) = delete;
  AesGcm& operator=(const AesGcm&) = delete;
  ~AesGcm();

  // Encrypts data in place and writes the tag; false when the cipher refuses.
  bool seal(std::span<const uint8_t, kGcmNonceSize> nonce, ConstBytes aad, Bytes data,
            std::span<uint8_t, kGcmTagSize> tag);
  // Decrypts `ciphertext` into `plain` (same length) and verifies the tag; on false `plain` is wiped.
  bool open(std::span<const uint8_t, kGcmNonceSize> nonce, ConstBytes aad, ConstBytes ciphertext,
            std::span<const uint8_t, kGcmTagSize> tag, Bytes plain);

 private:
  bool init(bool encrypt);
  SecretBytes key_;
  EVP_CIPHER_CTX* enc_ = nullptr;
  EVP_CIPHER_CTX* dec_ = nullptr;
};

struct Kzq1Keys {
  AesGcm payload;
  SecretBytes header_mac_key;
};

ArchiveResult<Kzq1Keys> derive_keys(ConstBytes passphrase, std::span<const uint8_t, kKzq1SaltSize> salt,
                                    const Kzq1Params& params);
// The same, stopped by the control's cancel flag within a few hundredths of a second: the Argon2id step
// runs on a thread of its own with its own copies of the passphrase and salt, and one that is stopped
// finishes and wipes them by itself. Returns Cancelled when the flag is set, also before it starts.
ArchiveResult<Kzq1Keys> derive_keys(ConstBytes passphrase, std::span<const uint8_t, kKzq1SaltSize> salt,
                                    const Kzq1Params& params, const Control& control);

std::array<uint8_t, kGcmNonceSize> chunk_nonce(std::span<const uint8_t, kKzq1NoncePrefixSize> prefix, uint32_t counter,
                                               bool last);

// HMAC-SHA256 of the first 47 header bytes.
std::array<uint8_t, kKzq1MacSize> kzq1_header_mac(const SecretBytes& mac_key,
                                                  std::span<const uint8_t, kKzq1HeaderSize> header);

// Seals everything written to it into chunks on `output`. The final chunk is sealed only by
// seal_chunk(writer, true); dropping the writer never seals.
class Kzq1Writer final : public Writer {
 public:
  Kzq1Writer(Writer& output, AesGcm cipher, uint32_t chunk_size, const Kzq1HeaderBytes& header);
  Kzq1Writer(Kzq1Writer&&) noexcept = default;
  ~Kzq1Writer() override;

  IoResult<size_t> write(ConstBytes data) override;
  IoResult<void> flush() override;

  friend ArchiveResult<void> seal_chunk(Kzq1Writer& writer, bool last);

  // Starts a container on `output`: draws the salt and nonce prefix, checks the parameters, the writer's
  // floor and the passphrase, derives the keys and writes the header. Seal the payload with the writer.
  ArchiveResult<Kzq1Writer> start_kzq1(Writer& output, ConstBytes passphrase, const Kzq1Params& params);

 private:
  Writer& output_;
  AesGcm cipher_;
  uint32_t chunk_size_;
  SecureBuffer plain_;
  size_t filled_ = 0;
  uint32_t counter_ = 0;
  Kzq1HeaderBytes header_;
  bool failed_ = false;
};

ArchiveResult<void> seal_chunk(Kzq1Writer& writer, bool last);

// Starts a container on `output`: draws the salt and nonce prefix, checks the parameters, the writer's
// floor and the passphrase, derives the keys and writes the header. Seal the payload with the writer.
ArchiveResult<Kzq1Writer> start_kzq1(Writer& output, ConstBytes passphrase, const Kzq1Params& params);

// Hands out a container's payload, each chunk only after it has been authenticated.
class Kzq1Reader final : public Reader {
 public:
  enum class State { Reading, FinalOpened, Ended, Failed };

  // With a control, the keys come from the stoppable derive_keys, and a stop during it is Cancelled.
  static ArchiveResult<Kzq1Reader> open(std::unique_ptr<Reader> source, ConstBytes passphrase,
                                        const Control* control = nullptr);

  Kzq1Reader(Kzq1Reader&&) noexcept = default;
  Kzq1Reader& operator=(Kzq1Reader&&) noexcept = default;
  ~Kzq1Reader() override = default;

  IoResult<size_t> read(Bytes dest) override;
  State state() const { return state_; }
  const Kzq1Header& header() const { return header_; }

 private:
  Kzq1Reader(std::unique_ptr<Reader> source, AesGcm cipher, Kzq1Header header, const Kzq1HeaderBytes& bytes);
  ArchiveResult<void> next_chunk();
  void end();

  std::unique_ptr<Reader> source_;
  AesGcm cipher_;
  Kzq1Header header_;
  Kzq1HeaderBytes header_bytes_;
  uint32_t chunk_size_;
  SecureBuffer chunk_;  // ciphertext and tag, plus one look-ahead byte
  SecureBuffer plain_;  // the opened chunk, kept apart so a failed chunk never shows plaintext
  size_t win_start_ = 0;
  size_t win_end_ = 0;
  std::optional<uint8_t> held_;
  uint32_t counter_ = 0;
  State state_ = State::Reading;
};

// Reads the rest of the payload so that the container is proven to end where its writer ended it.
ArchiveResult<void> finish_kzq1_reader(Kzq1Reader reader);

// Seals the inputs (files and folders, as a tar payload) into a whole container on `output`, flushed.
// On failure what was written is never a valid container; the caller removes it.
ArchiveResult<void> write_kzq1(std::span<const std::filesystem::path> inputs, Writer& output, ConstBytes passphrase,
                               const Kzq1Params& params, Control& control);

}  // namespace kzq
