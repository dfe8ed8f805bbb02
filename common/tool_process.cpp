// What a program asks of the library because it owns its process: program
// mode, threads for the processors it may use, and memory advice. A program
// linking the library for other ends asks for none of these.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__linux__)
#include <sched.h>
#endif
#include <thread>

#include "pxgif.h"
#include "tool_frame.h"

// A whole number from 1 in text, else 0.
static long WholeNumber(const char *text)
{
    if (!text)
        return 0;
    char *end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && n >= 1 ? n : 0;
}

// Reads a CPU quota and period from a cgroup folder: cgroup v2's cpu.max
// ("max" or a quota, then the period), else v1's cfs quota and period.
static bool ReadQuota(const std::string &folder, bool v2, long *quota, long *period)
{
    *quota = *period = 0;
    if (v2) {
        FILE *file = std::fopen((folder + "/cpu.max").c_str(), "r");
        if (!file)
            return false;
        char max[32] = "";
        if (std::fscanf(file, "%31s %ld", max, period) == 2 && std::strcmp(max, "max") != 0)
            *quota = std::strtol(max, nullptr, 10);
        std::fclose(file);
        return true;
    }
    FILE *q = std::fopen((folder + "/cpu.cfs_quota_us").c_str(), "r");
    if (!q)
        return false;
    if (std::fscanf(q, "%ld", quota) != 1)
        *quota = 0;
    std::fclose(q);
    if (FILE *p = std::fopen((folder + "/cpu.cfs_period_us").c_str(), "r")) {
        if (std::fscanf(p, "%ld", period) != 1)
            *period = 0;
        std::fclose(p);
    }
    return true;
}

// The processors the CPU quota of the process's cgroup and of every cgroup
// above it amounts to (the smallest), rounded up; 0 without a quota. The
// cgroup is the one /proc/self/cgroup names (v2's "0::" line, else the v1
// line whose controllers include cpu), under /sys/fs/cgroup.
static long CgroupProcessors()
{
    std::string v2Path, v1Path, v1Mount;
    if (FILE *file = std::fopen("/proc/self/cgroup", "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, file)) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            const size_t a = text.find(':'), b = a == std::string::npos ? a : text.find(':', a + 1);
            if (b == std::string::npos)
                continue;
            const std::string controllers = text.substr(a + 1, b - a - 1),
                              path = text.substr(b + 1);
            if (text.compare(0, a, "0") == 0 && controllers.empty()) {
                v2Path = path;
                continue;
            }
            for (size_t at = 0; at <= controllers.size();) {
                size_t comma = controllers.find(',', at);
                if (comma == std::string::npos)
                    comma = controllers.size();
                if (controllers.compare(at, comma - at, "cpu") == 0) {
                    v1Path = path;
                    v1Mount = controllers;
                }
                at = comma + 1;
            }
        }
        std::fclose(file);
    }
    // A mount with the controllers' own name, else the usual cpu folder.
    std::string root = "/sys/fs/cgroup";
    bool v2 = true;
    std::string path = v2Path;
    if (FILE *probe = std::fopen("/sys/fs/cgroup/cgroup.controllers", "r")) {
        std::fclose(probe);
    } else if (!v1Mount.empty()) {
        v2 = false;
        path = v1Path;
        root += "/" + v1Mount;
        if (FILE *probe1 = std::fopen((root + "/cpu.cfs_quota_us").c_str(), "r"))
            std::fclose(probe1);
        else
            root = "/sys/fs/cgroup/cpu";
    } else {
        path.clear();
    }
    long best = 0;
    for (;;) {
        long quota = 0, period = 0;
        if (ReadQuota(root + (path == "/" ? "" : path), v2, &quota, &period) && quota > 0 &&
            period > 0) {
            const long n = (quota + period - 1) / period;
            if (best == 0 || n < best)
                best = n;
        }
        const size_t slash = path.rfind('/');
        if (path.empty() || path == "/" || slash == std::string::npos)
            break;
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return best;
}

int ProgramThreads()
{
    if (const long set = WholeNumber(std::getenv("PX_THREADS")))
        return set > 64 ? 64 : static_cast<int>(set);
    long count = 0;
#if defined(__linux__) && defined(CPU_COUNT)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        count = CPU_COUNT(&allowed);
#endif
    if (count <= 0)
        count = static_cast<long>(std::thread::hardware_concurrency());
    const long quota = CgroupProcessors();
    if (quota > 0 && (count <= 0 || quota < count))
        count = quota;
    if (count <= 0)
        return 1;
    return count > 64 ? 64 : static_cast<int>(count);
}

void TakeWholeProcess()
{
    GifSetProgramMode();
    GifSetThreads(ProgramThreads());
    GifSetMemoryAdvice(1);
}
