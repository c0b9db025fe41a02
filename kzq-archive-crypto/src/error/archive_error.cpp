/*
 * Builds an ArchiveError for each case, turns errors into text, and moves them into and out of
 * IoError. into_io_error wraps a non-I/O error inside an IoError. error_from_io searches an
 * IoError's nesting for such a wrapped error so that it comes back as itself, and otherwise wraps
 * the IoError as the Io case.
 */
#include "kzq/archive_error.hpp"

#include <cassert>

namespace kzq {

ArchiveError ArchiveError::damaged(const char* what) {
  ArchiveError e(Case::Damaged);
  e.fixed_ = what;
  return e;
}

ArchiveError ArchiveError::unsupported(std::string what) {
  ArchiveError e(Case::Unsupported);
  e.text_ = std::move(what);
  return e;
}

ArchiveError ArchiveError::invalid_input(std::string what) {
  ArchiveError e(Case::InvalidInput);
  e.text_ = std::move(what);
  return e;
}

ArchiveError ArchiveError::io(IoError error) {
  ArchiveError e(Case::Io);
  e.io_ = std::make_unique<IoError>(std::move(error));
  return e;
}

// The I/O part is rebuilt from its kind and displayed text only. The copy's IoError therefore has
// no OS code (os_code gives -1) and none of the original's inner error.
ArchiveError::ArchiveError(const ArchiveError& other)
    : ErrorObject(other), case_(other.case_), fixed_(other.fixed_), text_(other.text_) {
  if (other.io_) io_ = std::make_unique<IoError>(IoError::with_text(other.io_->kind(), other.io_->display()));
}

ArchiveError& ArchiveError::operator=(const ArchiveError& other) {
  if (this != &other) *this = ArchiveError(other);
  return *this;
}

std::string ArchiveError::text() const {
  switch (case_) {
    // A Damaged error made with a null text gives an empty string here.
    case Case::Damaged: return fixed_ ? fixed_ : "";
    case Case::Unsupported:
    case Case::InvalidInput: return text_;
    default: return {};
  }
}

// Only the Io case holds an IoError; asking any other case trips the assertion.
const IoError& ArchiveError::io_error() const {
  assert(io_);
  return *io_;
}

IoError ArchiveError::take_io_error() && {
  assert(io_);
  return std::move(*io_);
}

std::string ArchiveError::message() const {
  switch (case_) {
    case Case::WrongPassphrase: return "the passphrase does not open this file";
    case Case::Damaged: return std::string("the file is damaged or incomplete: ") + text();
    case Case::WrongPassphraseOrDamaged: return "the passphrase is wrong, or the file is damaged";
    case Case::Unsupported: return "unsupported: " + text_;
    case Case::InvalidInput: return "invalid input: " + text_;
    case Case::Cancelled: return "cancelled";
    case Case::Io: return "i/o error: " + io_->display();
  }
  return {};
}

std::string ArchiveError::variant_name() const {
  switch (case_) {
    case Case::WrongPassphrase: return "WrongPassphrase";
    case Case::Damaged: return "Damaged(" + debug_quote(text()) + ")";
    case Case::WrongPassphraseOrDamaged: return "WrongPassphraseOrDamaged";
    case Case::Unsupported: return "Unsupported(" + debug_quote(text_) + ")";
    case Case::InvalidInput: return "InvalidInput(" + debug_quote(text_) + ")";
    case Case::Cancelled: return "Cancelled";
    case Case::Io: return "Io(" + io_->debug() + ")";
  }
  return {};
}

const ErrorObject* ArchiveError::source() const { return case_ == Case::Io ? io_.get() : nullptr; }

// An Io error gives back its own IoError. Any other case becomes the inner error of an Other
// IoError, where error_from_io can find it again.
IoError into_io_error(ArchiveError error) {
  if (error.is(ArchiveError::Case::Io)) return std::move(error).take_io_error();
  return IoError::with_inner(IoKind::Other, std::make_unique<ArchiveError>(std::move(error)));
}

namespace {

// Bounds the nesting that is searched, so an error chained deeper than this is treated as plain
// I/O.
constexpr int kMaxDepth = 8;

const ArchiveError* walk_sources(const ErrorObject* s, int depth);

// Looks at the inner error directly, because IoError::source skips it and goes straight to the
// inner's own source.
const ArchiveError* search_io(const IoError& e, int depth) {
  if (depth > kMaxDepth) return nullptr;
  const ErrorObject* x = e.inner();
  if (x == nullptr) return nullptr;
  if (auto* found = dynamic_cast<const ArchiveError*>(x)) return found;
  if (auto* nested = dynamic_cast<const IoError*>(x)) {
    if (auto* found = search_io(*nested, depth + 1)) return found;
  }
  if (const ErrorObject* s = x->source()) return walk_sources(s, depth + 1);
  return nullptr;
}

const ArchiveError* walk_sources(const ErrorObject* s, int depth) {
  if (depth > kMaxDepth) return nullptr;
  if (auto* found = dynamic_cast<const ArchiveError*>(s)) return found;
  if (auto* io = dynamic_cast<const IoError*>(s)) {
    if (auto* found = search_io(*io, depth + 1)) return found;
  }
  if (const ErrorObject* t = s->source()) return walk_sources(t, depth + 1);
  return nullptr;
}

}  // namespace

ArchiveError error_from_io(IoError error) {
  // For example, a Damaged error that into_io_error wrapped (say, from a writer refusing bytes
  // past its limit) comes back as Damaged rather than as Io.
  if (const ArchiveError* found = search_io(error, 0)) return ArchiveError(*found);
  return ArchiveError::io(std::move(error));
}

}  // namespace kzq
