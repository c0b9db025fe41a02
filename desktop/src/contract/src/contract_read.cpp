// The readers of the two job requests and of an archive format, with the object and array forms the page
// may send.
#include <cstddef>

#include "contract/contract.hpp"
#include "kzq/utf8.hpp"

namespace contract {

namespace {

template <class T>
using ArgResult = kzq::Result<T, ArgError>;

// Produces messages like "invalid type: integer `5`, expected a string"; a string value is named
// only as "string", so its content never reaches the message.
ArgError invalid_type(const Json& value, std::string_view expected) {
  return ArgError{"invalid type: " + describe_json_type(value) + ", expected " + std::string(expected)};
}

// For example, "invalid length 2, expected struct ProtectRequest with 3 elements".
ArgError invalid_length(size_t length, std::string_view expected) {
  return ArgError{"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

ArgError missing_field(std::string_view name) { return ArgError{"missing field `" + std::string(name) + "`"}; }

ArgResult<std::string> read_string(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get_ref<const std::string&>();
}

ArgResult<std::optional<std::string>> read_optional_string(const Json& value) {
  // Null reads as absent; any other non-string value is refused with the plain string message.
  if (value.is_null()) return std::optional<std::string>();
  KZQ_TRY_ASSIGN(auto text, read_string(value));
  return std::optional<std::string>(std::move(text));
}

ArgResult<std::string> read_path(const Json& value) {
  KZQ_TRY_ASSIGN(auto text, read_string(value));
  // The type is checked before NUL bytes, so a number reports a type error rather than kNotAPath.
  if (!is_path_text(text)) return ArgError{kNotAPath};
  return text;
}

ArgResult<std::optional<std::string>> read_optional_path(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  KZQ_TRY_ASSIGN(auto path, read_path(value));
  return std::optional<std::string>(std::move(path));
}

ArgResult<kzq::SecretBytes> read_secret(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  // Passphrase bytes get no NUL check; they are kept as sent.
  return kzq::SecretBytes(std::string_view(value.get_ref<const std::string&>()));
}

ArgResult<std::optional<kzq::SecretBytes>> read_optional_secret(const Json& value) {
  if (value.is_null()) return std::optional<kzq::SecretBytes>();
  KZQ_TRY_ASSIGN(auto secret, read_secret(value));
  return std::optional<kzq::SecretBytes>(std::move(secret));
}

ArgResult<std::vector<std::string>> read_path_list(const Json& value) {
  // Items are read in order, and the first bad item ends reading with its own error, so no partial
  // list is returned.
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::string> list;
  list.reserve(value.size());
  for (const Json& item : value) {
    KZQ_TRY_ASSIGN(auto path, read_path(item));
    list.push_back(std::move(path));
  }
  return list;
}

ArgResult<ArchiveFormat> format_named(std::string_view name) {
  if (name == "default") return ArchiveFormat::Default;
  if (name == "compatible") return ArchiveFormat::Compatible;
  // The refused name is passed through utf8_lossy before it goes into the message.
  return ArgError{"unknown variant `" + kzq::utf8_lossy(name) + "`, expected `default` or `compatible`"};
}

// One key of an object form; unknown keys are skipped, and the first ill-typed value ends reading.
ArgResult<bool> protect_field(ProtectRequest& r, std::string_view key, const Json& value, bool seen[3]) {
  // Slots in seen are 0 inputs, 1 format and 2 passphrase; the caller checks only slots 0 and 1.
  if (key == "inputs") {
    KZQ_TRY_ASSIGN(auto inputs, read_path_list(value));
    r.inputs = std::move(inputs);
    seen[0] = true;
  } else if (key == "format") {
    KZQ_TRY_ASSIGN(auto format, archive_format_arg(value));
    r.format = format;
    seen[1] = true;
  } else if (key == "passphrase") {
    KZQ_TRY_ASSIGN(auto passphrase, read_optional_secret(value));
    r.passphrase = std::move(passphrase);
    seen[2] = true;
  }
  // The value is unused; only an error carries meaning, returned early through KZQ_TRY_ASSIGN.
  return true;
}

// Slots are 0 archive, 1 passphrase, 2 into and 3 expectedSha256. Here the passphrase must be a
// string; null is refused.
ArgResult<bool> open_field(OpenRequest& r, std::string_view key, const Json& value, bool seen[4]) {
  if (key == "archive") {
    KZQ_TRY_ASSIGN(auto archive, read_path(value));
    r.archive = std::move(archive);
    seen[0] = true;
  } else if (key == "passphrase") {
    KZQ_TRY_ASSIGN(auto passphrase, read_secret(value));
    r.passphrase = std::move(passphrase);
    seen[1] = true;
  } else if (key == "into") {
    KZQ_TRY_ASSIGN(auto into, read_optional_path(value));
    r.into = std::move(into);
    seen[2] = true;
  } else if (key == "expectedSha256") {
    KZQ_TRY_ASSIGN(auto expected, read_optional_string(value));
    r.expected_sha256 = std::move(expected);
    seen[3] = true;
  }
  return true;
}

}  // namespace

// For example, 5 gives "integer `5`", 1.5 gives "floating point `1.5`" and true gives "boolean
// `true`". Binary and discarded values fall to "value".
std::string describe_json_type(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_integer: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Accepts "compatible" or {"compatible": null}. {} gives "invalid length 0", and {"default": 1}
// gives "invalid type: integer `1`, expected unit variant".
ArgResult<ArchiveFormat> archive_format_arg(const Json& value) {
  if (value.is_string()) return format_named(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1) return invalid_length(value.size(), "map with a single key");
    auto only = value.begin();
    KZQ_TRY_ASSIGN(auto format, format_named(only.key()));
    // The key is checked before its value, so {"zip": 1} reports the unknown variant.
    if (!only.value().is_null()) return invalid_type(only.value(), "unit variant");
    return format;
  }
  return invalid_type(value, "string or map");
}

ArgResult<ProtectRequest> protect_request_arg(const Json& value) {
  ProtectRequest request;
  if (value.is_object()) {
    bool seen[3] = {false, false, false};
    // Keys are handled in the object's order, and the first failure is returned. Required fields
    // are checked afterwards, inputs before format; a missing passphrase stays absent.
    for (auto it = value.begin(); it != value.end(); ++it) KZQ_TRY(protect_field(request, it.key(), it.value(), seen));
    if (!seen[0]) return missing_field("inputs");
    if (!seen[1]) return missing_field("format");
    return request;
  }
  if (value.is_array()) {
    constexpr std::string_view expected = "struct ProtectRequest with 3 elements";
    // Each position is checked for presence just before it is read. A bad earlier element
    // therefore wins over shortness: ["x"] fails with "invalid type: string, expected a sequence",
    // and [[]] fails with "invalid length 1".
    if (value.size() < 1) return invalid_length(value.size(), expected);
    KZQ_TRY_ASSIGN(auto inputs, read_path_list(value[0]));
    request.inputs = std::move(inputs);
    if (value.size() < 2) return invalid_length(value.size(), expected);
    KZQ_TRY_ASSIGN(auto format, archive_format_arg(value[1]));
    request.format = format;
    if (value.size() < 3) return invalid_length(value.size(), expected);
    KZQ_TRY_ASSIGN(auto passphrase, read_optional_secret(value[2]));
    request.passphrase = std::move(passphrase);
    // Extra elements are refused only after the first three read successfully.
    if (value.size() > 3) return invalid_length(value.size(), "fewer elements in array");
    return request;
  }
  return invalid_type(value, "struct ProtectRequest");
}

ArgResult<OpenRequest> open_request_arg(const Json& value) {
  OpenRequest request;
  if (value.is_object()) {
    bool seen[4] = {false, false, false, false};
    for (auto it = value.begin(); it != value.end(); ++it) KZQ_TRY(open_field(request, it.key(), it.value(), seen));
    if (!seen[0]) return missing_field("archive");
    // In the object form into and expectedSha256 may be left out; archive is checked before
    // passphrase.
    if (!seen[1]) return missing_field("passphrase");
    return request;
  }
  if (value.is_array()) {
    constexpr std::string_view expected = "struct OpenRequest with 4 elements";
    if (value.size() < 1) return invalid_length(value.size(), expected);
    KZQ_TRY_ASSIGN(auto archive, read_path(value[0]));
    request.archive = std::move(archive);
    if (value.size() < 2) return invalid_length(value.size(), expected);
    KZQ_TRY_ASSIGN(auto passphrase, read_secret(value[1]));
    request.passphrase = std::move(passphrase);
    if (value.size() < 3) return invalid_length(value.size(), expected);
    KZQ_TRY_ASSIGN(auto into, read_optional_path(value[2]));
    request.into = std::move(into);
    // The fourth element is optional, so a three-element array is accepted with expected_sha256
    // absent, even though the length message names 4 elements.
    if (value.size() >= 4) {
      KZQ_TRY_ASSIGN(auto expected_sha256, read_optional_string(value[3]));
      request.expected_sha256 = std::move(expected_sha256);
    }
    if (value.size() > 4) return invalid_length(value.size(), "fewer elements in array");
    return request;
  }
  // For example, a string argument gives "invalid type: string, expected struct OpenRequest".
  return invalid_type(value, "struct OpenRequest");
}

}  // namespace contract
