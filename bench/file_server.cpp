// A plain-HTTP static file server on 127.0.0.1 for the install benchmark: GET only, whole
// files sent with sendfile, connections kept alive, one thread per connection. Prints its
// port on the first line of standard output; runs until it is killed.
//
//   ruvo-bench-file-server <root folder>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// Set once in main before the first connection thread starts and only read after that, so the
// threads share it without a lock.
std::string root;

// A send may take only part of the bytes, so the loop goes on from `at` until all are handed over.
// True means the kernel took them, not that the client has read them.
bool send_all(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// Answers one request head; false when the connection should close.
bool answer(int fd, const std::string& head) {
  const auto first_space = head.find(' ');
  const auto second_space = head.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return false;
  const std::string method = head.substr(0, first_space);
  std::string path = head.substr(first_space + 1, second_space - first_space - 1);
  // Without a '?' find gives npos and the whole path stays; "/a.bin?x=1" becomes "/a.bin".
  path = path.substr(0, path.find('?'));
  // A refused request still returns send_all's result, so the connection stays open for the next
  // one.
  if (method != "GET" || path.empty() || path[0] != '/' || path.find("..") != std::string::npos) {
    return send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  }
  const int file = ::open((root + path).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (file >= 0) ::close(file);
    return send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  }
  // On a kept-alive connection the client finds the end of the body by this length alone.
  bool ok = send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                         "Content-Length: " +
                             std::to_string(st.st_size) + "\r\n\r\n");
  off_t offset = 0;
  while (ok && offset < st.st_size) {
    // sendfile moves `offset` on by itself and may send less than asked. Zero means the file
    // became shorter than announced; the length can't be met any more, so the connection must
    // close.
    const ssize_t n = ::sendfile(fd, file, &offset, static_cast<std::size_t>(st.st_size - offset));
    if (n <= 0) ok = false;
  }
  ::close(file);
  return ok;
}

void serve(int fd) {
  std::string buffer;
  char chunk[8192];
  for (;;) {
    const auto end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      const std::string head = buffer.substr(0, end);
      // Bytes after the blank line belong to the next request and stay in the buffer; it is
      // answered before anything more is received.
      buffer.erase(0, end + 4);
      if (!answer(fd, head)) break;
      continue;
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: ruvo-bench-file-server <root folder>\n", stderr);
    return 2;
  }
  root = argv[1];
  // sendfile has no counterpart to MSG_NOSIGNAL, so a client that hangs up in the middle of a file
  // would otherwise end the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The system picks a free port; getsockname reads it back below for printing.
  addr.sin_port = 0;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 128) != 0) {
    std::perror("bind");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("%u\n", ntohs(addr.sin_port));
  // Into a pipe standard output is buffered in full, and the loop below never ends, so a waiting
  // reader would not see the port without this.
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::thread(serve, fd).detach();
  }
}
