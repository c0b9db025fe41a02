#include "mime_message.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <gmime/gmime.h>

namespace email::detail {

namespace {

void init_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

template <class T>
struct GUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// The lines that begin with "--": every part of a multipart follows one, so their number bounds the
// number of parts the parser would build.
size_t boundary_lines(const kzq::SecureBuffer& bytes) {
  const char* at = reinterpret_cast<const char*>(bytes.data());
  const char* const end = at + bytes.size();
  size_t count = 0;
  while (at < end) {
    if (end - at >= 2 && at[0] == '-' && at[1] == '-') ++count;
    const void* newline = std::memchr(at, '\n', static_cast<size_t>(end - at));
    if (newline == nullptr) break;
    at = static_cast<const char*>(newline) + 1;
  }
  return count;
}

// Counts the header fields as the parser meets them; past the limit it ends the stream where it is,
// so that the parser stops within the little it has read ahead.
struct HeaderCount {
  GMimeStream* stream = nullptr;
  size_t fields = 0;
  bool exceeded = false;
};

void on_header_field(GMimeParser*, const char*, const char*, gint64 offset, gpointer data) {
  auto* count = static_cast<HeaderCount*>(data);
  if (++count->fields <= kMaxHeaderFields || count->exceeded) return;
  count->exceeded = true;
  g_mime_stream_set_bounds(count->stream, 0, offset > 0 ? offset : 0);
}

bool is_attachment_disposition(GMimeObject* object) {
  const char* disposition = g_mime_object_get_disposition(object);
  return disposition && g_ascii_strcasecmp(disposition, GMIME_DISPOSITION_ATTACHMENT) == 0;
}

}  // namespace

struct MimeMessage::State {
  // Borrows the caller's bytes; the parts read from it in place, so it lives as long as they do.
  GByteArray* array = nullptr;
  GPtr<GMimeMessage> message;
  GMimePart* text_body = nullptr;       // owned by message
  std::vector<GMimePart*> attachments;  // owned by message
  std::vector<std::optional<std::string>> names;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    message.reset();
    if (array) {
      guint8* borrowed = g_byte_array_steal(array, nullptr);  // the caller's: not ours to free
      static_cast<void>(borrowed);
      g_byte_array_unref(array);
    }
  }
};

MimeMessage::MimeMessage(std::unique_ptr<State> state) : state_(std::move(state)) {}
MimeMessage::MimeMessage(MimeMessage&&) noexcept = default;
MimeMessage& MimeMessage::operator=(MimeMessage&&) noexcept = default;
MimeMessage::~MimeMessage() = default;

kzq::Result<MimeMessage, ParseFailure> MimeMessage::parse(const kzq::SecureBuffer& bytes) {
  if (boundary_lines(bytes) > kMaxBoundaryLines) return ParseFailure::TooComplex;
  init_gmime();
  auto state = std::make_unique<State>();
  // The stream reads the caller's buffer without copying it, so the mail's bytes live only where
  // the caller wipes them.
  state->array = g_byte_array_new_take(const_cast<uint8_t*>(bytes.data()), bytes.size());
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(state->array));
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_persist_stream(parser.get(), TRUE);
  HeaderCount header_count{stream.get()};
  g_mime_parser_set_header_regex(parser.get(), "^", &on_header_field, &header_count);
  GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (header_count.exceeded) return ParseFailure::TooComplex;
  if (!message) return ParseFailure::NotAMessage;

  GMimePartIter* iter = g_mime_part_iter_new(GMIME_OBJECT(message.get()));
  auto visit = [&](GMimeObject* object) {
    if (!GMIME_IS_PART(object)) return;  // containers; their leaves are visited one by one
    GMimePart* part = GMIME_PART(object);
    GMimeContentType* type = g_mime_object_get_content_type(object);
    const bool is_attachment = is_attachment_disposition(object);
    const bool plain = type && g_mime_content_type_is_type(type, "text", "plain");
    const bool html = type && g_mime_content_type_is_type(type, "text", "html");
    if (!is_attachment && plain && !state->text_body) {
      state->text_body = part;
      return;
    }
    if (!is_attachment && (plain || html) && !g_mime_part_get_filename(part)) return;  // another body
    state->attachments.push_back(part);
    const char* name = g_mime_part_get_filename(part);
    state->names.push_back(name ? std::optional<std::string>(name) : std::nullopt);
  };
  // A single-part message has no children to iterate: its body is the root part.
  GMimeObject* root = g_mime_message_get_mime_part(message.get());
  if (root && !GMIME_IS_MULTIPART(root)) {
    visit(root);
  } else if (iter && g_mime_part_iter_is_valid(iter)) {
    do {
      visit(g_mime_part_iter_get_current(iter));
    } while (g_mime_part_iter_next(iter));
  }
  if (iter) g_mime_part_iter_free(iter);
  state->message = std::move(message);
  return MimeMessage(std::move(state));
}

std::optional<kzq::SecretBytes> MimeMessage::first_text_body() const {
  if (!state_->text_body || !GMIME_IS_TEXT_PART(state_->text_body)) return std::nullopt;
  char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(state_->text_body));
  if (!text) return std::nullopt;
  const size_t length = std::strlen(text);
  kzq::SecretBytes copy(std::string_view(text, length));
  kzq::secure_zero(text, length);
  g_free(text);
  return copy;
}

const std::vector<std::optional<std::string>>& MimeMessage::attachment_names() const { return state_->names; }

kzq::IoResult<void> MimeMessage::write_attachment(size_t index, int fd) const {
  GMimeDataWrapper* content = g_mime_part_get_content(state_->attachments.at(index));
  if (!content) return {};  // an attachment without a body is an empty file
  GPtr<GMimeStream> out(g_mime_stream_fs_new(fd));
  g_mime_stream_fs_set_owner(GMIME_STREAM_FS(out.get()), FALSE);
  errno = 0;
  if (g_mime_data_wrapper_write_to_stream(content, out.get()) < 0 || g_mime_stream_flush(out.get()) < 0) {
    const int code = errno;
    return code ? kzq::IoError::from_os(code)
                : kzq::IoError::fixed(kzq::IoKind::Other, "could not write the attachment");
  }
  return {};
}

}  // namespace email::detail
