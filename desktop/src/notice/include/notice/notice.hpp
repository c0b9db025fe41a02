#pragma once
// Items refused because their names are not UTF-8. Such a name is shown with U+FFFD in place of its
// bad bytes, but that text names another file (or none), so the item is never handed on as a path: a
// drop, a pick or a start-up path holding one is refused whole, with a notice over the window.
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace notice {

inline constexpr const char* kNoticeTitle = "Not taken";

// The paths among `paths` that are not UTF-8, in their order.
std::vector<std::string> unreadable_paths(const std::vector<std::string>& paths);

// A name as the notice shows it: bad bytes as U+FFFD, then as kzq::escape_controls shows a name (control
// and format characters, line and paragraph separators and default-ignorable characters written as \xNN
// or \u{n}), the whole set apart from the sentence around it (first-strong isolate), so that it can
// neither hide, break nor reorder what surrounds it.
std::string shown_name(std::string_view path);

// "This item was not taken because its name is not valid text: {name}. Rename it and try again.",
// or the same for several items, their names joined with ", ". Past the first five names the rest are
// counted ("a, b, c, d, e and 2,995 more"), and a name longer than 161 characters keeps its first 60
// and its last 100 around "…", so that the notice always fits on the screen.
std::string unreadable_names_sentence(const std::vector<std::string>& paths);

// The same for a list of `listed` items refused whole for the names in `refused` (a part of it): when
// the list held more, the sentence says that none of it was taken, "None of the 3 items were taken,
// because one of their names is not valid text: {name}. Rename it and try again.".
std::string unreadable_names_sentence(const std::vector<std::string>& refused, size_t listed);

// Shows the sentence in a message dialog over `owner` (may be null) and returns at once; the dialog
// goes when the user closes it. Main thread only.
void show_notice(GtkWindow* owner, const std::string& sentence);

}  // namespace notice
