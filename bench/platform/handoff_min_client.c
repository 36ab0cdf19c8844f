/* The floor for a second launch: connect to the handoff socket, write the message, exit.
 * Usage: handoff_min_client SOCKET CWD ARG0 [ARG...]
 * Writes CWD, two zero bytes, then the arguments joined by single zero bytes. */
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int send_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (strlen(argv[1]) >= sizeof addr.sun_path) return 2;
  strcpy(addr.sun_path, argv[1]);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) return 1;
  static const char zeros[2] = {0, 0};
  if (send_all(fd, argv[2], strlen(argv[2])) || send_all(fd, zeros, 2)) return 1;
  for (int i = 3; i < argc; ++i) {
    if (i > 3 && send_all(fd, zeros, 1)) return 1;
    if (send_all(fd, argv[i], strlen(argv[i]))) return 1;
  }
  close(fd);
  return 0;
}
