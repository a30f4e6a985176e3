#include "paint/paint_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "buffer/buffer.h"
#include "paint/paint_order.h"
#include "paint/spot_form.h"
#include "paint/threads.h"

bool view_type_holds(view_type type, double v)
{
    if (type == view_float64 || type == view_float32) return true;
    double lo;
    double hi;
    view_type_range(type, &lo, &hi);
    // Not a number fails both comparisons; a whole number within the range
    // converts exactly.
    return v >= lo && v <= hi && v == std::floor(v);
}

void view_type_range(view_type type, double* lo, double* hi)
{
    *lo = 0;
    *hi = 1;
    switch (type) {
    case view_uint8:
        *hi = 255;
        break;
    case view_uint16:
        *hi = 65535;
        break;
    case view_int32:
        *lo = -2147483648.0;
        *hi = 2147483647.0;
        break;
    case view_float64:
    case view_float32:
        *lo = -HUGE_VAL;
        *hi = HUGE_VAL;
        break;
    case view_bool:
        break;
    }
}

// A spot's painting with the rule's helpers kept in line, their calls a
// column being a good part of a small spot's cost.
#if defined(__GNUC__) || defined(__clang__)
#define PAINT_VIEW_FLATTEN __attribute__((flatten))
#else
#define PAINT_VIEW_FLATTEN
#endif

namespace {

// The colour of spot b on plane k, and plane k's background, as the call
// reads them.
double colour_of(const paint_view_call& call, int64_t b, int64_t k)
{
    if (call.colours == nullptr) return double(b + 1);
    return call.colours[call.colour_stride * b + (call.colour_rows == 1 ? 0 : k)];
}

double background_of(const paint_view_call& call, int64_t k)
{
    if (call.fill == paint_fill_default) return paint_default_background(k);
    return call.bkgr[call.colour_rows == 1 ? 0 : k];
}

// A value the type holds (view_type_holds) as the type: float32 the
// nearest, the others exactly.
template <typename T>
SPOT_PAINT_INLINE T element(double v)
{
    return T(v);
}

// Rounded to nearest as IEEE arithmetic rounds, the values from half a unit
// above the largest float on becoming infinities: C++ leaves converting
// them undefined, so they never reach the conversion.
template <>
SPOT_PAINT_INLINE float element<float>(double v)
{
    if (std::fabs(v) >= 0x1.ffffffp127) return v < 0 ? -HUGE_VALF : HUGE_VALF;
    return float(v);
}

// The view as the painter walks it: lines (its columns) of runs (its rows),
// element (run index j, line i, plane k) at base + j run_step + i line_step
// + k plane_step. When the image's rows lie further apart in memory than its
// columns (C order), the painter walks the transpose, so that a run is a row
// of the image, the direction memory is nearest in.
template <typename T>
struct walk {
    T* base;
    int64_t run_length;
    int64_t lines;
    int64_t depth;
    int64_t run_step;
    int64_t line_step;
    int64_t plane_step;
    bool transposed;
    // Whether planes lie nearer than runs' elements (interleaved colours):
    // a pixel's planes are then written together.
    bool planes_inner;
};

template <typename T>
walk<T> walk_of(const image_view& v)
{
    walk<T> w;
    w.base = static_cast<T*>(v.data);
    w.transposed = std::llabs(v.row_step) > std::llabs(v.col_step);
    w.run_length = w.transposed ? v.cols : v.rows;
    w.lines = w.transposed ? v.rows : v.cols;
    w.run_step = w.transposed ? v.col_step : v.row_step;
    w.line_step = w.transposed ? v.row_step : v.col_step;
    w.depth = v.depth;
    w.plane_step = v.plane_step;
    w.planes_inner = v.depth > 1 && std::llabs(v.plane_step) < std::llabs(w.run_step);
    return w;
}

// Sets p[0 .. count - 1] to v as memset and memcpy set memory, the fastest
// stores the system has: a value of one repeated byte (0 in any type, any
// uint8) by memset, any other by filling a block once and copying it on.
template <typename T>
void fill_contiguous(T* p, int64_t count, T v)
{
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &v, sizeof(T));
    bool repeated = true;
    for (size_t b = 1; b < sizeof(T); ++b) repeated = repeated && bytes[b] == bytes[0];
    if (repeated) {
        std::memset(p, bytes[0], size_t(count) * sizeof(T));
        return;
    }
    const int64_t block = 4096 / int64_t(sizeof(T));
    const int64_t first = std::min(count, block);
    for (int64_t i = 0; i < first; ++i) p[i] = v;
    for (int64_t done = first; done < count; done += block) {
        std::memcpy(p + done, p, size_t(std::min(block, count - done)) * sizeof(T));
    }
}

// Runs at least this long are filled by fill_contiguous; shorter ones, most
// runs of most spots, by a plain loop.
const int64_t long_run = 64;

// Writes colour (depth values) into the count pixels of a run starting at p.
template <typename T>
SPOT_PAINT_INLINE void store_run(const walk<T>& w, T* p, int64_t count, const T* colour)
{
    const int64_t step = w.run_step;
    if (w.depth == 1) {
        const T v = colour[0];
        if (step == 1 && count >= long_run) {
            fill_contiguous(p, count, v);
        } else if (step == 1) {
            for (int64_t j = 0; j < count; ++j) p[j] = v;
        } else {
            for (int64_t j = 0; j < count; ++j) p[j * step] = v;
        }
    } else if (w.planes_inner && w.depth == 3) {
        // Red, green and blue interleaved, the layout most arrays of colour
        // pixels have.
        const T c0 = colour[0];
        const T c1 = colour[1];
        const T c2 = colour[2];
        const int64_t ps = w.plane_step;
        for (int64_t j = 0; j < count; ++j) {
            T* q = p + j * step;
            q[0] = c0;
            q[ps] = c1;
            q[2 * ps] = c2;
        }
    } else if (w.planes_inner) {
        for (int64_t j = 0; j < count; ++j) {
            T* q = p + j * step;
            for (int64_t k = 0; k < w.depth; ++k) q[k * w.plane_step] = colour[k];
        }
    } else {
        for (int64_t k = 0; k < w.depth; ++k) {
            const T v = colour[k];
            T* q = p + k * w.plane_step;
            if (step == 1 && count >= long_run) {
                fill_contiguous(q, count, v);
            } else {
                for (int64_t j = 0; j < count; ++j) q[j * step] = v;
            }
        }
    }
}

// Rows lo..hi of line i, clipped to the view's runs, take colour.
template <typename T>
SPOT_PAINT_INLINE void store_rows(const walk<T>& w, int64_t i, int64_t lo, int64_t hi, const T* colour)
{
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, w.run_length - 1);
    if (lo > hi) return;
    store_run(w, w.base + i * w.line_step + lo * w.run_step, hi - lo + 1, colour);
}

// Sets every element of the view to its plane's value: the axis nearest in
// memory innermost, and, where a whole line of pixels is contiguous, the
// first line written and copied to the others.
template <typename T>
void fill_view(const image_view& view, const T* values)
{
    T* base = static_cast<T*>(view.data);
    int64_t extent[3] = {view.rows, view.cols, view.depth};
    int64_t step[3] = {view.row_step, view.col_step, view.plane_step};
    // A reversed axis covers the same elements forward from its far end; on
    // reversed planes the values are then met from the last.
    for (int a = 0; a < 3; ++a) {
        if (step[a] < 0) {
            base += (extent[a] - 1) * step[a];
            step[a] = -step[a];
        }
    }
    const bool planes_reversed = view.plane_step < 0;
    // inner and outer: the row and column axes, nearest first.
    const int inner = step[0] <= step[1] ? 0 : 1;
    const int outer = 1 - inner;
    const int64_t ni = extent[inner];
    const int64_t no = extent[outer];
    const int64_t si = step[inner];
    const int64_t so = step[outer];
    const int64_t depth = extent[2];
    const int64_t sp = step[2];
    if (depth > 1 && sp < si) {
        // Interleaved planes: pixel by pixel, a line of the inner axis at a
        // time.
        const bool dense = sp == 1 && si == depth;
        for (int64_t o = 0; o < no; ++o) {
            T* line = base + o * so;
            if (dense && o > 0 && so >= ni * depth) {
                std::memcpy(line, base, size_t(ni * depth) * sizeof(T));
                continue;
            }
            for (int64_t i = 0; i < ni; ++i) {
                T* q = line + i * si;
                for (int64_t k = 0; k < depth; ++k) q[k * sp] = values[planes_reversed ? depth - 1 - k : k];
            }
        }
        return;
    }
    for (int64_t k = 0; k < depth; ++k) {
        const T v = values[planes_reversed ? depth - 1 - k : k];
        T* plane = base + k * sp;
        // A dense plane is one run.
        if (si == 1 && so == ni) {
            fill_contiguous(plane, ni * no, v);
            continue;
        }
        for (int64_t o = 0; o < no; ++o) {
            T* q = plane + o * so;
            if (si == 1) {
                fill_contiguous(q, ni, v);
            } else {
                for (int64_t i = 0; i < ni; ++i) q[i * si] = v;
            }
        }
    }
}

// The spot as the walk sees it: on a transposed walk x and y, and cxx and
// cyy, trade places. The rule is symmetric in that exchange, so the set is
// the same, transposed.
SPOT_PAINT_INLINE void oriented_spot(const double* spot, bool transposed, double* out)
{
    if (!transposed) {
        std::memcpy(out, spot, 6 * sizeof(double));
        return;
    }
    out[0] = spot[0];
    out[1] = spot[2];
    out[2] = spot[1];
    out[3] = spot[5];
    out[4] = spot[4];
    out[5] = spot[3];
}

// The lines lo..hi of the column bounds l..h (spot_columns), clipped to
// first..last; false when none.
SPOT_PAINT_INLINE bool clip_bounds(double l, double h, int64_t first, int64_t last, int64_t* lo, int64_t* hi)
{
    // Both bounds are whole numbers; clipped to the lines they convert
    // exactly.
    if (!(l <= double(last) && h >= double(first))) return false;
    *lo = l > double(first) ? int64_t(l) : first;
    *hi = h < double(last) ? int64_t(h) : last;
    return true;
}

// The lines lo..hi that a spot's column bounds reach, clipped to first..last;
// false when none.
SPOT_PAINT_INLINE bool clip_lines(const double* spot, int64_t first, int64_t last, int64_t* lo, int64_t* hi)
{
    double l;
    double h;
    spot_columns(spot, &l, &h);
    return clip_bounds(l, h, first, last, lo, hi);
}

// Paints the lines first..last of spot's set.
template <typename T>
PAINT_VIEW_FLATTEN void paint_filled_spot(const walk<T>& w, const double* spot, const T* colour, int64_t first,
                                          int64_t last)
{
    spot_form f;
    spot_form_prepare(spot, w.run_length, &f);
    int64_t lo;
    int64_t hi;
    if (f.first > f.last || !clip_bounds(f.col_lo, f.col_hi, first, last, &lo, &hi)) return;
    for (int64_t i = lo; i <= hi; ++i) {
        int64_t r0;
        int64_t r1;
        if (spot_column_run(f, i, &r0, &r1)) {
            store_run(w, w.base + i * w.line_step + r0 * w.run_step, r1 - r0 + 1, colour);
        }
    }
}

// A line's run of the set, or none.
struct line_run {
    bool some;
    int64_t lo;
    int64_t hi;
};

// The run of line i of spot f, or none: lines beyond its column bounds
// have none.
line_run run_at(const spot_form& f, int64_t i)
{
    line_run r = {false, 0, 0};
    if (double(i) >= f.col_lo && double(i) <= f.col_hi) r.some = spot_column_run(f, i, &r.lo, &r.hi);
    return r;
}

// Paints the lines first..last of spot's outline; the lines beside them,
// within the view or beyond it, are judged all the same.
template <typename T>
PAINT_VIEW_FLATTEN void paint_outlined_spot(const walk<T>& w, const double* spot, const T* colour, int64_t first,
                                            int64_t last)
{
    // The set is decided on the rows and lines one beyond the view too, so
    // that a pixel on the edge is judged by its neighbours beyond it.
    spot_form f;
    spot_form_prepare_rows(spot, -1, w.run_length, &f);
    int64_t lo;
    int64_t hi;
    if (f.first > f.last || !clip_bounds(f.col_lo, f.col_hi, first, last, &lo, &hi)) return;
    line_run before = run_at(f, lo - 1);
    line_run here = run_at(f, lo);
    for (int64_t i = lo; i <= hi; ++i) {
        const line_run after = run_at(f, i + 1);
        if (here.some) {
            // The interior: rows whose four neighbours are all in the set.
            int64_t a = here.lo + 1;
            int64_t b = here.hi - 1;
            if (before.some && after.some) {
                a = std::max(a, std::max(before.lo, after.lo));
                b = std::min(b, std::min(before.hi, after.hi));
            } else {
                b = a - 1;
            }
            if (a > b) {
                store_rows(w, i, here.lo, here.hi, colour);
            } else {
                store_rows(w, i, here.lo, a - 1, colour);
                store_rows(w, i, b + 1, here.hi, colour);
            }
        }
        before = here;
        here = after;
    }
}

// Asks the cache for the memory of spot order[t + 2 ahead], and, now that
// its numbers are on their way, for the image memory of spot order[t +
// ahead], the centre row of each of its lines: spots taken in paint order
// lie anywhere, in the table and in the image, and would each wait for
// memory otherwise. A hint only.
const int32_t prefetch_ahead = 16;

template <typename T>
SPOT_PAINT_INLINE void prefetch_spots(const paint_view_call& call, const walk<T>& w, const int32_t* order,
                                      int64_t count, int64_t t)
{
#if defined(__GNUC__) || defined(__clang__)
    if (t + 2 * prefetch_ahead < count) __builtin_prefetch(call.spots + 6 * int64_t(order[t + 2 * prefetch_ahead]));
    if (t + prefetch_ahead >= count) return;
    const double* spot = call.spots + 6 * int64_t(order[t + prefetch_ahead]);
    const double x = w.transposed ? spot[2] : spot[1];
    const double y = w.transposed ? spot[1] : spot[2];
    // Not a number, or a centre beyond the view, fails the comparisons; a
    // spot of many lines is left to the hardware.
    if (!(x >= 1.0 && x <= double(w.lines) && y >= 1.0 && y <= double(w.run_length))) return;
    const double reach = 2.0 * std::sqrt(w.transposed ? spot[3] : spot[5]);
    const double lo = std::max(x - 1.0 - reach, 0.0);
    const double hi = std::min(x - 1.0 + reach, double(w.lines - 1));
    if (!(hi - lo < 32)) return;
    const T* at = w.base + int64_t(y - 1.0) * w.run_step;
    for (int64_t i = int64_t(lo); i <= int64_t(hi); ++i) __builtin_prefetch(at + i * w.line_step, 1);
#else
    (void)call;
    (void)w;
    (void)order;
    (void)count;
    (void)t;
#endif
}

// One call's work: the walk cut into strips of width whole lines (strip s
// holds lines s width .. s width + width - 1), each strip's spots in
// paint order, shared among threads a strip at a time. Strips are painted
// in any order, each pixel receiving the same spots in the same order:
// the image is the same at every thread count and width.
template <typename T>
struct view_job {
    const paint_view_call* call;
    const image_view* view;
    walk<T> w;
    // The background of each plane, as the type, when the call fills.
    const T* background;
    int64_t width;
    int64_t strips;
    // Strip s paints the spots records[start[s] .. start[s + 1] - 1]: in
    // paint order, or, when keys is set, in index order, to be sorted into
    // paint order by their keys (all numbers) before the strip is painted.
    const int64_t* start;
    int32_t* records;
    const double* keys;
    threads_chunks chunks;
};

// What one thread paints with: the job, and room for one spot's colour.
template <typename T>
struct view_worker {
    view_job<T>* job;
    T* colour;
};

// The lines first .. first + count - 1 of the view, as a view of its own.
template <typename T>
image_view lines_of(const view_job<T>& job, int64_t first, int64_t count)
{
    image_view v = *job.view;
    const int64_t step = job.w.transposed ? v.row_step : v.col_step;
    v.data = static_cast<T*>(v.data) + first * step;
    if (job.w.transposed) v.rows = int32_t(count);
    else v.cols = int32_t(count);
    return v;
}

template <typename T>
void paint_strip(const view_job<T>& job, int64_t s, T* colour)
{
    const paint_view_call& call = *job.call;
    const int64_t first = s * job.width;
    const int64_t last = std::min(first + job.width, job.w.lines) - 1;
    // The strip's background first, while its memory is in the cache for
    // the spots after it.
    if (job.background != nullptr) fill_view(lines_of(job, first, last - first + 1), job.background);
    int32_t* list = job.records + job.start[s];
    const int64_t count = job.start[s + 1] - job.start[s];
    if (job.keys != nullptr) {
        const double* keys = job.keys;
        std::sort(list, list + count, [keys](int32_t a, int32_t b) {
            return paints_before(key_order_code(keys[a]), a, key_order_code(keys[b]), b);
        });
    }
    for (int64_t t = 0; t < count; ++t) {
        prefetch_spots(call, job.w, list, count, t);
        const int32_t b = list[t];
        const double* spot = call.spots + 6 * int64_t(b);
        if (!spot_paints(spot)) continue;
        for (int64_t k = 0; k < job.view->depth; ++k) colour[k] = element<T>(colour_of(call, b, k));
        double oriented[6];
        oriented_spot(spot, job.w.transposed, oriented);
        if (call.shape == paint_outlined) paint_outlined_spot(job.w, oriented, colour, first, last);
        else paint_filled_spot(job.w, oriented, colour, first, last);
    }
}

// A thread's share: strips, one at a time, until none is left.
template <typename T>
void paint_strips_of(void* arg)
{
    view_worker<T>* worker = static_cast<view_worker<T>*>(arg);
    int64_t s;
    while (threads_chunks_take(&worker->job->chunks, &s)) {
        paint_strip(*worker->job, s, worker->colour);
        threads_chunks_done(&worker->job->chunks);
    }
}

// Whether no two elements of the view are one: the axes, nearest first,
// each step beyond everything the nearer axes reach. Only then may threads
// write different lines at once.
bool apart(const image_view& v)
{
    int64_t extent[3] = {v.rows, v.cols, v.depth};
    int64_t step[3] = {std::llabs(v.row_step), std::llabs(v.col_step), std::llabs(v.plane_step)};
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&step](int a, int b) { return step[a] < step[b]; });
    int64_t reach = 0;
    for (int a : order) {
        if (extent[a] == 1) continue;
        if (step[a] <= reach) return false;
        reach += (extent[a] - 1) * step[a];
    }
    return true;
}

// The lines a strip holds when options ask for none: about 256 KB of the
// view's elements, at least one line.
int64_t strip_lines(int64_t line_bytes, int64_t lines)
{
    const int64_t target = int64_t(1) << 18;
    return std::max<int64_t>(1, std::min<int64_t>(lines, target / std::max<int64_t>(line_bytes, 1)));
}

// The longest cache line of the machines painted on (some Arm cores have
// lines of 128 bytes).
const int64_t line_bytes_max = 128;

// A view of at most this many bytes stays in a core's share of the cache.
const int64_t cached_bytes = int64_t(8) << 20;

// A spot whose strips number more than this on average makes the call paint
// as one strip, its spots listed once each.
const int64_t strips_a_spot = 8;

// A call's spots listed by the strips they reach, chunk by chunk: each
// chunk's spots (chunks even parts of them, in index order) have their keys
// formed and, when listed, the strips they reach found and counted in the
// chunk's row of counts (strips + 1 a row), and are then placed in index
// order at the places the rows then hold.
struct list_job {
    const paint_view_call* call;
    bool transposed;
    int64_t lines;
    int64_t width;
    int64_t strips;
    int64_t chunks;
    double* keys;
    // Spot b reaches strips reach[2 b] .. reach[2 b + 1] (none when the
    // first is the larger); NULL when the spots are not listed.
    int32_t* reach;
    int64_t* counts;
    int32_t* records;
    std::atomic<bool> nan;
    threads_chunks share;
};

// Calls listed on several threads have chunks of at least this many spots,
// at most list_chunks_max of them, whose rows of counts together hold at
// most list_cells_max; a call of fewer than two chunks, or one whose longest
// list holds more than a list_share_most-th of all, is listed on the
// calling thread. Against listing every call on the calling thread, in
// paint order, 200,000 spots of sigma 0.5-1.5 on 2048^2 at 15 threads took
// 0.37-0.44 of the time as a bool mask, 0.41-0.48 as int32 labels and
// 0.53-0.62 into a C-ordered uint8 RGB array.
const int64_t list_chunk_spots = 4096;
const int64_t list_share_most = 4;
const int64_t list_chunks_max = 64;
const int64_t list_cells_max = int64_t(1) << 18;

int64_t list_chunks(int32_t n, int64_t strips, int32_t threads)
{
    if (threads <= 1) return 1;
    const int64_t chunks = std::min(std::min(n / list_chunk_spots, list_chunks_max), list_cells_max / (strips + 1));
    return std::max<int64_t>(1, chunks);
}

// Forms the keys of chunk c's spots and, when they are listed, finds and
// counts the strips they reach: +1 in row c at a spot's first strip, -1 after
// its last.
void list_count_chunk(list_job& j, int64_t c)
{
    const paint_view_call& call = *j.call;
    int64_t from;
    int64_t to;
    threads_share(call.n, j.chunks, c, &from, &to);
    int64_t* row = j.counts + (j.strips + 1) * c;
    bool nan = false;
    for (int64_t b = from; b < to; ++b) {
        const double* spot = call.spots + 6 * b;
        j.keys[b] = spot_key(spot);
        nan = nan || std::isnan(j.keys[b]);
        if (j.reach == nullptr) continue;
        double oriented[6];
        oriented_spot(spot, j.transposed, oriented);
        int64_t lo;
        int64_t hi;
        j.reach[2 * b] = 1;
        j.reach[2 * b + 1] = 0;
        if (!clip_lines(oriented, 0, j.lines - 1, &lo, &hi)) continue;
        j.reach[2 * b] = int32_t(lo / j.width);
        j.reach[2 * b + 1] = int32_t(hi / j.width);
        row[lo / j.width] += 1;
        row[hi / j.width + 1] -= 1;
    }
    if (nan) j.nan.store(true, std::memory_order_relaxed);
}

// Places chunk c's spots, in index order, at the places its row holds.
void list_place_chunk(list_job& j, int64_t c)
{
    int64_t from;
    int64_t to;
    threads_share(j.call->n, j.chunks, c, &from, &to);
    int64_t* next = j.counts + (j.strips + 1) * c;
    for (int64_t b = from; b < to; ++b) {
        for (int32_t s = j.reach[2 * b]; s <= j.reach[2 * b + 1]; ++s) j.records[next[s]++] = int32_t(b);
    }
}

// A thread's share of a listing phase: chunks, one at a time.
template <void (*phase)(list_job&, int64_t)>
void list_chunks_of(void* arg)
{
    list_job* j = static_cast<list_job*>(arg);
    int64_t c;
    while (threads_chunks_take(&j->share, &c)) {
        phase(*j, c);
        threads_chunks_done(&j->share);
    }
}

// Runs a listing phase over j's chunks on up to threads threads.
template <void (*phase)(list_job&, int64_t)>
void list_run(list_job* j, int32_t threads)
{
    threads_chunks_start(&j->share, j->chunks);
    void* args[threads_max];
    const int32_t count = int32_t(std::min<int64_t>(threads, j->chunks));
    for (int32_t t = 0; t < count; ++t) args[t] = j;
    threads_run(count, &list_chunks_of<phase>, args);
}

template <typename T>
paint_status paint_typed(const paint_view_call& call, const image_view& view, const paint_options& options,
                         double* keys, int32_t* order)
{
    view_job<T> job;
    job.call = &call;
    job.view = &view;
    job.w = walk_of<T>(view);
    const int64_t lines = job.w.lines;
    const int64_t line_bytes = job.w.run_length * job.w.depth * int64_t(sizeof(T));
    job.width = options.strip_columns > 0 ? std::min<int64_t>(options.strip_columns, lines)
                                          : strip_lines(line_bytes, lines);
    job.strips = (lines + job.width - 1) / job.width;

    const int64_t bytes = int64_t(view.rows) * view.cols * view.depth * int64_t(sizeof(T));
    // Threads asked for are started whatever the work, so that tests reach
    // several on small views; chosen, they are as many as the work pays for.
    int32_t threads = options.threads > 0
                          ? int32_t(std::min<int64_t>(std::min<int64_t>(options.threads, threads_max), job.strips))
                          : threads_for_work(0, bytes + threads_spots_work(call.spots, call.n, view.rows, view.cols, view.depth),
                                             job.strips);
    if (!apart(view)) threads = 1;
    // One thread on a view that stays in the cache paints it as one strip:
    // listing the spots by strip would only cost.
    if (threads == 1 && options.strip_columns <= 0 && bytes <= cached_bytes) {
        job.width = lines;
        job.strips = 1;
    }

    // Each spot listed in every strip it reaches, in paint order. The strips
    // a spot reaches are found in index order, reading the spots where they
    // lie, and counted; the lists are then filled in paint order from those
    // strips alone. On several threads, chunks of the spots are counted and
    // placed by the threads, and each strip's list is put in paint order by
    // the thread that paints it, unless a key is not a number.
    const bool listed = job.strips > 1;
    const int64_t chunks = listed ? list_chunks(call.n, job.strips, threads) : 1;
    int64_t* start = static_cast<int64_t*>(buffer_calloc(size_t(job.strips) + 1, sizeof(int64_t)));
    int32_t* reach = listed && call.n > 0 ? static_cast<int32_t*>(buffer_malloc(2 * size_t(call.n), sizeof(int32_t)))
                                          : nullptr;
    int64_t* counts = static_cast<int64_t*>(buffer_calloc(size_t(chunks) * size_t(job.strips + 1), sizeof(int64_t)));
    if (start == nullptr || (listed && call.n > 0 && reach == nullptr) || counts == nullptr) {
        free(start);
        free(reach);
        free(counts);
        return paint_no_memory;
    }
    list_job lj;
    lj.call = &call;
    lj.transposed = job.w.transposed;
    lj.lines = lines;
    lj.width = job.width;
    lj.strips = job.strips;
    lj.chunks = chunks;
    lj.keys = keys;
    lj.reach = reach;
    lj.counts = counts;
    lj.records = nullptr;
    lj.nan.store(false);
    if (chunks > 1) list_run<list_count_chunk>(&lj, threads);
    else list_count_chunk(lj, 0);
    // Each row's differences to counts of the spots that reach each strip,
    // and the strips' lengths, summed in start for now.
    int64_t total = 0;
    for (int64_t c = 0; c < chunks && listed; ++c) {
        int64_t* row = counts + (job.strips + 1) * c;
        int64_t reaching = 0;
        for (int64_t s = 0; s < job.strips; ++s) {
            reaching += row[s];
            row[s] = reaching;
            start[s] += reaching;
            total += reaching;
        }
    }
    const int64_t longest = listed ? *std::max_element(start, start + job.strips) : 0;
    int32_t* records = nullptr;
    if (total > 0 && total <= strips_a_spot * int64_t(call.n) + job.strips) {
        records = static_cast<int32_t*>(buffer_malloc(size_t(total), sizeof(int32_t)));
    }
    // A strip that holds a large share of the spots would be sorted by one
    // thread while the others wait: such calls are listed in the one order
    // (200,000 spots in one strip of a mask on 12 threads took 1.14-1.43 of
    // the time sorted there).
    const bool in_order =
        listed && records != nullptr && chunks > 1 && !lj.nan.load() && longest <= total / list_share_most;
    const bool ordered = in_order || (call.n > 0 && paint_order(keys, call.n, order));
    if (!ordered && call.n > 0) {
        free(records);
        free(reach);
        free(start);
        free(counts);
        return paint_no_memory;
    }
    job.keys = nullptr;
    if (!listed || (total > 0 && records == nullptr)) {
        // One strip, its list the paint order itself: no more memory.
        job.width = lines;
        job.strips = 1;
        start[0] = 0;
        start[1] = call.n;
    } else {
        // Each strip's first place, and each row's first place in it.
        int64_t place = 0;
        for (int64_t s = 0; s < job.strips; ++s) {
            start[s] = place;
            for (int64_t c = 0; c < chunks; ++c) {
                int64_t* row = counts + (job.strips + 1) * c;
                const int64_t k = row[s];
                row[s] = place;
                place += k;
            }
        }
        start[job.strips] = place;
        lj.records = records;
        if (in_order) {
            list_run<list_place_chunk>(&lj, threads);
            job.keys = keys;
        } else {
            // In paint order, each strip's list from its first place, which
            // the first row holds.
            for (int32_t t = 0; t < call.n && total > 0; ++t) {
                const int32_t b = order[t];
                for (int32_t s = reach[2 * b]; s <= reach[2 * b + 1]; ++s) records[counts[s]++] = b;
            }
        }
    }
    free(reach);
    free(counts);
    job.start = start;
    job.records = records != nullptr ? records : order;
    threads = int32_t(std::min<int64_t>(threads, job.strips));

    // Each thread's colour, and the background, as the type, each on cache
    // lines of its own: a thread writes its colour for every spot and reads
    // it for every run, and a line that two threads wrote would pass between
    // their cores each time.
    const int64_t slot = (view.depth * int64_t(sizeof(T)) + line_bytes_max - 1) / line_bytes_max * line_bytes_max;
    char* block = static_cast<char*>(buffer_malloc(size_t(threads + 1) * size_t(slot) + line_bytes_max, 1));
    if (block == nullptr) {
        free(records);
        free(start);
        return paint_no_memory;
    }
    char* slots = block + (line_bytes_max - reinterpret_cast<uintptr_t>(block) % line_bytes_max) % line_bytes_max;
    job.background = nullptr;
    if (call.fill != paint_fill_kept) {
        T* background = reinterpret_cast<T*>(slots + int64_t(threads) * slot);
        for (int64_t k = 0; k < view.depth; ++k) background[k] = element<T>(background_of(call, k));
        job.background = background;
    }
    threads_chunks_start(&job.chunks, job.strips);
    view_worker<T> workers[threads_max];
    void* args[threads_max];
    for (int32_t t = 0; t < threads; ++t) {
        workers[t] = {&job, reinterpret_cast<T*>(slots + int64_t(t) * slot)};
        args[t] = &workers[t];
    }
    threads_run(threads, &paint_strips_of<T>, args);
    free(block);
    free(records);
    free(start);
    return paint_ok;
}

}  // namespace

paint_misfit paint_view_check(const paint_view_call* call, view_type type)
{
    paint_misfit m = {paint_fits, 0};
    if (type == view_float64 || type == view_float32) return m;
    if (call->colours != nullptr) {
        const int64_t spots = call->colour_stride == 0 ? std::min<int32_t>(call->n, 1) : call->n;
        for (int64_t b = 0; b < spots; ++b) {
            const double* colour = call->colours + call->colour_stride * b;
            for (int64_t k = 0; k < call->colour_rows; ++k) {
                if (!view_type_holds(type, colour[k])) return {paint_misfit_colour, colour[k]};
            }
        }
    } else if (call->n > 0 && !view_type_holds(type, double(call->n))) {
        return {paint_misfit_label, double(call->n)};
    }
    if (call->fill == paint_fill_given) {
        for (int64_t k = 0; k < call->colour_rows; ++k) {
            if (!view_type_holds(type, call->bkgr[k])) return {paint_misfit_background, call->bkgr[k]};
        }
    }
    return m;
}

paint_status paint_view(const paint_view_call* call, const image_view* view, const paint_options* options)
{
    if (call->n < 0 || view->rows < 0 || view->cols < 0 || view->depth < 0) return paint_bad_call;
    if (call->colour_rows != 1 && call->colour_rows != view->depth) return paint_bad_call;
    if (call->colour_stride < 0) return paint_bad_call;
    if ((call->n > 0 && call->spots == nullptr) || (call->fill == paint_fill_given && call->bkgr == nullptr)) {
        return paint_bad_call;
    }
    if (paint_view_check(call, view->type).kind != paint_fits) return paint_bad_call;
    if (int64_t(view->rows) * view->cols == 0 || view->depth == 0) return paint_ok;
    if (view->data == nullptr) return paint_bad_call;

    paint_options o = {};
    if (options != nullptr) o = *options;
    // Everything is allocated before anything is written: a view painted in
    // place is never left half painted.
    double* keys = static_cast<double*>(buffer_malloc(size_t(call->n), sizeof(double)));
    int32_t* order = static_cast<int32_t*>(buffer_malloc(size_t(call->n), sizeof(int32_t)));
    paint_status status = paint_no_memory;
    if (call->n == 0 || (keys != nullptr && order != nullptr)) {
        switch (view->type) {
        case view_float64:
            status = paint_typed<double>(*call, *view, o, keys, order);
            break;
        case view_float32:
            status = paint_typed<float>(*call, *view, o, keys, order);
            break;
        case view_uint8:
        case view_bool:
            status = paint_typed<uint8_t>(*call, *view, o, keys, order);
            break;
        case view_uint16:
            status = paint_typed<uint16_t>(*call, *view, o, keys, order);
            break;
        case view_int32:
            status = paint_typed<int32_t>(*call, *view, o, keys, order);
            break;
        }
    }
    free(keys);
    free(order);
    return status;
}
