// How many threads a call starts, and what happens when they cannot be:
// threads_run's accounting and threads_default's reading of the environment,
// then whole paint_image calls whose thread starts fail (a fault-injection
// build's threads_start_failures), some or all of them, which must paint
// exactly the image of one thread, and calls made from several threads at
// once. Each case that counts starts empties the pool first (threads_stop),
// so that every worker it needs is started. Needs no GMP, so the cross builds run it too: the Windows threads and
// environment under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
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

#if defined(__linux__)
#include <sched.h>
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

}  // namespace

TEST(ThreadsRun, runs_the_first_entry_here_and_each_other_once_on_a_thread_of_its_own_or_never)
{
    // count, starts made to fail
    const int32_t cases[][2] = {{0, 0}, {1, 0}, {1, 5}, {2, 0}, {2, 1}, {5, 0}, {5, 2}, {5, 4}, {5, 9},
                                {threads_max, 0}, {threads_max, 40}, {threads_max + 6, 0}};
    for (const auto& c : cases) {
        const int32_t count = c[0];
        const int32_t fail = c[1];
        std::vector<entry_record> records(static_cast<size_t>(count));
        std::vector<void*> args;
        for (entry_record& r : records) {
            r.runs.store(0);
            args.push_back(&r);
        }
        threads_stop();
        threads_start_failures = fail;
        const int32_t started = threads_run(count, note_entry, args.data());
        const int32_t attempts = std::max(std::min(count, threads_max) - 1, 0);
        EXPECT_EQ(threads_start_failures, std::max(fail - attempts, 0)) << count << ", " << fail;
        threads_start_failures = 0;
        EXPECT_EQ(started, std::max(attempts - fail, 0)) << count << ", " << fail;

        // The first here; every other that ran, elsewhere (the ids of the
        // threads that ended may be reused, so only this one's is compared).
        int32_t ran = 0;
        for (int32_t t = 0; t < count; ++t) {
            const entry_record& r = records[size_t(t)];
            const int32_t runs = r.runs.load();
            EXPECT_TRUE(runs == 1 || (runs == 0 && t > 0)) << count << ", " << fail << ", entry " << t << " ran " << runs;
            if (runs == 0) continue;
            ++ran;
            EXPECT_LT(t, threads_max) << count << ", " << fail;
            EXPECT_EQ(r.id == std::this_thread::get_id(), t == 0) << count << ", " << fail << ", entry " << t;
        }
        EXPECT_EQ(ran, count > 0 ? started + 1 : 0) << count << ", " << fail;
    }
}

TEST(ThreadsDefault, reads_spot_paint_threads_then_omp_num_threads_then_the_cpus)
{
    const saved_variable saved[] = {save_variable("SPOT_PAINT_THREADS"), save_variable("OMP_NUM_THREADS")};
    const int32_t cpus = std::min(threads_cpus(), threads_max);
    EXPECT_GE(cpus, 1);
    // A count is a positive decimal integer; blanks (spaces, tabs) around it
    // are allowed, as OpenMP runtimes allow them, anything else makes the
    // variable ignored. OMP_NUM_THREADS is a list, one count per nesting
    // level, of which the first is ours; SPOT_PAINT_THREADS is one count.
    // Expected -1 stands for the cpus.
    struct env_case {
        const char* spot_paint_threads;  // NULL: unset
        const char* omp_num_threads;
        int32_t expected;
    };
    const env_case cases[] = {
        {nullptr, nullptr, -1},
        {"3", nullptr, 3},
        {"3", "5", 3},
        {"1", "5", 1},
        {"007", nullptr, 7},
        {" 3 ", "5", 3},
        {"\t2\t", "5", 2},
        {nullptr, "5", 5},
        {nullptr, "5,2,1", 5},
        {nullptr, " 6 , 2", 6},
        {nullptr, "4,", 4},
        {"0", "5", 5},
        {"-2", "5", 5},
        {"abc", "5", 5},
        {"4x", "5", 5},
        {"", "5", 5},
        {" ", "5", 5},
        {"3 4", "5", 5},
        {"+3", "5", 5},
        {"3.0", "5", 5},
        {"0x4", "5", 5},
        {"2,3", "5", 5},
        {"0", "0", -1},
        {nullptr, "", -1},
        {nullptr, ",4", -1},
        {nullptr, "abc,4", -1},
        {nullptr, "-1", -1},
        {"65", nullptr, threads_max},
        {"1000000", "3", threads_max},
        {"99999999999999999999", "3", threads_max},
        {nullptr, "500,2", threads_max},
    };
    for (const env_case& c : cases) {
        set_variable("SPOT_PAINT_THREADS", c.spot_paint_threads);
        set_variable("OMP_NUM_THREADS", c.omp_num_threads);
        const int32_t n = threads_default();
        const std::string name = std::string("SPOT_PAINT_THREADS ") +
                                 (c.spot_paint_threads ? "'" + std::string(c.spot_paint_threads) + "'" : "unset") +
                                 ", OMP_NUM_THREADS " +
                                 (c.omp_num_threads ? "'" + std::string(c.omp_num_threads) + "'" : "unset");
        EXPECT_EQ(n, c.expected < 0 ? cpus : c.expected) << name;
        EXPECT_GE(n, 1) << name;
        EXPECT_LE(n, threads_max) << name;
    }
    for (const saved_variable& s : saved) restore_variable(s);
}

#if defined(__linux__)
TEST(ThreadsDefault, the_cpus_are_those_the_thread_may_run_on)
{
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    if (CPU_COUNT(&before) < 2) GTEST_SKIP() << "this thread may run on one CPU only";
    cpu_set_t two;
    CPU_ZERO(&two);
    int32_t picked = 0;
    for (int c = 0; c < CPU_SETSIZE && picked < 2; ++c) {
        if (CPU_ISSET(c, &before)) {
            CPU_SET(c, &two);
            ++picked;
        }
    }
    const saved_variable saved[] = {save_variable("SPOT_PAINT_THREADS"), save_variable("OMP_NUM_THREADS")};
    set_variable("SPOT_PAINT_THREADS", nullptr);
    set_variable("OMP_NUM_THREADS", nullptr);
    const bool pinned = sched_setaffinity(0, sizeof two, &two) == 0;
    const int32_t cpus = threads_cpus();
    const int32_t n = threads_default();
    sched_setaffinity(0, sizeof before, &before);
    for (const saved_variable& s : saved) restore_variable(s);
    ASSERT_TRUE(pinned);
    EXPECT_EQ(cpus, 2);
    EXPECT_EQ(n, 2);
}
#endif

TEST(ThreadsForWork, n_threads_need_n_squared_units_of_work_and_no_more_than_asked_or_parts)
{
    // The thresholds are the rule's own: n threads from n^2 units of work.
    for (int64_t n = 1; n <= threads_max + 2; ++n) {
        const int64_t work = n * n * threads_work_bytes;
        const int32_t most = int32_t(std::min<int64_t>(n, threads_max));
        const int32_t fewer = int32_t(std::max<int64_t>(std::min<int64_t>(n - 1, threads_max), 1));
        const int64_t parts = threads_max;
        EXPECT_EQ(threads_for_work(threads_max, work, parts), most) << n;
        EXPECT_EQ(threads_for_work(threads_max, work - 1, parts), fewer) << n;
        // Never more than asked.
        EXPECT_EQ(threads_for_work(3, work, parts), std::min(most, 3)) << n;
    }
    // Never more than the parts.
    for (int64_t parts = 1; parts <= 20; ++parts) {
        EXPECT_EQ(threads_for_work(threads_max, 100 * threads_work_bytes, parts), std::min<int64_t>(parts, 10))
            << parts << " parts";
    }
    // At least one, whatever the work, the parts or the count asked.
    EXPECT_EQ(threads_for_work(8, 0, 0), 1);
    EXPECT_EQ(threads_for_work(8, -5, 10), 1);
    EXPECT_EQ(threads_for_work(8, int64_t(1) << 40, 0), 1);
    EXPECT_EQ(threads_for_work(1, int64_t(1) << 40, 64), 1);
    EXPECT_EQ(threads_for_work(threads_max + 10, int64_t(1) << 60, int64_t(1) << 40), threads_max);

    // Asked 0: the default count, then the same limits.
    const saved_variable saved[] = {save_variable("SPOT_PAINT_THREADS"), save_variable("OMP_NUM_THREADS")};
    set_variable("SPOT_PAINT_THREADS", "5");
    EXPECT_EQ(threads_for_work(0, 100 * threads_work_bytes, threads_max), 5);
    EXPECT_EQ(threads_for_work(0, 16 * threads_work_bytes - 1, threads_max), 3);
    EXPECT_EQ(threads_for_work(0, 100 * threads_work_bytes, 4), 4);
    for (const saved_variable& v : saved) restore_variable(v);
}

TEST(ThreadsForWork, spots_add_their_columns_and_elements_inside_the_image)
{
    // rows 100, cols 200, depth 3. Spots (area, x, y, cxx, cxy, cyy), the
    // columns and rows of their box (centre +- 2 sigma) inside the image,
    // and their ellipse's area (4 pi sqrt(det C), at most that box's).
    struct spot_case {
        const char* what;
        double spot[6];
        double columns;
        double rows;
        double ellipse;
    };
    const double pi4 = 12.566370614359172;
    const spot_case cases[] = {
        {"inside", {0, 100, 50, 25, 0, 4}, 20, 8, pi4 * 10},
        {"rotated", {0, 100, 50, 25, 6, 4}, 20, 8, pi4 * 8},
        {"half out on the left", {0, 0.5, 50, 25, 0, 4}, 10, 8, pi4 * 10},
        {"over the top edge", {0, 100, 2.5, 25, 0, 16}, 20, 10, pi4 * 20},
        {"wider than the image", {0, 100, 50, 1e6, 0, 1e-4}, 200, 0.04, pi4 * 10},
        {"vast: the whole image", {0, 100, 50, 1e300, 0, 1e300}, 200, 100, INFINITY},
        {"outside", {0, 300, 50, 25, 0, 4}, 0, 8, pi4 * 10},
        {"singular", {0, 100, 50, 4, 2, 1}, 8, 4, 0},
        {"not positive", {0, 100, 50, -4, 0, 1}, 0, 0, 0},
        {"not a number", {0, 100, 50, NAN, 0, 1}, 0, 0, 0},
        {"infinite", {0, 100, 50, INFINITY, 0, 1}, 0, 0, 0},
        {"centre not a number", {0, NAN, 50, 4, 0, 1}, 0, 0, 0},
    };
    for (const spot_case& c : cases) {
        const double area = std::min(c.ellipse, c.columns * c.rows);
        const double want = double(threads_spot_bytes) + c.columns * double(threads_column_bytes) +
                            area * 3 * double(threads_element_bytes);
        const double got = double(threads_spots_work(c.spot, 1, 100, 200, 3));
        EXPECT_NEAR(got, want, 1e-9 * want + 1) << c.what;
    }

    // Up to threads_spot_sample spots every one counts; beyond, an evenly
    // spread sample, scaled to all of them. Spot b is 2 (b + 1) columns
    // wide and 2 rows tall, inside a 100 x 4000 image of one plane: its
    // ellipse is pi (b + 1).
    std::vector<double> spots;
    for (int32_t b = 0; b < 10 * threads_spot_sample; ++b) {
        const double half = b + 1;
        const double spot[6] = {0, 2000, 50, half * half / 4, 0, 0.25};
        spots.insert(spots.end(), spot, spot + 6);
    }
    const auto work_of = [](int32_t b) {
        return double(threads_spot_bytes) + 2.0 * (b + 1) * double(threads_column_bytes) +
               3.141592653589793 * (b + 1) * double(threads_element_bytes);
    };
    for (const int32_t n : {1, 2, threads_spot_sample - 1, threads_spot_sample, threads_spot_sample + 1,
                            3 * threads_spot_sample + 7, 10 * threads_spot_sample}) {
        const int32_t sample = std::min(n, threads_spot_sample);
        double want = 0;
        for (int32_t k = 0; k < sample; ++k) want += work_of(int32_t(int64_t(n) * k / sample));
        want = want / sample * n;
        EXPECT_NEAR(double(threads_spots_work(spots.data(), n, 100, 4000, 1)), want, 1e-9 * want + 1) << n << " spots";
    }
    EXPECT_EQ(threads_spots_work(spots.data(), 0, 100, 1000, 1), 0);
}

namespace {

// A scene of large spots and every kind of the mixed bag, and, unless
// finite_keys, one whose key is not a number, which makes the painter order
// by rank.
struct start_scene {
    int32_t rows;
    int32_t cols;
    std::vector<double> spots;
    std::vector<double> colours;
};

start_scene make_start_scene(int32_t rows, int32_t cols, bool finite_keys, uint64_t seed)
{
    scene_rng r(seed);
    start_scene s = {rows, cols, {}, {}};
    for (int b = 0; b < 40; ++b) {
        s.spots.resize(s.spots.size() + 6);
        make_spot(&s.spots[s.spots.size() - 6], r.uniform(0, cols), r.uniform(0, rows), r.uniform(0.01, 0.2) * cols,
                  r.uniform(0.005, 0.1) * rows, r.uniform(0, M_PI));
    }
    for (int b = 0; b < 1500; ++b) {
        append_mixed_spot(r, rows, cols, s.spots);
        const double* p = &s.spots[s.spots.size() - 6];
        if (finite_keys && std::isnan(std::sqrt(p[3] * p[5] - p[4] * p[4]))) s.spots.resize(s.spots.size() - 6);
    }
    if (!finite_keys) {
        const double indefinite[6] = {0, cols / 2.0, rows / 2.0, 2, 3, 2};
        s.spots.insert(s.spots.begin() + 6 * 700, indefinite, indefinite + 6);
    }
    s.colours.resize(3 * (s.spots.size() / 6));
    for (double& v : s.colours) v = double(r.integer(1, 1000));
    return s;
}

paint_call call_of(const start_scene& s)
{
    return {s.spots.data(), int32_t(s.spots.size() / 6), s.colours.data(), 3, nullptr, s.rows, s.cols};
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

TEST(FailedStarts, some_or_all_thread_starts_failing_leave_the_image_of_one_thread)
{
    // Large enough that 8 threads start, and the strips are built in
    // scratches (asked of the painter's rules below).
    for (const bool finite_keys : {true, false}) {
        const start_scene s = make_start_scene(600, 600, finite_keys, finite_keys ? 21 : 22);
        const paint_call call = call_of(s);
        const size_t elements = size_t(s.rows) * s.cols * 3;
        for (const int32_t width : {0, 3}) {
            const paint_options one = {1, width, 0};
            const paint_options eight = {8, width, 0};
            const strip_layout l = strip_layout_make(s.rows, s.cols, 3, true, eight, call.spots, call.n);
            ASSERT_TRUE(l.scratch) << "width " << width;
            const int64_t work = int64_t(elements * sizeof(double)) + threads_spots_work(call.spots, call.n, s.rows, s.cols, 3);
            ASSERT_EQ(threads_for_work(8, work, l.strips), 8) << "width " << width;
            std::vector<double> want(elements);
            ASSERT_EQ(paint_image(&call, &one, want.data()), paint_ok);

            // Every start failing tells how many were attempted: at least
            // the 7 threads beyond the calling one.
            const int32_t plenty = int32_t(1) << 30;
            std::vector<double> got(elements, -0.0);
            threads_stop();
            threads_start_failures = plenty;
            ASSERT_EQ(paint_image(&call, &eight, got.data()), paint_ok);
            const int32_t attempts = plenty - threads_start_failures;
            EXPECT_GE(attempts, 7) << "width " << width;
            EXPECT_TRUE(same_bits(got, want)) << "width " << width << ", every start failing";

            // None, the first, some, all but the last, exactly all.
            for (const int32_t fail : {0, 1, 3, attempts / 2, attempts - 1, attempts}) {
                std::fill(got.begin(), got.end(), -0.0);
                threads_stop();
                threads_start_failures = fail;
                ASSERT_EQ(paint_image(&call, &eight, got.data()), paint_ok);
                EXPECT_EQ(threads_start_failures, 0) << "width " << width << ", " << fail << " failing";
                EXPECT_TRUE(same_bits(got, want)) << "width " << width << ", " << fail << " starts failing";
            }
            threads_start_failures = 0;
        }
    }
}

TEST(ConcurrentCalls, calls_from_several_threads_at_once_paint_what_each_paints_alone)
{
    // Two images in scratches, two in place (asked of the painter's rules
    // below), each painted with up to 3 threads.
    const start_scene scenes[] = {make_start_scene(600, 600, false, 31), make_start_scene(500, 700, true, 32),
                                  make_start_scene(60, 50, false, 33), make_start_scene(200, 300, true, 34)};
    const paint_options o = {3, 0, 0};
    for (size_t k = 0; k < 4; ++k)
        ASSERT_EQ(strip_layout_make(scenes[k].rows, scenes[k].cols, 3, true, o, call_of(scenes[k]).spots,
                                    call_of(scenes[k]).n).scratch,
                  k < 2)
            << "call " << k;
    std::vector<std::vector<double>> alone;
    for (const start_scene& s : scenes) {
        alone.emplace_back(size_t(s.rows) * s.cols * 3);
        const paint_call call = call_of(s);
        ASSERT_EQ(paint_image(&call, &o, alone.back().data()), paint_ok);
    }
    for (int round = 0; round < 3; ++round) {
        std::vector<std::vector<double>> together;
        for (const std::vector<double>& a : alone) together.emplace_back(a.size(), -0.0);
        paint_status status[4];
        std::vector<std::thread> callers;
        for (size_t k = 0; k < 4; ++k) {
            callers.emplace_back([&, k] {
                const paint_call call = call_of(scenes[k]);
                status[k] = paint_image(&call, &o, together[k].data());
            });
        }
        for (std::thread& t : callers) t.join();
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(status[k], paint_ok) << "round " << round << ", call " << k;
            EXPECT_TRUE(same_bits(together[k], alone[k])) << "round " << round << ", call " << k;
        }
    }
}
