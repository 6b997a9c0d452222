// Lookup tables that live for the whole process: user and group names for
// listings, and the inodes a copy has already seen (hard links).
#include <grp.h>
#include <pwd.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "core/common.h"
#include "core/helpers.h"

namespace {

// Remembers names by user or group id, and file names by inode, in static tables that are never
// freed here. An id lookup scans its cache, and on a miss asks the system once and stores the
// answer, or the number as text if there is no name. The inode table is a chained hash, created by
// the first add.
struct IdName {
  uint32_t id;
  char name[28];
};
static_assert(sizeof(IdName) == 32);

struct IdCache {
  IdName *entries;
  unsigned count;
};

IdCache user_cache, group_cache;

template <typename Lookup>
const char *cached_name(IdCache &cache, uint32_t id, Lookup lookup) {
  for (unsigned i = 0; i < cache.count; i++) {
    if (cache.entries[i].id == id) return cache.entries[i].name;
  }
  // A count divisible by four means the array is full. Growing may move it, so a returned name
  // should be used before the next lookup in the same cache.
  if (cache.count % 4 == 0)
    cache.entries =
        static_cast<IdName *>(realloc_or_die(cache.entries, (cache.count + 4) * sizeof(IdName)));
  IdName &entry = cache.entries[cache.count++];
  entry.id = id;
  const char *name = lookup(id);
  // The copy cuts names to 27 characters and saves the number text from the shared buffer being
  // reused.
  safe_copy(entry.name, name ? name : unsigned_to_text(id), sizeof entry.name);
  return entry.name;
}

}  // namespace

const char *user_name(uid_t uid) {
  return cached_name(user_cache, uid, [](uint32_t id) -> const char * {
    struct passwd *pw = getpwuid(id);
    return pw ? pw->pw_name : nullptr;
  });
}

const char *group_name(gid_t gid) {
  return cached_name(group_cache, gid, [](uint32_t id) -> const char * {
    struct group *gr = getgrgid(id);
    return gr ? gr->gr_name : nullptr;
  });
}

namespace {

constexpr unsigned INODE_BUCKETS = 311;

struct InodeEntry {
  uint64_t inode;
  uint64_t device;
  InodeEntry *next;
  unsigned char is_directory;
  char name[];
};

InodeEntry **inode_buckets;

unsigned inode_bucket(const struct stat *st) {
  return static_cast<uint32_t>(st->st_ino) % INODE_BUCKETS;
}

}  // namespace

void inode_table_add(const struct stat *st, const char *name) {
  // A stored name is never null, so a null from inode_table_find can only mean not seen.
  if (!name) name = "";
  if (!inode_buckets)
    inode_buckets = static_cast<InodeEntry **>(zalloc_or_die(INODE_BUCKETS * sizeof(InodeEntry *)));
  size_t length = strlen(name);
  auto *entry = static_cast<InodeEntry *>(alloc_or_die(offsetof(InodeEntry, name) + length + 1));
  entry->inode = st->st_ino;
  entry->device = st->st_dev;
  entry->is_directory = S_ISDIR(st->st_mode) ? 1 : 0;
  memcpy(entry->name, name, length + 1);
  InodeEntry **bucket = &inode_buckets[inode_bucket(st)];
  // New entries go in front, so for a repeated inode the latest name is found first.
  entry->next = *bucket;
  *bucket = entry;
}

const char *inode_table_find(const struct stat *st) {
  if (!inode_buckets) return nullptr;
  unsigned char is_directory = S_ISDIR(st->st_mode) ? 1 : 0;
  for (InodeEntry *e = inode_buckets[inode_bucket(st)]; e; e = e->next) {
    // Inode numbers are unique only within one device, so both must match.
    if (e->inode == st->st_ino && e->device == st->st_dev && e->is_directory == is_directory)
      return e->name;
  }
  return nullptr;
}
