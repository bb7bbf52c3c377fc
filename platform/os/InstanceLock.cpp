#include "platform/os/InstanceLock.h"

#include "platform/os/Folders.h"
#include "platform/os/PrivateFolder.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

InstanceLock::InstanceLock(const std::string& name) {
    std::string folder = RuntimeFolder();
    struct stat st {};
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        folder = PrivateDataFolder();
        std::string reason;
        if (!CreatePrivateFolder(folder, reason))
            return;
    }
    m_path = folder + name + ".lock";
    // O_NOFOLLOW: a link planted under the lock's name must not make us create or lock another file.
    m_file = FileDescriptor(open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!m_file.Valid())
        return;
    if (flock(m_file.Get(), LOCK_EX | LOCK_NB) == 0)
        m_acquired = true;
    else if (errno == EWOULDBLOCK)
        m_heldElsewhere = true;
    if (!m_acquired)
        m_file.Close();
}

} // namespace os
