/* Starts a Windows program under Wine and measures, from outside, when its window first shows a
 * painted frame: the time from the exec until the top-level X window with the given title holds
 * more than one colour (Xvfb runs with a black root and the window has no background, so an
 * unpainted window reads back uniform). Optionally then waits until a file exists (the last file
 * of the program's update), lets it settle until its threads stop coming and going, and samples
 * over a quiet interval the CPU time and the thread wake-ups of the program (all its threads) and
 * the CPU time of the wineserver. Always stops the program it started, by its pid.
 *
 * Usage: frame_probe TITLE TIMEOUT_S [--idle WAIT_FILE SETTLE_S IDLE_S WINESERVER_PID] -- CMD...
 * Prints key=value lines. With FRAME_PROBE_SNAPSHOT=FILE.ppm in the environment, the first frame
 * seen is written there, to check what was counted. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void sleep_ms(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* The window may vanish or change between two requests; such errors only mean "not yet". */
static int ignore_x_error(Display *display, XErrorEvent *event) {
    (void)display;
    (void)event;
    return 0;
}

static Window find_window(Display *display, const char *title) {
    Window root = DefaultRootWindow(display), parent, *children = NULL, found = 0;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char *name = NULL;
        XWindowAttributes attributes;
        if (XFetchName(display, children[i], &name) && name) {
            if (strcmp(name, title) == 0 && XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable) {
                found = children[i];
            }
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

static void write_ppm(const char *path, XImage *image) {
    FILE *file = fopen(path, "wb");
    if (!file) return;
    fprintf(file, "P6\n%d %d\n255\n", image->width, image->height);
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const unsigned char rgb[3] = {(unsigned char)((pixel & image->red_mask) >> 16),
                                          (unsigned char)((pixel & image->green_mask) >> 8),
                                          (unsigned char)(pixel & image->blue_mask)};
            fwrite(rgb, 1, 3, file);
        }
    }
    fclose(file);
}

/* 1 when the window's content has more than one colour, 0 when uniform, -1 when unreadable. */
static int painted(Display *display, Window window, const char *snapshot) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return -1;
    XImage *image = XGetImage(display, window, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height,
                              AllPlanes, ZPixmap);
    if (!image) return -1;
    const unsigned long first = XGetPixel(image, 0, 0);
    int result = 0;
    for (int y = 0; y < attributes.height && !result; y += 2) {
        for (int x = 0; x < attributes.width; x += 2) {
            if (XGetPixel(image, x, y) != first) {
                result = 1;
                break;
            }
        }
    }
    if (result == 1 && snapshot) write_ppm(snapshot, image);
    XDestroyImage(image);
    return result;
}

/* utime + stime of a process in clock ticks, or -1. */
static long long cpu_ticks(pid_t pid) {
    char path[64], buffer[4096];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *file = fopen(path, "r");
    if (!file) return -1;
    size_t length = fread(buffer, 1, sizeof buffer - 1, file);
    fclose(file);
    buffer[length] = 0;
    char *field = strrchr(buffer, ')');
    if (!field) return -1;
    long long utime = 0, stime = 0;
    /* after ") " come state(3) ... utime(14) stime(15) */
    if (sscanf(field + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime, &stime) != 2) return -1;
    return utime + stime;
}

/* One sample of every thread of a process: nanoseconds on a CPU (schedstat) and context switches,
 * each wake-up counting one. */
#define MAX_THREADS 512
struct thread_sample {
    int count;
    long tid[MAX_THREADS];
    long long cpu_ns[MAX_THREADS];
    long long switches[MAX_THREADS];
};

/* False when the process is gone. */
static int sample_threads(pid_t pid, struct thread_sample *sample) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    DIR *tasks = opendir(path);
    if (!tasks) return 0;
    sample->count = 0;
    struct dirent *entry;
    while ((entry = readdir(tasks)) && sample->count < MAX_THREADS) {
        if (entry->d_name[0] == '.') continue;
        const int i = sample->count++;
        sample->tid[i] = strtol(entry->d_name, NULL, 10);
        sample->cpu_ns[i] = 0;
        sample->switches[i] = 0;
        char file_name[320], line[256];
        snprintf(file_name, sizeof file_name, "/proc/%d/task/%s/schedstat", (int)pid, entry->d_name);
        FILE *file = fopen(file_name, "r");
        long long value;
        if (file) {
            if (fscanf(file, "%lld", &value) == 1) sample->cpu_ns[i] = value;
            fclose(file);
        }
        snprintf(file_name, sizeof file_name, "/proc/%d/task/%s/status", (int)pid, entry->d_name);
        file = fopen(file_name, "r");
        if (!file) continue;
        while (fgets(line, sizeof line, file)) {
            if (sscanf(line, "voluntary_ctxt_switches: %lld", &value) == 1 ||
                sscanf(line, "nonvoluntary_ctxt_switches: %lld", &value) == 1) {
                sample->switches[i] += value;
            }
        }
        fclose(file);
    }
    closedir(tasks);
    return 1;
}

/* What the threads did between two samples: a thread alive at both counts its difference, one that
 * started meanwhile all of its own. A thread that ended meanwhile (Wine retires idle pool threads)
 * takes its counters with it; it is counted in `ended` and adds nothing. */
static void thread_deltas(const struct thread_sample *before, const struct thread_sample *after,
                          long long *cpu_ns, long long *switches, int *ended) {
    *cpu_ns = 0;
    *switches = 0;
    *ended = 0;
    for (int i = 0; i < after->count; ++i) {
        long long cpu0 = 0, switches0 = 0;
        for (int j = 0; j < before->count; ++j) {
            if (before->tid[j] == after->tid[i]) {
                cpu0 = before->cpu_ns[j];
                switches0 = before->switches[j];
                break;
            }
        }
        *cpu_ns += after->cpu_ns[i] - cpu0;
        *switches += after->switches[i] - switches0;
    }
    for (int j = 0; j < before->count; ++j) {
        int alive = 0;
        for (int i = 0; i < after->count && !alive; ++i) alive = after->tid[i] == before->tid[j];
        if (!alive) ++*ended;
    }
}

/* The thread ids of a process, as one text, to see whether threads came or went. */
static void thread_ids(pid_t pid, char *ids, size_t size) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    ids[0] = 0;
    DIR *tasks = opendir(path);
    if (!tasks) return;
    size_t used = 0;
    struct dirent *entry;
    while ((entry = readdir(tasks))) {
        if (entry->d_name[0] == '.') continue;
        int written = snprintf(ids + used, size - used, "%s ", entry->d_name);
        if (written < 0 || (size_t)written >= size - used) break;
        used += (size_t)written;
    }
    closedir(tasks);
}

/* Waits until no thread of the process has started or ended for a second (or the deadline): a
 * worker ending inside the quiet interval would take its whole CPU time out of the sum. */
static void wait_for_steady_threads(pid_t pid, double deadline) {
    static char before[8192], after[8192];
    thread_ids(pid, before, sizeof before);
    while (now_seconds() < deadline) {
        sleep_ms(1000);
        thread_ids(pid, after, sizeof after);
        if (strcmp(before, after) == 0) return;
        memcpy(before, after, sizeof before);
    }
}

static void stop_child(pid_t child) {
    int status;
    if (waitpid(child, &status, WNOHANG) == child) return;
    kill(child, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(child, &status, WNOHANG) == child) return;
        sleep_ms(20);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
}

int main(int argc, char **argv) {
    int separator = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            separator = i;
            break;
        }
    }
    if (argc < 4 || separator < 3 || separator == argc - 1) {
        fprintf(stderr, "usage: frame_probe TITLE TIMEOUT_S [--idle FILE SETTLE_S IDLE_S WINESERVER_PID] -- CMD...\n");
        return 2;
    }
    const char *title = argv[1];
    const double timeout = atof(argv[2]);
    const char *wait_file = NULL;
    double settle = 0, idle = 0;
    pid_t server = 0;
    if (separator == 8 && strcmp(argv[3], "--idle") == 0) {
        wait_file = argv[4];
        settle = atof(argv[5]);
        idle = atof(argv[6]);
        server = (pid_t)atoi(argv[7]);
    } else if (separator != 3) {
        fprintf(stderr, "frame_probe: bad options\n");
        return 2;
    }

    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "frame_probe: cannot open display\n");
        return 2;
    }
    XSetErrorHandler(ignore_x_error);

    const double start = now_seconds();
    pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        execvp(argv[separator + 1], argv + separator + 1);
        _exit(127);
    }
    printf("pid=%d\n", (int)child);
    fflush(stdout);

    int result = 1;
    Window window = 0;
    double mapped = 0, frame = 0;
    while (now_seconds() - start < timeout) {
        int status;
        if (waitpid(child, &status, WNOHANG) == child) {
            fprintf(stderr, "frame_probe: the program ended before its first frame\n");
            return 1;
        }
        if (!window) {
            window = find_window(display, title);
            if (window) mapped = now_seconds() - start;
        }
        if (window && painted(display, window, getenv("FRAME_PROBE_SNAPSHOT")) == 1) {
            frame = now_seconds() - start;
            break;
        }
        sleep_ms(window ? 2 : 5);
    }
    if (frame > 0) {
        printf("mapped_seconds=%.6f\nframe_seconds=%.6f\n", mapped, frame);
        result = 0;
    } else {
        fprintf(stderr, "frame_probe: no painted frame of \"%s\" within %.0f s\n", title, timeout);
    }

    if (result == 0 && wait_file) {
        struct stat info;
        while (stat(wait_file, &info) != 0 && now_seconds() - start < timeout) sleep_ms(20);
        if (stat(wait_file, &info) != 0) {
            fprintf(stderr, "frame_probe: %s did not appear within %.0f s\n", wait_file, timeout);
            result = 1;
        } else {
            printf("ready_seconds=%.6f\n", now_seconds() - start);
            sleep_ms((int)(settle * 1000));
            wait_for_steady_threads(child, start + timeout);
            static struct thread_sample before, after;
            const long long server0 = server ? cpu_ticks(server) : 0;
            sample_threads(child, &before);
            const double t0 = now_seconds();
            sleep_ms((int)(idle * 1000));
            const int alive = sample_threads(child, &after);
            const long long server1 = server ? cpu_ticks(server) : 0;
            const double t1 = now_seconds();
            if (!alive) {
                fprintf(stderr, "frame_probe: the program ended while idle\n");
                result = 1;
            } else {
                long long ns = 0, woken = 0;
                int ended = 0;
                thread_deltas(&before, &after, &ns, &woken, &ended);
                printf("idle_seconds=%.6f\nidle_cpu_ns=%lld\nidle_wakeups=%lld\nidle_threads_ended=%d\n"
                       "idle_server_ticks=%lld\nclock_ticks_per_second=%ld\n",
                       t1 - t0, ns, woken, ended, server1 - server0, sysconf(_SC_CLK_TCK));
            }
        }
    }
    fflush(stdout);
    stop_child(child);
    XCloseDisplay(display);
    return result;
}
