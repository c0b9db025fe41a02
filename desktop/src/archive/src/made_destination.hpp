#pragma once
// A destination folder that an extraction has to make: found missing at the first look, made folder by
// folder below the nearest one that was there, and taken away again after a failure.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kzq/platform.hpp"
#include "kzq/result.hpp"
#include "ops/failure.hpp"

namespace ops::detail {

namespace fs = std::filesystem;

// One folder the run made, recognised again by device and inode in the folder it was made in.
struct MadeFolder {
  kzq::platform::File parent;
  fs::path name;
  fs::path shown;  // its path, for what is said
  dev_t dev = 0;
  ino_t ino = 0;
};

// What was there at the first look: the nearest existing folder above the destination, held (reached
// as its path led then, links included), and each missing folder below it, outermost first.
struct MissingDestination {
  kzq::platform::File base;
  struct Step {
    fs::path name;
    fs::path shown;
  };
  std::vector<Step> steps;
};

// Looks for the nearest existing folder above the missing `dest_dir`. A failure other than "not there"
// on the way up is said with the path it met.
kzq::Result<MissingDestination, CommandError> find_missing_destination(const fs::path& dest_dir);

// Makes each missing folder inside the one held just above it and opens it without following a link,
// so a link put in the way since the first look is refused rather than followed. Every folder this call
// made is added to `made`. Returns the destination, held.
kzq::Result<kzq::platform::File, CommandError> make_destination(const MissingDestination& missing,
                                                                std::vector<MadeFolder>& made);

// Takes the made folders away again, innermost first, each only while its name still leads to the folder
// made and it is empty; stops at the first that stays. A sentence for a removal that failed; empty when
// nothing needs saying.
std::string remove_made_folders(std::vector<MadeFolder>& made);

// Tests only: runs right before the first missing folder is made.
void set_before_making_hook_for_tests(std::function<void()> hook);

}  // namespace ops::detail
