/*
 * Calls write until no bytes are left, dropping those already taken after each call, so that a
 * short write continues where it stopped.
 */
#include "installer/file_write.hpp"

#include <cerrno>
#include <unistd.h>

namespace kestrune::installer {

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(Error::from_errno(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace kestrune::installer
