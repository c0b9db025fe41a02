/*
 * Describes, names and maps I/O error kinds, quotes text for debug output, and implements IoError.
 * An IoError holds a kind plus one of four representations: kind only, an OS error code, a fixed
 * message, or an owned inner error. display gives text for users and debug a structured form. Both
 * take their text from the representation and fall back to the kind's description.
 */
#include "kzq/io_error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kzq {

// The fallback after the switch covers values outside the listed kinds.
const char* io_kind_description(IoKind kind) {
  switch (kind) {
    case IoKind::NotFound: return "entity not found";
    case IoKind::PermissionDenied: return "permission denied";
    case IoKind::AlreadyExists: return "entity already exists";
    case IoKind::WouldBlock: return "operation would block";
    case IoKind::NotADirectory: return "not a directory";
    case IoKind::IsADirectory: return "is a directory";
    case IoKind::DirectoryNotEmpty: return "directory not empty";
    case IoKind::ReadOnlyFilesystem: return "read-only filesystem or storage medium";
    case IoKind::StorageFull: return "no storage space";
    case IoKind::FileTooLarge: return "file too large";
    case IoKind::CrossesDevices: return "cross-device link or rename";
    case IoKind::FilesystemLoop: return "filesystem loop or indirection limit (e.g. symlink loop)";
    case IoKind::InvalidFilename: return "invalid filename";
    case IoKind::BrokenPipe: return "broken pipe";
    case IoKind::Interrupted: return "operation interrupted";
    case IoKind::UnexpectedEof: return "unexpected end of file";
    case IoKind::InvalidInput: return "invalid input parameter";
    case IoKind::InvalidData: return "invalid data";
    case IoKind::WriteZero: return "write zero";
    case IoKind::Unsupported: return "unsupported";
    case IoKind::OutOfMemory: return "out of memory";
    case IoKind::Other: return "other error";
    case IoKind::Uncategorized: return "uncategorized error";
  }
  return "other error";
}

const char* io_kind_name(IoKind kind) {
  switch (kind) {
    case IoKind::NotFound: return "NotFound";
    case IoKind::PermissionDenied: return "PermissionDenied";
    case IoKind::AlreadyExists: return "AlreadyExists";
    case IoKind::WouldBlock: return "WouldBlock";
    case IoKind::NotADirectory: return "NotADirectory";
    case IoKind::IsADirectory: return "IsADirectory";
    case IoKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
    case IoKind::StorageFull: return "StorageFull";
    case IoKind::FileTooLarge: return "FileTooLarge";
    case IoKind::CrossesDevices: return "CrossesDevices";
    case IoKind::FilesystemLoop: return "FilesystemLoop";
    case IoKind::InvalidFilename: return "InvalidFilename";
    case IoKind::BrokenPipe: return "BrokenPipe";
    case IoKind::Interrupted: return "Interrupted";
    case IoKind::UnexpectedEof: return "UnexpectedEof";
    case IoKind::InvalidInput: return "InvalidInput";
    case IoKind::InvalidData: return "InvalidData";
    case IoKind::WriteZero: return "WriteZero";
    case IoKind::Unsupported: return "Unsupported";
    case IoKind::OutOfMemory: return "OutOfMemory";
    case IoKind::Other: return "Other";
    case IoKind::Uncategorized: return "Uncategorized";
  }
  return "Other";
}

// Several codes share a kind. EACCES and EPERM both become PermissionDenied, ENOSPC and EDQUOT
// both become StorageFull, and ENOSYS and EOPNOTSUPP both become Unsupported. Any code not listed
// becomes Uncategorized.
IoKind io_kind_from_errno(int code) {
  switch (code) {
    case ENOENT: return IoKind::NotFound;
    case EACCES:
    case EPERM: return IoKind::PermissionDenied;
    case EEXIST: return IoKind::AlreadyExists;
    case EAGAIN: return IoKind::WouldBlock;
    case ENOTDIR: return IoKind::NotADirectory;
    case EISDIR: return IoKind::IsADirectory;
    case ENOTEMPTY: return IoKind::DirectoryNotEmpty;
    case EROFS: return IoKind::ReadOnlyFilesystem;
    case ENOSPC:
    case EDQUOT: return IoKind::StorageFull;
    case EFBIG: return IoKind::FileTooLarge;
    case EXDEV: return IoKind::CrossesDevices;
    case ELOOP: return IoKind::FilesystemLoop;
    case ENAMETOOLONG: return IoKind::InvalidFilename;
    case EPIPE: return IoKind::BrokenPipe;
    case EINTR: return IoKind::Interrupted;
    case EINVAL: return IoKind::InvalidInput;
    case ENOMEM: return IoKind::OutOfMemory;
    case ENOSYS:
    case EOPNOTSUPP: return IoKind::Unsupported;
    default: return IoKind::Uncategorized;
  }
}

std::string debug_quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string MessageError::debug() const { return debug_quote(text_); }

// The kind comes from the errno mapping, while the code itself is kept for display and os_code.
IoError IoError::from_os(int code) { return IoError(io_kind_from_errno(code), Os{code}); }
// Reads errno at the moment of the call, so it must come before anything else that may set errno.
IoError IoError::last_os_error() { return from_os(errno); }
IoError IoError::from_kind(IoKind kind) { return IoError(kind, KindOnly{}); }
IoError IoError::fixed(IoKind kind, const char* message) { return IoError(kind, Fixed{message}); }
IoError IoError::with_inner(IoKind kind, std::unique_ptr<ErrorObject> inner) { return IoError(kind, std::move(inner)); }
// Stores the text in an owned MessageError inner. This is how a copied ArchiveError keeps an
// IoError's displayed text.
IoError IoError::with_text(IoKind kind, std::string text) {
  return IoError(kind, std::make_unique<MessageError>(std::move(text)));
}

// Only an error made from an OS code has one; every other representation gives -1.
int IoError::os_code() const {
  if (auto* os = std::get_if<Os>(&repr_)) return os->code;
  return -1;
}

const ErrorObject* IoError::inner() const {
  if (auto* p = std::get_if<std::unique_ptr<ErrorObject>>(&repr_)) return p->get();
  return nullptr;
}

// Leaves the error kind-only, so afterwards it keeps its kind and displays the kind's description.
std::unique_ptr<ErrorObject> IoError::take_inner() {
  std::unique_ptr<ErrorObject> out;
  if (auto* p = std::get_if<std::unique_ptr<ErrorObject>>(&repr_)) out = std::move(*p);
  repr_ = KindOnly{};
  return out;
}

// The return builds a std::string while buf is still alive, so text may safely point into buf.
static std::string os_message(int code) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return text;
}

// An OS error with code 13 displays the system's message for that code followed by " (os error
// 13)". An inner error displays its own text, and a null inner displays the kind's description.
std::string IoError::display() const {
  return std::visit(
      [&](const auto& r) -> std::string {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, KindOnly>) {
          return io_kind_description(kind_);
        } else if constexpr (std::is_same_v<R, Os>) {
          return os_message(r.code) + " (os error " + std::to_string(r.code) + ")";
        } else if constexpr (std::is_same_v<R, Fixed>) {
          return r.message;
        } else {
          return r ? r->display() : std::string(io_kind_description(kind_));
        }
      },
      repr_);
}

// Mirrors display but names the kind and the representation, as in Kind(NotFound) or Custom {
// kind: Other, error: ... }, with messages quoted by debug_quote.
std::string IoError::debug() const {
  return std::visit(
      [&](const auto& r) -> std::string {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, KindOnly>) {
          return std::string("Kind(") + io_kind_name(kind_) + ")";
        } else if constexpr (std::is_same_v<R, Os>) {
          return "Os { code: " + std::to_string(r.code) + ", kind: " + io_kind_name(kind_) +
                 ", message: " + debug_quote(os_message(r.code)) + " }";
        } else if constexpr (std::is_same_v<R, Fixed>) {
          return std::string("Error { kind: ") + io_kind_name(kind_) + ", message: " + debug_quote(r.message) + " }";
        } else {
          return std::string("Custom { kind: ") + io_kind_name(kind_) +
                 ", error: " + (r ? r->debug() : std::string("None")) + " }";
        }
      },
      repr_);
}

// Returns the inner error's source rather than the inner error itself, so a walk that follows only
// source() never sees the inner. search_io reads inner() for that reason.
const ErrorObject* IoError::source() const {
  const ErrorObject* in = inner();
  return in ? in->source() : nullptr;
}

}  // namespace kzq
