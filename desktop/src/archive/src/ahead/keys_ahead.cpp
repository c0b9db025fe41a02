#include "ahead/keys_ahead.hpp"

#include <algorithm>
#include <limits>

namespace ops {

namespace {

// Enough waiting keys that no worker idles while the data thread catches up with a larger file. On many
// small files the data thread shares the cores with the workers and falls behind now and then; a store
// that grows to a few hundred keys (a few hundred bytes each) keeps the workers busy meanwhile.
constexpr size_t kDepthPerWorker = 4;
constexpr size_t kMaxDepthPerWorker = 64;

}  // namespace

AesKeysAhead::AesKeysAhead(kzq::ConstBytes passphrase, kzq::AesStrength strength)
    : passphrase_(passphrase),
      strength_(strength),
      work_([this](size_t) { return kzq::fresh_aes_keys(passphrase_.bytes(), strength_); },
            std::numeric_limits<size_t>::max(), ahead_workers(), ahead_workers() * kDepthPerWorker,
            ahead_workers() * kMaxDepthPerWorker) {}

kzq::ArchiveResult<kzq::SaltedAesKeys> AesKeysAhead::next() {
  if (auto ahead = work_.try_take(next_)) {
    ++next_;
    return std::move(*ahead);
  }
  return kzq::fresh_aes_keys(passphrase_.bytes(), strength_);
}

AesKeysLookupAhead::AesKeysLookupAhead(kzq::ConstBytes passphrase) : passphrase_(passphrase) {}

void AesKeysLookupAhead::plan(std::vector<Planned> entries) {
  work_.reset();
  planned_ = std::move(entries);
  work_.emplace(
      [this](size_t i) {
        const Planned& p = planned_[i];
        return kzq::derive_aes_key_material(
            passphrase_.bytes(), kzq::ConstBytes(p.salt).first(kzq::aes_salt_length(p.strength)), p.strength);
      },
      planned_.size(), ahead_workers(), ahead_workers() * kDepthPerWorker, ahead_workers() * kMaxDepthPerWorker);
}

std::optional<kzq::ArchiveResult<kzq::AesKeyMaterial>> AesKeysLookupAhead::take(uint64_t index,
                                                                                kzq::AesStrength strength,
                                                                                kzq::ConstBytes salt) {
  if (!work_) return std::nullopt;
  const auto found = std::lower_bound(planned_.begin(), planned_.end(), index,
                                      [](const Planned& p, uint64_t i) { return p.index < i; });
  if (found == planned_.end() || found->index != index || found->strength != strength) return std::nullopt;
  // The salt read now must be the one planned: a file that changed in between gets keys for what it holds.
  const kzq::ConstBytes planned_salt = kzq::ConstBytes(found->salt).first(kzq::aes_salt_length(strength));
  if (!std::equal(salt.begin(), salt.end(), planned_salt.begin(), planned_salt.end())) return std::nullopt;
  return work_->take(static_cast<size_t>(found - planned_.begin()));
}

}  // namespace ops
