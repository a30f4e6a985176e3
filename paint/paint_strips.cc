#include "paint/paint_strips.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "buffer/buffer.h"
#include "paint/paint_order.h"
#include "paint/spot_form.h"
#include "paint/store.h"
#include "paint/threads.h"

#if defined(__GNUC__) || defined(__clang__)
#define SPOT_PAINT_PREFETCH(address) __builtin_prefetch(address)
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <xmmintrin.h>
#define SPOT_PAINT_PREFETCH(address) _mm_prefetch(reinterpret_cast<const char*>(address), _MM_HINT_T0)
#else
#define SPOT_PAINT_PREFETCH(address) ((void)(address))
#endif

namespace {

// A strip spans about this much of the image: it stays in a core's own cache
// (L2) while its spots are painted.
const int64_t strip_bytes = int64_t(256) << 10;

// A scratch strip of one column larger than this is not worth its memory:
// such images are painted in place.
const int64_t scratch_max_bytes = int64_t(1) << 20;

// Images this small stay in the shared cache: painted in place with plain
// stores, which also leave them in cache for the caller.
const int64_t cached_image_bytes = int64_t(4) << 20;

// Up to this many threads, an image that is painted whole is asked to be
// backed by huge pages (see paint_strips).
const int64_t huge_page_threads = 4;

// Each thread beyond the first must have about this much to write to pay
// for its start.
const int64_t thread_work_bytes = int64_t(1) << 20;

// A spot reaching at most this many strips is kept with the strip it starts
// in, and each strip gathers the spots of the last few strips that reach it;
// a wider spot goes to one list that every strip scans. The wide are few
// next to the pixels they paint.
const int32_t narrow_strips = 4;

// One spot as the painter keeps it: its six numbers (the first slot, the
// unread area, holding the bits of its paint-order code instead), its index
// and the last strip it reaches. Records paint by paints_before of their
// codes and indices.
struct spot_record {
    double spot[6];
    int32_t index;
    int32_t last;
};
static_assert(sizeof(spot_record) % 8 == 0, "records are stored as 8-byte words");

uint64_t code_of(const spot_record& r)
{
    uint64_t c;
    std::memcpy(&c, &r.spot[0], sizeof c);
    return c;
}

bool record_before(const spot_record& a, const spot_record& b)
{
    return paints_before(code_of(a), a.index, code_of(b), b.index);
}

struct plan {
    const strip_job* job;
    int64_t n;
    int64_t rows;
    int64_t cols;
    int64_t depth;
    int64_t plane;
    store_kind kind;
    // Strips are built in each thread's scratch and streamed out once.
    bool scratch;
    int64_t scratch_bytes;
    int64_t width;
    int64_t strips;

    // Every spot that paints, recorded once: the narrow ones by the strip
    // they start in (strip s holds all[start[s] .. start[s+1]-1], in paint
    // order once sorted), then the wide ones, in paint order, with the first
    // strip of each in wide_first.
    spot_record* all;
    int64_t* start;
    int64_t n_narrow;
    int64_t n_wide;
    int32_t* wide_first;
    // Paint-order codes when a key is not a number (see ranks_of), else NULL.
    const uint32_t* rank;

    // The planning, shared out among the threads in chunks: the spots in
    // spot_chunks chunks are counted, then placed; then the strips, in
    // sort_chunks chunks, and the wide spots are sorted. counts holds, for
    // chunk c and strip s, counts[c (strips + 1) + s]: first how many of the
    // chunk's narrow spots start in s, then where the next of them goes;
    // wide_counts likewise for the wide spots.
    int64_t spot_chunks;
    int64_t sort_chunks;
    int64_t* counts;
    int64_t* wide_counts;
    std::atomic<int64_t> next_count, counted;
    // Set by the calling thread once every chunk is counted: 1 when the
    // places are known and the records allocated, 2 when memory failed.
    std::atomic<int64_t> places_ready;
    std::atomic<int64_t> nan_keys;
    // The most strips beyond its first that a narrow spot reaches: a strip
    // gathers the spots of only that many strips before it.
    std::atomic<int64_t> reach;
    std::atomic<int64_t> next_place, placed;
    std::atomic<int64_t> next_sort, sorted;
    std::atomic<int64_t> next_strip;
};

// A strip with at most this many spots reaching it is painted backward:
// the last spot first, each pixel written once, by the last spot that covers
// it, and never again by the earlier ones under it; its columns then keep at
// most this many runs of painted rows.
const int32_t span_capacity = 32;

// Rows lo..hi (inclusive) of a column.
struct span {
    int32_t lo;
    int32_t hi;
};

// The rows of a column already painted, in order, apart from one another.
struct column_spans {
    int32_t count;
    span runs[span_capacity];
};

struct worker {
    plan* p;
    // Whether this is the calling thread, which makes the allocations.
    bool calling;
    // rows x width x depth doubles (column i of the strip starting at c0 is
    // scratch[(i - c0) rows ..], plane k after k rows width), and whether each
    // column holds its background yet.
    double* scratch;
    uint8_t* ready;
    // width columns' painted rows, for strips painted backward.
    column_spans* spans;
    // The strip painted before, in the other scratch, is streamed out a
    // slice at a time while this one is painted: its scratch and flags, its
    // first column and columns, and how many of its doubles (plane by plane)
    // are out.
    double* out_scratch;
    uint8_t* out_ready;
    int64_t out_c0;
    int64_t out_nc;
    int64_t out_done;
};

// Doubles streamed out after each spot painted: few enough that the
// processor takes their stores into its buffers and goes on painting while
// they drain to memory (4 KB measured best here, 2 and 8 KB close).
const int64_t stream_slice = 512;

double background_of(const strip_background& bg, int64_t k)
{
    if (bg.values != nullptr) return bg.values[bg.step * k];
    return k == 1 ? 1.0 : 0.0;
}

// Gives a scratch column its background in every plane.
void init_column(const plan& p, double* col, int64_t plane_stride, uint8_t* ready)
{
    for (int64_t k = 0; k < p.depth; ++k)
        store_fill(col + plane_stride * k, p.rows, background_of(p.job->background, k));
    *ready = 1;
}

// Where a strip is painted: column i starts at base + rows i, planes lie
// plane_stride apart. With a scratch, ready tells whether a column holds its
// background yet (painting forward), or spans lists, per column, the rows
// already painted (painting backward).
struct target {
    double* base;
    int64_t plane_stride;
    uint8_t* ready;
    column_spans* spans;
};

// Stores colour into rows lo..hi of every plane of column col. Short runs,
// the most common, are stored in place; long ones by the wide stores of
// store_fill.
SPOT_PAINT_INLINE void store_run(const plan& p, double* col, int64_t plane_stride, int64_t lo,
                                 int64_t hi, const double* colour)
{
    const int64_t length = hi - lo + 1;
    const int64_t step = p.job->colour_step;
    if (p.depth == 3 && length <= 8) {
        const double v0 = colour[0];
        const double v1 = colour[step];
        const double v2 = colour[2 * step];
        double* q = col + lo;
        for (int64_t j = 0; j < length; ++j) {
            q[j] = v0;
            q[j + plane_stride] = v1;
            q[j + 2 * plane_stride] = v2;
        }
        return;
    }
    for (int64_t k = 0; k < p.depth; ++k) {
        const double v = colour[step * k];
        double* q = col + plane_stride * k + lo;
        if (length > 8) {
            store_fill(q, length, v);
        } else {
            for (int64_t j = 0; j < length; ++j) q[j] = v;
        }
    }
}

// Painting backward, a later spot has already taken the rows of spans: the
// rows lo..hi not among them take colour, and join them.
void store_uncovered(const plan& p, double* col, int64_t plane_stride, column_spans* spans,
                     int64_t lo, int64_t hi, const double* colour)
{
    int64_t from = lo;
    int32_t kept = 0;
    int32_t merged_lo = int32_t(lo);
    int32_t merged_hi = int32_t(hi);
    span out[span_capacity + 1];
    int32_t n_out = 0;
    for (int32_t t = 0; t < spans->count; ++t) {
        const span v = spans->runs[t];
        if (v.hi < lo - 1 || v.lo > hi + 1) {
            // Apart from the run: kept as it is, in order.
            if (v.lo > hi + 1 && kept == 0) {
                out[n_out++] = {merged_lo, merged_hi};
                kept = 1;
            }
            out[n_out++] = v;
            continue;
        }
        // Touching or overlapping: the rows before it are new, then it joins.
        if (v.lo > from) store_run(p, col, plane_stride, from, std::min<int64_t>(v.lo - 1, hi), colour);
        from = std::max<int64_t>(from, int64_t(v.hi) + 1);
        merged_lo = std::min(merged_lo, v.lo);
        merged_hi = std::max(merged_hi, v.hi);
    }
    if (from <= hi) store_run(p, col, plane_stride, from, hi, colour);
    if (kept == 0) out[n_out++] = {merged_lo, merged_hi};
    spans->count = n_out;
    std::memcpy(spans->runs, out, size_t(n_out) * sizeof(span));
}

// Paints a spot into the columns c0..c1 of t.
void paint_spot(const plan& p, const spot_record& r, int64_t c0, int64_t c1, const target& t)
{
    const strip_job& job = *p.job;
    spot_form f;
    spot_form_prepare(r.spot, p.rows, &f);
    // The bounds are whole numbers (or far beyond the image); clamped to
    // c0..c1 while still floating, they convert to indices exactly.
    const double first = f.col_lo > double(c0) ? f.col_lo : double(c0);
    const double last = f.col_hi < double(c1) ? f.col_hi : double(c1);
    if (!(first <= last)) return;
    const double* colour = job.colours + job.colour_stride * r.index;
    for (int64_t i = int64_t(first); i <= int64_t(last); ++i) {
        int64_t lo;
        int64_t hi;
        if (!spot_column_run(f, i, &lo, &hi)) continue;
        double* col = t.base + p.rows * i;
        if (t.spans != nullptr) {
            store_uncovered(p, col, t.plane_stride, &t.spans[i - c0], lo, hi, colour);
            continue;
        }
        if (t.ready != nullptr && !t.ready[i - c0]) init_column(p, col, t.plane_stride, t.ready + (i - c0));
        store_run(p, col, t.plane_stride, lo, hi, colour);
    }
}

// Streams out about amount more doubles of the strip painted before: the
// columns that hold their background yet are written it straight. A slice
// ends where a cache line of the image does, so that no line is written
// partly by one slice's non-temporal stores and partly by the next.
void stream_some(const plan& p, worker& w, int64_t amount)
{
    const int64_t rows = p.rows;
    const int64_t plane_length = rows * w.out_nc;
    const int64_t total = plane_length * p.depth;
    if (w.out_done >= total) return;
    int64_t end = amount >= total - w.out_done ? total : w.out_done + amount;
    if (end < total) {
        const int64_t k = end / plane_length;
        const uintptr_t at = reinterpret_cast<uintptr_t>(p.job->image + p.plane * k + rows * w.out_c0 +
                                                         (end - k * plane_length));
        end = std::min((k + 1) * plane_length, end + int64_t((64 - (at & 63)) & 63) / 8);
    }
    while (w.out_done < end) {
        const int64_t k = w.out_done / plane_length;
        const int64_t o = w.out_done - k * plane_length;
        const int64_t i = o / rows;
        const int64_t stop = std::min(std::min(end - k * plane_length, plane_length), (i + 1) * rows);
        double* dst = p.job->image + p.plane * k + rows * w.out_c0 + o;
        if (w.out_ready[i]) store_stream_copy(p.kind, dst, w.out_scratch + rows * p.width * k + o, stop - o);
        else store_stream_fill(p.kind, dst, stop - o, background_of(p.job->background, k));
        w.out_done += stop - o;
    }
}

// The spots that reach strip s, merged into paint order from the narrow
// spots of the strips that can reach it and the wide ones that reach it,
// forward or backward.
struct strip_spots {
    const plan* p;
    int64_t s;
    int32_t sources;
    int64_t at[narrow_strips];
    int64_t end[narrow_strips];
    int64_t wide_at;
};

void strip_spots_begin(const plan& p, int64_t s, bool backward, strip_spots* m)
{
    const int64_t lowest = std::max<int64_t>(0, s - p.reach.load(std::memory_order_relaxed));
    m->p = &p;
    m->s = s;
    m->sources = int32_t(s - lowest + 1);
    for (int32_t t = 0; t < m->sources; ++t) {
        m->at[t] = backward ? p.start[lowest + t + 1] - 1 : p.start[lowest + t];
        m->end[t] = backward ? p.start[lowest + t] - 1 : p.start[lowest + t + 1];
    }
    m->wide_at = backward ? p.n_wide - 1 : 0;
}

// The next spot in paint order, or NULL when none is left.
const spot_record* strip_spots_next(strip_spots* m)
{
    const plan& p = *m->p;
    const spot_record* records = p.all;
    const spot_record* wide = p.all + p.n_narrow;
    const int64_t s = m->s;
    const spot_record* next = nullptr;
    int32_t from = -1;
    for (int32_t t = 0; t < m->sources; ++t) {
        while (m->at[t] < m->end[t] && records[m->at[t]].last < s) ++m->at[t];
        if (m->at[t] < m->end[t] && (next == nullptr || record_before(records[m->at[t]], *next))) {
            next = &records[m->at[t]];
            from = t;
        }
    }
    int64_t& u = m->wide_at;
    while (u < p.n_wide && (p.wide_first[u] > s || wide[u].last < s)) ++u;
    if (u < p.n_wide && (next == nullptr || record_before(wide[u], *next))) return &wide[u++];
    if (next != nullptr) ++m->at[from];
    return next;
}

// The previous spot in paint order, from the last, or NULL when none is left.
const spot_record* strip_spots_previous(strip_spots* m)
{
    const plan& p = *m->p;
    const spot_record* records = p.all;
    const spot_record* wide = p.all + p.n_narrow;
    const int64_t s = m->s;
    const spot_record* previous = nullptr;
    int32_t from = -1;
    for (int32_t t = 0; t < m->sources; ++t) {
        while (m->at[t] > m->end[t] && records[m->at[t]].last < s) --m->at[t];
        if (m->at[t] > m->end[t] && (previous == nullptr || record_before(*previous, records[m->at[t]]))) {
            previous = &records[m->at[t]];
            from = t;
        }
    }
    int64_t& u = m->wide_at;
    while (u >= 0 && (p.wide_first[u] > s || wide[u].last < s)) --u;
    if (u >= 0 && (previous == nullptr || record_before(*previous, wide[u]))) return &wide[u--];
    if (previous != nullptr) --m->at[from];
    return previous;
}

// At most how many spots reach strip s: every narrow spot of the strips that
// can reach it, and the wide ones that do; stops counting past limit.
int64_t spots_at_most(const plan& p, int64_t s, int64_t limit)
{
    const int64_t lowest = std::max<int64_t>(0, s - p.reach.load(std::memory_order_relaxed));
    int64_t count = p.start[s + 1] - p.start[lowest];
    const spot_record* wide = p.all + p.n_narrow;
    for (int64_t u = 0; u < p.n_wide && count <= limit; ++u) {
        if (p.wide_first[u] <= s && wide[u].last >= s) ++count;
    }
    return count;
}

// Painted backward, each column's rows that no spot took get the background.
void fill_gaps(const plan& p, double* col, int64_t plane_stride, const column_spans& spans)
{
    int64_t from = 0;
    for (int32_t t = 0; t <= spans.count; ++t) {
        const int64_t to = t < spans.count ? int64_t(spans.runs[t].lo) - 1 : p.rows - 1;
        if (to >= from) {
            for (int64_t k = 0; k < p.depth; ++k)
                store_fill(col + plane_stride * k + from, to - from + 1,
                           background_of(p.job->background, k));
        }
        if (t < spans.count) from = int64_t(spans.runs[t].hi) + 1;
    }
}

// A spot's colour is read from wherever it lies in the colour matrix: asked
// for one spot ahead, it arrives while the spot before is painted.
void prefetch_colour(const strip_job& job, const spot_record& r)
{
    SPOT_PAINT_PREFETCH(job.colours + job.colour_stride * r.index);
}

void paint_strip(plan& p, worker& w, int64_t s)
{
    const strip_job& job = *p.job;
    const int64_t c0 = s * p.width;
    const int64_t c1 = std::min(c0 + p.width, p.cols) - 1;
    const int64_t nc = c1 - c0 + 1;
    target t = {job.image, p.plane, nullptr, nullptr};
    if (p.scratch) {
        t = {w.scratch - p.rows * c0, p.rows * p.width, w.ready, nullptr};
        std::memset(w.ready, 0, size_t(nc));
    } else if (job.paint_background) {
        for (int64_t k = 0; k < p.depth; ++k)
            store_fill(job.image + p.plane * k + p.rows * c0, p.rows * nc,
                       background_of(job.background, k));
    }

    if (p.n > 0) {
        // The colours of the spots starting here are read for the first time.
        for (int64_t q = p.start[s]; q < p.start[s + 1]; ++q) prefetch_colour(job, p.all[q]);
        strip_spots m;
        if (p.scratch && spots_at_most(p, s, span_capacity) <= span_capacity) {
            t.ready = nullptr;
            t.spans = w.spans;
            for (int64_t i = 0; i < nc; ++i) w.spans[i].count = 0;
            strip_spots_begin(p, s, true, &m);
            const spot_record* r = strip_spots_previous(&m);
            while (r != nullptr) {
                const spot_record* before = strip_spots_previous(&m);
                if (before != nullptr) prefetch_colour(job, *before);
                paint_spot(p, *r, c0, c1, t);
                stream_some(p, w, stream_slice);
                r = before;
            }
            for (int64_t i = 0; i < nc; ++i) {
                w.ready[i] = w.spans[i].count > 0;
                if (w.ready[i]) fill_gaps(p, t.base + p.rows * (c0 + i), t.plane_stride, w.spans[i]);
            }
        } else {
            strip_spots_begin(p, s, false, &m);
            const spot_record* r = strip_spots_next(&m);
            while (r != nullptr) {
                const spot_record* after = strip_spots_next(&m);
                if (after != nullptr) prefetch_colour(job, *after);
                paint_spot(p, *r, c0, c1, t);
                if (p.scratch) stream_some(p, w, stream_slice);
                r = after;
            }
        }
    }
    if (p.scratch) {
        // The strip before is all out, and its scratch takes the next strip;
        // this one goes out while the next is painted.
        stream_some(p, w, INT64_MAX);
        std::swap(w.scratch, w.out_scratch);
        std::swap(w.ready, w.out_ready);
        w.out_c0 = c0;
        w.out_nc = nc;
        w.out_done = 0;
    }
}

// The strips a spot reaches, or false when it paints nothing in the image.
bool spot_strips(const plan& p, const double* spot, int32_t* first, int32_t* last)
{
    if (!spot_paints(spot)) return false;
    double lo;
    double hi;
    spot_columns(spot, &lo, &hi);
    return strip_range(lo, hi, p.cols, p.width, first, last);
}

// Paint-order codes for spots whose keys include one that is not a number:
// the rank of each spot in paint_order. Returns NULL when memory fails.
uint32_t* ranks_of(const strip_job& job)
{
    const int32_t n = job.n;
    double* keys = static_cast<double*>(buffer_calloc(size_t(n), sizeof(double)));
    int32_t* order = static_cast<int32_t*>(buffer_calloc(size_t(n), sizeof(int32_t)));
    uint32_t* rank = static_cast<uint32_t*>(buffer_calloc(size_t(n), sizeof(uint32_t)));
    bool ok = keys != nullptr && order != nullptr && rank != nullptr;
    if (ok) {
        for (int64_t b = 0; b < n; ++b) keys[b] = job.keys ? job.keys[b] : spot_key(job.spots + 6 * b);
        ok = paint_order(keys, n, order);
    }
    if (ok) {
        for (int64_t r = 0; r < n; ++r) rank[order[r]] = uint32_t(r);
    }
    free(keys);
    free(order);
    if (!ok) {
        free(rank);
        return nullptr;
    }
    return rank;
}

// The spots of chunk c: first..last-1.
void chunk_spots(const plan& p, int64_t c, int64_t* first, int64_t* last)
{
    *first = p.n * c / p.spot_chunks;
    *last = p.n * (c + 1) / p.spot_chunks;
}

// Counts, for chunk c, the narrow spots starting in each strip and the wide.
void count_chunk(plan& p, int64_t c)
{
    int64_t* counts = p.counts + (p.strips + 1) * c;
    int64_t from;
    int64_t to;
    chunk_spots(p, c, &from, &to);
    bool nan = false;
    int64_t reach = 0;
    for (int64_t b = from; b < to; ++b) {
        const double* spot = p.job->spots + 6 * b;
        nan = nan || std::isnan(p.job->keys != nullptr ? p.job->keys[b] : spot_key(spot));
        int32_t first;
        int32_t last;
        if (!spot_strips(p, spot, &first, &last)) continue;
        if (last - first + 1 > narrow_strips) {
            ++p.wide_counts[c];
        } else {
            ++counts[first];
            reach = std::max<int64_t>(reach, last - first);
        }
    }
    if (nan) p.nan_keys.store(1);
    int64_t seen = p.reach.load();
    while (seen < reach && !p.reach.compare_exchange_weak(seen, reach)) {
    }
}

// On the calling thread, once every chunk is counted: where each strip's
// spots start, and where each chunk's spots of each strip, and its wide
// spots, go; then the memory they go to. Returns false when memory fails.
bool make_places(plan& p)
{
    const int64_t row = p.strips + 1;
    int64_t at = 0;
    for (int64_t s = 0; s < p.strips; ++s) {
        p.start[s] = at;
        for (int64_t c = 0; c < p.spot_chunks; ++c) {
            const int64_t k = p.counts[row * c + s];
            p.counts[row * c + s] = at;
            at += k;
        }
    }
    p.start[p.strips] = at;
    p.n_narrow = at;
    for (int64_t c = 0; c < p.spot_chunks; ++c) {
        const int64_t k = p.wide_counts[c];
        p.wide_counts[c] = at;
        at += k;
    }
    p.n_wide = at - p.n_narrow;

    // The records, exactly as many as spots paint, and, when a key is not a
    // number, the ranks that order them.
    if (p.nan_keys.load()) {
        p.rank = ranks_of(*p.job);
        if (p.rank == nullptr) return false;
    }
    // Every record and first strip is written before it is read: large as
    // they are, they are not zeroed first.
    p.all = static_cast<spot_record*>(buffer_malloc(size_t(at) + 1, sizeof(spot_record)));
    p.wide_first = static_cast<int32_t*>(buffer_malloc(size_t(p.n_wide) + 1, sizeof(int32_t)));
    return p.all != nullptr && p.wide_first != nullptr;
}

// Records chunk c's spots in their places. The places are scattered over
// the strips and, with many spots, not in cache: written with p.kind's
// stores, they need not be read first.
void place_chunk(plan& p, int64_t c)
{
    const strip_job& job = *p.job;
    int64_t* places = p.counts + (p.strips + 1) * c;
    int64_t from;
    int64_t to;
    chunk_spots(p, c, &from, &to);
    for (int64_t b = from; b < to; ++b) {
        const double* spot = job.spots + 6 * b;
        int32_t first;
        int32_t last;
        if (!spot_strips(p, spot, &first, &last)) continue;
        spot_record r;
        const double key = job.keys != nullptr ? job.keys[b] : spot_key(spot);
        const uint64_t code = p.rank != nullptr ? p.rank[b] : key_order_code(key);
        std::memcpy(r.spot, spot, sizeof r.spot);
        std::memcpy(&r.spot[0], &code, sizeof code);
        r.index = int32_t(b);
        r.last = last;
        uint64_t words[sizeof r / 8];
        std::memcpy(words, &r, sizeof r);
        spot_record* to_place = &p.all[last - first + 1 > narrow_strips ? p.wide_counts[c]++ : places[first]++];
        store_stream_words(p.kind, to_place, words, sizeof r / 8);
    }
    store_stream_end(p.kind);
}

// What orders a record, small to move: its code and index, and where the
// record lies.
struct sort_key {
    uint64_t code;
    int32_t index;
    uint32_t at;
};

bool key_before(const sort_key& a, const sort_key& b)
{
    return paints_before(a.code, a.index, b.code, b.index);
}

// Buckets of keys are sorted by insertion up to this size.
const int64_t insertion_max = 16;

// At most 2^bucket_bits_max buckets.
const int bucket_bits_max = 11;

// Puts records[0..count-1] in paint order. Comparison sorts of a strip's
// records are dominated by branches that cannot be foretold; instead their
// keys go into buckets by the bits just below the highest bit in which any
// two differ, and each bucket, a few keys, is sorted by insertion. This
// needs room in scratch (bytes long) for two copies of the keys and one of
// the records; without it, the records are sorted by comparison.
void sort_records(spot_record* records, int64_t count, void* scratch, int64_t bytes)
{
    if (count < 2) return;
    const int64_t needed = count * int64_t(2 * sizeof(sort_key) + sizeof(spot_record));
    if (scratch == nullptr || needed > bytes) {
        std::sort(records, records + count, record_before);
        return;
    }
    sort_key* keys = static_cast<sort_key*>(scratch);
    sort_key* sorted = keys + count;
    spot_record* copy = reinterpret_cast<spot_record*>(sorted + count);
    uint64_t code_diff = 0;
    uint64_t tie_diff = 0;
    for (int64_t t = 0; t < count; ++t) {
        keys[t].code = code_of(records[t]);
        keys[t].index = records[t].index;
        keys[t].at = uint32_t(t);
        code_diff |= keys[t].code ^ keys[0].code;
        tie_diff |= tie_order(keys[t].index) ^ tie_order(keys[0].index);
    }
    // Above the highest differing bit all keys agree, so the bits below it
    // order the buckets as the keys. When every code is the same the
    // indices, which differ, decide, by their tie_order.
    const bool by_code = code_diff != 0;
    const uint64_t diff = by_code ? code_diff : tie_diff;
    int highest = 63;
    while (!((diff >> highest) & 1)) --highest;
    int bits = 4;
    while (bits < bucket_bits_max && (int64_t(1) << bits) < count) ++bits;
    const int shift = std::max(0, highest + 1 - bits);
    const uint64_t digit_mask = (uint64_t(1) << bits) - 1;
    int32_t starts[(1 << bucket_bits_max) + 1];
    std::memset(starts, 0, sizeof(int32_t) * ((size_t(1) << bits) + 1));
    for (int64_t t = 0; t < count; ++t) {
        const uint64_t v = by_code ? keys[t].code : tie_order(keys[t].index);
        ++starts[((v >> shift) & digit_mask) + 1];
    }
    for (uint64_t d = 0; d < digit_mask + 1; ++d) starts[d + 1] += starts[d];
    for (int64_t t = 0; t < count; ++t) {
        const uint64_t v = by_code ? keys[t].code : tie_order(keys[t].index);
        sorted[starts[(v >> shift) & digit_mask]++] = keys[t];
    }
    // starts[d] is now where bucket d + 1 begins.
    int64_t begin = 0;
    for (uint64_t d = 0; d <= digit_mask; ++d) {
        const int64_t end = starts[d];
        if (end - begin > insertion_max) {
            std::sort(sorted + begin, sorted + end, key_before);
        } else {
            for (int64_t t = begin + 1; t < end; ++t) {
                const sort_key k = sorted[t];
                int64_t u = t;
                for (; u > begin && key_before(k, sorted[u - 1]); --u) sorted[u] = sorted[u - 1];
                sorted[u] = k;
            }
        }
        begin = end;
    }
    for (int64_t t = 0; t < count; ++t) copy[t] = records[sorted[t].at];
    std::memcpy(records, copy, size_t(count) * sizeof(spot_record));
}

// Puts the spots of the strips of chunk c in paint order, with w's scratch
// strip as working memory; the chunk after the last does the wide spots.
void sort_chunk(plan& p, const worker& w, int64_t c)
{
    if (c == p.sort_chunks) {
        spot_record* wide = p.all + p.n_narrow;
        std::sort(wide, wide + p.n_wide, record_before);
        for (int64_t t = 0; t < p.n_wide; ++t) {
            int32_t last;
            spot_strips(p, wide[t].spot, &p.wide_first[t], &last);
        }
        return;
    }
    const int64_t from = p.strips * c / p.sort_chunks;
    const int64_t to = p.strips * (c + 1) / p.sort_chunks;
    for (int64_t s = from; s < to; ++s)
        sort_records(p.all + p.start[s], p.start[s + 1] - p.start[s], w.scratch, p.scratch_bytes);
}

void worker_main(void* arg)
{
    worker& w = *static_cast<worker*>(arg);
    plan& p = *w.p;
    if (p.n > 0) {
        for (int64_t c; (c = p.next_count.fetch_add(1)) < p.spot_chunks;) {
            count_chunk(p, c);
            p.counted.fetch_add(1);
        }
        if (w.calling) {
            threads_wait(&p.counted, p.spot_chunks);
            p.places_ready.store(make_places(p) ? 1 : 2);
        }
        threads_wait(&p.places_ready, 1);
        if (p.places_ready.load() == 2) return;
        for (int64_t c; (c = p.next_place.fetch_add(1)) < p.spot_chunks;) {
            place_chunk(p, c);
            p.placed.fetch_add(1);
        }
        threads_wait(&p.placed, p.spot_chunks);
        for (int64_t c; (c = p.next_sort.fetch_add(1)) <= p.sort_chunks;) {
            sort_chunk(p, w, c);
            p.sorted.fetch_add(1);
        }
        threads_wait(&p.sorted, p.sort_chunks + 1);
    }
    for (int64_t s; (s = p.next_strip.fetch_add(1)) < p.strips;) paint_strip(p, w, s);
    if (p.scratch) stream_some(p, w, INT64_MAX);
    store_stream_end(p.kind);
}

}  // namespace

bool strip_range(double lo, double hi, int64_t cols, int64_t width, int32_t* first, int32_t* last)
{
    if (lo < 0) lo = 0;
    if (hi > double(cols - 1)) hi = double(cols - 1);
    if (!(lo <= hi)) return false;
    // Both now lie in 0..cols - 1, so they convert to integers exactly (a
    // bound with a fraction would lose it toward zero: lo only gains a
    // column, hi drops none it could reach). Which strip holds a column is
    // then decided in integers: a quotient taken in floating point can land
    // a hair below a whole number and drop the strip a spot ends in.
    *first = int32_t(int64_t(lo) / width);
    *last = int32_t(int64_t(hi) / width);
    return true;
}

int64_t strip_width(int64_t rows, int64_t cols, int64_t depth)
{
    const int64_t column_bytes = rows * depth * int64_t(sizeof(double));
    return std::min(std::max(strip_bytes / column_bytes, int64_t(1)), cols);
}

paint_status paint_strips(const strip_job* job, const paint_options* options)
{
    const int64_t rows = job->rows;
    const int64_t cols = job->cols;
    const int64_t depth = job->depth;
    const int64_t plane = rows * cols;
    if (plane <= 0 || depth <= 0) return paint_ok;
    const int32_t n = job->n;
    const int64_t column_bytes = rows * depth * int64_t(sizeof(double));
    const int64_t image_bytes = column_bytes * cols;

    plan p;
    p.job = job;
    p.rows = rows;
    p.cols = cols;
    p.depth = depth;
    p.plane = plane;
    p.width = options->strip_columns > 0 ? std::min<int64_t>(options->strip_columns, cols)
                                         : strip_width(rows, cols, depth);
    p.strips = (cols + p.width - 1) / p.width;
    const bool cached = image_bytes <= cached_image_bytes;
    p.kind = store_choose(options->plain_stores || cached);
    p.scratch = job->paint_background && !cached && column_bytes * p.width <= scratch_max_bytes;
    p.n = n;
    p.all = nullptr;
    p.start = nullptr;
    p.n_narrow = 0;
    p.n_wide = 0;
    p.wide_first = nullptr;
    p.rank = nullptr;
    p.counts = nullptr;
    p.wide_counts = nullptr;
    p.next_count.store(0);
    p.counted.store(0);
    p.places_ready.store(0);
    p.nan_keys.store(0);
    p.reach.store(0);
    p.next_place.store(0);
    p.placed.store(0);
    p.next_sort.store(0);
    p.sorted.store(0);
    p.next_strip.store(0);

    // Every allocation of the call is made on the calling thread: these here,
    // the records once the spots are counted (make_places). The chunks of
    // spots are few enough that their counts stay small.
    p.spot_chunks = std::max<int64_t>(1, std::min<int64_t>(n / 4096, 64));
    p.spot_chunks = std::max<int64_t>(1, std::min(p.spot_chunks, (int64_t(1) << 18) / (p.strips + 1)));
    p.sort_chunks = std::min<int64_t>(p.strips, 256);
    if (n > 0) {
        p.start = static_cast<int64_t*>(buffer_calloc(size_t(p.strips) + 1, sizeof(int64_t)));
        p.counts = static_cast<int64_t*>(
            buffer_calloc(size_t(p.spot_chunks) * size_t(p.strips + 1), sizeof(int64_t)));
        p.wide_counts = static_cast<int64_t*>(buffer_calloc(size_t(p.spot_chunks), sizeof(int64_t)));
        if (p.start == nullptr || p.counts == nullptr || p.wide_counts == nullptr) {
            free(p.start);
            free(p.counts);
            free(p.wide_counts);
            return paint_no_memory;
        }
    }

    // Threads: as asked, but no more than the strips, nor than the work
    // pays for. The share is an estimate: it decides how many threads, never
    // which pixels.
    int64_t threads = options->threads > 0 ? options->threads : threads_default();
    const double work = double(image_bytes) + 1024.0 * double(n);
    threads = std::min<int64_t>(threads, std::max<int64_t>(1, int64_t(work / double(thread_work_bytes))));
    threads = std::min<int64_t>(std::min<int64_t>(threads, p.strips), threads_max);

    // The workers' scratch strips and their columns' state, in one block:
    // freed and asked for again by the next call, it comes back from the heap
    // as it was, its pages in place. None of it is read before it is written,
    // so it is not zeroed. When it cannot be had for every thread, it is
    // asked for one; without even that, the calling thread paints in place.
    //
    // Copying a strip out loads from the scratch what it stores to the image
    // at the same offsets; were the two at the same place within a 4 KB page,
    // every load would wait on the store before it (the processor compares
    // only those low bits). For images of power-of-two rows all those pairs
    // keep one distance, so each scratch is set half a page off the image.
    const size_t page = 4096;
    p.scratch_bytes = rows * p.width * depth * int64_t(sizeof(double));
    const size_t scratch_bytes = size_t(p.scratch_bytes) + page;
    const size_t spans_bytes = (size_t(p.width) * sizeof(column_spans) + 63) / 64 * 64;
    const size_t ready_bytes = (size_t(p.width) + 63) / 64 * 64;
    const size_t per_worker = 2 * scratch_bytes + spans_bytes + 2 * ready_bytes;
    char* block = nullptr;
    if (p.scratch) {
        block = static_cast<char*>(buffer_malloc(size_t(threads), per_worker));
        if (block == nullptr && threads > 1) {
            threads = 1;
            block = static_cast<char*>(buffer_malloc(1, per_worker));
        }
        p.scratch = block != nullptr;
    }
    worker workers[threads_max];
    void* args[threads_max];
    for (int64_t t = 0; t < threads; ++t) {
        worker& w = workers[t];
        w.p = &p;
        w.calling = t == 0;
        w.scratch = nullptr;
        w.ready = nullptr;
        w.spans = nullptr;
        w.out_scratch = nullptr;
        w.out_ready = nullptr;
        w.out_c0 = 0;
        w.out_nc = 0;
        w.out_done = 0;
        if (p.scratch) {
            char* mine = block + per_worker * size_t(t);
            char* second = mine + scratch_bytes;
            const uintptr_t to_image = reinterpret_cast<uintptr_t>(job->image) + page / 2;
            w.scratch = reinterpret_cast<double*>(mine + ((to_image - reinterpret_cast<uintptr_t>(mine)) & (page - 1)));
            w.out_scratch = reinterpret_cast<double*>(second + ((to_image - reinterpret_cast<uintptr_t>(second)) & (page - 1)));
            w.spans = reinterpret_cast<column_spans*>(mine + 2 * scratch_bytes);
            w.ready = reinterpret_cast<uint8_t*>(mine + 2 * scratch_bytes + spans_bytes);
            w.out_ready = w.ready + ready_bytes;
        }
        args[t] = &w;
    }
    // The host's result is usually fresh memory, each 4 KB page of it
    // faulted in by its first write: on one thread that took longer than
    // painting a large image (400 MB: 290 ms against 85 with huge pages).
    // Huge pages are faulted in one after another, though, while small ones
    // are faulted by all the threads at once: beyond a few threads small
    // pages are faster (15 threads: 65 ms against 85).
    if (job->paint_background && !cached && threads <= huge_page_threads)
        store_prefer_huge_pages(job->image, image_bytes);
    threads_run(int32_t(threads), worker_main, args);
    const bool ok = p.places_ready.load() != 2;

    free(block);
    free(const_cast<uint32_t*>(p.rank));
    free(p.all);
    free(p.start);
    free(p.wide_first);
    free(p.counts);
    free(p.wide_counts);
    return ok ? paint_ok : paint_no_memory;
}
