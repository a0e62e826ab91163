// fs-trace: an LD_PRELOAD library that records the file-system calls a
// program makes under one folder, in the order they return, with the bytes
// written, so crash-states can build what a power cut may leave at each
// point. Only successful calls on paths under CRASH_CHECK_ROOT are kept.
//
//   CRASH_CHECK_TRACE  the trace file (appended, one record a line)
//   CRASH_CHECK_ROOT   the folder whose files are traced (an absolute path)
//   CRASH_CHECK_MARKS  optional: writes to this file are recorded as marks
//                      (the workload's "request began" / "acknowledged")
//   CRASH_CHECK_NET    optional, "1": what the program sends and receives on
//                      its sockets is recorded too (a server's requests and
//                      acknowledgements, between its file calls)
//   CRASH_CHECK_PLANT  optional, a fault to plant for testing the checker:
//                      no-folder-sync     fsync of a folder does nothing
//                      no-fdatasync       fdatasync does nothing
//                      rename-before-sync a file's fsync (and close) wait for
//                                         the next rename, and follow it
//
// Records (paths and data in hex):
//   O fd created path     a file opened (created: it did not exist before)
//   G fd path             a folder opened
//   W fd offset data      bytes written at offset
//   T fd length           ftruncate;    P path length  truncate
//   S fd                  fsync;        D fd           fdatasync
//   C fd mode             fchmod;       H path mode    chmod
//   X fd                  close
//   R old new             rename;       U path         unlink
//   L old new             link (a second name for a file)
//   M path                mkdir;        E path         rmdir
//   K data                a mark
//   N data                bytes sent on a socket;  Q data  bytes received
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

// The kind of each descriptor: Untracked fds are passed through unrecorded, TrackedFile and
// TrackedFolder were opened under the root, and MarkFile is the marks file, whose writes become K
// records instead of W records.
enum { Untracked = 0, TrackedFile = 1, TrackedFolder = 2, MarkFile = 3 };
// Descriptors at or above MaxFds are never tracked, because kinds has no slot for them; once
// MaxDeferred fsyncs are waiting, further fsyncs run normally even under rename-before-sync.
enum { MaxFds = 65536, MaxDeferred = 64 };

// Held while a record is emitted and while kinds or the deferred lists change, so each record's
// line and the table update that goes with it stay together.
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
// Indexed by fd number. It is reset on every open and close, so a reused number does not keep the
// kind of the file that had it before.
static unsigned char kinds[MaxFds];
// Stays -1 unless both CRASH_CHECK_TRACE and a usable root were given; every record path checks
// it, so without them each hook just calls through.
static int traceFd = -1;
static char root[PATH_MAX];
static size_t rootLength;
static char marks[PATH_MAX];
// An empty string means no fault is planted; each check compares the whole name with strcmp.
static const char* plant = "";
static int network;
// Filled only under rename-before-sync; flushDeferred empties the list at the next traced rename.
static int deferred[MaxDeferred];   // rename-before-sync: fds synced, not yet flushed
// Set when the program closes an fd that is still waiting here; the real close is held back until
// flushDeferred.
static int deferredClosed[MaxDeferred];
static int deferredCount;

// Looks up the next definition of the symbol once and caches it in a static pointer, so a hook
// calls libc's function and not itself.
#define REAL(name) static __typeof__(name)* real_##name; if (!real_##name) real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

static void setUp(void)
{
    // Only the first hook call reads the environment; later calls return at once.
    static int done;
    if (done)
        return;
    done = 1;
    const char* r = getenv("CRASH_CHECK_ROOT");
    const char* t = getenv("CRASH_CHECK_TRACE");
    const char* m = getenv("CRASH_CHECK_MARKS");
    const char* p = getenv("CRASH_CHECK_PLANT");
    // Trailing slashes are stripped, but a lone "/" is kept, so "/tmp/x/" becomes "/tmp/x" and
    // underRoot then matches "/tmp/x/a".
    if (r && strlen(r) < sizeof root - 1) {
        strcpy(root, r);
        rootLength = strlen(root);
        while (rootLength > 1 && root[rootLength - 1] == '/')
            root[--rootLength] = 0;
    }
    if (m && strlen(m) < sizeof marks)
        strcpy(marks, m);
    if (p)
        plant = p;
    const char* n = getenv("CRASH_CHECK_NET");
    network = n && strcmp(n, "1") == 0;
    // The trace file is opened through the real open found with dlsym, so its own opening is not
    // run through openCommon and recorded.
    if (t && rootLength) {
        int (*realOpen)(const char*, int, ...) = dlsym(RTLD_NEXT, "open");
        traceFd = realOpen(t, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
}

// Appends one record; `line` ends with a line end. One write a record, so
// records of several threads never interleave within a line.
static void emit(const char* line, size_t length)
{
    // Trace lines go out through the real write, which keeps them out of the write hook. The loop
    // resends the rest after a short write and drops the remainder on an error or a zero return.
    ssize_t (*realWrite)(int, const void*, size_t) = dlsym(RTLD_NEXT, "write");
    while (length > 0) {
        const ssize_t n = realWrite(traceFd, line, length);
        if (n <= 0)
            return;
        line += n;
        length -= (size_t)n;
    }
}

// Writes two lowercase digits per byte, so "A\n" becomes "410a". Empty data is written as "-", so
// a field is never blank and lines still split on spaces. It returns the terminating zero, where
// the caller goes on appending.
static char* hex(char* out, const void* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    const unsigned char* p = data;
    for (size_t i = 0; i < length; ++i) {
        *out++ = digits[p[i] >> 4];
        *out++ = digits[p[i] & 15];
    }
    if (length == 0)
        *out++ = '-';
    *out = 0;
    return out;
}

// The absolute path of `path` as seen from folder fd `at`.
static int absolute(int at, const char* path, char* out)
{
    char base[PATH_MAX];
    if (path[0] == '/') {
        base[0] = 0;
    } else if (at == AT_FDCWD) {
        if (!getcwd(base, sizeof base))
            return 0;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", at);
        const ssize_t n = readlink(link, base, sizeof base - 1);
        if (n <= 0)
            return 0;
        base[n] = 0;
    }
    const int n = base[0] ? snprintf(out, PATH_MAX, "%s/%s", base, path) : snprintf(out, PATH_MAX, "%s", path);
    return n > 0 && n < PATH_MAX;
}

static int underRoot(const char* abs)
{
    // The prefix must end at a separator: with root "/tmp/x", both "/tmp/x" and "/tmp/x/a" match
    // but "/tmp/xy" does not.
    return rootLength && strncmp(abs, root, rootLength) == 0 && (abs[rootLength] == '/' || abs[rootLength] == 0);
}

static void recordPath(char kind, const char* abs, const char* tail)
{
    // The hex form doubles the path's length; the extra 64 bytes hold the kind letter and the
    // tail.
    char line[2 * PATH_MAX + 64];
    char* p = line + sprintf(line, "%c ", kind);
    p = hex(p, abs, strlen(abs));
    p += sprintf(p, "%s\n", tail ? tail : "");
    emit(line, (size_t)(p - line));
}

static void recordFd(char kind, int fd, const char* tail)
{
    char line[128];
    const int n = snprintf(line, sizeof line, "%c %d%s\n", kind, fd, tail ? tail : "");
    emit(line, (size_t)n);
}

static void recordData(int fd, long long offset, const void* data, size_t length)
{
    // Two characters per data byte plus room for the header. If allocation fails, the write goes
    // unrecorded.
    char* line = malloc(2 * length + 64);
    if (!line)
        return;
    char* p = line;
    // A mark carries only its bytes, with no fd or offset.
    if (kinds[fd] == MarkFile) {
        p += sprintf(p, "K ");
    } else {
        p += sprintf(p, "W %d %lld ", fd, offset);
    }
    p = hex(p, data, length);
    *p++ = '\n';
    emit(line, (size_t)(p - line));
    free(line);
}

static int tracked(int fd)
{
    // tracked also requires an open trace and an fd inside the table, so callers can index kinds
    // without further checks.
    return traceFd >= 0 && fd >= 0 && fd < MaxFds && kinds[fd] != Untracked;
}

static void opened(int at, const char* path, int fd, int existed)
{
    char abs[PATH_MAX];
    if (fd < 0 || fd >= MaxFds || traceFd < 0 || !absolute(at, path, abs))
        return;
    pthread_mutex_lock(&lock);
    // Cleared first, so a reused fd number that now names an untraced path is not recorded under
    // its old kind.
    kinds[fd] = Untracked;
    // The marks path is checked before the root, so a marks file inside the root yields K records
    // and never an O record.
    if (marks[0] && strcmp(abs, marks) == 0) {
        kinds[fd] = MarkFile;
    } else if (underRoot(abs)) {
        struct stat st;
        // fstat on the new fd decides whether it is a folder (G) or a file (O); for a file, the
        // created field is 1 when the path did not exist before the open.
        const int folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        char line[2 * PATH_MAX + 64];
        char* p = line + (folder ? sprintf(line, "G %d ", fd) : sprintf(line, "O %d %d ", fd, !existed));
        p = hex(p, abs, strlen(abs));
        *p++ = '\n';
        emit(line, (size_t)(p - line));
        kinds[fd] = folder ? TrackedFolder : TrackedFile;
    }
    pthread_mutex_unlock(&lock);
}

static int existsAt(int at, const char* path)
{
    struct stat st;
    return fstatat(at, path, &st, 0) == 0;
}

static int openCommon(int at, const char* path, int flags, mode_t mode)
{
    setUp();
    int (*realOpenat)(int, const char*, int, ...) = dlsym(RTLD_NEXT, "openat");
    // Existence is checked before the call, and only with O_CREAT, since only then can the open
    // make the file; without it, the file must already have been there.
    const int existed = (flags & O_CREAT) ? existsAt(at, path) : 1;
    const int fd = realOpenat(at, path, flags, mode);
    if (fd >= 0) {
        opened(at, path, fd, existed);
        // Opening an existing file with O_TRUNC empties it, so a T to length 0 follows its O
        // record; a newly created file has nothing to drop.
        if ((flags & O_TRUNC) && existed && tracked(fd)) {
            pthread_mutex_lock(&lock);
            recordFd('T', fd, " 0");
            pthread_mutex_unlock(&lock);
        }
    }
    return fd;
}

// The mode is read from the variable arguments only when O_CREAT or O_TMPFILE is set, since open
// passes it only then; otherwise it is 0.
#define MODE_ARG(flags) mode_t mode = 0; if ((flags) & (O_CREAT | O_TMPFILE)) { va_list ap; va_start(ap, flags); mode = va_arg(ap, mode_t); va_end(ap); }

int open(const char* path, int flags, ...) { MODE_ARG(flags) return openCommon(AT_FDCWD, path, flags, mode); }
int open64(const char* path, int flags, ...) { MODE_ARG(flags) return openCommon(AT_FDCWD, path, flags, mode); }
int openat(int at, const char* path, int flags, ...) { MODE_ARG(flags) return openCommon(at, path, flags, mode); }
int openat64(int at, const char* path, int flags, ...) { MODE_ARG(flags) return openCommon(at, path, flags, mode); }
// creat is recorded as an open with exactly these flags, so an existing file also gets its T 0
// record.
int creat(const char* path, mode_t mode) { return openCommon(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode); }
int creat64(const char* path, mode_t mode) { return openCommon(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode); }

// glibc's temporary-file makers open without going through open().
#define TEMP_MAKER(name, params, args) \
    int name params { setUp(); REAL(name); const int fd = real_##name args; if (fd >= 0) opened(AT_FDCWD, tmpl, fd, 0); return fd; }
// After the real call, tmpl holds the generated name. existed is passed as 0, so these files are
// always recorded as created.
TEMP_MAKER(mkstemp, (char* tmpl), (tmpl))
TEMP_MAKER(mkstemp64, (char* tmpl), (tmpl))
TEMP_MAKER(mkostemp, (char* tmpl, int flags), (tmpl, flags))
TEMP_MAKER(mkostemp64, (char* tmpl, int flags), (tmpl, flags))
TEMP_MAKER(mkstemps, (char* tmpl, int suffix), (tmpl, suffix))
TEMP_MAKER(mkostemps, (char* tmpl, int suffix, int flags), (tmpl, suffix, flags))

static void wrote(int fd, long long offset, const void* data, ssize_t n)
{
    // An offset of -1 means the write used the file position, which is read afterwards and reduced
    // by n: a 20-byte write at position 100 leaves 120, giving offset 100.
    if (n <= 0 || !tracked(fd))
        return;
    pthread_mutex_lock(&lock);
    if (offset < 0)
        offset = (long long)lseek(fd, 0, SEEK_CUR) - n;
    recordData(fd, offset, data, (size_t)n);
    pthread_mutex_unlock(&lock);
}

static int isSocket(int fd)
{
    struct stat st;
    // Only when CRASH_CHECK_NET is "1"; the fstat tells socket writes from pipe or terminal
    // writes.
    return network && traceFd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

static void onSocket(char kind, const void* data, ssize_t n)
{
    if (n <= 0)
        return;
    // Room for two characters per byte, the kind letter, a space, the line end and the terminator.
    char* line = malloc(2 * (size_t)n + 8);
    if (!line)
        return;
    char* p = line + sprintf(line, "%c ", kind);
    p = hex(p, data, (size_t)n);
    *p++ = '\n';
    pthread_mutex_lock(&lock);
    emit(line, (size_t)(p - line));
    pthread_mutex_unlock(&lock);
    free(line);
}

// Collects the first n bytes across the iovec pieces in order: with pieces of 4 and 10 bytes and n
// = 6, it takes 4 bytes from the first and 2 from the second.
static void onMessage(char kind, const struct msghdr* message, ssize_t n)
{
    if (n <= 0)
        return;
    char* joined = malloc((size_t)n);
    size_t at = 0;
    for (size_t i = 0; joined && i < message->msg_iovlen && at < (size_t)n; ++i) {
        const size_t part = message->msg_iov[i].iov_len < (size_t)n - at ? message->msg_iov[i].iov_len : (size_t)n - at;
        memcpy(joined + at, message->msg_iov[i].iov_base, part);
        at += part;
    }
    if (joined)
        onSocket(kind, joined, n);
    free(joined);
}

ssize_t write(int fd, const void* data, size_t length)
{
    setUp();
    REAL(write);
    const ssize_t n = real_write(fd, data, length);
    wrote(fd, -1, data, n);
    // A tracked fd is a file already recorded by wrote, so only untracked fds are tested for being
    // a socket.
    if (!tracked(fd) && isSocket(fd))
        onSocket('N', data, n);
    return n;
}

ssize_t read(int fd, void* data, size_t length)
{
    setUp();
    REAL(read);
    const ssize_t n = real_read(fd, data, length);
    // Reads from files leave nothing to replay, so only bytes received on sockets are recorded.
    if (n > 0 && isSocket(fd))
        onSocket('Q', data, n);
    return n;
}

ssize_t send(int fd, const void* data, size_t length, int flags)
{
    setUp();
    REAL(send);
    const ssize_t n = real_send(fd, data, length, flags);
    // send works only on sockets, so no fstat check is needed here; onSocket drops failed or empty
    // sends.
    if (network)
        onSocket('N', data, n);
    return n;
}

ssize_t sendto(int fd, const void* data, size_t length, int flags, const struct sockaddr* to, socklen_t toLength)
{
    setUp();
    REAL(sendto);
    const ssize_t n = real_sendto(fd, data, length, flags, to, toLength);
    if (network)
        onSocket('N', data, n);
    return n;
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags)
{
    setUp();
    REAL(sendmsg);
    const ssize_t n = real_sendmsg(fd, message, flags);
    if (network)
        onMessage('N', message, n);
    return n;
}

ssize_t recv(int fd, void* data, size_t length, int flags)
{
    setUp();
    REAL(recv);
    const ssize_t n = real_recv(fd, data, length, flags);
    // MSG_PEEK leaves the bytes queued, so recording them now would record them twice when they
    // are read for real.
    if (network && !(flags & MSG_PEEK))
        onSocket('Q', data, n);
    return n;
}

ssize_t recvfrom(int fd, void* data, size_t length, int flags, struct sockaddr* from, socklen_t* fromLength)
{
    setUp();
    REAL(recvfrom);
    const ssize_t n = real_recvfrom(fd, data, length, flags, from, fromLength);
    if (network && !(flags & MSG_PEEK))
        onSocket('Q', data, n);
    return n;
}

ssize_t recvmsg(int fd, struct msghdr* message, int flags)
{
    setUp();
    REAL(recvmsg);
    const ssize_t n = real_recvmsg(fd, message, flags);
    if (network && !(flags & MSG_PEEK))
        onMessage('Q', message, n);
    return n;
}

// The explicit offset is recorded, since pwrite does not move the file position.
ssize_t pwrite(int fd, const void* data, size_t length, off_t offset)
{
    setUp();
    REAL(pwrite);
    const ssize_t n = real_pwrite(fd, data, length, offset);
    wrote(fd, offset, data, n);
    return n;
}

ssize_t pwrite64(int fd, const void* data, size_t length, off64_t offset)
{
    setUp();
    REAL(pwrite64);
    const ssize_t n = real_pwrite64(fd, data, length, offset);
    wrote(fd, offset, data, n);
    return n;
}

ssize_t writev(int fd, const struct iovec* iov, int count)
{
    setUp();
    REAL(writev);
    const ssize_t n = real_writev(fd, iov, count);
    // The pieces are joined so that one W record covers the whole call at one offset, as it would
    // for a single write.
    if (n > 0 && tracked(fd)) {
        char* joined = malloc((size_t)n);
        size_t at = 0;
        for (int i = 0; joined && i < count && at < (size_t)n; ++i) {
            const size_t part = iov[i].iov_len < (size_t)n - at ? iov[i].iov_len : (size_t)n - at;
            memcpy(joined + at, iov[i].iov_base, part);
            at += part;
        }
        if (joined)
            wrote(fd, -1, joined, n);
        free(joined);
    }
    return n;
}

// Passes the result through unchanged and records a T only when the call succeeded on a tracked
// fd.
static int truncated(int fd, long long length, int result)
{
    if (result == 0 && tracked(fd)) {
        char tail[40];
        snprintf(tail, sizeof tail, " %lld", length);
        pthread_mutex_lock(&lock);
        recordFd('T', fd, tail);
        pthread_mutex_unlock(&lock);
    }
    return result;
}

int ftruncate(int fd, off_t length) { setUp(); REAL(ftruncate); return truncated(fd, length, real_ftruncate(fd, length)); }
int ftruncate64(int fd, off64_t length) { setUp(); REAL(ftruncate64); return truncated(fd, length, real_ftruncate64(fd, length)); }

// Shared by the path-based calls: the path is resolved against the current folder, and a record is
// kept only for a successful call under the root.
static int pathCall(char kind, const char* path, const char* tail, int result)
{
    char abs[PATH_MAX];
    if (result == 0 && traceFd >= 0 && absolute(AT_FDCWD, path, abs) && underRoot(abs)) {
        pthread_mutex_lock(&lock);
        recordPath(kind, abs, tail);
        pthread_mutex_unlock(&lock);
    }
    return result;
}

// The tail is built before the call; pathCall discards it if the truncate failed.
int truncate(const char* path, off_t length)
{
    setUp();
    REAL(truncate);
    char tail[40];
    snprintf(tail, sizeof tail, " %lld", (long long)length);
    return pathCall('P', path, tail, real_truncate(path, length));
}

// Runs with lock held, right after an R record, so the postponed S records, and the X records of
// fds closed meanwhile, land after the rename in the trace. The fds stay open until here, so their
// numbers still name the same files.
static void flushDeferred(void)
{
    REAL(fsync);
    REAL(close);
    for (int i = 0; i < deferredCount; ++i) {
        if (real_fsync(deferred[i]) == 0)
            recordFd('S', deferred[i], NULL);
        if (deferredClosed[i]) {
            recordFd('X', deferred[i], NULL);
            kinds[deferred[i]] = Untracked;
            real_close(deferred[i]);
        }
    }
    deferredCount = 0;
}

int fsync(int fd)
{
    setUp();
    REAL(fsync);
    if (tracked(fd)) {
        // Under no-folder-sync, a folder fsync returns 0 without syncing and without a record.
        const int folder = kinds[fd] == TrackedFolder;
        if (folder && strcmp(plant, "no-folder-sync") == 0)
            return 0;
        // Under rename-before-sync, a file's fsync is queued and reported as successful; the real
        // fsync and its S record come at the next rename.
        if (!folder && strcmp(plant, "rename-before-sync") == 0 && deferredCount < MaxDeferred) {
            pthread_mutex_lock(&lock);
            deferredClosed[deferredCount] = 0;
            deferred[deferredCount++] = fd;
            pthread_mutex_unlock(&lock);
            return 0;
        }
    }
    // The S record is written only after a successful real fsync, so it follows every W it covers.
    const int result = real_fsync(fd);
    if (result == 0 && tracked(fd)) {
        pthread_mutex_lock(&lock);
        recordFd('S', fd, NULL);
        pthread_mutex_unlock(&lock);
    }
    return result;
}

int fdatasync(int fd)
{
    setUp();
    REAL(fdatasync);
    // Under no-fdatasync, the call reports success without syncing and without a D record.
    if (tracked(fd) && strcmp(plant, "no-fdatasync") == 0)
        return 0;
    const int result = real_fdatasync(fd);
    if (result == 0 && tracked(fd)) {
        pthread_mutex_lock(&lock);
        recordFd('D', fd, NULL);
        pthread_mutex_unlock(&lock);
    }
    return result;
}

int fchmod(int fd, mode_t mode)
{
    setUp();
    REAL(fchmod);
    const int result = real_fchmod(fd, mode);
    if (result == 0 && tracked(fd)) {
        char tail[24];
        // The mode is written in octal, so 0644 becomes " 644".
        snprintf(tail, sizeof tail, " %o", (unsigned)mode);
        pthread_mutex_lock(&lock);
        recordFd('C', fd, tail);
        pthread_mutex_unlock(&lock);
    }
    return result;
}

int chmod(const char* path, mode_t mode)
{
    setUp();
    REAL(chmod);
    char tail[24];
    snprintf(tail, sizeof tail, " %o", (unsigned)mode);
    return pathCall('H', path, tail, real_chmod(path, mode));
}

int close(int fd)
{
    setUp();
    REAL(close);
    // A deferred fd is not really closed: close reports success and flushDeferred closes it later.
    // Until then its number cannot go to another open.
    if (tracked(fd)) {
        pthread_mutex_lock(&lock);
        for (int i = 0; i < deferredCount; ++i) {
            if (deferred[i] == fd) {
                deferredClosed[i] = 1;
                pthread_mutex_unlock(&lock);
                return 0;
            }
        }
        // The marks file gets no X record; its writes only ever produce K records.
        if (kinds[fd] != MarkFile)
            recordFd('X', fd, NULL);
        kinds[fd] = Untracked;
        pthread_mutex_unlock(&lock);
    }
    return real_close(fd);
}

// A rename is recorded when either name is under the root, so moving a file into or out of the
// folder shows in the trace.
static int renamed(int oldAt, const char* oldPath, int newAt, const char* newPath, int result)
{
    char from[PATH_MAX], to[PATH_MAX];
    if (result != 0 || traceFd < 0 || !absolute(oldAt, oldPath, from) || !absolute(newAt, newPath, to))
        return result;
    if (!underRoot(from) && !underRoot(to))
        return result;
    pthread_mutex_lock(&lock);
    char line[4 * PATH_MAX + 16];
    char* p = line + sprintf(line, "R ");
    p = hex(p, from, strlen(from));
    *p++ = ' ';
    p = hex(p, to, strlen(to));
    *p++ = '\n';
    emit(line, (size_t)(p - line));
    // Deferred fsyncs are released only here, which puts their S records after this rename.
    flushDeferred();
    pthread_mutex_unlock(&lock);
    return result;
}

int rename(const char* from, const char* to) { setUp(); REAL(rename); return renamed(AT_FDCWD, from, AT_FDCWD, to, real_rename(from, to)); }
int renameat(int fa, const char* from, int ta, const char* to) { setUp(); REAL(renameat); return renamed(fa, from, ta, to, real_renameat(fa, from, ta, to)); }
int renameat2(int fa, const char* from, int ta, const char* to, unsigned flags)
{
    setUp();
    REAL(renameat2);
    return renamed(fa, from, ta, to, real_renameat2(fa, from, ta, to, flags));
}

// A link is recorded only when the new name is under the root; the old name may be outside it.
static int linked(int oldAt, const char* oldPath, int newAt, const char* newPath, int result)
{
    char from[PATH_MAX], to[PATH_MAX];
    if (result != 0 || traceFd < 0 || !absolute(oldAt, oldPath, from) || !absolute(newAt, newPath, to)
        || !underRoot(to))
        return result;
    pthread_mutex_lock(&lock);
    char line[4 * PATH_MAX + 16];
    char* p = line + sprintf(line, "L ");
    p = hex(p, from, strlen(from));
    *p++ = ' ';
    p = hex(p, to, strlen(to));
    *p++ = '\n';
    emit(line, (size_t)(p - line));
    pthread_mutex_unlock(&lock);
    return result;
}

int link(const char* from, const char* to) { setUp(); REAL(link); return linked(AT_FDCWD, from, AT_FDCWD, to, real_link(from, to)); }
int linkat(int fa, const char* from, int ta, const char* to, int flags)
{
    setUp();
    REAL(linkat);
    return linked(fa, from, ta, to, real_linkat(fa, from, ta, to, flags));
}

int unlink(const char* path) { setUp(); REAL(unlink); return pathCall('U', path, NULL, real_unlink(path)); }
int rmdir(const char* path) { setUp(); REAL(rmdir); return pathCall('E', path, NULL, real_rmdir(path)); }
int mkdir(const char* path, mode_t mode) { setUp(); REAL(mkdir); return pathCall('M', path, NULL, real_mkdir(path, mode)); }

// With AT_REMOVEDIR, unlinkat removes a folder, so it is recorded as E, like rmdir.
int unlinkat(int at, const char* path, int flags)
{
    setUp();
    REAL(unlinkat);
    const int result = real_unlinkat(at, path, flags);
    char abs[PATH_MAX];
    if (result == 0 && traceFd >= 0 && absolute(at, path, abs) && underRoot(abs)) {
        pthread_mutex_lock(&lock);
        recordPath((flags & AT_REMOVEDIR) ? 'E' : 'U', abs, NULL);
        pthread_mutex_unlock(&lock);
    }
    return result;
}

// Recorded as M, like mkdir, with the path resolved against the folder fd `at`.
int mkdirat(int at, const char* path, mode_t mode)
{
    setUp();
    REAL(mkdirat);
    const int result = real_mkdirat(at, path, mode);
    char abs[PATH_MAX];
    if (result == 0 && traceFd >= 0 && absolute(at, path, abs) && underRoot(abs)) {
        pthread_mutex_lock(&lock);
        recordPath('M', abs, NULL);
        pthread_mutex_unlock(&lock);
    }
    return result;
}
