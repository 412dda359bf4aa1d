#pragma once

#include "mms-read/record.hpp"

#include <optional>

namespace kestrune::mms {

// Reads fixed fields of a catalog row in order; the first failure is kept and later reads
// answer zero, so a row's fields read as a plain sequence with one check at the end.
class FieldReader {
  public:
    explicit FieldReader(const RowRecord& record) : record_(record) {}

    template <class T> T read(std::uint64_t offset) {
        if (error_) {
            return T{};
        }
        const auto bytes = fixed_column(record_, offset, sizeof(T));
        if (!bytes) {
            error_ = bytes.error();
            return T{};
        }
        return load_le<T>(bytes->data());
    }

    BackupResult<void> status() const {
        if (error_) {
            return backup_fail(*error_);
        }
        return {};
    }

  private:
    const RowRecord& record_;
    std::optional<BackupError> error_;
};

} // namespace kestrune::mms
