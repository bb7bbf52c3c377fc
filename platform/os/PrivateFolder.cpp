#include "platform/os/PrivateFolder.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace os {

namespace {

// lstat looks through a trailing "/" to the link's target, so the slashes go before the test.
std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

bool CheckPrivateFolder(const std::string& folder, std::string& reason) {
    std::string path = WithoutTrailingSlashes(folder);
    struct stat st {};
    if (path.empty()) {
        reason = "路径为空";
        return false;
    }
    if (lstat(path.c_str(), &st) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        reason = "是符号链接";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        reason = "不是文件夹";
        return false;
    }
    if (st.st_uid != geteuid()) {
        reason = "属于其他用户";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        reason = "其他用户可以写入";
        return false;
    }
    reason.clear();
    return true;
}

bool CreatePrivateFolder(const std::string& folder, std::string& reason) {
    std::string path = WithoutTrailingSlashes(folder);
    if (path.empty()) {
        reason = "路径为空";
        return false;
    }
    // Make each missing component in turn, from the top down.
    size_t next = 0;
    while (next != std::string::npos) {
        next = path.find('/', next + 1);
        std::string prefix = path.substr(0, next);
        if (prefix.empty() || prefix.back() == '/')
            continue;
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            reason = std::strerror(errno);
            return false;
        }
    }
    return CheckPrivateFolder(path, reason);
}

} // namespace os
