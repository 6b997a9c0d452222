// Guest helper for the init applet's tests (musl, for its sockets):
//   log            receive the system log on /dev/log in the background and
//                  print each message on standard output as "log: TEXT"
//   sleep N TEXT   print TEXT after N seconds
//   count FILE N   count this run in FILE and print "run K pid P"; runs
//                  before the Nth exit at once, the Nth stays until killed
//   hold TEXT      print TEXT and stay until killed
//   until FILE N   wait until FILE holds the number N
//   step FILE N TEXT  once FILE holds N-1 (no file holds 0), print TEXT and
//                  write N to FILE: actions that run side by side print in
//                  the order of their steps, however the machine schedules
//                  them; after ten seconds it goes ahead, so a step that
//                  never comes shows as a wrong order, not as a hang
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void say(const char *text) {
  char line[512];
  int n = snprintf(line, sizeof line, "%s\n", text);
  write(STDOUT_FILENO, line, n > 0 && n < static_cast<int>(sizeof line) ? n : 0);
}

// The C library writes "<PRI>Mmm dd hh:mm:ss " before the text.
const char *message_text(char *message) {
  char *p = message;
  if (*p == '<') {
    p = strchr(p, '>');
    p = p ? p + 1 : message;
  }
  return strlen(p) > 16 && p[15] == ' ' ? p + 16 : p;
}

int receive_log() {
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, "/dev/log");
  unlink(address.sun_path);
  if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
    perror("log: /dev/log");
    return 1;
  }
  // The parent ends once the socket is there, so the log is ready when the
  // action that started it is over.
  if (fork() != 0) return 0;
  setsid();
  for (;;) {
    char message[1024];
    ssize_t n = recv(fd, message, sizeof message - 1, 0);
    if (n <= 0) continue;
    message[n] = '\0';
    while (n > 0 && message[n - 1] == '\n') message[--n] = '\0';
    char line[1100];
    snprintf(line, sizeof line, "log: %s", message_text(message));
    say(line);
  }
}

int read_count(const char *path) {
  int runs = 0;
  if (FILE *f = fopen(path, "r")) {
    if (fscanf(f, "%d", &runs) != 1) runs = 0;
    fclose(f);
  }
  return runs;
}

void write_count(const char *path, int count) {
  if (FILE *f = fopen(path, "w")) {
    fprintf(f, "%d\n", count);
    fclose(f);
  }
}

int count_run(const char *path, int stay_at) {
  int runs = read_count(path) + 1;
  write_count(path, runs);
  char line[64];
  snprintf(line, sizeof line, "run %d pid %d", runs, static_cast<int>(getpid()));
  say(line);
  if (runs < stay_at) return 0;
  for (;;) pause();
}

int take_step(const char *path, int step, const char *text) {
  for (int tries = 0; read_count(path) != step - 1 && tries < 100; tries++) usleep(100000);
  say(text);
  write_count(path, step);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "log") == 0) return receive_log();
  if (argc == 4 && strcmp(argv[1], "sleep") == 0) {
    sleep(atoi(argv[2]));
    say(argv[3]);
    return 0;
  }
  if (argc == 4 && strcmp(argv[1], "count") == 0) return count_run(argv[2], atoi(argv[3]));
  if (argc == 3 && strcmp(argv[1], "hold") == 0) {
    say(argv[2]);
    for (;;) pause();
  }
  if (argc == 4 && strcmp(argv[1], "until") == 0) {
    while (read_count(argv[2]) != atoi(argv[3])) usleep(100000);
    return 0;
  }
  if (argc == 5 && strcmp(argv[1], "step") == 0) return take_step(argv[2], atoi(argv[3]), argv[4]);
  fprintf(stderr, "init_guest_tool: unknown use\n");
  return 2;
}
