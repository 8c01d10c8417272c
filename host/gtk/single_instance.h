// One running instance per user, keyed by the application identifier: a per-user lock file
// (flock) beside a Unix socket in $XDG_RUNTIME_DIR/<identifier>/ (or /tmp/<identifier>-<uid>/).
// The holder of the lock listens on the socket; a later launch finds the lock taken, sends its
// arguments and working directory over the socket, waits for the answer and exits with code 0.
// It needs no session bus, so it works the same under a bare X server. Arguments and the folder
// travel as base64 of their bytes: a file name need not be UTF-8. The running instance reads a
// newcomer without blocking its main loop, and drops one that says nothing for 5 s.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::gtk {

class SingleInstance {
 public:
  enum class Role {
    first,       // this process runs the app; call listen() once the window exists
    handed_over  // another instance runs and has the arguments: exit with code 0
  };

  SingleInstance() = default;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  // Before any window exists. If the per-user folder cannot be used, this process runs as the
  // first instance without a hand-over channel rather than refusing to start.
  Role claim(std::string_view identifier, const std::vector<std::string>& args);

  // Calls on_second_launch on the UI thread for every later launch.
  void listen(std::function<void()> on_second_launch);

 private:
  static bool hand_over(const std::string& socket_path, const std::vector<std::string>& args);
  void accept_one();

  // A later launch's connection while its line is read: its own main-loop sources, no blocking
  // read.
  struct Newcomer {
    int fd = -1;
    std::string line;
    unsigned read_source = 0;
    unsigned patience_source = 0;
    SingleInstance* owner = nullptr;
  };
  void drop(Newcomer* newcomer);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned source_id_ = 0;
  std::function<void()> on_second_launch_;
  std::list<std::unique_ptr<Newcomer>> newcomers_;
};

// The line a later launch sends: JSON with its arguments and working directory as base64 of their
// bytes. Never throws, whatever the bytes.
std::string hand_over_message(const std::vector<std::string>& args, std::string_view cwd);

}  // namespace velmora::gtk
