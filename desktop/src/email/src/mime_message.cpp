#include "mime_message.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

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

// Calls `take` with every line of the bytes, without its line break and trailing "\r" characters,
// and the bytes after it; stops when `take` returns false.
template <class Take>
void for_each_line(const kzq::SecureBuffer& bytes, Take&& take) {
  std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (!take(line, rest)) return;
  }
}

bool starts_with_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The value of a "Content-Type:" field that begins at `line`, its continuation lines joined on; none
// for a line that begins another field or none.
std::optional<std::string> content_type_value(std::string_view line, std::string_view after) {
  constexpr std::string_view kName = "Content-Type";
  if (!starts_with_ascii_case(line, kName)) return std::nullopt;
  line.remove_prefix(kName.size());
  while (line.starts_with(' ') || line.starts_with('\t')) line.remove_prefix(1);
  if (!line.starts_with(':')) return std::nullopt;
  std::string value(line.substr(1));
  while (after.starts_with(' ') || after.starts_with('\t')) {
    const size_t end = after.find('\n');
    std::string_view more = after.substr(0, end);
    after.remove_prefix(end == std::string_view::npos ? after.size() : end + 1);
    while (more.ends_with('\r')) more.remove_suffix(1);
    value += more;
  }
  return value;
}

}  // namespace

size_t count_boundary_lines(const kzq::SecureBuffer& bytes, size_t limit) {
  init_gmime();
  // Read as the parser reads the field, but from every line that looks like one: a field inside a
  // body only adds a boundary that matches nothing, or lines that are counted but are no parts.
  std::set<std::string, std::less<>> declared;
  for_each_line(bytes, [&](std::string_view line, std::string_view after) {
    std::optional<std::string> value = content_type_value(line, after);
    if (!value) return true;
    GPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, value->c_str()));
    if (!type || !g_mime_content_type_is_type(type.get(), "multipart", "*")) return true;
    const char* boundary = g_mime_content_type_get_parameter(type.get(), "boundary");
    if (boundary) declared.emplace(boundary);
    return declared.size() <= limit;
  });
  if (declared.size() > limit) return limit + 1;
  // A boundary that begins with another declared one adds no line that the shorter one does not
  // already count. Without them no boundary begins another, so the only one a line can begin with
  // is the greatest that sorts no later than the line.
  std::vector<std::string_view> shortest;
  for (const std::string& boundary : declared) {
    if (shortest.empty() || !std::string_view(boundary).starts_with(shortest.back())) shortest.push_back(boundary);
  }
  size_t count = 0;
  if (shortest.empty()) return count;
  for_each_line(bytes, [&](std::string_view line, std::string_view) {
    if (!line.starts_with("--")) return true;
    line.remove_prefix(2);
    const auto after = std::upper_bound(shortest.begin(), shortest.end(), line);
    if (after != shortest.begin() && line.starts_with(*(after - 1))) ++count;
    return count <= limit;
  });
  return std::min(count, limit + 1);
}

namespace {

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
  if (count_boundary_lines(bytes, kMaxBoundaryLines) > kMaxBoundaryLines) return ParseFailure::TooComplex;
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

bool MimeMessage::read_text_body(const std::function<bool(std::string_view)>& take) const {
  if (!state_->text_body || !GMIME_IS_TEXT_PART(state_->text_body)) return false;
  GMimeDataWrapper* content = g_mime_part_get_content(state_->text_body);
  if (!content) return false;
  // Decoded as GMime decodes a text part whole (transfer encoding, then the declared charset to
  // UTF-8), but read a piece at a time instead of gathered into one string.
  GMimeStream* source = g_mime_data_wrapper_get_stream(content);
  if (!source) return false;
  g_mime_stream_reset(source);
  GPtr<GMimeStream> decoded(g_mime_stream_filter_new(source));
  const auto add_filter = [&](GMimeFilter* filter) {
    if (!filter) return;
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(decoded.get()), filter);
    g_object_unref(filter);
  };
  switch (g_mime_data_wrapper_get_encoding(content)) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE:
      add_filter(g_mime_filter_basic_new(g_mime_data_wrapper_get_encoding(content), FALSE));
      break;
    default: break;
  }
  if (const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(state_->text_body), "charset")) {
    add_filter(g_mime_filter_charset_new(charset, "utf-8"));
  }
  kzq::SecureBuffer piece(64 * 1024);
  while (!g_mime_stream_eos(decoded.get())) {
    const ssize_t got = g_mime_stream_read(decoded.get(), reinterpret_cast<char*>(piece.data()), piece.size());
    if (got < 0) break;  // what was read so far is the text, as GMime would give it
    std::string_view text(reinterpret_cast<const char*>(piece.data()), static_cast<size_t>(got));
    // The text GMime hands out whole is a C string: it ends at the first NUL.
    const size_t nul = text.find('\0');
    if (!take(text.substr(0, nul)) || nul != std::string_view::npos) break;
  }
  g_mime_stream_reset(source);
  return true;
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
