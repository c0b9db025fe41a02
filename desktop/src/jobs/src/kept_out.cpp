#include "jobs/kept_out.hpp"

#include "kzq/utf8.hpp"
#include "ops/failure.hpp"
#include "ops/folder_within.hpp"

namespace jobs {

namespace {

contract::CommandError refusal(const fs::path& destination) {
  // The extracted items would be deleted with such a folder, as soon as the page lets go of the mail's
  // archive (which it does once that archive is extracted).
  return {contract::FailureKind::Other,
          "Nothing can be extracted into " + kzq::display_path(destination) +
              ": it is part of the folder that holds the archive saved from the email, which is deleted once the "
              "archive is extracted. Choose another folder."};
}

}  // namespace

std::optional<contract::CommandError> refuse_kept_out_path(const fs::path& destination,
                                                           const std::vector<kzq::platform::Metadata>& keep_out) {
  if (keep_out.empty()) return std::nullopt;
  auto nearest = ops::hold_nearest_folder(destination);
  if (!nearest) return std::nullopt;
  for (const kzq::platform::Metadata& kept : keep_out) {
    // What cannot be told here is told again inside the extraction.
    auto within = ops::folder_within(*nearest, kept);
    if (within && *within) return refusal(destination);
  }
  return std::nullopt;
}

std::optional<contract::CommandError> refuse_kept_out(const kzq::platform::File& folder,
                                                      const std::vector<kzq::platform::Metadata>& keep_out,
                                                      const fs::path& destination) {
  for (const kzq::platform::Metadata& kept : keep_out) {
    auto within = ops::folder_within(folder, kept);
    if (!within) return ops::describe_io_error_at(destination, std::move(within).error());
    if (*within) return refusal(destination);
  }
  return std::nullopt;
}

}  // namespace jobs
