#pragma once

#include <filesystem>

// A run's folder while the run fills it. A folder that got no file is no product: it goes when
// the run ends, and when the program closes during the run, so that the next run of the same
// input takes the name again instead of a numbered one.
namespace kestrune {

class RunFolderClaim {
  public:
    explicit RunFolderClaim(std::filesystem::path folder);
    RunFolderClaim(const RunFolderClaim&) = delete;
    RunFolderClaim& operator=(const RunFolderClaim&) = delete;
    // Removes the folder when nothing is in it.
    ~RunFolderClaim();

  private:
    std::filesystem::path folder_;
};

// For the program's close while runs are still working: removes each of their folders that
// holds no finished file (nothing, or only the temporary pieces of a file being written).
// Their runs end with the process.
void remove_unfilled_run_folders();

} // namespace kestrune
