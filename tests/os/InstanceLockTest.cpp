#include "platform/os/InstanceLock.h"
#include "tests/harness/ScopedEnv.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

constexpr const char* kName = "qvsoft_tunelay_1";

// What a second process sees when it tries the lock: 0 acquired, 1 held elsewhere, 2 neither.
int TryInChild() {
    pid_t pid = fork();
    if (pid == 0) {
        os::InstanceLock lock(kName);
        _exit(lock.Acquired() ? 0 : lock.HeldElsewhere() ? 1 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A second process that takes the lock and keeps it until release() is called.
class ChildHolder {
public:
    ChildHolder() {
        int ready[2], stop[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(stop), 0);
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(stop[1]);
            os::InstanceLock lock(kName);
            char got = lock.Acquired() ? 'y' : 'n';
            (void)!write(ready[1], &got, 1);
            char c;
            (void)!read(stop[0], &c, 1); // returns when the parent closes its end
            _exit(0);
        }
        close(ready[1]);
        close(stop[0]);
        m_stop = stop[1];
        char got = 0;
        EXPECT_EQ(read(ready[0], &got, 1), 1);
        close(ready[0]);
        m_acquired = got == 'y';
    }
    ~ChildHolder() { Release(); }
    bool Acquired() const { return m_acquired; }
    void Release() {
        if (m_pid <= 0)
            return;
        close(m_stop);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_stop = -1;
    bool m_acquired = false;
};

} // namespace

TEST(InstanceLock, OneHolderAtATimeAcrossProcesses) {
    TempDir dir;
    ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", dir.path().string());
    {
        os::InstanceLock first(kName);
        ASSERT_TRUE(first.Acquired());
        EXPECT_FALSE(first.HeldElsewhere());
        EXPECT_EQ(first.Path(), dir.path().string() + "/qvsoft_tunelay_1.lock");
        EXPECT_EQ(TryInChild(), 1);
        os::InstanceLock second(kName); // another open of the file: refused like another process
        EXPECT_FALSE(second.Acquired());
        EXPECT_TRUE(second.HeldElsewhere());
    }
    EXPECT_EQ(TryInChild(), 0) << "released when the holder goes";

    ChildHolder holder;
    ASSERT_TRUE(holder.Acquired());
    EXPECT_TRUE(os::InstanceLock(kName).HeldElsewhere());
    holder.Release(); // the holding process ends
    EXPECT_TRUE(os::InstanceLock(kName).Acquired());
}

TEST(InstanceLock, FallsBackToThePrivateDataFolder) {
    TempDir dir;
    ScopedEnv env;
    env.Set("XDG_DATA_HOME", (dir / "data").string());
    for (const std::optional<std::string>& runtime :
         {std::optional<std::string>(), std::optional<std::string>((dir / "missing").string())}) {
        env.Set("XDG_RUNTIME_DIR", runtime);
        os::InstanceLock lock(kName);
        EXPECT_TRUE(lock.Acquired());
        EXPECT_EQ(lock.Path(), (dir / "data").string() + "/qvsoft/qvsoft_tunelay_1.lock");
        EXPECT_EQ(TryInChild(), 1);
    }
}

TEST(InstanceLock, DoesNotFollowALinkPlantedAsTheLockFile) {
    TempDir dir;
    ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", dir.path().string());
    fs::create_symlink(dir / "victim", dir / "qvsoft_tunelay_1.lock");
    os::InstanceLock lock(kName);
    EXPECT_FALSE(lock.Acquired());
    EXPECT_FALSE(lock.HeldElsewhere()) << "a start must not be refused for a lock nobody holds";
    EXPECT_FALSE(fs::exists(dir / "victim"));
}
