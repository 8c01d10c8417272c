/*
 * Keeps one running instance per user. claim() takes an exclusive flock on a lock file in a
 * private per-user folder, and the process that gets it binds a Unix stream socket beside it. A
 * process that finds the lock held instead connects to that socket, sends one JSON line of base64
 * arguments and working directory, and waits for "ok". listen() puts the listening socket on the
 * GLib main loop, and accept_one() gives each accepted connection a Newcomer with a read source
 * and a timeout source, both holding the raw Newcomer pointer. drop() releases a Newcomer's
 * sources, descriptor and list entry together, so the pointer is dead once it returns.
 */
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

// The lock can be held before the socket is bound, so the later launch retries connect for up to 5
// s, 50 ms apart: about 100 attempts.
constexpr auto kConnectPatience = std::chrono::seconds(5);  // the first may still be starting
constexpr auto kConnectRetry = std::chrono::milliseconds(50);
// Used as SO_RCVTIMEO on the later launch's socket, so read_line gives up on the answer after 5 s
// instead of blocking.
constexpr timeval kAnswerPatience{5, 0};
// On the running side, a connection that has not sent a whole line within this many seconds is
// dropped by its patience source.
constexpr guint kNewcomerPatienceSeconds = 5;
// 1 MiB (1 << 20 = 1048576 bytes) caps a line on both sides: read_line stops there, and the
// running side stops reading a newcomer that would pass it.
constexpr std::size_t kMaxLine = 1 << 20;

std::string base64(std::string_view bytes) {
  // The GLib buffer is copied into the returned std::string before g_autofree frees it at scope
  // exit.
  g_autofree char* text =
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  return text;
}

// A folder only this user can enter; empty when none can be had.
std::string private_folder(std::string_view identifier) {
  // With XDG_RUNTIME_DIR set to an existing directory, the folder is <runtime>/<identifier>;
  // otherwise it is /tmp/<identifier>-<uid>, so different users never share one name.
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  std::string folder = (runtime != nullptr && g_file_test(runtime, G_FILE_TEST_IS_DIR))
                           ? std::string(runtime) + "/" + std::string(identifier)
                           : "/tmp/" + std::string(identifier) + "-" + std::to_string(getuid());
  // EEXIST is accepted because a folder left by an earlier run is reused, but only if the checks
  // below pass.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat info {};
  // lstat does not follow a symbolic link, so a link planted under this name fails S_ISDIR. The
  // folder must also be owned by this uid and have no group or other permission bits (mode & 077
  // == 0).
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 077) != 0) {
    return {};  // someone else's folder under our name: do not talk through it
  }
  return folder;
}

bool socket_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL, so a path exactly as long as the buffer is
  // refused too.
  if (path.size() >= sizeof(address.sun_path)) return false;
  // Copies size + 1 bytes so the NUL terminator lands in sun_path.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a peer that has already closed give an error return rather than SIGPIPE
    // ending the process.
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte send is treated as failure as well, so the loop cannot spin without progress.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < kMaxLine) {
    // One byte per recv, so nothing past the newline is taken from the socket. A timeout (EAGAIN)
    // or EOF ends the loop with whatever was read, and the newline itself is never included.
    const ssize_t n = recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

}  // namespace

// Each argument and the folder go in as base64, so bytes that are not UTF-8 cannot make the JSON
// dump throw. For example, args {"a"} and cwd "/" give {"args":["YQ=="],"cwd":"Lw=="} and a
// newline.
std::string hand_over_message(const std::vector<std::string>& args, std::string_view cwd) {
  nlohmann::json encoded = nlohmann::json::array();
  for (const auto& arg : args) encoded.push_back(base64(arg));
  return nlohmann::json{{"args", encoded}, {"cwd", base64(cwd)}}.dump() + "\n";
}

void SingleInstance::drop(Newcomer* newcomer) {
  // A source id of zero means that source has already been removed, typically because its own
  // callback is returning G_SOURCE_REMOVE.
  if (newcomer->read_source != 0) g_source_remove(newcomer->read_source);
  if (newcomer->patience_source != 0) g_source_remove(newcomer->patience_source);
  close(newcomer->fd);
  // Erasing the unique_ptr frees the Newcomer, so the caller must not use the pointer afterwards.
  newcomers_.remove_if([newcomer](const auto& n) { return n.get() == newcomer; });
}

void SingleInstance::accept_one() {
  // The connection is non-blocking, so the read callback below can drain it with recv until EAGAIN
  // without stalling the main loop.
  const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  ucred peer{};
  socklen_t size = sizeof(peer);
  // A connection whose peer credentials cannot be read, or whose uid differs from this process's,
  // is closed without reading a byte.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
    close(fd);
    return;
  }
  auto& newcomer = newcomers_.emplace_back(std::make_unique<Newcomer>());
  newcomer->fd = fd;
  newcomer->owner = this;
  // G_IO_HUP and G_IO_ERR are watched as well, so a peer that closes or fails still runs the
  // callback and gets dropped instead of lingering until the timeout.
  newcomer->read_source = g_unix_fd_add(
      fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](int fd, GIOCondition, gpointer data) -> gboolean {
        auto* n = static_cast<Newcomer*>(data);
        char buffer[4096];
        while (true) {
          const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
          if (got < 0 && errno == EINTR) continue;
          if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
          // Stops on EOF, error, or a chunk that would take the line past kMaxLine; that last
          // chunk is not appended, so an oversized line usually ends without a newline and is
          // rejected below.
          if (got <= 0 || n->line.size() + static_cast<std::size_t>(got) > kMaxLine) break;
          n->line.append(buffer, static_cast<std::size_t>(got));
          if (n->line.find('\n') != std::string::npos) break;
        }
        // The line, or the end of what the newcomer sent: its arguments are read and
        // deliberately not used.
        const auto end = n->line.find('\n');
        const bool whole = end != std::string::npos;
        const auto message =
            nlohmann::json::parse(n->line.substr(0, whole ? end : 0), nullptr, false);
        // Only a complete line holding a JSON object counts as a second launch and gets the "ok"
        // answer; anything else is dropped silently.
        const bool handed_over = whole && message.is_object();
        if (handed_over) write_all(fd, "ok\n");
        // owner is copied out first because drop() frees n, and the callback still needs the owner
        // afterwards.
        SingleInstance* owner = n->owner;
        n->read_source = 0;  // removed by returning G_SOURCE_REMOVE
        owner->drop(n);
        // The second-launch callback runs only after the newcomer is fully released, so it may
        // safely destroy or reenter this object's newcomer list.
        if (handed_over && owner->on_second_launch_) owner->on_second_launch_();
        return G_SOURCE_REMOVE;
      },
      newcomer.get());
  newcomer->patience_source = g_timeout_add_seconds(
      kNewcomerPatienceSeconds,
      [](gpointer data) -> gboolean {
        auto* n = static_cast<Newcomer*>(data);
        // Zeroed before drop() so drop does not remove the very source whose callback is returning
        // G_SOURCE_REMOVE.
        n->patience_source = 0;  // removed by returning G_SOURCE_REMOVE
        n->owner->drop(n);
        return G_SOURCE_REMOVE;
      },
      newcomer.get());
}

// Newcomers go first because their sources hold pointers into newcomers_. Closing lock_fd_ last
// releases the flock, letting a new instance become first.
SingleInstance::~SingleInstance() {
  while (!newcomers_.empty()) drop(newcomers_.front().get());
  if (source_id_ != 0) g_source_remove(source_id_);
  if (listen_fd_ >= 0) close(listen_fd_);
  if (lock_fd_ >= 0) close(lock_fd_);
}

// Any failure before the lock is held, or while setting up the socket, still returns first, so the
// app starts without a hand-over channel rather than not at all.
SingleInstance::Role SingleInstance::claim(std::string_view identifier,
                                           const std::vector<std::string>& args) {
  const std::string folder = private_folder(identifier);
  // With no private folder there is no lock either, so every launch in that state runs as first.
  if (folder.empty()) return Role::first;
  const std::string socket_path = folder + "/instance.sock";

  // lock_fd_ stays open for the life of this object, since the flock lasts only as long as the
  // descriptor.
  lock_fd_ = open((folder + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return Role::first;
  // LOCK_NB makes a held lock fail at once instead of waiting for the running instance to exit.
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    close(lock_fd_);
    lock_fd_ = -1;
    // The result of hand_over is ignored: a failed or unanswered hand-over still ends as
    // handed_over.
    hand_over(socket_path, args);  // exit 0 either way: the running instance owns the app
    return Role::handed_over;
  }

  // The lock is ours, so any socket file left there belongs to an instance that has ended.
  unlink(socket_path.c_str());
  // If binding or listening fails below, listen_fd_ goes back to -1, and listen() later does
  // nothing.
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
  // The deadline is measured on the steady clock, so a change of wall-clock time cannot stretch or
  // cut the wait.
  const auto give_up = std::chrono::steady_clock::now() + kConnectPatience;
  while (true) {
    // A fresh socket is made for each attempt, and each failed one is closed before the next.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      g_autofree char* cwd = g_get_current_dir();
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kAnswerPatience, sizeof(kAnswerPatience));
      // Succeeds only if the whole message goes out and the answer line is exactly "ok". A timeout
      // or an early close yields a shorter or empty line and gives false.
      const bool answered = write_all(fd, hand_over_message(args, cwd)) && read_line(fd) == "ok";
      close(fd);
      return answered;
    }
    close(fd);
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(kConnectRetry);
  }
}

// Call after claim() returned first. With no listening socket, nothing is registered and
// on_second_launch is never stored.
void SingleInstance::listen(std::function<void()> on_second_launch) {
  if (listen_fd_ < 0) return;
  on_second_launch_ = std::move(on_second_launch);
  // The source holds `this` raw; the destructor removes it, so the SingleInstance must stay alive
  // while the main loop runs.
  source_id_ = g_unix_fd_add(
      listen_fd_, G_IO_IN,
      [](int, GIOCondition, gpointer data) -> gboolean {
        static_cast<SingleInstance*>(data)->accept_one();
        // The listening source stays for the object's life, even when an accept fails or a peer is
        // refused.
        return G_SOURCE_CONTINUE;
      },
      this);
}

}  // namespace velmora::gtk
