// The JSON writers of the message contract.
#include <cmath>
#include <type_traits>

#include "contract/contract.hpp"
#include "kzq/utf8.hpp"

namespace contract {

namespace {

// Absent counts become JSON null rather than a missing key, so the page finds every key of the
// record whether or not a value is known.
Json optional_u64(const std::optional<uint64_t>& value) { return value ? Json(*value) : Json(nullptr); }

// Present text goes through text_value, so bytes that are not UTF-8 become replacement characters
// before they reach the JSON value.
Json optional_text(const std::optional<std::string>& value) { return value ? text_value(*value) : Json(nullptr); }

// JSON has no NaN or infinity, so an absent fraction and a non-finite one both come out as null.
// The write test expects null for NaN and for minus infinity alike.
Json finite_or_null(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return Json(nullptr);
  return Json(*value);
}

// A secret's JSON string is built in place and wiped again as soon as the text has been written, so
// the only copy left is the text handed to the page. The slot is looked up again at the end because
// adding later keys may copy the object's members to new storage.
class SecretField {
 public:
  // With no secret the key is set to null. Otherwise the key first gets an empty string, and the
  // text is written straight into that string inside the object, so no separate JSON string
  // holding the secret is built and then moved in.
  SecretField(Json& object, const char* key, const std::optional<kzq::SecretBytes>& secret)
      : object_(object), key_(key) {
    if (!secret) {
      object[key] = nullptr;
      return;
    }
    object[key] = std::string();
    // This reference is only good while the object's member storage stays put. The writers that
    // use this guard reserve room for all their keys first.
    std::string& slot = object[key].get_ref<std::string&>();
    std::string_view bytes = secret->view();
    if (kzq::is_utf8(bytes)) {
      // Reserving the exact size before assigning makes the text land in one buffer, and that
      // buffer is the one the destructor wipes.
      slot.reserve(bytes.size());
      slot.assign(bytes);
    } else {
      // utf8_lossy makes a second copy with replacement characters in place of the ill-formed
      // bytes. That copy is zeroed once it has been copied into the slot.
      std::string lossy = kzq::utf8_lossy(bytes);
      slot.reserve(lossy.size());
      slot.assign(lossy);
      kzq::secure_zero(lossy.data(), lossy.size());
    }
  }
  // A copy would be a second guard on the same slot through the same reference, so copying is
  // refused.
  SecretField(const SecretField&) = delete;
  SecretField& operator=(const SecretField&) = delete;
  // Runs when the writer's scope ends. That is after the return value of dump_json has been built,
  // so the returned text keeps the secret while the string inside the JSON object is zeroed. The
  // is_string check skips a slot that was set to null.
  ~SecretField() {
    auto it = object_.find(key_);
    if (it != object_.end() && it->is_string()) {
      std::string& slot = it->get_ref<std::string&>();
      kzq::secure_zero(slot.data(), slot.size());
    }
  }

 private:
  // The guard holds only a reference to the caller's object. Each writer declares the guard after
  // its object, so the guard is destroyed first and never outlives it.
  Json& object_;
  const char* key_;
};

// Keys are set in the order the page expects them. The write test compares the output byte for
// byte, so this order of assignments is the order on the wire. write_job_event sets "kind" before
// calling this.
void write_progress(Json& object, const ProgressSnapshot& p) {
  object["bytes"] = p.bytes;
  object["total"] = optional_u64(p.total);
  object["fraction"] = finite_or_null(p.fraction);
  object["filesDone"] = optional_u64(p.files_done);
  object["filesTotal"] = optional_u64(p.files_total);
  object["current"] = optional_text(p.current);
  object["phase"] = phase_name(p.phase);
}

Json file_entry_value(const FileEntry& entry) {
  Json object = Json::object();
  object["path"] = text_value(entry.path);
  object["name"] = text_value(entry.name);
  // Any kind other than Folder is written as "file".
  object["kind"] = entry.kind == FileKind::Folder ? "folder" : "file";
  object["size"] = optional_u64(entry.size);
  object["modified"] = optional_u64(entry.modified);
  object["parent"] = optional_text(entry.parent);
  return object;
}

}  // namespace

const char* phase_name(Phase phase) {
  switch (phase) {
    case Phase::Checking: return "checking";
    case Phase::Working: return "working";
    case Phase::Finishing: return "finishing";
  }
  // Reached only for a value outside the three named enumerators, which is then reported as
  // "working".
  return "working";
}

// Well-formed text is copied as it is. Otherwise utf8_lossy replaces ill-formed bytes with U+FFFD;
// for example, the Latin-1 byte 0xE9 becomes the three bytes EF BF BD in the write test.
Json text_value(std::string_view text) {
  if (kzq::is_utf8(text)) return Json(std::string(text));
  return Json(kzq::utf8_lossy(text));
}

std::string dump_json(const Json& value) {
  // Every string went through text_value, so the replacement here never triggers; it keeps dump() from
  // throwing should a caller have built a string some other way.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Each element passes through text_value. An empty vector still writes an empty array, never null.
void write_string_list_field(Json& object, const char* key, const std::vector<std::string>& values) {
  Json list = Json::array();
  for (const std::string& value : values) list.push_back(text_value(value));
  object[key] = std::move(list);
}

// An absent action is written as null, and any action other than Protect is written as "open".
void write_launch_action_field(Json& object, const char* key, std::optional<LaunchAction> action) {
  if (!action) {
    object[key] = nullptr;
  } else {
    object[key] = *action == LaunchAction::Protect ? "protect" : "open";
  }
}

void write_bool_field(Json& object, const char* key, bool value) { object[key] = value; }

// The write test pins all six names, which are camel-case, such as "wrongPassphrase".
void write_failure_kind(Json& object, FailureKind kind) { object["kind"] = ops::failure_kind_name(kind); }

// Kept as a value so write_job_event can nest it under "failure" while write_command_error dumps
// it on its own.
Json command_error_to_value(const CommandError& error) {
  Json object = Json::object();
  write_failure_kind(object, error.kind);
  object["message"] = text_value(error.message);
  return object;
}

std::string write_command_error(const CommandError& error) { return dump_json(command_error_to_value(error)); }

std::string write_open_reply(const OpenReply& reply) {
  Json object = Json::object();
  object["job"] = reply.job;
  object["into"] = text_value(reply.into);
  return dump_json(object);
}

std::string write_launch(const Launch& launch) {
  Json object = Json::object();
  write_launch_action_field(object, "action", launch.action);
  write_string_list_field(object, "paths", launch.paths);
  write_bool_field(object, "classic", launch.classic);
  return dump_json(object);
}

std::string write_protect_reply(const ProtectReply& reply) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(3);  // no member is copied to new storage
  object["job"] = reply.job;
  object["output"] = text_value(reply.output);
  // Declared last, so its destructor runs first when the function returns, after dump_json has
  // already produced the text and while the object it refers to still exists.
  SecretField passphrase(object, "passphrase", reply.passphrase);
  return dump_json(object);
}

std::string write_job_event(const JobEvent& event) {
  Json object = Json::object();
  // The lambda is instantiated once per alternative, and if constexpr picks the branch by type.
  // Each branch sets "kind" first so it leads the written object.
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ProgressSnapshot>) {
          object["kind"] = "progress";
          write_progress(object, e);
        } else if constexpr (std::is_same_v<T, JobDone>) {
          object["kind"] = "done";
          write_string_list_field(object, "paths", e.paths);
          object["bytes"] = e.bytes;
          object["files"] = e.files;
          object["sha256"] = optional_text(e.sha256);
          object["archiveBytes"] = optional_u64(e.archive_bytes);
          object["notice"] = optional_text(e.notice);
        } else {
          object["kind"] = "failed";
          object["failure"] = command_error_to_value(e.failure);
        }
      },
      event);
  return dump_json(object);
}

std::string write_drop_event(const DropEvent& event) {
  Json object = Json::object();
  // Only a drop carries paths, and it writes the array even when it is empty. Enter and leave
  // write only the kind.
  switch (event.kind) {
    case DropEvent::Kind::Enter: object["kind"] = "enter"; break;
    case DropEvent::Kind::Leave: object["kind"] = "leave"; break;
    case DropEvent::Kind::Drop:
      object["kind"] = "drop";
      write_string_list_field(object, "paths", event.paths);
      break;
  }
  return dump_json(object);
}

std::string write_file_entry(const FileEntry& entry) { return dump_json(file_entry_value(entry)); }

// Entries are written in span order, and an empty span gives "[]".
std::string write_file_entry_list(std::span<const FileEntry> entries) {
  Json list = Json::array();
  for (const FileEntry& entry : entries) list.push_back(file_entry_value(entry));
  return dump_json(list);
}

std::string write_archive_info(const ArchiveInfo& info) {
  Json object = Json::object();
  object["format"] = text_value(info.format);
  object["detail"] = text_value(info.detail);
  write_bool_field(object, "needsPassphrase", info.needs_passphrase);
  write_bool_field(object, "weakEncryption", info.weak_encryption);
  return dump_json(object);
}

std::string write_email_findings(const EmailFindings& findings) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(3);  // no member is copied to new storage
  object["archive"] = optional_text(findings.archive);
  // Placed between archive and sha256 to keep the wire order. Adding "sha256" after the guard is
  // why the reserve above is needed: with room for all three keys, the secret's string is never
  // copied to new storage before the destructor wipes it.
  SecretField passphrase(object, "passphrase", findings.passphrase);
  object["sha256"] = optional_text(findings.sha256);
  return dump_json(object);
}

}  // namespace contract
