/*
 * Carries either a success value or an error, plus macros that pass a failure up to the caller.
 * Result<T, E> keeps a variant with the value at index 0 and the error at index 1. Result<void, E>
 * keeps only an optional error, so a default-made one means success. The accessors assert that the
 * result is in the matching state. KZQ_TRY and KZQ_TRY_ASSIGN return the error unchanged, so the
 * enclosing function's result must be constructible from E.
 */
#pragma once
// A value or an error. clang 14 has no std::expected, so the library carries its own small type.
#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kzq {

// Marks a value as the error explicitly; it is needed when T and E are one type, for example
// Result<int, int>(Err{5}) is a failure where a plain 5 would be a value.
template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  // Disabled when T and E decay to the same type, where two constructors taking one type would be
  // ambiguous.
  template <class U = E, std::enable_if_t<!std::is_same_v<std::decay_t<T>, std::decay_t<U>>, int> = 0>
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}     // NOLINT
  Result(Err<E> e) : v_(std::in_place_index<1>, std::move(e.error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  // The rvalue overloads move the value out of the variant, which is how KZQ_TRY_ASSIGN takes it.
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    assert(!ok());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : err_(std::in_place, std::move(error)) {}     // NOLINT
  Result(Err<E> e) : err_(std::in_place, std::move(e.error)) {}  // NOLINT

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }

  E& error() & {
    assert(!ok());
    return *err_;
  }
  const E& error() const& {
    assert(!ok());
    return *err_;
  }
  E&& error() && {
    assert(!ok());
    return std::move(*err_);
  }

 private:
  std::optional<E> err_;
};

}  // namespace kzq

// Returns the error of a failed result from the enclosing function.
#define KZQ_TRY(expr)                                                \
  do {                                                               \
    auto kzq_try_result_ = (expr);                                   \
    if (!kzq_try_result_) return std::move(kzq_try_result_).error(); \
  } while (0)

#define KZQ_CONCAT_INNER(a, b) a##b
#define KZQ_CONCAT(a, b) KZQ_CONCAT_INNER(a, b)
// Declares `decl` from the value of a successful result, or returns its error.
#define KZQ_TRY_ASSIGN(decl, expr) KZQ_TRY_ASSIGN_IMPL(KZQ_CONCAT(kzq_try_, __LINE__), decl, expr)
// Expands to plain statements rather than a do-while block, so the declared name stays in scope
// for the rest of the function.
#define KZQ_TRY_ASSIGN_IMPL(tmp, decl, expr) \
  auto tmp = (expr);                         \
  if (!tmp) return std::move(tmp).error();   \
  decl = std::move(tmp).value()
