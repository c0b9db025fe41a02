#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "kzq/control.hpp"
#include "kzq/kzq1.hpp"
#include "kzq1/kdf.hpp"

namespace kzq {

namespace {

// Fixed forever: they decide whether stored containers open.
constexpr char kPayloadKeyLabel[] = "KZQ1 payload key";
constexpr char kHeaderMacKeyLabel[] = "KZQ1 header MAC key";
static_assert(sizeof(kPayloadKeyLabel) - 1 == 16);
static_assert(sizeof(kHeaderMacKeyLabel) - 1 == 19);

bool argon2_failed_while_hashing(int rc) {
  return rc == ARGON2_MEMORY_ALLOCATION_ERROR || rc == ARGON2_THREAD_FAIL || rc == ARGON2_FREE_MEMORY_CBK_NULL ||
         rc == ARGON2_ALLOCATE_MEMORY_CBK_NULL;
}

}  // namespace

bool hkdf_sha256(ConstBytes ikm, ConstBytes salt, ConstBytes info, Bytes out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return false;
  char digest[] = "SHA256";
  // OpenSSL refuses empty octet strings; an absent salt is the same as a zero salt of hash length.
  OSSL_PARAM params[5];
  size_t i = 0;
  params[i++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()), ikm.size());
  if (!salt.empty()) {
    params[i++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size());
  }
  if (!info.empty()) {
    params[i++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()), info.size());
  }
  params[i] = OSSL_PARAM_construct_end();
  bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  // Freeing the context cleanses its key material.
  EVP_KDF_CTX_free(ctx);
  return ok;
}

ArchiveResult<void> argon2id_raw(ConstBytes passphrase, ConstBytes salt, const Kzq1Params& params, Bytes out) {
  if (passphrase.size() > UINT32_MAX) return ArchiveError::unsupported("Argon2id parameters: Password is too long");
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<uint32_t>(out.size());
  ctx.pwd = const_cast<uint8_t*>(passphrase.data());
  ctx.pwdlen = static_cast<uint32_t>(passphrase.size());
  ctx.salt = const_cast<uint8_t*>(salt.data());
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.t_cost = params.passes;
  ctx.m_cost = params.memory_kib;
  ctx.lanes = params.lanes;
  ctx.threads = params.lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2id_ctx(&ctx);
  if (rc == ARGON2_OK) return {};
  std::string why = argon2_error_message(rc);
  if (argon2_failed_while_hashing(rc)) return ArchiveError::unsupported("Argon2id: " + why);
  return ArchiveError::unsupported("Argon2id parameters: " + why);
}

namespace {

// One Argon2id run on a thread of its own, shared by that thread and the caller; whichever lets go of it
// last frees it, and the passphrase copy and the output are wiped then. Everything the thread touches is
// in here, so the caller can walk away at any time, even out of the process.
struct Derivation {
  Derivation(ConstBytes pass, std::span<const uint8_t, kKzq1SaltSize> s, const Kzq1Params& p)
      : passphrase(pass), params(p), output(32) {
    std::copy(s.begin(), s.end(), salt.begin());
  }
  SecretBytes passphrase;
  std::array<uint8_t, kKzq1SaltSize> salt{};
  Kzq1Params params;
  SecretBytes output;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;  // under the mutex, with `failure`
  std::optional<ArchiveError> failure;
};

// How often a caller waiting for the derivation looks at its cancel flag, which nobody signals.
constexpr std::chrono::milliseconds kCancelPoll{20};

// The stoppable runs of the process together, stopped ones that are still at work included, hold at
// most this much Argon2id memory: two runs at the largest cost a header may ask for. Without it, opening
// and stopping a forged archive again and again would pile up a gigabyte per try.
constexpr uint64_t kDerivationBudgetKib = 2 * 1048576;

struct DerivationBudget {
  std::mutex mutex;
  std::condition_variable freed;
  uint64_t used_kib = 0;
};

// Never destroyed: a stopped run may end while the process exits.
DerivationBudget& derivation_budget() {
  static DerivationBudget* budget = new DerivationBudget;
  return *budget;
}

// Waits until `kib` fits in the budget and takes it; Cancelled when the flag is set meanwhile.
ArchiveResult<void> take_budget(uint64_t kib, const Control& control) {
  DerivationBudget& budget = derivation_budget();
  std::unique_lock lock(budget.mutex);
  while (budget.used_kib + kib > kDerivationBudgetKib) {
    if (control.cancelled()) return ArchiveError::cancelled();
    budget.freed.wait_for(lock, kCancelPoll);
  }
  budget.used_kib += kib;
  return {};
}

void give_back_budget(uint64_t kib) {
  DerivationBudget& budget = derivation_budget();
  std::lock_guard lock(budget.mutex);
  budget.used_kib -= kib;
  budget.freed.notify_all();
}

// The Argon2id output for derive_keys. A header may ask for a gigabyte over 64 passes, minutes of work
// that Argon2id itself cannot be asked to stop; so it runs apart, and a stop returns Cancelled at once
// while the abandoned run finishes and frees its memory (Argon2id wipes its own) by itself.
ArchiveResult<SecretBytes> argon2id_stoppable(ConstBytes passphrase, std::span<const uint8_t, kKzq1SaltSize> salt,
                                              const Kzq1Params& params, const Control& control) {
  KZQ_TRY(control.check_cancel());
  auto run = std::make_shared<Derivation>(passphrase, salt, params);
  const uint64_t kib = params.memory_kib;
  KZQ_TRY(take_budget(kib, control));
  try {
    std::thread([run, kib] {
      auto hashed = argon2id_raw(run->passphrase.bytes(), run->salt, run->params, run->output.bytes());
      wipe_secret(run->passphrase);
      give_back_budget(kib);
      std::lock_guard lock(run->mutex);
      if (!hashed) run->failure = std::move(hashed).error();
      run->done = true;
      run->ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: derived here, and a stop is noticed when it ends.
    auto hashed = argon2id_raw(passphrase, salt, params, run->output.bytes());
    give_back_budget(kib);
    KZQ_TRY(std::move(hashed));
    return std::move(run->output);
  }
  std::unique_lock lock(run->mutex);
  while (!run->done) {
    if (control.cancelled()) return ArchiveError::cancelled();
    run->ended.wait_for(lock, kCancelPoll);
  }
  if (run->failure) return std::move(*run->failure);
  return std::move(run->output);
}

ArchiveResult<Kzq1Keys> keys_from_argon2(const SecretBytes& ikm) {
  std::array<uint8_t, 32> zero_salt{};
  auto label = [](const char* text, size_t n) { return ConstBytes(reinterpret_cast<const uint8_t*>(text), n); };
  SecretBytes payload_key(32);
  SecretBytes mac_key(32);
  if (!hkdf_sha256(ikm.bytes(), zero_salt, label(kPayloadKeyLabel, sizeof(kPayloadKeyLabel) - 1),
                   payload_key.bytes()) ||
      !hkdf_sha256(ikm.bytes(), zero_salt, label(kHeaderMacKeyLabel, sizeof(kHeaderMacKeyLabel) - 1),
                   mac_key.bytes())) {
    return ArchiveError::invalid_input("HKDF output length");
  }
  return Kzq1Keys{AesGcm(std::span<const uint8_t, 32>(payload_key.data(), 32)), std::move(mac_key)};
}

}  // namespace

ArchiveResult<Kzq1Keys> derive_keys(ConstBytes passphrase, std::span<const uint8_t, kKzq1SaltSize> salt,
                                    const Kzq1Params& params) {
  SecretBytes ikm(32);
  KZQ_TRY(argon2id_raw(passphrase, salt, params, ikm.bytes()));
  return keys_from_argon2(ikm);
}

ArchiveResult<Kzq1Keys> derive_keys(ConstBytes passphrase, std::span<const uint8_t, kKzq1SaltSize> salt,
                                    const Kzq1Params& params, const Control& control) {
  KZQ_TRY_ASSIGN(SecretBytes ikm, argon2id_stoppable(passphrase, salt, params, control));
  return keys_from_argon2(ikm);
}

}  // namespace kzq
