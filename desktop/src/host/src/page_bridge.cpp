/*
 * Takes a call message from the page on the main thread, checks its key, page, command and
 * arguments, and hands a CallImpl to the command handler. The call's answer, given on the main
 * thread or a worker, and each message sent on a channel named in its arguments, are posted to the
 * shared MainQueue and delivered on the main thread in posting order. Shared.document ties each
 * channel to the document that made its call, so messages for a replaced document are refused or
 * dropped. A PendingReply holds its own references on the WebKit reply and its script context
 * until the answer goes.
 */
#include "page_bridge.hpp"

#include <webkit2/webkit2.h>

#include <optional>
#include <utility>

namespace host {
namespace {

// Encodes the sentence as a JSON string value with its quotes, escaping any quote or backslash
// inside, so it can stand as an answer value.
std::string plain_sentence(const std::string& text) { return nlohmann::json(text).dump(); }

// A reply still owed to the page, with the script context its value is made in; main thread only.
class PendingReply {
 public:
  // Takes its own reference on each, so the reply outlives the message handler that delivered it;
  // the destructor gives both back.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The answer goes over as one JSON text, so the key order of its value reaches the page unchanged.
  void send(bool resolved, const std::string& json) {
    // For example, resolved with {"n":7} gives {"ok":true,"value":{"n":7}}; the extra 32 bytes
    // cover the prefix and the closing brace.
    std::string envelope;
    envelope.reserve(json.size() + 32);
    envelope.append(resolved ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":").append(json).append("}");
    // The engine copies the text; that copy is the page's.
    JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
    // The value may carry a passphrase, so the host's copy is zeroed as soon as the engine holds
    // its own.
    wipe(envelope);
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};
using ReplyPtr = std::unique_ptr<PendingReply>;

class ChannelImpl final : public Channel {
 public:
  // document is Shared.document when the call was taken; id is the positive integer the page gave
  // as the channel's number.
  ChannelImpl(std::shared_ptr<Shared> shared, unsigned long document, std::string page, double id)
      : shared_(std::move(shared)), document_(document), page_(std::move(page)), id_(id) {}

  bool send(std::string json_text) override {
    // A channel whose document has been replaced refuses at once; false is also returned when the
    // queue is closed.
    if (shared_->document.load() != document_) return false;
    return shared_->queue->post(
        [shared = shared_, document = document_, page = page_, id = id_, text = std::move(json_text)] {
          // Checked again on the main thread, since the view may show another document between
          // posting and running; the message is then dropped.
          if (shared->view == nullptr || shared->document.load() != document) return;
          GVariantDict args;
          g_variant_dict_init(&args, nullptr);
          g_variant_dict_insert(&args, "page", "s", page.c_str());
          g_variant_dict_insert(&args, "id", "d", id);
          g_variant_dict_insert(&args, "message", "s", text.c_str());
          static const char body[] = "return window.__nebbet.deliver(page, id, message);";
          // The message goes over as an argument value: its text is never part of a script.
          webkit_web_view_call_async_javascript_function(shared->view, body, -1, g_variant_dict_end(&args), nullptr,
                                                         nullptr, nullptr, nullptr, nullptr);
        });
  }

 private:
  std::shared_ptr<Shared> shared_;
  unsigned long document_;
  std::string page_;
  double id_;
};

class CallImpl final : public Call {
 public:
  CallImpl(std::shared_ptr<Shared> shared, ReplyPtr reply, unsigned long document, std::string page,
           std::string command, Args args)
      : shared_(std::move(shared)),
        reply_(std::move(reply)),
        document_(document),
        page_(std::move(page)),
        command_(std::move(command)),
        args_(std::move(args)) {}

  ~CallImpl() override {
    // A call destroyed unanswered, such as one the handler dropped, still answers the page with a
    // rejection; once answer() has run this does nothing. The arguments may hold a passphrase, so
    // they are wiped.
    if (!answered_.load()) answer(Answer::reject(plain_sentence("The command ended without an answer.")));
    wipe(args_);
  }

  const std::string& command() const override { return command_; }
  const Args& args() const override { return args_; }

  ChannelPtr channel(const std::string& key) const override {
    auto it = args_.find(key);
    // Only an argument that is an object with exactly one member, __nebbetChannel, holding a
    // positive integer names a channel: {"__nebbetChannel":3} gives channel 3, while 0, 2.5 or an
    // extra member gives nullptr.
    if (it == args_.end() || !it->is_object() || it->size() != 1) return nullptr;
    auto id = it->find("__nebbetChannel");
    if (id == it->end() || !id->is_number_integer() || id->get<long long>() <= 0) return nullptr;
    return std::make_shared<ChannelImpl>(shared_, document_, page_, static_cast<double>(id->get<long long>()));
  }

  void answer(Answer answer) override {
    // Only the first answer counts, whatever thread gives it; later answers, including the
    // destructor's, are ignored.
    if (answered_.exchange(true)) return;
    // The envelope splices the text in unparsed, so anything that is not JSON is replaced by a
    // rejection naming the command.
    if (!nlohmann::json::accept(answer.json)) {
      answer = Answer::reject(plain_sentence("The command \"" + command_ + "\" gave an answer that is not JSON."));
    }
    // The reply moves into a shared_ptr because std::function needs a copyable callable; if the
    // queue is closed, the function is dropped and the reply goes unsent.
    shared_->queue->post([reply = std::shared_ptr<PendingReply>(std::move(reply_)), answer = std::move(answer)] {
      reply->send(answer.resolved, answer.json);
    });
  }

 private:
  std::shared_ptr<Shared> shared_;
  ReplyPtr reply_;
  unsigned long document_;
  std::string page_;
  std::string command_;
  Args args_;
  // Atomic because answer() may run on a worker thread.
  std::atomic<bool> answered_{false};
};

// A string property of the message. The arguments may hold a passphrase: every copy made here is zeroed
// when it goes.
std::optional<WipedText> text_of(JSCValue* message, const char* name) {
  // Missing properties give nullopt, and so does a property whose value is not a string.
  if (!jsc_value_is_object(message) || !jsc_value_object_has_property(message, name)) return std::nullopt;
  JSCValue* v = jsc_value_object_get_property(message, name);
  std::optional<WipedText> out;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out.emplace(std::string(s));
    wipe_c_string(s);
    g_free(s);
  }
  g_object_unref(v);
  return out;
}

}  // namespace

// Refusals are sent straight away; the checks run in order: key and page, command and arguments
// present, command allowed, arguments parsed.
void take_call(const std::shared_ptr<Shared>& shared, JSCValue* message, WebKitScriptMessageReply* raw_reply,
               bool own_page, const CallRules& rules, const CommandHandler& handler) {
  auto reply = std::make_unique<PendingReply>(raw_reply, jsc_value_get_context(message));
  auto refuse = [&](const std::string& sentence) { reply->send(false, plain_sentence(sentence)); };
  const auto key = text_of(message, "key");
  const auto page = text_of(message, "page");
  const auto command = text_of(message, "command");
  const auto args_text = text_of(message, "args");
  // One sentence covers a wrong or missing key, a missing page and a view that is not showing the
  // program's own page.
  if (!key || key->str() != rules.key || !page || !own_page) {
    refuse("Only the program's own page may call its commands.");
    return;
  }
  if (!command || !args_text) {
    refuse("The call names no command.");
    return;
  }
  const std::string& name = command->str();
  if (!rules.allowed.contains(name)) {
    refuse("The command \"" + name + "\" is not allowed.");
    return;
  }
  ParsedArgs parsed = parse_call_args(name, args_text->str());
  if (!parsed.args) {
    refuse(parsed.refusal);
    return;
  }
  // The document is read now, so channels from this call belong to the document shown when it
  // arrived.
  std::unique_ptr<Call> call = std::make_unique<CallImpl>(shared, std::move(reply), shared->document.load(),
                                                          page->str(), name, std::move(*parsed.args));
  // A handler may move the call out, for example into a worker task, leaving it null; it is then
  // answered wherever it went.
  const bool taken = handler && handler(call);
  if (!taken && call) call->answer(Answer::reject(plain_sentence("The command \"" + name + "\" is not known.")));
}

}  // namespace host
