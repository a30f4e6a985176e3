#include "paint/threads.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif
#endif

#ifdef SPOT_PAINT_FAULT_INJECTION
std::atomic<int32_t> threads_start_failures(0);
#endif

namespace {

#ifdef _WIN32
typedef SRWLOCK lock_type;
typedef CONDITION_VARIABLE cond_type;
typedef HANDLE thread_type;
#define POOL_LOCK_INIT SRWLOCK_INIT
void lock_init(lock_type* l) { InitializeSRWLock(l); }
void lock_free(lock_type*) {}
void lock(lock_type* l) { AcquireSRWLockExclusive(l); }
bool lock_try(lock_type* l) { return TryAcquireSRWLockExclusive(l) != 0; }
void unlock(lock_type* l) { ReleaseSRWLockExclusive(l); }
void cond_init(cond_type* c) { InitializeConditionVariable(c); }
void cond_free(cond_type*) {}
void cond_wait(cond_type* c, lock_type* l) { SleepConditionVariableSRW(c, l, INFINITE, 0); }
void cond_signal(cond_type* c) { WakeConditionVariable(c); }
#else
typedef pthread_mutex_t lock_type;
typedef pthread_cond_t cond_type;
typedef pthread_t thread_type;
#define POOL_LOCK_INIT PTHREAD_MUTEX_INITIALIZER
void lock_init(lock_type* l) { pthread_mutex_init(l, nullptr); }
void lock_free(lock_type* l) { pthread_mutex_destroy(l); }
void lock(lock_type* l) { pthread_mutex_lock(l); }
bool lock_try(lock_type* l) { return pthread_mutex_trylock(l) == 0; }
void unlock(lock_type* l) { pthread_mutex_unlock(l); }
void cond_init(cond_type* c) { pthread_cond_init(c, nullptr); }
void cond_free(cond_type* c) { pthread_cond_destroy(c); }
void cond_wait(cond_type* c, lock_type* l) { pthread_cond_wait(c, l); }
void cond_signal(cond_type* c) { pthread_cond_signal(c); }
#endif

// One call's workers and where they report their end. On the calling
// thread's stack: a worker's last access to it is made under its lock,
// which the caller takes before it returns.
struct call_end {
    // Entries that have not ended, the calling thread's own included.
    std::atomic<int32_t> pending;
    // Set, under lock, by the last entry to end.
    bool ended;
    // Whether the call's workers look for the next call's task before they
    // park (see worker_loop); read by each worker before it reports its end.
    bool look;
    lock_type lock;
    cond_type cond;
};

// A worker of the pool. It parks on wake, under lock, until it is given a
// task (entry not NULL) or told to end. Its lock and wake are made once and
// never destroyed: a slot's next worker uses them again. Poked is set with
// either, so that a worker still looking sees it without the lock.
struct worker_slot {
    lock_type lock;
    cond_type wake;
    void (*entry)(void*);
    void* arg;
    call_end* end;
    bool ending;
    std::atomic<bool> poked;
    thread_type thread;
    int32_t index;
};

// Held while workers are started or stopped. A call only tries it: it never
// waits for another call's thread starts, nor for threads_stop.
lock_type pool_lock = POOL_LOCK_INIT;
// Bit i: slot i has a thread. Changed under pool_lock.
std::atomic<uint64_t> pool_live(0);
// Bit i: slot i's worker has no task and no call holds it; a call takes it
// by clearing the bit.
std::atomic<uint64_t> pool_idle(0);
worker_slot pool_slots[threads_max];
// Whether the slots' locks and wakes are made. Under pool_lock.
bool pool_slots_made = false;
// When the last call ended, in microseconds of the steady clock.
std::atomic<int64_t> pool_last_end(INT64_MIN / 2);
static_assert(threads_max <= 64, "one bit a slot");

void make_slots()
{
    for (worker_slot& s : pool_slots) {
        lock_init(&s.lock);
        cond_init(&s.wake);
        s.entry = nullptr;
        s.poked.store(false);
    }
    pool_slots_made = true;
}


bool start_allowed()
{
#ifdef SPOT_PAINT_FAULT_INJECTION
    for (int32_t f = threads_start_failures.load(); f > 0;) {
        if (threads_start_failures.compare_exchange_weak(f, f - 1)) return false;
    }
#endif
    return true;
}

void end_report(call_end* e)
{
    if (e->pending.fetch_sub(1) != 1) return;
    lock(&e->lock);
    e->ended = true;
    cond_signal(&e->cond);
    unlock(&e->lock);
}

void end_wait(call_end* e)
{
    // The workers usually end within microseconds of the calling thread:
    // looking a few times first spares most calls a sleep and a wake.
    for (int spins = 0; spins < 256 && e->pending.load() != 0; ++spins) std::this_thread::yield();
    lock(&e->lock);
    while (!e->ended) cond_wait(&e->cond, &e->lock);
    unlock(&e->lock);
}

int64_t now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waking a parked worker costs the caller 16 us and the worker 60-170 us
// before it runs, on the virtual machines measured: at eight threads the
// last of them started 170 us into a call that paints a 1024^2 x 3 image in
// 600. A worker that looks for its next task instead, giving the processor
// to any other thread between looks, starts within 2 us. So after a call
// that came within look_us of the one before, its workers look for that long
// before they park: hosts paint frame after frame, with their own work
// between. Calls further apart, and calls on more threads than processors,
// whose lookers would take turns with the threads working, park at once.
// (2,000 spots on 1024^2 x 3 at eight threads, calls 15-20 ms apart: 0.47-0.56
// of the single-thread limit against 0.61-0.75.)
const int64_t look_us = 50000;

// Until worker s is poked or look_us have passed.
void look_for_task(worker_slot* s)
{
    const int64_t until = now_us() + look_us;
    while (!s->poked.load() && now_us() < until) std::this_thread::yield();
}

void worker_loop(worker_slot* s)
{
    lock(&s->lock);
    for (;;) {
        while (s->entry == nullptr && !s->ending) cond_wait(&s->wake, &s->lock);
        if (s->entry == nullptr) break;
        void (*entry)(void*) = s->entry;
        void* arg = s->arg;
        call_end* end = s->end;
        s->entry = nullptr;
        s->poked.store(false);
        unlock(&s->lock);
        entry(arg);
        const bool look = end->look;
        // Parked again before the call hears of the end, so that the
        // caller's next call finds this worker free.
        pool_idle.fetch_or(uint64_t(1) << s->index);
        end_report(end);
        if (look) look_for_task(s);
        lock(&s->lock);
    }
    unlock(&s->lock);
}

#ifdef _WIN32
unsigned __stdcall worker_main(void* p)
{
    worker_loop(static_cast<worker_slot*>(p));
    return 0;
}
#else
void* worker_main(void* p)
{
    worker_loop(static_cast<worker_slot*>(p));
    return nullptr;
}

// In the child of a fork, which has only the forking thread: the pool's
// threads are the parent's, and its locks may have been held by them.
void pool_forget()
{
    const lock_type fresh = POOL_LOCK_INIT;
    std::memcpy(&pool_lock, &fresh, sizeof fresh);
    pool_live.store(0);
    pool_idle.store(0);
    if (pool_slots_made) make_slots();
}
#endif

// Hands a task to slot s, whose worker this call has taken, and wakes it.
// Each wake costs the caller 8-20 us on the virtual machines measured, and
// the calling thread starts its own share only after the last; waking a
// tree instead (the caller one worker, each worker two more) let it start
// sooner, but the workers woken by workers came later still, and it painted
// no faster: 1.03-1.07 of the time on four scenes at 8 threads, 0.87-1.04
// at 15.
void give(worker_slot* s, void (*entry)(void*), void* arg, call_end* end)
{
    end->pending.fetch_add(1);
    lock(&s->lock);
    s->entry = entry;
    s->arg = arg;
    s->end = end;
    s->poked.store(true);
    cond_signal(&s->wake);
    unlock(&s->lock);
}

// Takes up to count parked workers: their bits.
uint64_t take_idle(int32_t count)
{
    uint64_t idle = pool_idle.load();
    for (;;) {
        uint64_t taken = 0;
        uint64_t rest = idle;
        for (int32_t k = 0; k < count && rest != 0; ++k) {
            taken |= rest & (~rest + 1);
            rest &= rest - 1;
        }
        if (taken == 0 || pool_idle.compare_exchange_weak(idle, idle & ~taken)) return taken;
    }
}

// The lowest set bit of bits (not 0), and how many are set: a few times a
// call, so a plain loop (any compiler, any host).
int32_t lowest_bit(uint64_t bits)
{
    int32_t b = 0;
    while (!((bits >> b) & 1)) ++b;
    return b;
}

int32_t bit_count(uint64_t bits)
{
    int32_t n = 0;
    for (; bits != 0; bits &= bits - 1) ++n;
    return n;
}

// Under pool_lock: starts a worker in a free slot with its first task.
// Returns false, with nothing changed, when none can be started.
bool start_worker(void (*entry)(void*), void* arg, call_end* end)
{
    const uint64_t live = pool_live.load();
    if (~live == 0 || !start_allowed()) return false;
    if (!pool_slots_made) make_slots();
#ifndef _WIN32
    // In a forked child the parent's workers are not there to wait for.
    static bool forget_on_fork = false;
    if (!forget_on_fork) {
        if (pthread_atfork(nullptr, nullptr, pool_forget) != 0) return false;
        forget_on_fork = true;
    }
#endif
    const int32_t i = lowest_bit(~live);
    worker_slot* s = &pool_slots[i];
    s->entry = entry;
    s->arg = arg;
    s->end = end;
    s->ending = false;
    s->poked.store(false);
    s->index = i;
    end->pending.fetch_add(1);
#ifdef _WIN32
    const uintptr_t h = _beginthreadex(nullptr, 0, worker_main, s, 0, nullptr);
    const bool started = h != 0;
    if (started) s->thread = reinterpret_cast<HANDLE>(h);
#else
    // Workers take no asynchronous signal: the host's handlers run on its
    // own threads. Faults stay deliverable, to be reported as the host
    // reports them.
    sigset_t blocked;
    sigset_t old;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&blocked, fault);
    pthread_sigmask(SIG_SETMASK, &blocked, &old);
    const bool started = pthread_create(&s->thread, nullptr, worker_main, s) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
#endif
    if (!started) {
        end->pending.fetch_sub(1);
        s->entry = nullptr;
        return false;
    }
    pool_live.store(live | uint64_t(1) << i);
    return true;
}

void join(worker_slot* s)
{
#ifdef _WIN32
    WaitForSingleObject(s->thread, INFINITE);
    CloseHandle(s->thread);
#else
    pthread_join(s->thread, nullptr);
#endif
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
    if (count <= 0) return 0;
    if (count > threads_max) count = threads_max;
    call_end end;
    end.pending.store(1);
    end.ended = false;
    end.look = now_us() - pool_last_end.load() <= look_us && count <= threads_cpus();
    lock_init(&end.lock);
    cond_init(&end.cond);
    int32_t t = 1;
    for (uint64_t taken = take_idle(count - 1); taken != 0; taken &= taken - 1)
        give(&pool_slots[lowest_bit(taken)], entry, args[t++], &end);
    int32_t helpers = t - 1;
    if (t < count && lock_try(&pool_lock)) {
        for (; t < count; ++t) helpers += start_worker(entry, args[t], &end);
        unlock(&pool_lock);
    }
    entry(args[0]);
    end_report(&end);
    end_wait(&end);
    cond_free(&end.cond);
    lock_free(&end.lock);
    pool_last_end.store(now_us());
    return helpers;
}

void threads_stop()
{
    lock(&pool_lock);
    while (pool_live.load() != 0) {
        const uint64_t live = pool_live.load();
        const uint64_t taken = pool_idle.fetch_and(~live) & live;
        if (taken == 0) {
            // Every worker left is busy in a call that is still running.
            std::this_thread::yield();
            continue;
        }
        for (uint64_t m = taken; m != 0; m &= m - 1) {
            worker_slot* s = &pool_slots[lowest_bit(m)];
            lock(&s->lock);
            s->ending = true;
            s->poked.store(true);
            cond_signal(&s->wake);
            unlock(&s->lock);
        }
        for (uint64_t m = taken; m != 0; m &= m - 1) join(&pool_slots[lowest_bit(m)]);
        pool_live.store(live & ~taken);
    }
    unlock(&pool_lock);
}

int32_t threads_pooled()
{
    return bit_count(pool_live.load());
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

namespace {

// The length of lo .. hi inside from .. to (0 when apart).
double overlap(double lo, double hi, double from, double to)
{
    const double d = std::min(hi, to) - std::max(lo, from);
    return d > 0 ? d : 0;
}

double spot_work(const double* spot, double rows, double cols, double depth)
{
    const double cxx = spot[3];
    const double cxy = spot[4];
    const double cyy = spot[5];
    double work = double(threads_spot_bytes);
    if (!(cxx > 0 && cyy > 0 && std::isfinite(cxx) && std::isfinite(cyy) && std::isfinite(cxy))) return work;
    // The box is the centre +- 2 sigma; pixel centres are 1 .. cols.
    const double half_x = 2 * std::sqrt(cxx);
    const double half_y = 2 * std::sqrt(cyy);
    const double columns = overlap(spot[1] - half_x, spot[1] + half_x, 0.5, cols + 0.5);
    const double box_rows = overlap(spot[2] - half_y, spot[2] + half_y, 0.5, rows + 0.5);
    // The two-sigma ellipse's area, 4 pi sqrt(det C), at most its box's.
    const double det = cxx * cyy - cxy * cxy;
    const double area = det > 0 ? std::min(12.566370614359172 * std::sqrt(det), columns * box_rows) : 0;
    if (std::isfinite(columns) && std::isfinite(area))
        work += columns * double(threads_column_bytes) + area * depth * double(threads_element_bytes);
    return work;
}

}  // namespace

int64_t threads_spots_work(const double* spots, int32_t n, int64_t rows, int64_t cols, int64_t depth)
{
    if (n <= 0) return 0;
    const int32_t sample = std::min(n, threads_spot_sample);
    double work = 0;
    for (int32_t k = 0; k < sample; ++k)
        work += spot_work(spots + 6 * (int64_t(n) * k / sample), double(rows), double(cols), double(depth));
    return int64_t(work / sample * n);
}

// The rule, from a sweep on a 15-core AMD EPYC KVM guest (AVX-512, 32 MiB
// of L3), shared: a load of 5 to 14 from others' builds, tests and fuzzing.
// Each thread beyond the first costs a call about 10 us here: the caller
// wakes each parked worker in turn, about 8 us a wake, and the last starts
// later still. A call of W us on one thread then takes about W / n + c n on
// n, least at n = sqrt(W / c); and W is about 24 us a MiB of image plus a
// spot's 0.25-0.5 us (sigma 0.5-6 px), 4 us (a needle of 50:1, 20-60 px
// long) or 24 us (sigma 30-150 px): the columns and elements of
// threads_spots_work. Against every count from 1 to 15 on 31 scenes (the
// geometric mean of three runs), n threads from n^2 x 256 KiB of work came
// within 10% of the best count on 29 (few 1024^2: 1.19 at 9 threads, best
// 12; 8 x 100000: 1.12 at 12, best 15); 512 KiB did as well there but gave
// 448^2 to 600^2 images 8-13% more time in a run of its own.
// The check, three runs of 31 interleaved repetitions each in random
// order: milliseconds at 1, 2, 4, 8 and 15 threads and at this rule's
// count (second run), and the median over repetitions of this rule's time
// over the best fixed count's (each run):
//   scene (image x 3)      spots      1      2      4      8     15   rule     n  rule / best
//   microscopy 1024^2       2000  1.434  1.457  0.787  0.526  0.498  0.470   15  0.95 0.96 0.99
//   big 1024^2                50  1.667  1.077  0.697  0.436  0.411  0.416   15  1.01 1.02 0.96
//   tiny 2048^2           200000   45.9   27.7   16.8   10.8   5.77   7.14   15  1.04 1.06 1.02
//   needles 1024^2           500  2.464  1.565  0.994  0.650  0.520  0.525   15  1.00 1.00 1.01
//   empty 4096^2               0  7.528  4.733  3.127  2.143  1.690  2.457   15  1.02 1.02 1.00
//   mixed 2048^2           20000  112.0   72.9   43.6   28.3   20.1   21.9   15  1.04 1.01 1.04
//   few 1024^2                10  0.529  0.380  0.334  0.297  0.272  0.279    9  0.99 1.02 1.02
//   grey 1024^2             2000  1.289  1.024  0.677  0.479  0.433  0.425   14  1.01 1.00 1.01
//   512^2                   1000  0.579  0.478  0.377  0.288  0.279  0.279   10  1.01 0.97 0.98
//   600^2                    800  0.533  0.456  0.352  0.272  0.316  0.275    9  1.03 0.98 1.01
//   384^2                    300  0.207  0.151  0.120  0.136  0.175  0.133    6  0.97 1.07 0.98
//   256^2                    200  0.133  0.096  0.095  0.106  0.107  0.091    4  1.00 1.00 0.96
//   256^2                   2000  0.478  0.434  0.314  0.281  0.286  0.291    7  1.01 1.04 1.09
//   128^2                    500  0.118  0.100  0.101  0.100  0.100  0.101    2  1.08 1.02 1.01
//   64^2                      20  0.005  0.005  0.005  0.005  0.005  0.005    1  1.01 1.01 1.00
//   4096^2                  2000  28.04  18.75  13.61  7.118  5.861  7.979   15  1.16 1.07 1.02
//   100000 x 8              2000  2.121  1.249  0.820  0.663  0.661  0.674    8  1.05 1.04 1.01
//   8 x 100000              2000  3.974  2.116  1.215  0.744  0.670  0.654   12  0.97 0.97 0.97
// (the 1.16 is of the rule's 15 threads against the same 15 fixed, as the
// load moved; the fixed counts are exact there, not held to the work). The
// strips bound the count too: a thread with no strip to paint only waits.
int32_t threads_for_work(int32_t asked, int64_t work, int64_t parts)
{
    const int64_t paid = std::max<int64_t>(1, int64_t(std::sqrt(double(std::max<int64_t>(work, 0)) / double(threads_work_bytes))));
    if (paid == 1) return 1;
    int64_t threads = std::min<int64_t>(asked > 0 ? asked : threads_default(), paid);
    return int32_t(std::min<int64_t>(std::min<int64_t>(threads, std::max<int64_t>(parts, 1)), threads_max));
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
