// The registry of the tools' children answers whether a socket is held by
// one of them, by a member of its process group or by a descendant that
// left the group; not by an unrelated process, nor once the child ended.

#include "runtime/tools/process/process_registry.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "runtime/tools/process/process_tree.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::process;
namespace {

// Who ends up holding the socket.
enum class Holder {
  Leader,       // the registered child itself
  GroupMember,  // a process it forked, still in its group
  NewSession,   // a process it forked that called setsid()
};

// Processes forked for one case, killed when it ends.
class Holders {
 public:
  ~Holders() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : children_) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }

  // Forks a process that leads a group of its own, in which `holder` keeps
  // `fd` open and every other process has closed it; every forked process
  // closes the descriptors in `drop` at once. Answers the leader's id once
  // that holds.
  pid_t start(int fd, Holder holder, std::initializer_list<int> drop) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
      // Only async-signal-safe calls from here.
      for (const int other : drop) ::close(other);
      ::setpgid(0, 0);
      if (holder != Holder::Leader) {
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
          if (holder == Holder::NewSession) ::setsid();
          const pid_t self = ::getpid();
          (void)::write(ready[1], &self, sizeof self);
          for (;;) ::pause();
        }
        ::close(fd);
      }
      const pid_t self = ::getpid();
      (void)::write(ready[1], &self, sizeof self);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    children_.push_back(child);
    const std::size_t expected = holder == Holder::Leader ? 1 : 2;
    for (std::size_t i = 0; i < expected; ++i) {
      pid_t pid = 0;
      if (::read(ready[0], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) break;
      pids_.push_back(pid);
    }
    ::close(ready[0]);
    return child;
  }

 private:
  std::vector<pid_t> children_;
  std::vector<pid_t> pids_;
};

std::uint64_t inode_of(int fd) {
  struct stat info{};
  ::fstat(fd, &info);
  return info.st_ino;
}

TEST(ProcessRegistrySockets, HeldByAChildItsGroupOrItsDescendants) {
  const struct {
    const char* what;
    Holder holder;
  } rows[] = {{"the child", Holder::Leader},
              {"a member of its group", Holder::GroupMember},
              {"a descendant in a session of its own", Holder::NewSession}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const std::uint64_t inode = inode_of(pair[0]);
    Holders holders;
    const pid_t child = holders.start(pair[0], row.holder, {pair[1]});
    ASSERT_GT(child, 0);
    ::close(pair[0]);  // only the forked processes hold it now
    ProcessRegistry registry;
    EXPECT_FALSE(registry.socket_held_by_child(inode)) << "nothing registered";
    registry.register_process(child, "holder", std::nullopt);
    EXPECT_TRUE(registry.socket_held_by_child(inode));
    EXPECT_FALSE(registry.socket_held_by_child(inode_of(pair[1]))) << "the other end stays with the test";
    registry.mark_finished(child, 0);
    EXPECT_FALSE(registry.socket_held_by_child(inode)) << "a finished child no longer counts";
    ::close(pair[1]);
  }
}

TEST(ProcessRegistrySockets, AnUnrelatedHolderIsNotAChild) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int unused[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, unused), 0);
  Holders holders;
  const pid_t stranger = holders.start(pair[0], Holder::Leader, {pair[1], unused[0], unused[1]});
  const pid_t child = holders.start(unused[0], Holder::Leader, {pair[0], pair[1], unused[1]});
  ASSERT_GT(stranger, 0);
  ASSERT_GT(child, 0);
  ProcessRegistry registry;
  registry.register_process(child, "child", std::nullopt);
  EXPECT_EQ(registry.live_pids(), std::vector<pid_t>{child});
  EXPECT_FALSE(registry.socket_held_by_child(inode_of(pair[0])));
  EXPECT_TRUE(registry.socket_held_by_child(inode_of(unused[0])));
  // The tree under the child holds the child alone; the test is not in it.
  const std::vector<pid_t> leaders{child};
  EXPECT_EQ(processes_under(leaders), leaders);
  for (int fd : {pair[0], pair[1], unused[0], unused[1]}) ::close(fd);
}

}  // namespace
}  // namespace corvexa::runtime
