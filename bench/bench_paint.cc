// Painter benchmark: for each scene, the painter as the module runs it
// (paint_image on one thread and on its default threads) against the limit:
// only the stores an image needs (every element once for the background, then
// D doubles per painted pixel, overpaint included), with the painted runs
// found beforehand by the reference, written in the fastest way this machine
// has, on one thread and on as many threads as the painter uses. Everything
// is timed in one run, in interleaved rounds (drifting load on a shared
// machine then touches every measurement alike), and every image is checked
// bit for bit against the reference's.
//   bench_paint [--time S] [--scenes LETTERS] [--variants]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <fstream>
#include <vector>

#if defined(__linux__)
#include <unistd.h>
#endif

#include "buffer/buffer.h"
#include "paint/paint_image.h"
#include "paint/spot_form.h"
#include "paint/store.h"
#include "paint/strip_plan.h"
#include "paint/threads.h"
#include "reference/reference_painter.h"
#include "reference/scenes.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BENCH_X86 1
#include <immintrin.h>
#define BENCH_TARGET_AVX __attribute__((target("avx")))
#endif

namespace {

const int32_t depth = 3;
const double background[depth] = {0.0, 1.0, 0.0};

// ---------------------------------------------------------------------------
// Scenes

struct scene {
    char letter;
    const char* name;
    int32_t rows;
    int32_t cols;
    std::vector<double> spots;    // 6 x n
    std::vector<double> colours;  // 3 x n
};

int32_t spot_count(const scene& s)
{
    return int32_t(s.spots.size() / 6);
}

// Colours keep off the background's 0 and 1, so every painted pixel differs
// from it in planes 0 and 1.
void add_spot(scene& s, scene_rng& r, const double* spot)
{
    s.spots.insert(s.spots.end(), spot, spot + 6);
    for (int k = 0; k < depth; ++k) s.colours.push_back(r.uniform(0.05, 0.95));
}

// Spots with both standard deviations in s_lo .. s_hi (or the second the
// first over axis_ratio, when it is positive) at random angles, centred
// anywhere on the image, or with the whole two-sigma box inside it when
// inside is set.
scene make_scene(char letter, const char* name, int32_t size, int32_t n, double s_lo, double s_hi,
                 double axis_ratio, bool inside, uint64_t seed)
{
    scene s{letter, name, size, size, {}, {}};
    scene_rng r(seed);
    double spot[6];
    for (int32_t b = 0; b < n; ++b) {
        const double s1 = r.uniform(s_lo, s_hi);
        const double s2 = axis_ratio > 0 ? s1 / axis_ratio : r.uniform(s_lo, s_hi);
        const double theta = r.uniform(0, M_PI);
        make_spot(spot, 0, 0, s1, s2, theta);
        const double mx = inside ? 2 * std::sqrt(spot[3]) : 0;
        const double my = inside ? 2 * std::sqrt(spot[5]) : 0;
        make_spot(spot, r.uniform(1 + mx, s.cols - mx), r.uniform(1 + my, s.rows - my), s1, s2,
                  theta);
        add_spot(s, r, spot);
    }
    return s;
}

// Spots of every size on one image, as a scene of cells, nuclei and their
// clumps paints them: the larger standard deviation log-uniform in
// s_lo .. s_hi, the smaller 0.2 to 1 times it, at random angles, centred
// anywhere. The large ones cover the image many times over.
scene make_mixed_scene(char letter, const char* name, int32_t size, int32_t n, double s_lo, double s_hi,
                       uint64_t seed)
{
    scene s{letter, name, size, size, {}, {}};
    scene_rng r(seed);
    double spot[6];
    for (int32_t b = 0; b < n; ++b) {
        const double s1 = std::exp(r.uniform(std::log(s_lo), std::log(s_hi)));
        const double s2 = s1 * r.uniform(0.2, 1);
        make_spot(spot, r.uniform(0, s.cols + 1), r.uniform(0, s.rows + 1), s1, s2, r.uniform(0, M_PI));
        add_spot(s, r, spot);
    }
    return s;
}

std::vector<scene> make_scenes()
{
    std::vector<scene> scenes;
    scenes.push_back(make_scene('a', "a microscopy", 1024, 2000, 1, 4, 0, true, 1));
    scenes.push_back(make_scene('b', "b big", 1024, 50, 30, 150, 0, false, 2));
    scenes.push_back(make_scene('c', "c tiny", 2048, 200000, 0.5, 1.5, 0, false, 3));
    scenes.push_back(make_scene('d', "d needles", 1024, 500, 20, 60, 50, false, 4));
    scenes.push_back(make_scene('e', "e empty", 4096, 0, 0, 0, 0, false, 5));
    scenes.push_back(make_mixed_scene('f', "f mixed", 2048, 20000, 0.3, 100, 6));
    return scenes;
}

// ---------------------------------------------------------------------------
// Worker threads, kept for the whole run: the limit at N threads then pays
// for its stores and one wake-up, not for starting threads.

struct pool {
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable start;
    std::condition_variable finished;
    uint64_t round = 0;
    int32_t running = 0;
    bool stop = false;
    void (*task)(void*, int32_t) = nullptr;
    void* arg = nullptr;
};

void pool_main(pool* p, int32_t id)
{
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(p->mutex);
    for (;;) {
        p->start.wait(lock, [&] { return p->stop || p->round != seen; });
        if (p->stop) return;
        seen = p->round;
        lock.unlock();
        p->task(p->arg, id);
        lock.lock();
        if (--p->running == 0) p->finished.notify_one();
    }
}

// Starts count - 1 workers; the calling thread is the count-th.
void pool_start(pool* p, int32_t count)
{
    for (int32_t t = 1; t < count; ++t) p->threads.emplace_back(pool_main, p, t);
}

// Runs task(arg, t) for t = 0 .. count - 1, t = 0 on the calling thread, and
// returns when every one has returned.
void pool_run(pool* p, void (*task)(void*, int32_t), void* arg)
{
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->task = task;
        p->arg = arg;
        p->running = int32_t(p->threads.size());
        ++p->round;
    }
    p->start.notify_all();
    task(arg, 0);
    std::unique_lock<std::mutex> lock(p->mutex);
    p->finished.wait(lock, [&] { return p->running == 0; });
}

void pool_stop(pool* p)
{
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->stop = true;
    }
    p->start.notify_all();
    for (std::thread& t : p->threads) t.join();
    p->threads.clear();
}

// ---------------------------------------------------------------------------
// Store kernels: the ways a run of doubles can be written. The x86 ones are
// chosen at run time from what the CPU has, so the benchmark runs on any
// x86-64 and builds anywhere else with the plain ones alone.

enum store_way {
    way_plain,     // a plain loop, as the compiler makes it
    way_wide16,    // 16-byte stores (SSE2)
    way_wide32,    // 32-byte stores (AVX)
    way_stream16,  // 16-byte non-temporal stores: no read of the line first
    way_stream32,  // 32-byte non-temporal stores
};

const char* way_name(store_way w)
{
    switch (w) {
    case way_plain:
        return "plain";
    case way_wide16:
        return "16 B";
    case way_wide32:
        return "32 B";
    case way_stream16:
        return "nt 16 B";
    case way_stream32:
        return "nt 32 B";
    }
    return "?";
}

bool way_streams(store_way w)
{
    return w == way_stream16 || w == way_stream32;
}

bool cpu_has_avx()
{
#if BENCH_X86
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
#else
    return false;
#endif
}

const bool have_avx = cpu_has_avx();

bool way_available(store_way w)
{
#if BENCH_X86
    return (w != way_wide32 && w != way_stream32) || have_avx;
#else
    return w == way_plain;
#endif
}

// The widest cached stores: what a scratch in L1 or L2 is filled with.
store_way cached_way()
{
    return way_available(way_wide32) ? way_wide32
           : way_available(way_wide16) ? way_wide16
                                       : way_plain;
}

void fill_plain(double* p, int64_t n, double v)
{
    for (int64_t e = 0; e < n; ++e) p[e] = v;
}

#if BENCH_X86

// Plain stores up to the boundary the wide stores need, four wide stores a
// step, plain stores for the tail.
void fill_wide16(double* p, int64_t n, double v, bool stream)
{
    int64_t i = 0;
    while (i < n && (reinterpret_cast<uintptr_t>(p + i) & 15) != 0) p[i++] = v;
    const __m128d x = _mm_set1_pd(v);
    if (stream) {
        for (; i + 8 <= n; i += 8) {
            _mm_stream_pd(p + i, x);
            _mm_stream_pd(p + i + 2, x);
            _mm_stream_pd(p + i + 4, x);
            _mm_stream_pd(p + i + 6, x);
        }
        for (; i + 2 <= n; i += 2) _mm_stream_pd(p + i, x);
    } else {
        for (; i + 8 <= n; i += 8) {
            _mm_store_pd(p + i, x);
            _mm_store_pd(p + i + 2, x);
            _mm_store_pd(p + i + 4, x);
            _mm_store_pd(p + i + 6, x);
        }
        for (; i + 2 <= n; i += 2) _mm_store_pd(p + i, x);
    }
    for (; i < n; ++i) p[i] = v;
}

BENCH_TARGET_AVX void fill_wide32(double* p, int64_t n, double v, bool stream)
{
    int64_t i = 0;
    while (i < n && (reinterpret_cast<uintptr_t>(p + i) & 31) != 0) p[i++] = v;
    const __m256d x = _mm256_set1_pd(v);
    if (stream) {
        for (; i + 16 <= n; i += 16) {
            _mm256_stream_pd(p + i, x);
            _mm256_stream_pd(p + i + 4, x);
            _mm256_stream_pd(p + i + 8, x);
            _mm256_stream_pd(p + i + 12, x);
        }
        for (; i + 4 <= n; i += 4) _mm256_stream_pd(p + i, x);
    } else {
        for (; i + 16 <= n; i += 16) {
            _mm256_store_pd(p + i, x);
            _mm256_store_pd(p + i + 4, x);
            _mm256_store_pd(p + i + 8, x);
            _mm256_store_pd(p + i + 12, x);
        }
        for (; i + 4 <= n; i += 4) _mm256_store_pd(p + i, x);
    }
    for (; i < n; ++i) p[i] = v;
}

void stream_copy16(double* dst, const double* src, int64_t n)
{
    int64_t i = 0;
    while (i < n && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0) {
        dst[i] = src[i];
        ++i;
    }
    for (; i + 8 <= n; i += 8) {
        _mm_stream_pd(dst + i, _mm_loadu_pd(src + i));
        _mm_stream_pd(dst + i + 2, _mm_loadu_pd(src + i + 2));
        _mm_stream_pd(dst + i + 4, _mm_loadu_pd(src + i + 4));
        _mm_stream_pd(dst + i + 6, _mm_loadu_pd(src + i + 6));
    }
    for (; i + 2 <= n; i += 2) _mm_stream_pd(dst + i, _mm_loadu_pd(src + i));
    for (; i < n; ++i) dst[i] = src[i];
}

BENCH_TARGET_AVX void stream_copy32(double* dst, const double* src, int64_t n)
{
    int64_t i = 0;
    while (i < n && (reinterpret_cast<uintptr_t>(dst + i) & 31) != 0) {
        dst[i] = src[i];
        ++i;
    }
    for (; i + 8 <= n; i += 8) {
        _mm256_stream_pd(dst + i, _mm256_loadu_pd(src + i));
        _mm256_stream_pd(dst + i + 4, _mm256_loadu_pd(src + i + 4));
    }
    for (; i + 4 <= n; i += 4) _mm256_stream_pd(dst + i, _mm256_loadu_pd(src + i));
    for (; i < n; ++i) dst[i] = src[i];
}

#endif

// p[0 .. n-1] = v with w's stores (available on this CPU).
void fill_doubles(store_way w, double* p, int64_t n, double v)
{
    switch (w) {
#if BENCH_X86
    case way_wide16:
    case way_stream16:
        fill_wide16(p, n, v, w == way_stream16);
        return;
    case way_wide32:
    case way_stream32:
        fill_wide32(p, n, v, w == way_stream32);
        return;
#endif
    default:
        fill_plain(p, n, v);
        return;
    }
}

// dst[0 .. n-1] = src[0 .. n-1] with w's stores (a streaming way, or plain).
void copy_doubles(store_way w, double* dst, const double* src, int64_t n)
{
    switch (w) {
#if BENCH_X86
    case way_stream16:
        stream_copy16(dst, src, n);
        return;
    case way_stream32:
        stream_copy32(dst, src, n);
        return;
#endif
    default:
        std::memcpy(dst, src, size_t(n) * sizeof(double));
        return;
    }
}

// Orders a thread's non-temporal stores before what it does next, so that
// the thread that waits for it sees them.
void stream_end(store_way w)
{
    if (!way_streams(w)) return;
#if BENCH_X86
    _mm_sfence();
#endif
}

// A painted run: most are a few doubles, for which a plain loop is fastest;
// long ones (large spots) take wide stores.
inline void store_run(store_way cached, double* p, int32_t n, double v)
{
    if (n >= 16) {
        fill_doubles(cached, p, n, v);
        return;
    }
    for (int32_t j = 0; j < n; ++j) p[j] = v;
}

// ---------------------------------------------------------------------------
// The painted runs

// Every run of painted rows of every spot, bucketed by column with the paint
// order kept within each column: a column's runs stored in turn leave it as
// the reference leaves it.
struct run_set {
    int32_t rows;
    int32_t cols;
    std::vector<int64_t> first;   // cols + 1: column c's runs are first[c] .. first[c+1] - 1
    std::vector<int32_t> lo;      // first painted row
    std::vector<int32_t> count;   // rows painted
    std::vector<double> colour;   // depth values per run
    int64_t writes = 0;           // painted pixels, overpaint included
};

// The reference's paint order: area keys descending, among equal keys the
// higher index first. Its own insertion sort takes about half a minute on
// 200,000 spots; this sort gives the same order when no key is NaN, which the
// caller checks.
std::vector<int32_t> paint_order(const std::vector<double>& keys)
{
    std::vector<int32_t> order(keys.size());
    for (size_t b = 0; b < order.size(); ++b) order[b] = int32_t(b);
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return keys[size_t(a)] > keys[size_t(b)] || (keys[size_t(a)] == keys[size_t(b)] && a > b);
    });
    return order;
}

struct run_search {
    const scene* s;
    const int32_t* order;
    int32_t n;
    std::atomic<int32_t> next;
    std::vector<std::vector<reference_run>>* found;  // per spot, in paint order
};

// The reference's exact test on every pixel of every scan box is slow in
// GMP integers: the spots are shared out among the pool's threads.
void search_runs(void* arg, int32_t)
{
    run_search* q = static_cast<run_search*>(arg);
    const int32_t chunk = 64;
    for (;;) {
        const int32_t k0 = q->next.fetch_add(chunk);
        if (k0 >= q->n) return;
        for (int32_t k = k0; k < std::min(q->n, k0 + chunk); ++k) {
            const double* spot = q->s->spots.data() + 6 * int64_t(q->order[k]);
            reference_spot_runs(q->s->rows, q->s->cols, spot, (*q->found)[size_t(k)]);
        }
    }
}

// Finds the runs of s in paint order, and paints them plainly into expected
// (rows x cols x depth): the reference's image, against which every other
// image is checked.
run_set find_runs(const scene& s, pool* workers, double* expected)
{
    const int32_t n = spot_count(s);
    buffer spots = {6, n, 1, const_cast<double*>(s.spots.data())};
    std::vector<double> keys;
    reference_keys(&spots, keys);
    for (double k : keys) {
        if (std::isnan(k)) {
            printf("%s: a spot's key is not a number; the paint order needs the reference's sort\n",
                   s.name);
            std::exit(1);
        }
    }
    const std::vector<int32_t> order = paint_order(keys);
    std::vector<std::vector<reference_run>> found(static_cast<size_t>(n));
    run_search q;
    q.s = &s;
    q.order = order.data();
    q.n = n;
    q.next = 0;
    q.found = &found;
    pool_run(workers, search_runs, &q);

    run_set r;
    r.rows = s.rows;
    r.cols = s.cols;
    r.first.assign(size_t(s.cols) + 1, 0);
    for (const std::vector<reference_run>& runs : found) {
        for (const reference_run& u : runs) {
            ++r.first[size_t(u.col) + 1];
            r.writes += u.hi - u.lo + 1;
        }
    }
    for (int32_t c = 0; c < s.cols; ++c) r.first[size_t(c) + 1] += r.first[size_t(c)];
    const size_t total = size_t(r.first.back());
    r.lo.resize(total);
    r.count.resize(total);
    r.colour.resize(total * depth);
    std::vector<int64_t> at(r.first.begin(), r.first.end() - 1);

    const int64_t rows = s.rows;
    const int64_t plane = rows * s.cols;
    for (int k = 0; k < depth; ++k) fill_plain(expected + plane * k, plane, background[k]);
    for (int32_t k = 0; k < n; ++k) {
        const double* colour = s.colours.data() + depth * int64_t(order[size_t(k)]);
        for (const reference_run& u : found[size_t(k)]) {
            const size_t t = size_t(at[size_t(u.col)]++);
            r.lo[t] = int32_t(u.lo);
            r.count[t] = int32_t(u.hi - u.lo + 1);
            for (int d = 0; d < depth; ++d) {
                r.colour[t * depth + d] = colour[d];
                double* p = expected + plane * d + rows * u.col;
                for (int64_t j = u.lo; j <= u.hi; ++j) p[j] = colour[d];
            }
        }
    }
    return r;
}

// ---------------------------------------------------------------------------
// The limit: the runs stored in the fastest ways there are.

enum limit_kind {
    // The whole image filled with one way's stores, then the runs.
    limit_fill_then_runs,
    // Column by column: the column filled with cached wide stores, its runs
    // stored while it is in L1.
    limit_columns_in_place,
    // Strip by strip of width columns, plane by plane: built in a scratch
    // that stays in L1 or L2 (background, then the runs) and streamed out
    // with one way's non-temporal stores, so that every byte reaches memory
    // once and none is read first. A strip without runs is streamed straight.
    limit_scratch,
};

struct limit_variant {
    std::string name;
    limit_kind kind;
    store_way way;
    int32_t width;
};

// The variants this CPU can run for an image of rows rows.
std::vector<limit_variant> limit_variants(int32_t rows)
{
    std::vector<limit_variant> v;
    for (store_way w : {way_plain, way_wide16, way_wide32, way_stream16, way_stream32}) {
        if (way_available(w)) v.push_back({std::string("fill ") + way_name(w) + ", runs",
                                           limit_fill_then_runs, w, 1});
    }
    v.push_back({"columns in place", limit_columns_in_place, cached_way(), 1});
    // One column, which stays in L1, and a strip of about 256 KiB, in L2.
    const int64_t column_bytes = int64_t(rows) * sizeof(double);
    const int32_t strips[] = {1, int32_t(std::max<int64_t>(2, (int64_t(256) << 10) / column_bytes))};
    for (int32_t width : strips) {
        for (store_way w : {way_stream16, way_stream32}) {
            if (!way_available(w)) continue;
            const std::string shape = width == 1 ? std::string("scratch 1 col, ")
                                                 : "scratch " + std::to_string(width) + " cols, ";
            v.push_back({shape + way_name(w), limit_scratch, w, width});
        }
    }
    return v;
}

// One limit run, on one thread or shared out among a pool's: the columns go
// out in pieces of chunk columns.
struct limit_work {
    const run_set* runs;
    const limit_variant* v;
    double* image;
    double* const* scratch;  // per thread, rows * width doubles
    int32_t chunk;
    bool runs_phase;  // fill_then_runs at N threads: the fills, then the runs
    std::atomic<int32_t> next;
};

void fill_columns(const limit_work* w, int32_t c0, int32_t c1)
{
    const int64_t rows = w->runs->rows;
    const int64_t plane = rows * w->runs->cols;
    for (int k = 0; k < depth; ++k) {
        fill_doubles(w->v->way, w->image + plane * k + rows * c0, rows * (c1 - c0), background[k]);
    }
}

// Stores plane k of the runs of columns c0 .. c1 - 1, column c0 at base and
// the others after it.
void store_runs(const run_set* r, double* base, int32_t c0, int32_t c1, int k)
{
    const store_way cached = cached_way();
    const int64_t rows = r->rows;
    // Read through local pointers: the compiler cannot tell that the stores
    // leave the vectors' own pointers alone, and would load them every run.
    const int64_t* first = r->first.data();
    const int32_t* lo = r->lo.data();
    const int32_t* count = r->count.data();
    const double* colour = r->colour.data() + k;
    for (int32_t c = c0; c < c1; ++c) {
        double* column = base + rows * (c - c0);
        for (int64_t t = first[c]; t < first[c + 1]; ++t) {
            store_run(cached, column + lo[t], count[t], colour[depth * t]);
        }
    }
}

void columns_in_place(const limit_work* w, int32_t c0, int32_t c1)
{
    const run_set* r = w->runs;
    const int64_t rows = r->rows;
    const int64_t plane = rows * r->cols;
    for (int32_t c = c0; c < c1; ++c) {
        for (int k = 0; k < depth; ++k) {
            double* column = w->image + plane * k + rows * c;
            fill_doubles(w->v->way, column, rows, background[k]);
            store_runs(r, column, c, c + 1, k);
        }
    }
}

void scratch_strips(const limit_work* w, double* scratch, int32_t c0, int32_t c1)
{
    const run_set* r = w->runs;
    const int64_t rows = r->rows;
    const int64_t plane = rows * r->cols;
    const store_way way = w->v->way;
    for (int32_t s0 = c0; s0 < c1; s0 += w->v->width) {
        const int32_t s1 = std::min(c1, s0 + w->v->width);
        const int64_t n = rows * (s1 - s0);
        const bool empty = r->first[size_t(s0)] == r->first[size_t(s1)];
        for (int k = 0; k < depth; ++k) {
            double* out = w->image + plane * k + rows * s0;
            if (empty) {
                fill_doubles(way, out, n, background[k]);
                continue;
            }
            fill_doubles(cached_way(), scratch, n, background[k]);
            store_runs(r, scratch, s0, s1, k);
            copy_doubles(way, out, scratch, n);
        }
    }
}

void limit_part(const limit_work* w, int32_t thread, int32_t c0, int32_t c1)
{
    switch (w->v->kind) {
    case limit_fill_then_runs:
        if (w->runs_phase) {
            const int64_t rows = w->runs->rows;
            for (int k = 0; k < depth; ++k) {
                store_runs(w->runs, w->image + rows * w->runs->cols * k + rows * c0, c0, c1, k);
            }
        } else {
            fill_columns(w, c0, c1);
        }
        return;
    case limit_columns_in_place:
        columns_in_place(w, c0, c1);
        return;
    case limit_scratch:
        scratch_strips(w, w->scratch[thread], c0, c1);
        return;
    }
}

void limit_thread(void* arg, int32_t thread)
{
    limit_work* w = static_cast<limit_work*>(arg);
    const int32_t cols = w->runs->cols;
    for (;;) {
        const int32_t c0 = w->next.fetch_add(w->chunk);
        if (c0 >= cols) break;
        limit_part(w, thread, c0, std::min(cols, c0 + w->chunk));
    }
    stream_end(w->v->way);
}

// Runs the variant once over the whole image: on the calling thread alone
// when workers is NULL, else shared out among the pool's threads.
void run_limit(const run_set* r, const limit_variant* v, double* image, double* const* scratch,
               pool* workers)
{
    limit_work w;
    w.runs = r;
    w.v = v;
    w.image = image;
    w.scratch = scratch;
    w.chunk = r->cols;
    w.runs_phase = false;
    w.next = 0;
    if (workers == nullptr) {
        limit_part(&w, 0, 0, r->cols);
        stream_end(v->way);
        if (v->kind == limit_fill_then_runs) {
            w.runs_phase = true;
            limit_part(&w, 0, 0, r->cols);
        }
        return;
    }
    // Pieces of about 64 KiB a plane, whole strips: enough of them for the
    // threads to end together.
    const int64_t column_bytes = int64_t(r->rows) * sizeof(double);
    const int32_t columns = int32_t(std::max<int64_t>(1, (int64_t(64) << 10) / column_bytes));
    w.chunk = std::max(v->width, columns);
    pool_run(workers, limit_thread, &w);
    if (v->kind == limit_fill_then_runs) {
        w.runs_phase = true;
        w.next = 0;
        pool_run(workers, limit_thread, &w);
    }
}

// ---------------------------------------------------------------------------
// Timing

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> t)
{
    if (t.empty()) return NAN;
    std::sort(t.begin(), t.end());
    const size_t m = t.size() / 2;
    return t.size() % 2 != 0 ? t[m] : 0.5 * (t[m - 1] + t[m]);
}

enum job_group { group_painter_1, group_painter_n, group_limit_1, group_limit_n };

struct job {
    std::string name;
    job_group group;
    std::function<bool()> run;  // false: the painter failed
    std::vector<double> times;
};

double* new_image(int64_t count)
{
    size_t bytes = size_t(std::max<int64_t>(count, 1)) * sizeof(double);
    bytes = (bytes + 63) / 64 * 64;
    double* p = static_cast<double*>(std::aligned_alloc(64, bytes));
    if (p == nullptr) {
        printf("out of memory for %zu bytes\n", bytes);
        std::exit(1);
    }
    // Every page touched before any timing.
    std::memset(p, 0, bytes);
    return p;
}

// A scratch of n doubles for each of threads threads, in storage, each on
// its own pages and half a page away from the image's place in a page:
// streaming a scratch column out then never loads a line whose low 12
// address bits equal those of a line just stored, which stalls the load on
// many x86 cores (the image's columns all start at one place in a page).
std::vector<double*> thread_scratch(std::vector<double>& storage, int32_t threads, size_t n,
                                    const double* image)
{
    const size_t page = 4096;
    const size_t slice = n + page / sizeof(double);
    storage.assign(size_t(threads) * slice, 0.0);
    const uintptr_t want = (reinterpret_cast<uintptr_t>(image) + page / 2) % page;
    std::vector<double*> scratch(static_cast<size_t>(threads));
    for (size_t t = 0; t < scratch.size(); ++t) {
        double* p = storage.data() + t * slice;
        const uintptr_t at = reinterpret_cast<uintptr_t>(p) % page;
        scratch[t] = p + (want + page - at) % page / sizeof(double);
    }
    return scratch;
}

struct options {
    double seconds = 0.25;  // of rounds per job, at least
    int min_rounds = 7;
    int max_rounds = 101;
    std::string scenes = "abcdef";
    bool variants = false;
};

options parse_options(int argc, char** argv)
{
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--time" && i + 1 < argc) {
            o.seconds = std::atof(argv[++i]);
        } else if (a == "--scenes" && i + 1 < argc) {
            o.scenes = argv[++i];
        } else if (a == "--variants") {
            o.variants = true;
        } else {
            printf("usage: bench_paint [--time S] [--scenes LETTERS] [--variants]\n"
                   "  --time S     seconds of interleaved rounds per measurement, at least (0.25)\n"
                   "  --scenes L   the scenes to run, by letter (abcdef)\n"
                   "  --variants   also print every limit variant's time\n");
            std::exit(a == "--help" ? 0 : 1);
        }
    }
    return o;
}

std::string ms_text(double s)
{
    char text[32];
    if (std::isnan(s)) return "-";
    snprintf(text, sizeof text, s >= 0.1 ? "%.0f" : s >= 0.01 ? "%.1f" : "%.2f", s * 1e3);
    return text;
}

struct outcome {
    const scene* s;
    double painter_1;
    double painter_n;
    double limit_1;
    std::string limit_1_name;
    double limit_n;
    std::string limit_n_name;
    double bytes;       // that must be stored
    double reference;   // NAN: not timed
    int64_t writes;
    int64_t covered;
};

// One line of the table: times in ms, the ratios, and the store bandwidth
// of each limit (the bytes that must be stored over its time).
void print_outcome(const outcome& r)
{
    printf("%-13s %8s %8s %8s  %-24s %8s  %-24s %5.2f %5.2f %5.2f %6.1f %6.1f\n", r.s->name,
           ms_text(r.painter_1).c_str(), ms_text(r.painter_n).c_str(), ms_text(r.limit_1).c_str(),
           r.limit_1_name.c_str(), ms_text(r.limit_n).c_str(), r.limit_n_name.c_str(),
           r.painter_1 / r.limit_1, r.painter_n / r.limit_1, r.painter_n / r.limit_n,
           r.bytes / r.limit_1 / 1e9, r.bytes / r.limit_n / 1e9);
}

// The processor, its caches and the store kernel the painter chooses on it:
// the figures below belong to this machine.
void print_machine()
{
    std::string model = "unknown";
#if defined(__linux__)
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
#endif
    auto kb = [](long bytes) { return bytes > 0 ? std::to_string(bytes >> 10) + " KB" : std::string("?"); };
    long l1 = -1, l2 = -1, l3 = -1;
#if defined(__linux__) && defined(_SC_LEVEL1_DCACHE_SIZE)
    l1 = sysconf(_SC_LEVEL1_DCACHE_SIZE);
    l2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
    l3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
#endif
    printf("cpu: %s, %d cpus for this process; caches: L1d %s, L2 %s, L3 %s (a core's, L3 shared); stores: %s; "
           "short spots: %s; column vectors: %s\n",
           model.c_str(), int(threads_cpus()), kb(l1).c_str(), kb(l2).c_str(), kb(l3).c_str(),
           store_kind_name(store_choose(0)), strip_masked_offered() ? "AVX-512 masked stores" : "portable stores",
           spot_column_vectors());
}

}  // namespace

int main(int argc, char** argv)
{
    const options o = parse_options(argc, argv);
    const int32_t threads = threads_default();
    pool workers;
    pool_start(&workers, threads);
    pool* single = nullptr;

    print_machine();
    printf("painter (paint_image) against the limit: only the stores an image needs, written\n"
           "the fastest way found here; N = %d, the painter's default threads; AVX: %s\n",
           int(threads), have_avx ? "yes" : "no");
    printf("medians of at least %d interleaved rounds and %.2f s per measurement\n\n",
           o.min_rounds, o.seconds);
    printf("%-13s %8s %8s %8s  %-24s %8s  %-24s %5s %5s %5s %6s %6s\n", "scene", "paint 1",
           "paint N", "limit 1", "(the fastest way)", "limit N", "(the fastest way)", "P1/L1",
           "PN/L1", "PN/LN", "GB/s 1", "GB/s N");
    fflush(stdout);

    std::vector<outcome> outcomes;
    std::vector<std::string> failures;
    const std::vector<scene> scenes = make_scenes();
    for (const scene& s : scenes) {
        if (o.scenes.find(s.letter) == std::string::npos) continue;
        const int32_t n = spot_count(s);
        const int64_t rows = s.rows;
        const int64_t plane = rows * s.cols;
        const int64_t count = plane * depth;
        double* image = new_image(count);
        double* expected = new_image(count);
        const run_set runs = find_runs(s, &workers, expected);
        int64_t covered = 0;
        for (int64_t e = 0; e < plane; ++e) covered += expected[e] != background[0];

        // The reference's own image, timed once where it takes seconds, not
        // minutes: its insertion sort is quadratic in the spots.
        double reference = NAN;
        if (n <= 20000) {
            auto t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < depth; ++k) fill_plain(image + plane * k, plane, background[k]);
            buffer reference_image = {s.rows, s.cols, depth, image};
            buffer spots = {6, n, 1, const_cast<double*>(s.spots.data())};
            buffer colours = {depth, n, 1, const_cast<double*>(s.colours.data())};
            reference_render_spots(&reference_image, &spots, &colours);
            reference = seconds_since(t0);
            if (std::memcmp(image, expected, size_t(count) * sizeof(double)) != 0) {
                failures.push_back(std::string(s.name) + ": the runs differ from the reference's image");
            }
        }

        const paint_call call = {s.spots.data(), n, s.colours.data(), depth, background, s.rows,
                                 s.cols};
        paint_options one = {};
        one.threads = 1;
        std::vector<job> jobs;
        jobs.push_back({"painter, 1 thread", group_painter_1,
                        [&] { return paint_image(&call, &one, image) == paint_ok; }, {}});
        jobs.push_back({"painter, default threads", group_painter_n,
                        [&] { return paint_image(&call, nullptr, image) == paint_ok; }, {}});
        const std::vector<limit_variant> variants = limit_variants(s.rows);
        int32_t widest = 1;
        for (const limit_variant& v : variants) widest = std::max(widest, v.width);
        std::vector<double> scratch_storage;
        const std::vector<double*> scratch =
            thread_scratch(scratch_storage, threads, size_t(rows) * size_t(widest), image);
        for (const limit_variant& v : variants) {
            const limit_variant* pv = &v;
            jobs.push_back({"limit 1: " + v.name, group_limit_1, [&, pv] {
                                run_limit(&runs, pv, image, scratch.data(), single);
                                return true;
                            }, {}});
            jobs.push_back({"limit N: " + v.name, group_limit_n, [&, pv] {
                                run_limit(&runs, pv, image, scratch.data(), &workers);
                                return true;
                            }, {}});
        }

        // A first run of each, checked; then the rounds.
        for (job& j : jobs) {
            std::fill(image, image + count, -1.0);
            if (!j.run() || std::memcmp(image, expected, size_t(count) * sizeof(double)) != 0) {
                failures.push_back(std::string(s.name) + ": " + j.name + " differs from the reference");
            }
        }
        const auto start = std::chrono::steady_clock::now();
        for (int round = 0; round < o.max_rounds; ++round) {
            if (round >= o.min_rounds && seconds_since(start) >= o.seconds * double(jobs.size())) {
                break;
            }
            for (job& j : jobs) {
                auto t0 = std::chrono::steady_clock::now();
                j.run();
                j.times.push_back(seconds_since(t0));
            }
        }

        outcome r = {&s, NAN, NAN, INFINITY, "", INFINITY, "", 0, reference, runs.writes, covered};
        r.bytes = double(count + runs.writes * depth) * sizeof(double);
        for (const job& j : jobs) {
            const double t = median(j.times);
            if (j.group == group_painter_1) r.painter_1 = t;
            if (j.group == group_painter_n) r.painter_n = t;
            if (j.group == group_limit_1 && t < r.limit_1) {
                r.limit_1 = t;
                r.limit_1_name = j.name.substr(9);
            }
            if (j.group == group_limit_n && t < r.limit_n) {
                r.limit_n = t;
                r.limit_n_name = j.name.substr(9);
            }
        }
        print_outcome(r);
        if (o.variants) {
            for (const job& j : jobs) {
                printf("    %-36s %9s\n", j.name.c_str(), ms_text(median(j.times)).c_str());
            }
        }
        fflush(stdout);
        outcomes.push_back(r);
        std::free(image);
        std::free(expected);
    }
    pool_stop(&workers);

    printf("\n%-13s %8s %10s %9s %10s %12s\n", "scene", "spots", "writes", "overpaint", "MB stored",
           "reference ms");
    for (const outcome& r : outcomes) {
        printf("%-13s %8d %10lld %9.2f %10.1f %12s\n", r.s->name, int(spot_count(*r.s)),
               static_cast<long long>(r.writes),
               r.covered > 0 ? double(r.writes) / double(r.covered) : 0.0, r.bytes / 1e6,
               ms_text(r.reference).c_str());
    }
    printf("times in ms; at N threads the limit and the painter both keep their threads from\n"
           "run to run; writes: painted pixels, overpaint included; every image equals the\n"
           "reference's bit for bit (made from the reference's runs where it is not timed)%s\n",
           failures.empty() ? "" : ", except:");
    for (const std::string& f : failures) printf("  %s\n", f.c_str());
    return failures.empty() ? 0 : 1;
}
