// One instance per user session: a lock file held for the life of the process, plus a
// local socket on which the first instance answers "raise" by bringing its window to the
// front. The socket is opened only once the window exists, so an instance that is still
// starting counts as "window not found" for a second start.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <list>
#include <thread>

#include "main/main.h"
#include "main/raise_request.h"
#include <glib-unix.h>

namespace ruvo::main {

namespace {

constexpr int RAISE_TRIES = 8;
constexpr auto RAISE_RETRY_WAIT = std::chrono::milliseconds(250);
constexpr int RAISE_ANSWER_WAIT_MS = 250;
// A first instance serves at most this many raise connections at once (a new one pushes
// out the oldest), lets at most RAISE_BACKLOG wait to be accepted, and closes a connection
// that has not asked within RAISE_READ_TIMEOUT_MS.
constexpr int RAISE_BACKLOG = 8;
constexpr std::size_t MAX_RAISE_CLIENTS = 8;
constexpr guint RAISE_READ_TIMEOUT_MS = 1000;

bool fill_address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

bool is_dir(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whoever can write to the folder could put their own socket in the launcher's place, so
// only a folder of the user's own that nobody else can write to is trusted. Empty: safe.
std::string unsafe_because(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return std::string("cannot be read: ") + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (st.st_uid != geteuid()) return "belongs to user id " + std::to_string(st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("can be written by other users (mode ") + mode + ")";
  }
  return {};
}

// One try: true only when the running instance answered that its window came forward.
bool ask_to_raise(const std::string& socket_path) {
  sockaddr_un address;
  if (!fill_address(socket_path, address)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A first instance that accepts nobody leaves connect waiting on a full backlog.
  timeval wait{0, RAISE_ANSWER_WAIT_MS * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  bool raised = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, "raise\n", 6, MSG_NOSIGNAL) == 6) {
    std::string answer;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RAISE_ANSWER_WAIT_MS);
    while (answer.find('\n') == std::string::npos) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char buf[64];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
    raised = answer == "ok\n";
  }
  close(fd);
  return raised;
}

}  // namespace

std::optional<std::string> instance_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/' && is_dir(runtime)) {
    std::string why = unsafe_because(runtime);
    if (why.empty()) return std::string(runtime);
    shell_note("[instance] runtime folder " + std::string(runtime) + " " + why + "; using the data folder instead");
  }
  std::string data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
    data = xdg;
  else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    data = std::string(home) + "/.local/share";
  else
    return std::nullopt;
  std::string dir = data + "/ruvo-launcher";
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  // Created private; a folder that already exists is taken only as it is.
  mkdir(dir.c_str(), 0700);
  std::string why = unsafe_because(dir);
  if (!why.empty()) {
    shell_note("[instance] folder " + dir + " " + why + "; starting without the one-instance guard");
    return std::nullopt;
  }
  return dir;
}

InstanceDecision claim_instance(const std::string& name) {
  InstanceDecision decision;
  std::optional<std::string> dir = instance_dir();
  if (!dir) return decision;  // no place for the lock: run without the guarantee
  std::string lock_path = *dir + "/" + name + ".lock";
  std::string socket_path = *dir + "/" + name + ".sock";

  // Close-on-exec: a child that inherited the descriptor would keep the lock alive.
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return decision;
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) {
    decision.guard = InstanceGuard{fd, socket_path};
    return decision;
  }
  int error = errno;
  close(fd);
  if (error != EWOULDBLOCK) return decision;

  for (int attempt = 0; attempt < RAISE_TRIES; ++attempt) {
    if (ask_to_raise(socket_path)) {
      decision.outcome = InstanceOutcome::raised_other;
      return decision;
    }
    std::this_thread::sleep_for(RAISE_RETRY_WAIT);
  }
  decision.outcome = InstanceOutcome::further;
  return decision;
}

namespace {

struct RaiseClient;

struct RaiseServer {
  int fd = -1;
  std::function<void()> on_raise;
  std::list<RaiseClient*> clients;  // oldest first
};

struct RaiseClient {
  RaiseServer* server;
  int fd;
  std::string received;
  guint watch = 0;
  guint timer = 0;
};

void drop_client(RaiseClient* client) {
  if (client->watch != 0) g_source_remove(client->watch);
  if (client->timer != 0) g_source_remove(client->timer);
  close(client->fd);
  client->server->clients.remove(client);
  delete client;
}

gboolean on_client_silent(gpointer data) {
  auto* client = static_cast<RaiseClient*>(data);
  client->timer = 0;
  drop_client(client);
  return G_SOURCE_REMOVE;
}

gboolean on_client_ready(gint fd, GIOCondition condition, gpointer data) {
  auto* client = static_cast<RaiseClient*>(data);
  bool done = (condition & (G_IO_HUP | G_IO_ERR | G_IO_NVAL)) != 0;
  if (condition & G_IO_IN) {
    char buf[64];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      client->received.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      done = true;
    }
  }
  switch (read_raise_request(client->received)) {
    case RaiseRequest::incomplete:
      break;
    case RaiseRequest::raise:
      client->server->on_raise();
      send(fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
      done = true;
      break;
    case RaiseRequest::refused:
      done = true;
      break;
  }
  if (!done) return G_SOURCE_CONTINUE;
  client->watch = 0;  // removed by the return value
  drop_client(client);
  return G_SOURCE_REMOVE;
}

gboolean on_incoming(gint fd, GIOCondition, gpointer data) {
  auto* server = static_cast<RaiseServer*>(data);
  while (true) {
    int conn = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (conn < 0) break;
    ucred peer{};
    socklen_t len = sizeof peer;
    if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != getuid()) {
      close(conn);
      continue;
    }
    // A real request speaks at once; the longest-waiting connection makes room.
    if (server->clients.size() >= MAX_RAISE_CLIENTS) drop_client(server->clients.front());
    auto* client = new RaiseClient{server, conn, {}};
    server->clients.push_back(client);
    client->watch =
        g_unix_fd_add(conn, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_client_ready, client);
    client->timer = g_timeout_add(RAISE_READ_TIMEOUT_MS, on_client_silent, client);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool serve_raise_requests(const InstanceGuard& guard, std::function<void()> on_raise) {
  if (guard.lock_fd < 0) return false;
  sockaddr_un address;
  if (!fill_address(guard.socket_path, address)) return false;
  // We hold the lock, so a socket file left here belongs to an instance that is gone.
  unlink(guard.socket_path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!bound || chmod(guard.socket_path.c_str(), 0600) != 0 || listen(fd, RAISE_BACKLOG) != 0) {
    close(fd);
    return false;
  }
  // Lives as long as the process, like the lock.
  auto* server = new RaiseServer{fd, std::move(on_raise), {}};
  g_unix_fd_add(fd, G_IO_IN, on_incoming, server);
  return true;
}

}  // namespace ruvo::main
