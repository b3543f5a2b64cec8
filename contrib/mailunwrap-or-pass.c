/*
 * mailunwrap-or-pass: run mailunwrap on one message, under limits, and
 * always hand a message back: the decrypted one, or the original unchanged.
 *
 * For delivery agents that need a message from every filter run (a Postfix
 * pipe transport, a Dovecot Sieve "filter" action, procmail and maildrop
 * filters). The usage and every decision are described in
 * man/mailunwrap-or-pass.1; in short:
 *
 *   - the message is stored whole in an unnamed temporary file (O_TMPFILE in
 *     $TMPDIR, or a file removed right after it is made), so no copy of it,
 *     and no decrypted text, outlives the process however it ends;
 *   - mailunwrap runs as a child under a memory, CPU-time and wall-time
 *     limit (never above the caller's own), without core dumps, and dies
 *     with this process;
 *   - its output goes through a pipe into a second unnamed file, up to the
 *     output cap; its report goes to syslog (facility mail, tag
 *     "mailunwrap"), one entry per line, never to this program's standard
 *     error or output;
 *   - exit 0 of mailunwrap hands the decrypted message on; anything the
 *     message causes (not encrypted, a failure, a limit, an output over
 *     the cap or any file-size limit) hands the original on; trouble of
 *     this program (no space, a write error, a signal) ends it with status
 *     75 (EX_TEMPFAIL) so the mail server tries again.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#ifndef MAILUNWRAP_VERSION
#define MAILUNWRAP_VERSION "unknown"
#endif

enum { EXIT_TEMPFAIL = 75 };

/* The defaults pass a 100 MB message with room to spare (mailunwrap needs
 * about input + decrypted data + 16 MiB of memory and well under a second
 * of CPU time for it) and stop a decompression bomb long before it fills
 * the memory or the disk. The wall-time limit stays below the watchdogs of
 * the delivery agents (maildrop: 300 s), so that a slow message ends here,
 * with the original delivered, and is not deferred by the agent. */
#define DEFAULT_MEMORY ((uint64_t)512 << 20)
#define DEFAULT_CPU 60
#define DEFAULT_TIME 120
#define DEFAULT_FILE_SIZE ((uint64_t)1 << 30)
/* The output cap: what decryption may add is bounded by what the sender
 * sent. An attachment comes out about as large as it went in (base64 both
 * ways; random or already compressed data does not shrink), so 8 times
 * the message, and never less than 64 MiB, passes genuine mail but for
 * text over 64 MiB that compressed more than 8-fold, while a bomb of a
 * few KB stops at 64 MiB. */
#define DEFAULT_OUTPUT_FLOOR ((uint64_t)64 << 20)
#define DEFAULT_OUTPUT_FACTOR 8
#define UNLIMITED UINT64_MAX

static const char *const me = "mailunwrap-or-pass";

struct options {
    int lf;               /* CR LF to LF in the decrypted message */
    int no_original;      /* not decrypted: exit 1, write nothing */
    uint64_t memory;      /* address space of mailunwrap, bytes */
    uint64_t cpu;         /* CPU seconds of mailunwrap */
    uint64_t time;        /* wall-clock seconds of mailunwrap */
    uint64_t file_size;   /* each temporary file, bytes */
    uint64_t output_size; /* the output cap, bytes; 0: the default */
    int mark;             /* Mailunwrap-Decrypted: added, and removed from what comes in */
    int report_fd;        /* the outcome line goes here too, or -1 */
    char **command;       /* hand the message to this program, or NULL */
};

/* Who and what every entry is about: "user=NAME message-id=ID ". */
static char about[400] = "user=? message-id=- ";
static int report_fd = -1;

/* ------------------------------------------------------------------ log */

/* Entries go to the local syslog socket; MAILUNWRAP_SYSLOG_SOCKET names
 * another socket (the tests listen on their own). When no syslog is
 * reachable the entries are lost, and delivery goes on regardless. */
static int log_fd = -1;
static int log_stream; /* a stream socket: entries end with a NUL */
static char signal_entry[700];
static size_t signal_entry_len;

/* Syslog cannot be reached: said once on standard error when that is a
 * terminal (someone trying the wrapper out), else nothing: a mail server
 * may pass what a filter writes there on to the sender. */
static void log_unreachable(const char *path, int error) {
    static int said;
    if (said++ == 0 && isatty(STDERR_FILENO))
        fprintf(stderr, "%s: cannot reach syslog at %s: %s; reports are lost\n", me, path, strerror(error));
}

static void log_connect(void) {
    const char *path = getenv("MAILUNWRAP_SYSLOG_SOCKET");
    if (path == NULL || *path == '\0') path = "/dev/log";
    struct sockaddr_un addr = {.sun_family = AF_UNIX};
    if (strlen(path) >= sizeof addr.sun_path) {
        log_unreachable(path, ENAMETOOLONG);
        return;
    }
    strcpy(addr.sun_path, path);
    static const int types[] = {SOCK_DGRAM, SOCK_STREAM};
    int e = 0;
    for (size_t i = 0; i < sizeof types / sizeof types[0]; i++) {
        int fd = socket(AF_UNIX, types[i] | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            e = errno;
            break;
        }
        if (connect(fd, (struct sockaddr *)&addr, sizeof addr) == 0) {
            log_fd = fd;
            log_stream = types[i] == SOCK_STREAM;
            return;
        }
        e = errno;
        close(fd);
        if (e != EPROTOTYPE) break;
    }
    log_unreachable(path, e);
}

/* TEXT (at most 1000 octets of it) appended to buf at `at`, control
 * characters shown as \xHH: C0 (but TAB), DEL, and the C1 controls in
 * their UTF-8 form (C2 80 to C2 9F, both octets shown), so that a report
 * cannot forge or hide a line of the log. Returns the new end. */
static size_t escape_text(char *buf, size_t at, size_t size, const char *text, size_t len) {
    if (len > 1000) len = 1000;
    for (size_t i = 0; i < len && at + 10 < size; i++) {
        unsigned char c = (unsigned char)text[i];
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            at += (size_t)snprintf(buf + at, 5, "\\x%02x", c);
        } else if (c == 0xc2 && i + 1 < len && (unsigned char)text[i + 1] >= 0x80 &&
                   (unsigned char)text[i + 1] <= 0x9f) {
            at += (size_t)snprintf(buf + at, 9, "\\xc2\\x%02x", (unsigned char)text[i + 1]);
            i++;
        } else {
            buf[at++] = (char)c;
        }
    }
    buf[at] = '\0';
    return at;
}

/* One entry: "<PRI>Mmm dd hh:mm:ss mailunwrap[PID]: user=NAME
 * message-id=ID TEXT", TEXT escaped as above. */
static void log_entry(int priority, const char *text, size_t len) {
    char buf[1700];
    time_t now = time(NULL);
    struct tm tm;
    char stamp[32] = "";
    if (localtime_r(&now, &tm) != NULL) strftime(stamp, sizeof stamp, "%b %e %H:%M:%S ", &tm);
    int n = snprintf(buf, sizeof buf, "<%d>%smailunwrap[%ld]: ", LOG_MAIL | priority, stamp, (long)getpid());
    if (n < 0) return;
    size_t at = (size_t)n;
    size_t about_len = strlen(about);
    memcpy(buf + at, about, about_len);
    at += about_len;
    at = escape_text(buf, at, sizeof buf, text, len);
    for (int attempt = 0; attempt < 2; attempt++) {
        if (log_fd < 0) log_connect();
        if (log_fd < 0) return;
        /* A syslog daemon that does not keep up loses the entry; it never
         * holds up the delivery. */
        if (send(log_fd, buf, at + (size_t)log_stream, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        close(log_fd);
        log_fd = -1;
    }
}

static void note(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void note(int priority, const char *format, ...) {
    char text[1000];
    int n = snprintf(text, sizeof text, "%s: ", me);
    va_list ap;
    va_start(ap, format);
    vsnprintf(text + n, sizeof text - (size_t)n, format, ap);
    va_end(ap);
    log_entry(priority, text, strlen(text));
}

/* The outcome line for --report-fd: "OUTCOME user=NAME message-id=ID TEXT",
 * control characters in TEXT shown as \xHH, as in syslog. */
static void report_outcome(const char *outcome, const char *text, size_t len) {
    if (report_fd < 0) return;
    char line[1700];
    int n = snprintf(line, sizeof line, "%s %s", outcome, about);
    if (n < 0) return;
    size_t at = escape_text(line, (size_t)n, sizeof line - 1, text, len);
    line[at++] = '\n';
    ssize_t ignored = write(report_fd, line, at);
    (void)ignored;
    report_fd = -1; /* one line a run */
}

/* The message is not read to its end yet. */
static int input_pending = 1;

/* Our own trouble: logged, and the mail server is asked to try again. A
 * message not yet read is read to its end first (and dropped): an agent
 * that is still writing it would otherwise see a broken pipe instead of
 * the exit status (procmail then keeps the message undecrypted rather than
 * deferring it). */
static void fail(const char *format, ...) __attribute__((format(printf, 1, 2), noreturn));
static void fail(const char *format, ...) {
    char text[900];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    note(LOG_ERR, "%s; exit 75, the message is to be delivered later", text);
    report_outcome("trouble", text, strlen(text));
    if (input_pending && !isatty(STDIN_FILENO)) {
        char sink[4096];
        ssize_t r;
        while ((r = read(STDIN_FILENO, sink, sizeof sink)) > 0 || (r < 0 && errno == EINTR)) {}
    }
    _exit(EXIT_TEMPFAIL);
}

/* ------------------------------------------------------------ signals */

static volatile pid_t child;
static volatile sig_atomic_t timed_out;

static void kill_child(int sig) {
    pid_t pid = child;
    if (pid > 0) {
        kill(-pid, sig); /* with whatever it started */
        kill(pid, sig);
    }
}

/* The wall-time limit: mailunwrap is stopped, the original goes on. */
static void on_alarm(int sig) {
    (void)sig;
    int saved = errno;
    timed_out = 1;
    kill_child(SIGKILL);
    errno = saved;
}

/* TERM, HUP, INT: the delivery agent gives up on us. Pass the signal on to
 * mailunwrap (which also dies with us: PR_SET_PDEATHSIG) and leave at once;
 * the temporary files have no name, so nothing stays behind. */
static void on_signal(int sig) {
    int saved = errno;
    kill_child(sig);
    if (log_fd >= 0) send(log_fd, signal_entry, signal_entry_len + (size_t)log_stream, MSG_NOSIGNAL | MSG_DONTWAIT);
    errno = saved;
    _exit(EXIT_TEMPFAIL);
}

static void set_signals(void) {
    struct sigaction sa = {.sa_handler = on_signal};
    sigfillset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGHUP, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    struct sigaction alarm = {.sa_handler = on_alarm};
    sigaction(SIGALRM, &alarm, NULL);
    /* Write errors are reported as errors, not as deaths. */
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
}

/* What a program we start finds: every signal at its default. */
static void reset_signals(void) {
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGINT, SIG_DFL);
}

/* ------------------------------------------------------------ options */

static int parse_number(const char *s, int sizes, uint64_t *out) {
    if (strcmp(s, "none") == 0 || strcmp(s, "unlimited") == 0) {
        *out = UNLIMITED;
        return 1;
    }
    if (*s < '0' || *s > '9') return 0;
    errno = 0;
    char *end;
    unsigned long long v = strtoull(s, &end, 10);
    if (errno != 0) return 0;
    unsigned shift = 0;
    if (sizes && *end != '\0' && end[1] == '\0') {
        switch (*end) {
        case 'k':
        case 'K': shift = 10; break;
        case 'm':
        case 'M': shift = 20; break;
        case 'g':
        case 'G': shift = 30; break;
        default: return 0;
        }
        end++;
    }
    if (*end != '\0' || v == 0 || v > (UINT64_MAX >> 1) >> shift) return 0;
    *out = (uint64_t)v << shift;
    return 1;
}

static void usage(FILE *to) {
    fprintf(to,
            "usage: %s [--lf] [--mark] [--no-original] [--memory SIZE] [--cpu SECONDS]\n"
            "       [--time SECONDS] [--file-size SIZE] [--output-size SIZE] [--report-fd N]\n"
            "       [--] [COMMAND [ARGUMENT...]] < message\n"
            "Runs mailunwrap on the message and writes the decrypted message, or the\n"
            "original unchanged, to standard output (or to COMMAND's standard input).\n"
            "  --lf              CR LF to LF in the decrypted message\n"
            "  --mark            add \"Mailunwrap-Decrypted: yes\" to the decrypted message,\n"
            "                    remove that field from every message handed on\n"
            "  --no-original     exit 1 and write nothing when not decrypted\n"
            "  --memory SIZE     memory of mailunwrap (default 512M)\n"
            "  --cpu SECONDS     CPU time of mailunwrap (default %d)\n"
            "  --time SECONDS    wall-clock time of mailunwrap (default %d)\n"
            "  --file-size SIZE  each temporary file (default 1G)\n"
            "  --output-size SIZE  the decrypted message (default: the larger of 64M and\n"
            "                    8 times the message; never above the free space)\n"
            "  --report-fd N     write the outcome, one line, to file descriptor N\n"
            "SIZE is a number with K, M or G; \"none\" lifts a limit. Reports go to\n"
            "syslog (facility mail, tag mailunwrap). See man mailunwrap-or-pass.\n",
            me, DEFAULT_CPU, DEFAULT_TIME);
}

/* A wrong recipe: the mail waits (exit 75) until it is mended. Said on
 * standard error too, for whoever tries it out: no message is read yet, so
 * nothing of one can reach the mail server that way. */
static void usage_error(const char *what, const char *word) {
    fprintf(stderr, "%s: %s: %s\n", me, what, word);
    fail("%s: %s", what, word);
}

static struct options parse_options(int argc, char **argv) {
    struct options o = {0, 0, DEFAULT_MEMORY, DEFAULT_CPU, DEFAULT_TIME, DEFAULT_FILE_SIZE, 0, 0, -1, NULL};
    static const struct option longs[] = {
        {"lf", no_argument, NULL, 'l'},
        {"no-original", no_argument, NULL, 'n'},
        {"memory", required_argument, NULL, 'm'},
        {"cpu", required_argument, NULL, 'c'},
        {"time", required_argument, NULL, 't'},
        {"file-size", required_argument, NULL, 'f'},
        {"report-fd", required_argument, NULL, 'r'},
        {"output-size", required_argument, NULL, 'o'},
        {"mark", no_argument, NULL, 'k'},
        {"help", no_argument, NULL, 'h'},
        {"version", no_argument, NULL, 'V'},
        {NULL, 0, NULL, 0},
    };
    opterr = 0;
    int c;
    /* "+": options end at the first word that is not one (the command). */
    while ((c = getopt_long(argc, argv, "+", longs, NULL)) != -1) {
        uint64_t *target = NULL;
        int sizes = 0;
        switch (c) {
        case 'l': o.lf = 1; continue;
        case 'n': o.no_original = 1; continue;
        case 'k': o.mark = 1; continue;
        case 'o':
            target = &o.output_size;
            sizes = 1;
            break;
        case 'm':
            target = &o.memory;
            sizes = 1;
            break;
        case 'c': target = &o.cpu; break;
        case 't': target = &o.time; break;
        case 'f':
            target = &o.file_size;
            sizes = 1;
            break;
        case 'r': {
            uint64_t fd;
            if (!parse_number(optarg, 0, &fd) || fd == UNLIMITED || fd > INT_MAX || fd < 3 ||
                fcntl((int)fd, F_SETFD, FD_CLOEXEC) != 0)
                usage_error("not an open file descriptor above 2", optarg);
            o.report_fd = (int)fd;
            continue;
        }
        case 'h': usage(stdout); exit(0);
        case 'V': printf("%s %s\n", me, MAILUNWRAP_VERSION); exit(0);
        default: usage_error("unknown option or missing value", argv[optind - 1]);
        }
        if (!parse_number(optarg, sizes, target)) usage_error("not a valid limit", optarg);
    }
    if (optind < argc) o.command = argv + optind;
    return o;
}

/* ------------------------------------------------------------ files */

static const char *tmpdir(void) {
    const char *t = getenv("TMPDIR");
    return t != NULL && *t != '\0' ? t : "/tmp";
}

/* A file without a name in $TMPDIR, or one whose name is removed at once
 * where the file system cannot make unnamed files. */
static int temporary_file(void) {
    const char *dir = tmpdir();
    /* O_EXCL: the file can never be given a name (linkat). */
    int fd = open(dir, O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        fail("cannot make a temporary file in %s: %s", dir, strerror(errno));
    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "%s/%s.XXXXXX", dir, me) >= (int)sizeof path)
        fail("temporary folder name too long: %s", dir);
    mode_t old = umask(077);
    fd = mkostemp(path, O_CLOEXEC);
    umask(old);
    if (fd < 0) fail("cannot make a temporary file in %s: %s", dir, strerror(errno));
    unlink(path);
    return fd;
}

/* A second, read-only description of a stored file, read from its start. */
static int reader_of(int fd) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int r = open(path, O_RDONLY | O_CLOEXEC);
    if (r >= 0) return r;
    r = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (r < 0 || lseek(r, 0, SEEK_SET) != 0) fail("cannot read a temporary file: %s", strerror(errno));
    return r;
}

/* 0 when all was written, else the errno. */
static int write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (w == 0) return EIO;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

static char buffer[1 << 16];

/* ------------------------------------------------------------ the mark */

static const char mark_name[] = "Mailunwrap-Decrypted";
static const char mark_field[] = "Mailunwrap-Decrypted: yes\r\n";
enum { MARK_NAME_LEN = sizeof mark_name - 1 };

/* Takes every Mailunwrap-Decrypted field (with its continuation lines) out
 * of a message's header as the message streams through; the body and
 * everything else pass unchanged. */
struct unmark {
    int body;       /* past the header */
    int dropping;   /* in a field being taken out */
    int line_start; /* the next octet begins a line */
    char held[32];  /* the start of a line not yet known to be the field */
    size_t held_len;
};

#define UNMARK_INIT \
    { 0, 0, 1, {0}, 0 }

/* P[0..N) through the filter into OUT (room for N + sizeof held octets);
 * returns the length written to OUT. */
static size_t unmark(struct unmark *f, const char *p, size_t n, char *out) {
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        if (f->body) {
            memcpy(out + o, p + i, n - i);
            return o + n - i;
        }
        char c = p[i];
        if (f->line_start && f->held_len == 0) {
            if (c == ' ' || c == '\t') { /* a continuation line */
                f->line_start = 0;
                if (!f->dropping) out[o++] = c;
                continue;
            }
            f->dropping = 0;
            if (c == '\n') { /* the empty line: the body follows */
                out[o++] = c;
                f->body = 1;
                continue;
            }
        }
        if (!f->line_start) {
            if (!f->dropping) out[o++] = c;
            if (c == '\n') f->line_start = 1;
            continue;
        }
        f->held[f->held_len++] = c;
        size_t k = f->held_len;
        int undecided;
        if (f->held[0] == '\r') {
            undecided = k == 1;
            if (k == 2 && c == '\n') f->body = 1; /* CR LF: the empty line */
        } else if (k <= MARK_NAME_LEN) {
            undecided = strncasecmp(f->held, mark_name, k) == 0;
        } else if (c == ':' || ((c == ' ' || c == '\t') && k == sizeof f->held)) {
            /* The field, or its name with more blanks than are held: no
             * other header line starts so, and none is passed on. */
            f->dropping = 1;
            f->line_start = 0;
            f->held_len = 0;
            continue;
        } else {
            undecided = c == ' ' || c == '\t';
        }
        if (undecided) continue;
        memcpy(out + o, f->held, k);
        o += k;
        f->held_len = 0;
        f->line_start = c == '\n';
    }
    return o;
}

/* What the filter still holds at the end of the message. */
static size_t unmark_end(struct unmark *f, char *out) {
    size_t o = f->held_len;
    memcpy(out, f->held, o);
    f->held_len = 0;
    return o;
}

static char filtered[sizeof buffer + 64];

/* The message from standard input into an unnamed file, without any
 * Mailunwrap-Decrypted field when MARK is set. */
static int store_input(uint64_t limit, int mark) {
    int fd = temporary_file();
    uint64_t size = 0;
    struct unmark f = UNMARK_INIT;
    for (;;) {
        ssize_t r = read(STDIN_FILENO, buffer, sizeof buffer);
        if (r < 0) {
            if (errno == EINTR) continue;
            fail("cannot read the message: %s", strerror(errno));
        }
        const char *p = buffer;
        size_t n = (size_t)r;
        if (mark) {
            n = r == 0 ? unmark_end(&f, filtered) : unmark(&f, buffer, n, filtered);
            p = filtered;
        }
        size += n;
        if (size > limit)
            fail("cannot store the message: larger than the file-size limit --file-size (%llu bytes)",
                 (unsigned long long)limit);
        if (r == 0) input_pending = 0;
        int e = write_all(fd, p, n);
        if (e != 0) fail("cannot store the message in %s: %s", tmpdir(), strerror(e));
        if (r == 0) break;
    }
    return fd;
}

/* ------------------------------------------------------------ the cap */

struct cap {
    uint64_t bytes;
    char what[200]; /* the limit, named for the log */
};

/* The most the decrypted message may take: the output cap, never above the
 * file-size limits (ours and the one we were given, which a Postfix
 * local(8) sets to its mailbox_size_limit) nor 15/16 of the space left in
 * the temporary folder, so that no message can fill it and be deferred
 * for ever. */
static struct cap output_cap(const struct options *o, int input) {
    struct cap c;
    struct stat st;
    uint64_t size = fstat(input, &st) == 0 ? (uint64_t)st.st_size : 0;
    if (o->output_size == UNLIMITED) {
        c.bytes = UNLIMITED;
        snprintf(c.what, sizeof c.what, "the file system");
    } else if (o->output_size != 0) {
        c.bytes = o->output_size;
        snprintf(c.what, sizeof c.what, "the output cap --output-size");
    } else {
        c.bytes =
            size > DEFAULT_OUTPUT_FLOOR / DEFAULT_OUTPUT_FACTOR ? size * DEFAULT_OUTPUT_FACTOR : DEFAULT_OUTPUT_FLOOR;
        snprintf(c.what, sizeof c.what, "the output cap (the larger of 64 MiB and %d times the message)",
                 DEFAULT_OUTPUT_FACTOR);
    }
    if (o->file_size < c.bytes) {
        c.bytes = o->file_size;
        snprintf(c.what, sizeof c.what, "the file-size limit --file-size");
    }
    struct rlimit r;
    if (getrlimit(RLIMIT_FSIZE, &r) == 0 && r.rlim_cur != RLIM_INFINITY && (uint64_t)r.rlim_cur < c.bytes) {
        c.bytes = (uint64_t)r.rlim_cur;
        snprintf(c.what, sizeof c.what, "the file-size limit RLIMIT_FSIZE given to the wrapper");
    }
    struct statvfs v;
    if (fstatvfs(input, &v) == 0) {
        uint64_t space = (uint64_t)v.f_bavail * v.f_frsize / 16 * 15;
        if (space < c.bytes) {
            c.bytes = space;
            snprintf(c.what, sizeof c.what, "15/16 of the free space in %.150s", tmpdir());
        }
    }
    return c;
}

/* The first word of the message's Message-ID field (at most 200 octets,
 * looked for in the first 64 KiB of the header), or "-". */
static void find_message_id(int fd, char *id, size_t size) {
    snprintf(id, size, "-");
    ssize_t n;
    while ((n = pread(fd, buffer, sizeof buffer, 0)) < 0 && errno == EINTR) {}
    if (n <= 0) return;
    const char *p = buffer, *end = buffer + n;
    static const char name[] = "message-id";
    while (p < end && *p != '\n' && !(*p == '\r' && p + 1 < end && p[1] == '\n')) {
        const char *eol = memchr(p, '\n', (size_t)(end - p));
        if (eol == NULL) return;
        const char *q = p + sizeof name - 1;
        if (q < eol && strncasecmp(p, name, sizeof name - 1) == 0) {
            while (q < eol && (*q == ' ' || *q == '\t')) q++;
            if (q < eol && *q == ':') {
                /* The value, over continuation lines. */
                q++;
                while (q < end && (*q == ' ' || *q == '\t' || *q == '\r' ||
                                   (*q == '\n' && q + 1 < end && (q[1] == ' ' || q[1] == '\t'))))
                    q++;
                size_t len = 0;
                while (q + len < end && len + 1 < size && len < 200 && strchr(" \t\r\n", q[len]) == NULL) len++;
                if (len > 0) snprintf(id, size, "%.*s", (int)len, q);
                return;
            }
        }
        p = eol + 1;
    }
}

/* "user=NAME message-id=ID " for every entry from now on. */
static void set_about(const char *message_id) {
    struct passwd *pw = getpwuid(geteuid());
    char user[64];
    if (pw != NULL) snprintf(user, sizeof user, "%s", pw->pw_name);
    else snprintf(user, sizeof user, "%ld", (long)geteuid());
    char raw[400];
    snprintf(raw, sizeof raw, "user=%s message-id=%s ", user, message_id);
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    escape_text(about, 0, sizeof about, raw, strlen(raw));
    snprintf(signal_entry, sizeof signal_entry,
             "<%d>mailunwrap[%ld]: %s%s: stopped by a signal; exit 75, the message is to be delivered later",
             LOG_MAIL | LOG_ERR, (long)getpid(), about, me);
    signal_entry_len = strlen(signal_entry);
    sigprocmask(SIG_SETMASK, &old, NULL);
}

/* ------------------------------------------------------------ the filter */

struct sink { /* mailunwrap's standard output, stored */
    int fd;
    int lf;
    int mark;   /* the field added, any forged one taken out */
    int marked; /* the field is written */
    struct unmark unmark;
    int cr_pending; /* the last octet seen was a CR, not yet written */
    uint64_t size;
    struct cap cap;
    int over_cap; /* the output passed the cap */
    int error;    /* errno of a failed write; EFBIG past the cap */
};

static void sink_put(struct sink *s, const char *p, size_t n);

static void sink_write(struct sink *s, const char *p, size_t n) {
    if (s->error != 0 || n == 0) return;
    if (n > s->cap.bytes - s->size) {
        s->over_cap = 1;
        s->error = EFBIG;
        return;
    }
    s->size += n;
    if (s->mark) {
        if (!s->marked) sink_put(s, mark_field, sizeof mark_field - 1);
        s->marked = 1;
        n = unmark(&s->unmark, p, n, filtered);
        p = filtered;
    }
    sink_put(s, p, n);
}

/* Into the file, CR LF made LF with --lf. */
static void sink_put(struct sink *s, const char *p, size_t n) {
    if (s->error != 0) return;
    if (!s->lf) {
        s->error = write_all(s->fd, p, n);
        return;
    }
    /* CR LF becomes LF; a CR before anything else stays. */
    static char out[sizeof filtered + 1]; /* what --mark's filter hands on, at the most */
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        char c = p[i];
        if (s->cr_pending) {
            s->cr_pending = 0;
            if (c != '\n') out[o++] = '\r';
        }
        if (c == '\r') s->cr_pending = 1;
        else out[o++] = c;
    }
    s->error = write_all(s->fd, out, o);
}

static void sink_close(struct sink *s) {
    if (s->mark) sink_put(s, filtered, unmark_end(&s->unmark, filtered));
    if (s->cr_pending && s->error == 0) s->error = write_all(s->fd, "\r", 1);
    s->cr_pending = 0;
}

struct report { /* mailunwrap's standard error, line by line */
    char line[1024];
    size_t len;
    unsigned lines;
    char first[1024]; /* the first line, for --report-fd */
    size_t first_len;
};

static void report_flush(struct report *r) {
    if (r->lines == 0) {
        memcpy(r->first, r->line, r->len);
        r->first_len = r->len;
    }
    if (r->lines < 100) log_entry(LOG_ERR, r->line, r->len);
    else if (r->lines == 100) note(LOG_ERR, "further report lines left out");
    r->lines++;
    r->len = 0;
}

static void report_add(struct report *r, const char *p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (p[i] == '\n') {
            report_flush(r);
        } else if (r->len < sizeof r->line) {
            r->line[r->len++] = p[i];
        }
    }
}

static const char *tool_path(void) {
    const char *t = getenv("MAILUNWRAP");
    if (t != NULL && *t != '\0') return t;
    /* The mailunwrap installed beside this program (through links to it). */
    static char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - sizeof "/mailunwrap");
    if (n > 0) {
        path[n] = '\0';
        char *slash = strrchr(path, '/');
        if (slash != NULL) {
            strcpy(slash, "/mailunwrap");
            if (access(path, X_OK) == 0) return path;
        }
    }
    return "mailunwrap";
}

static void set_limit(int resource, uint64_t soft, uint64_t hard) {
    struct rlimit now;
    if (getrlimit(resource, &now) != 0) return;
    rlim_t s = soft == UNLIMITED ? RLIM_INFINITY : (rlim_t)soft;
    rlim_t h = hard == UNLIMITED ? RLIM_INFINITY : (rlim_t)hard;
    /* Never above what we were given ourselves: a caller's tighter limit
     * stays (RLIM_INFINITY is the largest rlim_t). */
    if (h > now.rlim_max) h = now.rlim_max;
    if (s > now.rlim_cur) s = now.rlim_cur;
    if (s > h) s = h;
    struct rlimit l = {s, h};
    setrlimit(resource, &l);
}

/* Runs the filter; its status, as from waitpid. */
static int run_filter(const struct options *o, int input, struct sink *sink, const char *tool, struct report *report) {
    int out[2], err[2], exec_error[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(exec_error, O_CLOEXEC) != 0)
        fail("cannot make a pipe: %s", strerror(errno));
    int in = reader_of(input);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) fail("cannot start %s: %s", tool, strerror(errno));
    if (pid == 0) {
        /* mailunwrap dies with us, however we end. */
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        setpgid(0, 0);
        reset_signals();
        if (dup2(in, STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0)
            _exit(127);
        set_limit(RLIMIT_AS, o->memory, o->memory);
        set_limit(RLIMIT_CPU, o->cpu, o->cpu == UNLIMITED ? UNLIMITED : o->cpu + 5);
        set_limit(RLIMIT_CORE, 0, 0); /* a core would hold the key and the text */
        execlp(tool, tool, (char *)NULL);
        int e = errno;
        ssize_t ignored = write(exec_error[1], &e, sizeof e);
        (void)ignored;
        _exit(127);
    }
    child = pid;
    close(in);
    close(out[1]);
    close(err[1]);
    close(exec_error[1]);
    int e = 0;
    ssize_t got;
    while ((got = read(exec_error[0], &e, sizeof e)) < 0 && errno == EINTR) {}
    close(exec_error[0]);
    if (got == (ssize_t)sizeof e) {
        waitpid(pid, NULL, 0);
        child = 0;
        fail("cannot run %s: %s", tool, strerror(e));
    }

    if (o->time != UNLIMITED) alarm(o->time > 86400 * 365 ? 86400 * 365 : (unsigned)o->time);

    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0 && sink->error == 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            fail("cannot wait for %s: %s", tool, strerror(errno));
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            } else if (i == 0) {
                sink_write(sink, buffer, (size_t)r);
            } else {
                report_add(report, buffer, (size_t)r);
            }
        }
    }
    /* The output cannot be stored: no use going on. */
    if (sink->error != 0) kill_child(SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) fail("cannot wait for %s: %s", tool, strerror(errno));
    }
    alarm(0);
    child = 0;
    for (int i = 0; i < 2; i++) {
        if (fds[i].fd >= 0) close(fds[i].fd);
    }
    if (report->len > 0) report_flush(report);
    sink_close(sink);
    /* Too large for a file-size limit we did not know of: the message's
     * doing too, named as well as it can be. */
    if (sink->error == EFBIG && !sink->over_cap) {
        struct rlimit r;
        sink->over_cap = 1;
        sink->cap.bytes = getrlimit(RLIMIT_FSIZE, &r) == 0 ? (uint64_t)r.rlim_cur : sink->size;
        snprintf(sink->cap.what, sizeof sink->cap.what, "the file-size limit RLIMIT_FSIZE given to the wrapper");
    }
    if (sink->error != 0 && !sink->over_cap)
        fail("cannot store the output of %s in %s: %s", tool, tmpdir(), strerror(sink->error));
    return status;
}

/* ------------------------------------------------------------ hand on */

/* The stored message to standard output, or to the command; OUTCOME and
 * REASON make the --report-fd line once that is done (before the command
 * takes our place). */
static void hand_on(const struct options *o, int fd, const char *what, const char *outcome, const char *reason) {
    int in = reader_of(fd);
    if (o->command != NULL) {
        if (dup2(in, STDIN_FILENO) < 0) fail("cannot hand the %s on: %s", what, strerror(errno));
        report_outcome(outcome, reason, strlen(reason));
        reset_signals();
        execvp(o->command[0], o->command);
        fail("cannot run %s: %s", o->command[0], strerror(errno));
    }
    for (;;) {
        ssize_t r = read(in, buffer, sizeof buffer);
        if (r < 0) {
            if (errno == EINTR) continue;
            fail("cannot read the stored %s: %s", what, strerror(errno));
        }
        if (r == 0) break;
        int e = write_all(STDOUT_FILENO, buffer, (size_t)r);
        if (e != 0) fail("cannot write the %s: %s", what, strerror(e));
    }
    report_outcome(outcome, reason, strlen(reason));
    exit(0);
}

static int fd_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

int main(int argc, char **argv) {
    set_about("-");
    set_signals();
    /* A closed standard stream would otherwise be taken by the next file
     * opened, and a message read from or written into that. */
    int stdin_closed = !fd_open(STDIN_FILENO), stdout_closed = !fd_open(STDOUT_FILENO);
    for (int fd = 0; fd < 3; fd++) {
        if (!fd_open(fd) && open("/dev/null", O_RDWR) != fd) fail("cannot open /dev/null");
    }
    log_connect();
    struct options o = parse_options(argc, argv);
    report_fd = o.report_fd;
    if (stdin_closed) fail("standard input is closed");
    if (stdout_closed && o.command == NULL) fail("standard output is closed");

    int input = store_input(o.file_size, o.mark);
    char message_id[256];
    find_message_id(input, message_id, sizeof message_id);
    set_about(message_id);
    struct sink sink = {.fd = temporary_file(), .lf = o.lf, .mark = o.mark, .unmark = UNMARK_INIT};
    sink.cap = output_cap(&o, input);
    const char *tool = tool_path();
    struct report report = {.len = 0};
    int status = run_filter(&o, input, &sink, tool, &report);

    /* A run that ended by itself just as the time was up counts. */
    if (WIFSIGNALED(status) == 0) timed_out = 0;
    /* mailunwrap that could not be started (126, 127 from the child before
     * or at its exec) is our trouble, not the message's. */
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127) && !sink.over_cap)
        fail("cannot run %s: exit status %d", tool, WEXITSTATUS(status));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !sink.over_cap) {
        close(input);
        hand_on(&o, sink.fd, "decrypted message", "decrypted", "decrypted");
    }
    close(sink.fd);
    /* mailunwrap did not decrypt: not for it (exit 1, no report), failed on
     * the message (exit 1 and its report, logged above), or stopped by a
     * limit. The original goes on unchanged. */
    char text[500], reason[600];
    const char *outcome = "limit";
    text[0] = '\0';
    if (sink.over_cap) {
        outcome = "too-large";
        snprintf(text, sizeof text, "the decrypted message is larger than %s (%llu bytes)", sink.cap.what,
                 (unsigned long long)sink.cap.bytes);
    } else if (timed_out) {
        snprintf(text, sizeof text, "%.200s stopped at the time limit of %llu s", tool, (unsigned long long)o.time);
    } else if (WIFSIGNALED(status)) {
        snprintf(text, sizeof text, "%.200s ended by signal %d (%s)%s", tool, WTERMSIG(status),
                 strsignal(WTERMSIG(status)), WTERMSIG(status) == SIGXCPU ? ": the CPU-time limit" : "");
    } else if (WEXITSTATUS(status) != 1) {
        outcome = "failed";
        snprintf(text, sizeof text, "%.200s ended with status %d", tool, WEXITSTATUS(status));
    } else if (report.lines > 0) {
        /* mailunwrap's own report, already logged line by line. */
        static const char oom[] = "mailunwrap::OutOfMemory";
        int out_of_memory = report.first_len >= sizeof oom - 1 && memcmp(report.first, oom, sizeof oom - 1) == 0;
        outcome = out_of_memory ? "limit" : "failed";
        snprintf(reason, sizeof reason, "%.*s", (int)report.first_len, report.first);
    } else {
        outcome = "not-decrypted";
        snprintf(reason, sizeof reason, "not PGP/MIME encrypted, or not for a key of this user");
    }
    if (text[0] != '\0') {
        note(LOG_WARNING, "%s; the message goes on undecrypted", text);
        snprintf(reason, sizeof reason, "%s: %s", me, text);
    }
    /* For agents that keep the message themselves when a filter fails. */
    if (o.no_original) {
        report_outcome(outcome, reason, strlen(reason));
        exit(1);
    }
    hand_on(&o, input, "message", outcome, reason);
    return 0;
}
