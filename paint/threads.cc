#include "paint/threads.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif
#endif

#ifdef SPOT_PAINT_FAULT_INJECTION
int32_t threads_start_failures = 0;
#endif

namespace {

struct thread_start {
    void (*entry)(void*);
    void* arg;
};

#ifdef _WIN32
unsigned __stdcall thread_main(void* p)
{
    const thread_start* s = static_cast<const thread_start*>(p);
    s->entry(s->arg);
    return 0;
}
#else
void* thread_main(void* p)
{
    const thread_start* s = static_cast<const thread_start*>(p);
    s->entry(s->arg);
    return nullptr;
}
#endif

bool start_allowed()
{
#ifdef SPOT_PAINT_FAULT_INJECTION
    if (threads_start_failures > 0) {
        --threads_start_failures;
        return false;
    }
#endif
    return true;
}

// A positive integer, as given up to threads_max and threads_max above it,
// or 0 for anything else (surrounding blanks allowed).
int32_t positive_integer(const char* text, const char* end)
{
    while (text < end && (*text == ' ' || *text == '\t')) ++text;
    while (end > text && (end[-1] == ' ' || end[-1] == '\t')) --end;
    if (text == end) return 0;
    int64_t v = 0;
    for (const char* c = text; c < end; ++c) {
        if (*c < '0' || *c > '9') return 0;
        v = std::min<int64_t>(v * 10 + (*c - '0'), threads_max);
    }
    return int32_t(v);
}

}  // namespace

int32_t threads_run(int32_t count, void (*entry)(void*), void* const* args)
{
    if (count > threads_max) count = threads_max;
    thread_start starts[threads_max];
#ifdef _WIN32
    HANDLE handles[threads_max];
#else
    pthread_t handles[threads_max];
#endif
    int32_t started = 0;
    for (int32_t t = 1; t < count; ++t) {
        if (!start_allowed()) continue;
        starts[started] = {entry, args[t]};
#ifdef _WIN32
        uintptr_t h = _beginthreadex(nullptr, 0, thread_main, &starts[started], 0, nullptr);
        if (h == 0) continue;
        handles[started] = reinterpret_cast<HANDLE>(h);
#else
        if (pthread_create(&handles[started], nullptr, thread_main, &starts[started]) != 0) continue;
#endif
        ++started;
    }
    if (count > 0) entry(args[0]);
    for (int32_t t = 0; t < started; ++t) {
#ifdef _WIN32
        WaitForSingleObject(handles[t], INFINITE);
        CloseHandle(handles[t]);
#else
        pthread_join(handles[t], nullptr);
#endif
    }
    return started;
}

void threads_wait(const std::atomic<int64_t>* value, int64_t target)
{
    for (int spins = 0; value->load() < target; ++spins) {
        if (spins >= 64) std::this_thread::yield();
    }
}

int32_t threads_cpus()
{
#ifdef _WIN32
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int32_t n = 0;
        for (; process != 0; process &= process - 1) ++n;
        return n < threads_max ? n : threads_max;
    }
    return 1;
#else
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n < threads_max ? n : threads_max;
    }
#endif
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int32_t(n < threads_max ? n : threads_max) : 1;
#endif
}

int32_t threads_default()
{
    int32_t n = 0;
    if (const char* v = std::getenv("SPOT_PAINT_THREADS")) n = positive_integer(v, v + std::strlen(v));
    if (n == 0) {
        // OpenMP's variable lists a count per nesting level; the first is ours.
        if (const char* v = std::getenv("OMP_NUM_THREADS")) {
            const char* comma = std::strchr(v, ',');
            n = positive_integer(v, comma != nullptr ? comma : v + std::strlen(v));
        }
    }
    if (n == 0) n = threads_cpus();
    return n < threads_max ? n : threads_max;
}

int32_t threads_for_work(int32_t asked, int64_t image_bytes, int64_t spots, int64_t parts)
{
    int64_t threads = asked > 0 ? asked : threads_default();
    const double work = double(image_bytes) + double(threads_spot_bytes) * double(spots);
    threads = std::min<int64_t>(threads, std::max<int64_t>(1, int64_t(work / double(threads_work_bytes))));
    threads = std::min<int64_t>(std::min<int64_t>(threads, std::max<int64_t>(parts, 1)), threads_max);
    return int32_t(threads);
}

void threads_chunks_start(threads_chunks* chunks, int64_t count)
{
    chunks->next.store(0);
    chunks->done.store(0);
    chunks->count = count;
}

bool threads_chunks_take(threads_chunks* chunks, int64_t* chunk)
{
    *chunk = chunks->next.fetch_add(1);
    return *chunk < chunks->count;
}

void threads_chunks_done(threads_chunks* chunks)
{
    chunks->done.fetch_add(1);
}

void threads_chunks_wait(const threads_chunks* chunks)
{
    threads_wait(&chunks->done, chunks->count);
}

void threads_share(int64_t count, int64_t parts, int64_t part, int64_t* first, int64_t* last)
{
    *first = count * part / parts;
    *last = count * (part + 1) / parts;
}
