#pragma once
// The sentences that the archive operations produce themselves, each with its kind.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "kzq/io_error.hpp"
#include "ops/failure.hpp"

namespace ops {

namespace fs = std::filesystem;

// "Choose at least one file or folder to encrypt."
CommandError no_inputs();
// "{} does not exist."
CommandError does_not_exist(const fs::path& path);
// "{} does not exist." when the error says nothing is at the path (or a folder on the way is not one);
// any other failure to reach it (no permission, a loop of links, an I/O error) is described as itself.
CommandError describe_path_error(const fs::path& path, kzq::IoError error);
// "Name the archive: there is no file or folder name to name it after."
CommandError no_name_for_archive();
// The fingerprint of the archive differs from the one the user entered (kind WrongFile).
CommandError wrong_file();
// Neither a .kzqz file nor a zip (kind Unsupported).
CommandError not_an_archive();
// "{} is a folder. Name the archive file instead."
CommandError output_is_folder(const fs::path& output);
// "{} is one of the files to encrypt. Choose another name for the archive."
CommandError output_is_input(const fs::path& output);
// "{} is written as a folder. Name the archive file instead." (the output ends in "/" or "/.")
CommandError output_written_as_folder(const fs::path& output);
// "{} already exists and is {what}, which an archive never replaces. Choose another name or folder."
// Not kind Exists: --force does not change it.
CommandError output_not_a_file(const fs::path& output, std::string_view what);
// The output's name is longer than its folder's file system takes.
CommandError output_name_too_long(const fs::path& output, size_t limit);
// "{} already exists. Choose another name or folder." (kind Exists)
CommandError already_exists(const fs::path& path);
// "The folder {} does not exist."
CommandError folder_does_not_exist(const fs::path& folder);
// "The archive cannot be saved inside a folder it encrypts. Choose another place."
CommandError archive_inside_input();
// "Name the archive file."
CommandError output_has_no_name();
// The room check of an extraction; the counts are written by size_for_people.
CommandError not_enough_room(uint64_t needed, uint64_t available, const fs::path& destination);
// "{} is a folder, not an archive."
CommandError folder_not_archive(const fs::path& path);
// "{} is a file, not a folder."
CommandError not_a_folder(const fs::path& path);
// Replacing would delete the archive being extracted, or a folder that holds it.
CommandError replace_would_remove_archive(const fs::path& target);
CommandError replace_would_remove_archive_folder(const fs::path& target);

}  // namespace ops
