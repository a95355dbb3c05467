/*
 * Reads a path's status once and applies the tests in turn, so the first one that fails supplies
 * the reason.
 */
#include "platform/file_ownership.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvex::platform {

bool owned_privately(const std::filesystem::path& path, std::string* reason) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (reason != nullptr) *reason = std::strerror(errno);
        return false;
    }
    // The effective user id is compared, so a set-user-id process is judged by the account it acts
    // as.
    if (st.st_uid != ::geteuid()) {
        if (reason != nullptr) *reason = "not owned by this user";
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        if (reason != nullptr) *reason = "writable by group or others";
        return false;
    }
    return true;
}

}  // namespace corvex::platform
