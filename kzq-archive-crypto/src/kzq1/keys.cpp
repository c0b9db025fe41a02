#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <array>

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
  return rc == ARGON2_MEMORY_ALLOCATION_ERROR || rc == ARGON2_THREAD_FAIL ||
         rc == ARGON2_FREE_MEMORY_CBK_NULL || rc == ARGON2_ALLOCATE_MEMORY_CBK_NULL;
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

ArchiveResult<Kzq1Keys> derive_keys(ConstBytes passphrase, std::span<const uint8_t, kKzq1SaltSize> salt,
                                    const Kzq1Params& params) {
  SecretBytes ikm(32);
  KZQ_TRY(argon2id_raw(passphrase, salt, params, ikm.bytes()));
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

}  // namespace kzq
