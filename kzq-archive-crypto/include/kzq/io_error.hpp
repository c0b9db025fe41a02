#pragma once
// The common I/O error value: a kind plus an operating-system code, the kind alone, a fixed message or
// an owned inner error object. Error objects may name a source, which gives a source chain.
#include <memory>
#include <string>
#include <variant>

#include "kzq/result.hpp"

namespace kzq {

// Anything that can travel as an error: has a display text and may name the error that caused it.
class ErrorObject {
 public:
  virtual ~ErrorObject() = default;
  virtual std::string display() const = 0;
  virtual std::string debug() const { return display(); }
  virtual const ErrorObject* source() const { return nullptr; }

 protected:
  ErrorObject() = default;
  ErrorObject(const ErrorObject&) = default;
  ErrorObject(ErrorObject&&) = default;
  ErrorObject& operator=(const ErrorObject&) = default;
  ErrorObject& operator=(ErrorObject&&) = default;
};

enum class IoKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  StorageFull,
  FileTooLarge,
  CrossesDevices,
  FilesystemLoop,
  InvalidFilename,
  BrokenPipe,
  Interrupted,
  UnexpectedEof,
  InvalidInput,
  InvalidData,
  WriteZero,
  Unsupported,
  OutOfMemory,
  Other,
  Uncategorized,
};

// The short description of a kind ("entity not found", "unexpected end of file", ...).
const char* io_kind_description(IoKind kind);
// The kind's name as written in debug forms ("NotFound").
const char* io_kind_name(IoKind kind);
// The kind an errno value belongs to.
IoKind io_kind_from_errno(int code);

// An owned text used as an inner error object.
class MessageError final : public ErrorObject {
 public:
  explicit MessageError(std::string text) : text_(std::move(text)) {}
  std::string display() const override { return text_; }
  std::string debug() const override;

 private:
  std::string text_;
};

class [[nodiscard]] IoError final : public ErrorObject {
 public:
  // From errno (or any operating-system code); the kind follows from the code.
  static IoError from_os(int code);
  // The current errno.
  static IoError last_os_error();
  static IoError from_kind(IoKind kind);
  // A message that lives for the whole program (a string literal).
  static IoError fixed(IoKind kind, const char* message);
  static IoError with_inner(IoKind kind, std::unique_ptr<ErrorObject> inner);
  static IoError with_text(IoKind kind, std::string text);

  IoError(IoError&&) noexcept = default;
  IoError& operator=(IoError&&) noexcept = default;
  IoError(const IoError&) = delete;
  IoError& operator=(const IoError&) = delete;

  IoKind kind() const { return kind_; }
  // The operating-system code, or -1 when the error holds none.
  int os_code() const;
  const ErrorObject* inner() const;
  // Hands the inner error object over; the error keeps its kind and holds nothing after.
  std::unique_ptr<ErrorObject> take_inner();

  std::string display() const override;
  std::string debug() const override;
  // The inner error object's own source (the inner object is a payload, not a cause).
  const ErrorObject* source() const override;

 private:
  struct KindOnly {};
  struct Os {
    int code;
  };
  struct Fixed {
    const char* message;
  };
  using Repr = std::variant<KindOnly, Os, Fixed, std::unique_ptr<ErrorObject>>;
  IoError(IoKind kind, Repr repr) : kind_(kind), repr_(std::move(repr)) {}

  IoKind kind_;
  Repr repr_;
};

template <class T>
using IoResult = Result<T, IoError>;

// Quotes and escapes a text the way debug forms show strings.
std::string debug_quote(const std::string& text);

}  // namespace kzq
