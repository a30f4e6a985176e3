// The pool of parked workers behind threads_run: a call takes parked workers
// before it starts any; a stopped pool has no thread left; parked workers use
// no processor; workers take no asynchronous signal; painting on one thread
// starts no worker; calls from several
// threads at once neither wait for one another nor share a worker; a stop
// waits for a call still running; a forked child, whose parent's workers are
// not there, paints with workers of its own. Needs no GMP, so the cross
// builds run it too (the fork cases where there is fork).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "paint/paint_image.h"
#include "paint/strip_plan.h"
#include "paint/threads.h"
#include "reference/scenes.h"
#include "support/environment.h"

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <dirent.h>
#endif

// ThreadSanitizer does not let a child of a process with threads start
// threads; AddressSanitizer's allocator may be left locked in a child forked
// while another thread allocates (the C library's is not).
#if defined(__SANITIZE_THREAD__)
#define SPOT_PAINT_UNDER_TSAN 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SPOT_PAINT_UNDER_ASAN 1
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SPOT_PAINT_UNDER_TSAN 1
#endif
#if __has_feature(address_sanitizer)
#define SPOT_PAINT_UNDER_ASAN 1
#endif
#endif

namespace {

struct entry_record {
    std::atomic<int32_t> runs;
    std::thread::id id;
};

void note_entry(void* arg)
{
    entry_record* r = static_cast<entry_record*>(arg);
    r->id = std::this_thread::get_id();
    r->runs.fetch_add(1);
}

struct run_result {
    int32_t helpers;
    // The threads that ran entries 1 .. count - 1, sorted.
    std::vector<std::thread::id> workers;
};

// threads_run(count) of note_entry: each entry ran once or never, the first
// here and the others elsewhere, as many elsewhere as it says.
run_result run_noting(int32_t count)
{
    std::vector<entry_record> records(static_cast<size_t>(count));
    std::vector<void*> args;
    for (entry_record& r : records) {
        r.runs.store(0);
        args.push_back(&r);
    }
    run_result result = {threads_run(count, note_entry, args.data()), {}};
    EXPECT_EQ(records[0].runs.load(), 1);
    EXPECT_EQ(records[0].id, std::this_thread::get_id());
    for (int32_t t = 1; t < count; ++t) {
        const entry_record& r = records[size_t(t)];
        EXPECT_LE(r.runs.load(), 1) << "entry " << t;
        if (r.runs.load() == 0) continue;
        EXPECT_NE(r.id, std::this_thread::get_id()) << "entry " << t;
        result.workers.push_back(r.id);
    }
    std::sort(result.workers.begin(), result.workers.end());
    EXPECT_EQ(int32_t(result.workers.size()), result.helpers);
    EXPECT_TRUE(std::adjacent_find(result.workers.begin(), result.workers.end()) == result.workers.end());
    return result;
}

bool subset(const std::vector<std::thread::id>& part, const std::vector<std::thread::id>& whole)
{
    return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

// The threads of this process as the system counts them, or -1 where this
// test does not know how to ask.
int32_t system_threads()
{
#if defined(__linux__)
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return -1;
    int32_t n = 0;
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
#else
    return -1;
#endif
}

// The threads of this process, given up to two seconds to fall to wanted:
// an emulator may go on counting a thread for a moment after the program
// has joined it.
int32_t system_threads_settled(int32_t wanted)
{
    int32_t n = system_threads();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (n > wanted && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = system_threads();
    }
    return n;
}

// Waits up to ten seconds for flag to be set; returns whether it was.
bool await(const std::atomic<bool>& flag)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

}  // namespace

namespace {

// The threads of this process with the pool empty, counted after a thread
// has been started once: a sanitizer's runtime starts one of its own then.
int32_t threads_without_workers()
{
    run_noting(2);
    threads_stop();
    int32_t n = system_threads();
    for (int k = 0; k < 10; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = std::min(n, system_threads());
    }
    return n;
}

}  // namespace

TEST(ThreadPool, a_call_takes_parked_workers_before_it_starts_any)
{
    const int32_t threads_before = threads_without_workers();
    ASSERT_EQ(threads_pooled(), 0);
    const int32_t plenty = int32_t(1) << 30;

    const run_result first = run_noting(5);
    EXPECT_EQ(first.helpers, 4);
    EXPECT_EQ(threads_pooled(), 4);
    if (threads_before >= 0) {
        EXPECT_EQ(system_threads(), threads_before + 4);
    }

    // Parked, the same four run the next call, and nothing is started: every
    // start would fail, and none is attempted.
    threads_start_failures = plenty;
    const run_result again = run_noting(5);
    EXPECT_EQ(threads_start_failures.load(), plenty);
    EXPECT_EQ(again.helpers, 4);
    EXPECT_EQ(again.workers, first.workers);
    const run_result fewer = run_noting(3);
    EXPECT_EQ(threads_start_failures.load(), plenty);
    EXPECT_EQ(fewer.helpers, 2);
    EXPECT_TRUE(subset(fewer.workers, first.workers));

    // More than are parked: the four, and three started, the first of
    // which fails.
    threads_start_failures = 1;
    const run_result more = run_noting(8);
    EXPECT_EQ(threads_start_failures.load(), 0);
    EXPECT_EQ(more.helpers, 6);
    EXPECT_TRUE(subset(first.workers, more.workers));
    EXPECT_EQ(threads_pooled(), 6);
    if (threads_before >= 0) {
        EXPECT_EQ(system_threads(), threads_before + 6);
    }

    // Stopped, no worker is left; stopping again does nothing; the next call
    // starts workers again.
    threads_stop();
    EXPECT_EQ(threads_pooled(), 0);
    if (threads_before >= 0) {
        EXPECT_EQ(system_threads_settled(threads_before), threads_before);
    }
    threads_stop();
    EXPECT_EQ(threads_pooled(), 0);
    EXPECT_EQ(run_noting(3).helpers, 2);
    EXPECT_EQ(threads_pooled(), 2);
    threads_stop();
}

#ifndef _WIN32
TEST(ThreadPool, parked_workers_use_no_processor)
{
    threads_stop();
    // Two calls close together: the second's workers look for a next call
    // for a while, and then park.
    ASSERT_EQ(run_noting(8).helpers, 7);
    ASSERT_EQ(run_noting(8).helpers, 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    rusage before;
    rusage after;
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    getrusage(RUSAGE_SELF, &after);
    const auto us = [](const rusage& u) {
        return (int64_t(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
    };
    // Seven workers looking for work would use 300 ms each; parked, they use
    // none (the allowance is for this thread's own waking).
    EXPECT_LT(us(after) - us(before), 30000);
    // Still parked: the next call starts nothing.
    threads_start_failures = int32_t(1) << 30;
    EXPECT_EQ(run_noting(8).helpers, 7);
    threads_start_failures = 0;
    threads_stop();
}
#endif

#ifndef _WIN32
namespace {

// Whether SIGINT and SIGALRM are blocked on the thread that runs it, and
// SIGSEGV is not.
void note_signals(void* arg)
{
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    *static_cast<int*>(arg) = sigismember(&now, SIGINT) + 2 * sigismember(&now, SIGALRM) +
                              4 * sigismember(&now, SIGSEGV);
}

}  // namespace

TEST(ThreadPool, workers_take_no_signal_of_the_host_but_faults)
{
    threads_stop();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    ASSERT_FALSE(sigismember(&before, SIGINT));
    for (int round = 0; round < 2; ++round) {
        // Started, then parked and woken.
        int seen[4] = {-1, -1, -1, -1};
        void* args[4] = {&seen[0], &seen[1], &seen[2], &seen[3]};
        ASSERT_EQ(threads_run(4, note_signals, args), 3);
        EXPECT_EQ(seen[0], 0) << "round " << round << ": the calling thread's mask";
        for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[t], 3) << "round " << round << ", worker " << t;
        sigset_t after;
        pthread_sigmask(SIG_BLOCK, nullptr, &after);
        for (int sig : {SIGINT, SIGALRM, SIGSEGV, SIGTERM})
            EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << "round " << round << ", signal " << sig;
    }
    threads_stop();
}
#endif

TEST(ThreadPool, painting_on_one_thread_starts_no_worker)
{
    const int32_t threads_before = threads_without_workers();
    scene_rng r(7);
    std::vector<double> spots;
    for (int b = 0; b < 200; ++b) append_mixed_spot(r, 300, 400, spots);
    const int32_t n = int32_t(spots.size() / 6);
    std::vector<double> colours(size_t(3 * n), 0.5);
    std::vector<double> image(size_t(300) * 400 * 3);
    // Asked for one thread, on work for several; asked for eight, on work
    // the rule gives one thread (asked of the rule itself).
    const paint_call large = {spots.data(), n, colours.data(), 3, nullptr, 300, 400};
    const paint_call small = {spots.data(), 3, colours.data(), 3, nullptr, 20, 20};
    const paint_options one = {1, 0, 0};
    const paint_options eight = {8, 0, 0};
    const strip_layout l = strip_layout_make(20, 20, 3, true, eight, spots.data(), 3);
    ASSERT_EQ(threads_for_work(8, 20 * 20 * 3 * 8 + threads_spots_work(spots.data(), 3, 20, 20, 3), l.strips), 1);
    ASSERT_EQ(paint_image(&large, &one, image.data()), paint_ok);
    ASSERT_EQ(paint_image(&small, &eight, image.data()), paint_ok);
    EXPECT_EQ(run_noting(1).helpers, 0);
    EXPECT_EQ(threads_pooled(), 0);
    if (threads_before >= 0) {
        EXPECT_EQ(system_threads_settled(threads_before), threads_before);
    }
}

TEST(ThreadPool, a_call_paints_on_the_threads_the_rule_gives)
{
    // Scenes whose work pays for one thread, a few and many; grey (three
    // planes of one colour row) and five planes; asked for 8, and asked
    // for none with SPOT_PAINT_THREADS=6. The pool starts empty, so the
    // workers it holds after the call are those the call used.
    struct rule_case {
        int32_t rows;
        int32_t cols;
        int32_t colour_rows;
        int32_t spots;
        int32_t asked;
    };
    const rule_case cases[] = {{20, 20, 3, 3, 8},    {256, 256, 3, 300, 8}, {300, 400, 1, 2000, 8},
                               {600, 600, 3, 50, 8}, {200, 300, 5, 500, 8}, {600, 600, 3, 2000, 0},
                               {150, 150, 3, 300, 0}};
    const saved_variable saved = save_variable("SPOT_PAINT_THREADS");
    set_variable("SPOT_PAINT_THREADS", "6");
    std::vector<int32_t> counts;
    for (const rule_case& c : cases) {
        scene_rng r(uint64_t(c.rows) * 7919 + c.spots);
        std::vector<double> spots;
        for (int32_t b = 0; b < c.spots; ++b) append_mixed_spot(r, c.rows, c.cols, spots);
        const int32_t n = int32_t(spots.size() / 6);
        std::vector<double> colours(size_t(c.colour_rows) * n, 0.25);
        const int32_t depth = paint_depth(c.colour_rows);
        std::vector<double> image(size_t(c.rows) * c.cols * depth);
        const paint_call call = {spots.data(), n, colours.data(), c.colour_rows, nullptr, c.rows, c.cols};
        const paint_options o = {c.asked, 0, 0};
        const strip_layout l = strip_layout_make(c.rows, c.cols, depth, true, o, spots.data(), n);
        const int64_t work = l.plane * depth * 8 + threads_spots_work(spots.data(), n, c.rows, c.cols, depth);
        const int32_t want = threads_for_work(c.asked, work, l.strips);
        counts.push_back(want);
        threads_stop();
        EXPECT_EQ(paint_image(&call, &o, image.data()), paint_ok);
        EXPECT_EQ(threads_pooled() + 1, want) << c.rows << " x " << c.cols << " x " << depth << ", " << n
                                               << " spots, asked " << c.asked;
    }
    restore_variable(saved);
    threads_stop();
    // The scenes reach one thread, a few and the most asked.
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts.front(), 1);
    EXPECT_GE(counts.back(), 6);
    EXPECT_TRUE(std::any_of(counts.begin(), counts.end(), [](int32_t k) { return k > 1 && k < 6; }));
}

namespace {

// Calls held in their entries: each call's first entry (on its caller)
// arrives, then every entry waits for the release.
struct held_calls {
    std::atomic<int32_t> arrived;
    std::atomic<bool> all_arrived;
    std::atomic<bool> released;
    int32_t callers;
};

struct held_entry {
    held_calls* calls;
    // Whether this is a call's first entry, run by its caller: threads_run
    // takes one function for all.
    bool first;
    std::atomic<int32_t> runs;
    std::thread::id id;
};

void held(void* arg)
{
    held_entry* e = static_cast<held_entry*>(arg);
    e->id = std::this_thread::get_id();
    e->runs.fetch_add(1);
    held_calls* c = e->calls;
    if (e->first && c->arrived.fetch_add(1) + 1 == c->callers) c->all_arrived.store(true);
    await(c->released);
}

void start_held(held_calls* calls, int32_t callers)
{
    calls->arrived.store(0);
    calls->all_arrived.store(false);
    calls->released.store(false);
    calls->callers = callers;
}

void make_held(std::vector<held_entry>* entries, held_calls* calls)
{
    for (size_t t = 0; t < entries->size(); ++t) {
        held_entry& e = (*entries)[t];
        e.calls = calls;
        e.first = t == 0;
        e.runs.store(0);
    }
}

}  // namespace

TEST(ThreadPool, calls_at_once_never_wait_for_one_another_nor_share_a_worker)
{
    const int32_t callers = 4;
    const int32_t count = 4;
    threads_stop();
    for (int round = 0; round < 3; ++round) {
        // Cold in the first round, with some starts failing at once in
        // several callers; parked workers from the first round on.
        const int32_t failing = round == 0 ? 5 : 0;
        threads_start_failures = failing;
        held_calls calls;
        start_held(&calls, callers);
        std::vector<std::vector<held_entry>> entries;
        for (int32_t k = 0; k < callers; ++k) {
            entries.emplace_back(size_t(count));
            make_held(&entries.back(), &calls);
        }
        std::vector<int32_t> helpers(callers, -1);
        std::vector<std::thread> threads;
        for (int32_t k = 0; k < callers; ++k) {
            threads.emplace_back([&, k] {
                std::vector<void*> args;
                for (held_entry& e : entries[size_t(k)]) args.push_back(&e);
                helpers[size_t(k)] = threads_run(count, held, args.data());
            });
        }
        // Every caller reaches its own first entry while the others are held:
        // none waits for another's call to end.
        EXPECT_TRUE(await(calls.all_arrived)) << "round " << round << ": " << calls.arrived.load() << " arrived";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        calls.released.store(true);
        for (std::thread& t : threads) t.join();
        const int32_t left = threads_start_failures.load();
        EXPECT_GE(left, 0) << "round " << round;
        EXPECT_LE(left, failing) << "round " << round;
        threads_start_failures = 0;

        // Each entry held its thread while all were held: no worker ran two.
        std::vector<std::thread::id> workers;
        for (int32_t k = 0; k < callers; ++k) {
            int32_t ran = 0;
            for (int32_t t = 1; t < count; ++t) {
                const held_entry& e = entries[size_t(k)][size_t(t)];
                EXPECT_LE(e.runs.load(), 1) << "round " << round << ", call " << k << ", entry " << t;
                if (e.runs.load() == 0) continue;
                ++ran;
                workers.push_back(e.id);
            }
            EXPECT_EQ(entries[size_t(k)][0].runs.load(), 1) << "round " << round << ", call " << k;
            EXPECT_EQ(ran, helpers[size_t(k)]) << "round " << round << ", call " << k;
        }
        std::sort(workers.begin(), workers.end());
        EXPECT_TRUE(std::adjacent_find(workers.begin(), workers.end()) == workers.end()) << "round " << round;
        EXPECT_LE(int32_t(workers.size()), threads_pooled()) << "round " << round;
    }
    threads_stop();
}

TEST(ThreadPool, a_stop_waits_for_the_workers_of_a_call_still_running)
{
    threads_stop();
    held_calls calls;
    start_held(&calls, 1);
    std::vector<held_entry> entries(4);
    make_held(&entries, &calls);
    std::thread caller([&] {
        std::vector<void*> args;
        for (held_entry& e : entries) args.push_back(&e);
        EXPECT_EQ(threads_run(4, held, args.data()), 3);
    });
    ASSERT_TRUE(await(calls.all_arrived));
    std::atomic<bool> stopped(false);
    std::thread stopper([&] {
        threads_stop();
        stopped.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped.load());
    calls.released.store(true);
    caller.join();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(threads_pooled(), 0);
    for (size_t t = 0; t < entries.size(); ++t) EXPECT_EQ(entries[t].runs.load(), 1) << "entry " << t;
}

#if !defined(_WIN32) && !defined(SPOT_PAINT_UNDER_TSAN)
namespace {

struct fork_scene {
    std::vector<double> spots;
    std::vector<double> colours;
    paint_call call;
};

void make_fork_scene(fork_scene* s, int32_t rows, int32_t cols, uint64_t seed)
{
    scene_rng r(seed);
    for (int b = 0; b < 1500; ++b) append_mixed_spot(r, rows, cols, s->spots);
    const int32_t n = int32_t(s->spots.size() / 6);
    for (int32_t b = 0; b < 3 * n; ++b) s->colours.push_back(double(r.integer(1, 1000)));
    s->call = {s->spots.data(), n, s->colours.data(), 3, nullptr, rows, cols};
}

// In the child: its pool is empty, it paints the parent's image with
// workers of its own, which it then holds. Exits 0 when all of that holds.
[[noreturn]] void child_paints(const fork_scene& s, const std::vector<double>& want)
{
    // A child that hangs is ended, and so fails.
    alarm(20);
    bool ok = threads_pooled() == 0;
    const paint_options eight = {8, 0, 0};
    std::vector<double> got(want.size(), -0.0);
    ok = paint_image(&s.call, &eight, got.data()) == paint_ok && ok;
    ok = std::memcmp(got.data(), want.data(), want.size() * sizeof(double)) == 0 && ok;
    ok = threads_pooled() == 7 && ok;
    _exit(ok ? 0 : 1);
}

testing::AssertionResult child_passed(pid_t pid)
{
    if (pid < 0) return testing::AssertionFailure() << "fork failed";
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return testing::AssertionFailure() << "waitpid failed";
    if (WIFSIGNALED(status)) return testing::AssertionFailure() << "the child ended by signal " << WTERMSIG(status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return testing::AssertionFailure() << "the child failed";
    return testing::AssertionSuccess();
}

}  // namespace

TEST(ThreadPool, a_forked_child_paints_with_workers_of_its_own)
{
#ifdef SPOT_PAINT_EMULATED
    GTEST_SKIP() << "qemu-user fails its own assertions in the child of a process with threads";
#endif
    fork_scene s;
    make_fork_scene(&s, 600, 600, 41);
    const paint_options eight = {8, 0, 0};
    const strip_layout l = strip_layout_make(600, 600, 3, true, eight, s.call.spots, s.call.n);
    ASSERT_EQ(threads_for_work(8, 600 * 600 * 3 * 8 + threads_spots_work(s.call.spots, s.call.n, 600, 600, 3), l.strips), 8);
    std::vector<double> want(size_t(600) * 600 * 3);
    const paint_options one = {1, 0, 0};
    ASSERT_EQ(paint_image(&s.call, &one, want.data()), paint_ok);
    std::vector<double> got(want.size());
    threads_stop();
    ASSERT_EQ(paint_image(&s.call, &eight, got.data()), paint_ok);
    ASSERT_EQ(threads_pooled(), 7);

    // Forked with the workers parked.
    pid_t pid = fork();
    if (pid == 0) child_paints(s, want);
    EXPECT_TRUE(child_passed(pid)) << "forked between calls";
    EXPECT_EQ(threads_pooled(), 7);

#ifndef SPOT_PAINT_UNDER_ASAN
    // Forked while another thread paints with the workers, holding the
    // pool's locks at any moment: the child paints all the same.
    std::atomic<bool> done(false);
    std::atomic<int32_t> calls(0);
    std::thread painter([&] {
        fork_scene other;
        make_fork_scene(&other, 500, 700, 42);
        std::vector<double> image(size_t(500) * 700 * 3);
        while (!done.load()) {
            EXPECT_EQ(paint_image(&other.call, &eight, image.data()), paint_ok);
            calls.fetch_add(1);
        }
    });
    for (int k = 0; k < 12; ++k) {
        while (calls.load() < k) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(300 * k));
        pid = fork();
        if (pid == 0) child_paints(s, want);
        const testing::AssertionResult passed = child_passed(pid);
        EXPECT_TRUE(passed) << "forked during call " << k << " of the other thread";
        if (!passed) break;
    }
    done.store(true);
    painter.join();
#endif
    threads_stop();
}
#endif
