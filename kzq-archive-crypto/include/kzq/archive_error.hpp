#pragma once
// The library's one error type, and its transport through I/O interfaces that only speak I/O errors.
#include <cstdint>
#include <memory>
#include <string>

#include "kzq/io_error.hpp"
#include "kzq/result.hpp"

namespace kzq {

class ArchiveError final : public ErrorObject {
 public:
  // The order is fixed: the failure mapping of the operations relies on the case numbers.
  enum class Case : uint8_t {
    WrongPassphrase = 0,
    Damaged = 1,
    WrongPassphraseOrDamaged = 2,
    Unsupported = 3,
    InvalidInput = 4,
    Cancelled = 5,
    Io = 6,
  };

  static ArchiveError wrong_passphrase() { return ArchiveError(Case::WrongPassphrase); }
  // `what` must be a static text chosen where the damage is found.
  static ArchiveError damaged(const char* what);
  static ArchiveError wrong_passphrase_or_damaged() { return ArchiveError(Case::WrongPassphraseOrDamaged); }
  static ArchiveError unsupported(std::string what);
  static ArchiveError invalid_input(std::string what);
  static ArchiveError cancelled() { return ArchiveError(Case::Cancelled); }
  static ArchiveError io(IoError error);

  // A copy: the Io case holds a new I/O error of the same kind carrying the display text only.
  ArchiveError(const ArchiveError& other);
  ArchiveError& operator=(const ArchiveError& other);
  ArchiveError(ArchiveError&&) noexcept = default;
  ArchiveError& operator=(ArchiveError&&) noexcept = default;
  ~ArchiveError() override = default;

  Case kind() const { return case_; }
  bool is(Case c) const { return case_ == c; }
  // The payload text of Damaged, Unsupported or InvalidInput; empty for the others.
  std::string text() const;
  // The wrapped I/O error; only for the Io case.
  const IoError& io_error() const;
  IoError take_io_error() &&;

  std::string message() const;
  std::string variant_name() const;
  std::string display() const override { return message(); }
  std::string debug() const override { return variant_name(); }
  const ErrorObject* source() const override;

 private:
  explicit ArchiveError(Case c) : case_(c) {}

  Case case_;
  const char* fixed_ = nullptr;
  std::string text_;
  std::unique_ptr<IoError> io_;
};

template <class T>
using ArchiveResult = Result<T, ArchiveError>;

// Packs an ArchiveError into an I/O error so it survives foreign code; Io gives back its own I/O error.
IoError into_io_error(ArchiveError error);
// Takes a carried ArchiveError back out of an I/O error (nine levels at most), else wraps it as Io.
ArchiveError error_from_io(IoError error);

// An I/O step's outcome as an archive step's.
inline ArchiveResult<void> io_result(IoResult<void> r) {
  if (!r) return error_from_io(std::move(r).error());
  return {};
}

}  // namespace kzq
