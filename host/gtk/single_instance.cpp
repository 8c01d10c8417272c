#include "single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

namespace velmora::gtk {

namespace {

constexpr auto kConnectPatience = std::chrono::seconds(5);  // the first may still be starting
constexpr auto kConnectRetry = std::chrono::milliseconds(50);
constexpr timeval kAnswerPatience{5, 0};

// A folder only this user can enter; empty when none can be had.
std::string private_folder(std::string_view identifier) {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  std::string folder = (runtime != nullptr && g_file_test(runtime, G_FILE_TEST_IS_DIR))
                           ? std::string(runtime) + "/" + std::string(identifier)
                           : "/tmp/" + std::string(identifier) + "-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 077) != 0) {
    return {};  // someone else's folder under our name: do not talk through it
  }
  return folder;
}

bool socket_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < 1 << 20) {
    const ssize_t n = recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

}  // namespace

SingleInstance::~SingleInstance() {
  if (source_id_ != 0) g_source_remove(source_id_);
  if (listen_fd_ >= 0) close(listen_fd_);
  if (lock_fd_ >= 0) close(lock_fd_);
}

SingleInstance::Role SingleInstance::claim(std::string_view identifier,
                                           const std::vector<std::string>& args) {
  const std::string folder = private_folder(identifier);
  if (folder.empty()) return Role::first;
  const std::string socket_path = folder + "/instance.sock";

  lock_fd_ = open((folder + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return Role::first;
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    close(lock_fd_);
    lock_fd_ = -1;
    hand_over(socket_path, args);  // exit 0 either way: the running instance owns the app
    return Role::handed_over;
  }

  // The lock is ours, so any socket file left there belongs to an instance that has ended.
  unlink(socket_path.c_str());
  sockaddr_un address{};
  if (!socket_address(socket_path, address)) return Role::first;
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return Role::first;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listen_fd_, 8) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
  }
  return Role::first;
}

bool SingleInstance::hand_over(const std::string& socket_path,
                               const std::vector<std::string>& args) {
  sockaddr_un address{};
  if (!socket_address(socket_path, address)) return false;
  const auto give_up = std::chrono::steady_clock::now() + kConnectPatience;
  while (true) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      g_autofree char* cwd = g_get_current_dir();
      const nlohmann::json message{{"args", args}, {"cwd", cwd}};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kAnswerPatience, sizeof(kAnswerPatience));
      const bool answered = write_all(fd, message.dump() + "\n") && read_line(fd) == "ok";
      close(fd);
      return answered;
    }
    close(fd);
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(kConnectRetry);
  }
}

void SingleInstance::listen(std::function<void()> on_second_launch) {
  if (listen_fd_ < 0) return;
  on_second_launch_ = std::move(on_second_launch);
  source_id_ = g_unix_fd_add(
      listen_fd_, G_IO_IN,
      [](int listen_fd, GIOCondition, gpointer data) -> gboolean {
        auto* self = static_cast<SingleInstance*>(data);
        const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return G_SOURCE_CONTINUE;
        ucred peer{};
        socklen_t size = sizeof(peer);
        const bool same_user =
            getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kAnswerPatience, sizeof(kAnswerPatience));
        // The newcomer's arguments and working directory are read and deliberately not used.
        const auto message = nlohmann::json::parse(read_line(fd), nullptr, false);
        const bool handed_over = same_user && message.is_object();
        if (handed_over) write_all(fd, "ok\n");
        close(fd);
        if (handed_over && self->on_second_launch_) self->on_second_launch_();
        return G_SOURCE_CONTINUE;
      },
      this);
}

}  // namespace velmora::gtk
