/*
 * Tests KMMultiProcessFileLockController and KMMultiProcessFileLock, which guard a file through a
 * flock on a sibling ".kmlock" file. The controller counts nested uses of a path within this
 * process and keeps the file lock until that count drops to zero. LockingChild runs a second
 * process, forked before any lock is taken, that tries the same path and reports each step through
 * a pipe. Other tests cover ends without begins, a lock file that cannot be opened, a lock on
 * descriptor 0 and release when a lock object is destroyed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "client/runtime/KMMultiProcessFileLock.h"
#include "client/runtime/KMMultiProcessFileLockController.h"
#include "tests/support/TemporarySandbox.h"

namespace {

namespace fs = std::filesystem;

// A child process, forked before this process takes any lock (so it shares none of its state), that
// takes the lock once told to and reports through a pipe: 't' before it tries, 'g' once it got it.
class LockingChild {
 public:
  // fds carries step bytes from child to parent and go carries the start byte the other way; if
  // either pipe fails the object is left with pid -1 and no descriptors.
  explicit LockingChild(const std::string& path) {
    int fds[2];
    int go[2];
    if (::pipe(fds) != 0 || ::pipe(go) != 0) return;
    pid_ = ::fork();
    // The child closes the ends it does not use and blocks on go until start() writes, so the
    // parent can take its locks first.
    if (pid_ == 0) {
      ::close(fds[0]);
      ::close(go[1]);
      char step = 0;
      // Exits with status 2 if the go pipe closes without a byte, as when the parent object is
      // destroyed before start.
      if (::read(go[0], &step, 1) != 1) ::_exit(2);
      const auto controller = KMMultiProcessFileLockController::sharedController();
      // 't' goes out before the blocking call, so the parent knows the child has reached the lock
      // attempt.
      step = 't';
      (void)!::write(fds[1], &step, 1);
      // Blocks while the parent holds the lock; the child then reports 'g' or 'f', and the exit
      // status repeats the outcome.
      const bool got = controller->beginLockedContentAccessForFileAtPath(path);
      step = got ? 'g' : 'f';
      (void)!::write(fds[1], &step, 1);
      controller->endLockedContentAccessForFileAtPath(path);
      ::_exit(got ? 0 : 1);
    }
    ::close(fds[1]);
    ::close(go[0]);
    fd_ = fds[0];
    go_ = go[1];
  }

  // Any byte works; only its arrival matters.
  void start() const {
    const char go = 'x';
    (void)!::write(go_, &go, 1);
  }
  ~LockingChild() {
    // Closing the go end before waiting lets a child still blocked in read exit with status 2
    // instead of hanging the destructor.
    if (fd_ >= 0) ::close(fd_);
    if (go_ >= 0) ::close(go_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  // The next step the child reported within the wait, or 0.
  char nextStep(int waitMillis) const {
    // A timeout and a failed read both return 0, which the tests treat as "nothing reported yet".
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, waitMillis) != 1) return 0;
    char step = 0;
    return ::read(fd_, &step, 1) == 1 ? step : 0;
  }
  int exitStatus() {
    int status = -1;
    ::waitpid(pid_, &status, 0);
    // Clearing pid_ keeps the destructor from waiting a second time; -1 is returned when the child
    // did not exit normally.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int go_ = -1;
};

class KMMultiProcessFileLockTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (sandbox_.root() / name).string(); }

  testsupport::TemporarySandbox sandbox_;
  // The controller is shared, so its counts persist across tests in this process; each test ends
  // every path it begins.
  std::shared_ptr<KMMultiProcessFileLockController> controller_ =
      KMMultiProcessFileLockController::sharedController();
};

TEST_F(KMMultiProcessFileLockTest, AnotherProcessWaitsUntilTheLastUseOfThePathEnds) {
  const auto file = path("installationId");
  // The child is forked here, before the parent locks, so it inherits no lock state.
  LockingChild child(file);
  ASSERT_TRUE(controller_->beginLockedContentAccessForFileAtPath(file));
  EXPECT_EQ(controller_->lockedContentAccessCountForFileAtPath(file), 1u);
  // A second begin on the same path only raises the count.
  ASSERT_TRUE(controller_->beginLockedContentAccessForFileAtPath(file));
  EXPECT_EQ(controller_->lockedContentAccessCountForFileAtPath(file), 2u);

  child.start();
  ASSERT_EQ(child.nextStep(5000), 't');
  // After 't', no 'g' within 300 ms shows the child is blocked on the lock.
  EXPECT_EQ(child.nextStep(300), 0);
  controller_->endLockedContentAccessForFileAtPath(file);
  EXPECT_EQ(controller_->lockedContentAccessCountForFileAtPath(file), 1u);
  // One use is still open, so the other process stays out.
  EXPECT_EQ(child.nextStep(300), 0);

  controller_->endLockedContentAccessForFileAtPath(file);
  EXPECT_EQ(controller_->lockedContentAccessCountForFileAtPath(file), 0u);
  // Only when the count reaches zero is the file lock released and the child able to take it.
  EXPECT_EQ(child.nextStep(5000), 'g');
  EXPECT_EQ(child.exitStatus(), 0);

  // The lock file stays after release, while the guarded file itself is never created.
  EXPECT_TRUE(fs::exists(file + ".kmlock"));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(KMMultiProcessFileLockTest, PathsThatWereNeverBegunChangeNothing) {
  const auto file = path("never");
  EXPECT_EQ(controller_->lockedContentAccessCountForFileAtPath(file), 0u);
  // Ending a path that was never begun is ignored and creates no lock file.
  controller_->endLockedContentAccessForFileAtPath(file);
  EXPECT_EQ(controller_->lockedContentAccessCountForFileAtPath(file), 0u);
  EXPECT_FALSE(fs::exists(file + ".kmlock"));
}

TEST_F(KMMultiProcessFileLockTest, ALockFileThatCannotBeOpenedFailsAtOnce) {
  const auto file = path("missing-folder/file");
  platform::Error error;
  // The lock file's folder does not exist, so begin fails with error code 4 and nothing is
  // counted.
  EXPECT_FALSE(controller_->beginLockedContentAccessForFileAtPath(file, &error));
  EXPECT_EQ(error.code(), 4);
  EXPECT_EQ(controller_->lockedContentAccessCountForFileAtPath(file), 0u);
  // The controller is free for the next caller.
  ASSERT_TRUE(controller_->beginLockedContentAccessForFileAtPath(path("other")));
  controller_->endLockedContentAccessForFileAtPath(path("other"));
}

TEST_F(KMMultiProcessFileLockTest, DescriptorZeroIsAHeldLock) {
  const auto file = path("zero");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(0);
    const auto lock = KMMultiProcessFileLock::lockForFileWithPath(file);
    // The lock must report itself held and descriptor 0 must still be open, showing that a lock on
    // descriptor 0 counts as held.
    const bool locked = lock->lock() && lock->isLocked() && ::fcntl(0, F_GETFD) != -1;
    // Another open of the file cannot take the lock while descriptor 0 holds it.
    const int other = ::open((file + ".kmlock").c_str(), O_RDWR);
    const bool excluded = other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) != 0;
    ::_exit(locked && excluded ? 0 : 1);
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(KMMultiProcessFileLockTest, ALockReleasesWhenItGoes) {
  const auto file = path("f");
  {
    const auto lock = KMMultiProcessFileLock::lockForFileWithPath(file);
    EXPECT_EQ(lock->lockFilePath(), file + ".kmlock");
    ASSERT_TRUE(lock->lock());
    // Locking an already-held lock succeeds again.
    ASSERT_TRUE(lock->lock());
  }
  // After the lock object leaves scope, a fresh non-blocking exclusive flock succeeds, so
  // destroying the object released the lock.
  const int fd = ::open((file + ".kmlock").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

}  // namespace
