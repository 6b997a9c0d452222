// uptime: the time, how long the system has run and its load averages, or
// with -s the moment it started.
#include <stdio.h>
#include <sys/sysinfo.h>
#include <time.h>

#include "core/applets.h"
#include "core/common.h"

namespace {

// The kernel's load averages carry 16 fraction bits; hundredths truncate.
constexpr unsigned load_whole(unsigned long load) { return load >> 16; }
constexpr unsigned load_hundredths(unsigned long load) { return ((load & 0xffff) * 100) >> 16; }
static_assert(load_hundredths(0x8000) == 50 && load_hundredths(655) == 0 &&
              load_hundredths(656) == 1);

// The kernel's uptime is a 32-bit long here; past 2^31 seconds it reads
// negative, so it is taken as unsigned like the day count of the other form.
void print_since_boot(time_t now, unsigned long uptime) {
  time_t boot = now - static_cast<time_t>(uptime);
  struct tm *t = localtime(&boot);
  printf("%04u-%02u-%02u %02u:%02u:%02u\n", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday,
         t->tm_hour, t->tm_min, t->tm_sec);
}

void print_uptime(time_t now, const struct sysinfo &info) {
  struct tm *t = localtime(&now);
  printf(" %02u:%02u:%02u up ", t->tm_hour, t->tm_min, t->tm_sec);
  unsigned long up = info.uptime;
  if (up >= 86400) {
    unsigned days = up / 86400;
    printf("%u day%s, ", days, days == 1 ? "" : "s");
  }
  unsigned hours = (up / 3600) % 24, minutes = (up / 60) % 60;
  if (hours)
    printf("%2u:%02u", hours, minutes);
  else
    printf("%u min", minutes);
  printf(",  load average: %u.%02u, %u.%02u, %u.%02u\n", load_whole(info.loads[0]),
         load_hundredths(info.loads[0]), load_whole(info.loads[1]), load_hundredths(info.loads[1]),
         load_whole(info.loads[2]), load_hundredths(info.loads[2]));
}

}  // namespace

int uptime_main(int argc, char **argv) {
  constexpr char UPTIME_OPTIONS[] = "s";
  uint32_t opts = parse_options(argv, UPTIME_OPTIONS);
  time_t now = time(nullptr);
  struct sysinfo info;
  sysinfo(&info);
  if (opts & option_bit(UPTIME_OPTIONS, 's'))
    print_since_boot(now, info.uptime);
  else
    print_uptime(now, info);
  flush_stdout_and_exit(0);
}
