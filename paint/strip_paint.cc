#include "paint/strip_paint.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if STRIP_MASKED_STORES
#include <immintrin.h>
#endif

#include "paint/spot_form.h"
#include "paint/store.h"

namespace {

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

}  // namespace

// The rows of a column already painted, in order, apart from one another.
struct column_spans {
    int32_t count;
    span runs[span_capacity];
};

namespace {

// Doubles streamed out after each spot painted: few enough that the
// processor takes their stores into its buffers and goes on painting while
// they drain to memory (4 KB measured best here, 2 and 8 KB close).
const int64_t stream_slice = 512;

// Copying a strip out loads from the scratch what it stores to the image at
// the same offsets; were the two at the same place within a page, every load
// would wait on the store before it (the processor compares only those low
// bits). For images of power-of-two rows all those pairs keep one distance,
// so each scratch is set half a page off the image.
const size_t page = 4096;

double background_of(const strip_background& bg, int64_t k)
{
    if (bg.values != nullptr) return bg.values[bg.step * k];
    return k == 1 ? 1.0 : 0.0;
}

// One column of a strip, where a spot paints: its rows start at col, its
// planes lie plane_stride apart, and the spot's colour has plane k at
// colour[step k], for depth planes.
struct column_paint {
    double* col;
    int64_t plane_stride;
    const double* colour;
    int64_t step;
    int64_t depth;
};

// Gives a scratch column its background in every plane. The fill is about
// a twentieth of the time of 200,000 tiny spots on one thread (left out, the
// image wrong, 0.95-0.96 of it): the most that painting without it could
// gain.
void init_column(const strip_plan& p, double* col, int64_t plane_stride, uint8_t* ready)
{
    for (int64_t k = 0; k < p.layout.depth; ++k)
        store_fill(col + plane_stride * k, p.layout.rows, background_of(p.job->background, k));
    *ready = 1;
}

// q[0..n-1] = v for 1 <= n <= 8, in at most four stores, which may overlap
// and never reach beyond q[n-1]: a loop over the run ends where the branch
// predictor cannot know (200,000 tiny spots: 0.90 of the time).
SPOT_PAINT_INLINE void store_short(double* q, int64_t n, double v)
{
#if defined(__SSE2__)
    const __m128d x = _mm_set1_pd(v);
    if (n >= 4) {
        _mm_storeu_pd(q, x);
        _mm_storeu_pd(q + 2, x);
        _mm_storeu_pd(q + n - 4, x);
        _mm_storeu_pd(q + n - 2, x);
    } else if (n >= 2) {
        _mm_storeu_pd(q, x);
        _mm_storeu_pd(q + n - 2, x);
    } else {
        q[0] = v;
    }
#else
    for (int64_t j = 0; j < n; ++j) q[j] = v;
#endif
}

// q[0..n-1] = v for n >= 1, memory in the first-level cache: a run too
// short for a call to store_fill to pay.
SPOT_PAINT_INLINE void store_cached(double* q, int64_t n, double v)
{
#if defined(__SSE2__)
    if (n > 8) {
        const __m128d x = _mm_set1_pd(v);
        for (int64_t j = 0; j + 2 < n; j += 2) _mm_storeu_pd(q + j, x);
        _mm_storeu_pd(q + n - 2, x);
        return;
    }
#endif
    store_short(q, n, v);
}

// Stores the colour into rows lo..hi of every plane of c: short runs, the
// most common, by store_short (three planes, the most common depth, without
// a loop over them: 0.96 of the time of 200,000 tiny spots), long ones by
// the wide stores of store_fill.
SPOT_PAINT_INLINE void store_run(const column_paint& c, int64_t lo, int64_t hi)
{
    const int64_t length = hi - lo + 1;
    const int64_t step = c.step;
    const double* colour = c.colour;
    if (c.depth == 3 && length <= 8) {
        double* q = c.col + lo;
        store_short(q, length, colour[0]);
        store_short(q + c.plane_stride, length, colour[step]);
        store_short(q + 2 * c.plane_stride, length, colour[2 * step]);
        return;
    }
    for (int64_t k = 0; k < c.depth; ++k) {
        const double v = colour[step * k];
        double* q = c.col + c.plane_stride * k + lo;
        if (length > 8) {
            store_fill(q, length, v);
        } else {
            store_short(q, length, v);
        }
    }
}

// Rows lo..hi of a column, taken by the spot of slot (its place among the
// strip's spots) in a strip painted backward over few spots and written to
// the image once it is done.
struct strip_piece {
    int32_t lo;
    int32_t hi;
    int32_t slot;
    int32_t unused;
};

// A strip's pieces in the making: column i's from at + room i, count[i] of
// them; the colours of its spots, slot q's plane k at colours[depth q + k];
// the slot being painted. A column's pieces are rows apart from one
// another, so room needs to be at least rows.
struct strip_pieces {
    strip_piece* at;
    int64_t room;
    int64_t* count;
    double* colours;
    int32_t slot;
};

// Rows lo..hi of column i (of the strip's columns) become a piece of the
// slot being painted.
SPOT_PAINT_INLINE void keep_piece(strip_pieces* pieces, int64_t i, int64_t lo, int64_t hi)
{
    pieces->at[pieces->room * i + pieces->count[i]++] = {int32_t(lo), int32_t(hi), pieces->slot, 0};
}

// Rows lo..hi of column i take c's colour: stored, or kept as a piece.
SPOT_PAINT_INLINE void take_rows(const column_paint& c, strip_pieces* pieces, int64_t i, int64_t lo, int64_t hi)
{
    if (pieces == nullptr) {
        store_run(c, lo, hi);
        return;
    }
    keep_piece(pieces, i, lo, hi);
}

// Painting backward, a later spot has already taken the rows of spans: the
// rows lo..hi not among them take the colour (or become pieces of column i,
// when pieces is not NULL), and join them.
void store_uncovered(const column_paint& c, column_spans* spans, int64_t lo, int64_t hi, strip_pieces* pieces,
                     int64_t i)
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
        if (v.lo > from) take_rows(c, pieces, i, from, std::min<int64_t>(v.lo - 1, hi));
        from = std::max<int64_t>(from, int64_t(v.hi) + 1);
        merged_lo = std::min(merged_lo, v.lo);
        merged_hi = std::max(merged_hi, v.hi);
    }
    if (from <= hi) take_rows(c, pieces, i, from, hi);
    if (kept == 0) out[n_out++] = {merged_lo, merged_hi};
    spans->count = n_out;
    std::memcpy(spans->runs, out, size_t(n_out) * sizeof(span));
}

// Painting backward over many spots, bit r of a column's words tells that a
// later spot has taken row r: the rows lo..hi not taken yet take the colour,
// a run of them at a time (a run may cross words), and are taken. Returns
// how many were.
int64_t store_uncovered_rows(const column_paint& c, uint64_t* taken, int64_t lo, int64_t hi)
{
    int64_t count = 0;
    const int64_t w0 = lo >> 6;
    const int64_t w1 = hi >> 6;
    // The first row of a run of free rows that reaches the end of the word
    // before, or -1.
    int64_t open = -1;
    for (int64_t w = w0; w <= w1; ++w) {
        const int64_t a = w == w0 ? (lo & 63) : 0;
        const int64_t b = w == w1 ? (hi & 63) : 63;
        const uint64_t rows = (~uint64_t(0) >> (63 - (b - a))) << a;
        uint64_t free = rows & ~taken[w];
        taken[w] |= rows;
        if (open >= 0 && !(free & 1)) {
            store_run(c, open, w * 64 - 1);
            count += w * 64 - open;
            open = -1;
        }
        while (free != 0) {
            const int64_t first = spot_lowest_bit64(free);
            const uint64_t above = ~(free >> first);
            const int64_t end = above == 0 ? 64 : first + spot_lowest_bit64(above);
            const int64_t from = open >= 0 ? open : w * 64 + first;
            if (end == 64) {
                open = from;
                break;
            }
            store_run(c, from, w * 64 + end - 1);
            count += w * 64 + end - from;
            open = -1;
            free &= ~uint64_t(0) << end;
        }
    }
    if (open >= 0) {
        store_run(c, open, hi);
        count += hi - open + 1;
    }
    return count;
}

// Where a strip, columns c0..c1, is painted: column i starts at
// base + rows i, planes lie plane_stride apart. With a scratch, ready tells
// whether a column holds its background yet (painting forward, or backward
// over many spots), or spans lists, per column, the rows already painted
// (backward over few; with pieces, the rows each spot takes are kept there
// rather than stored). Backward over many, column i's rows taken are marked
// in the words from taken + stride (i - c0), and the word after them counts
// the rows not taken yet; *full counts the columns all taken.
struct target {
    int64_t c0;
    int64_t c1;
    double* base;
    int64_t plane_stride;
    uint8_t* ready;
    column_spans* spans;
    uint64_t* taken;
    int64_t words;
    int64_t* full;
    strip_pieces* pieces;
};

// Whether column i of t is all taken by the spots painted so far backward
// over many (never, painting otherwise): no earlier spot can show there.
SPOT_PAINT_INLINE bool column_full(const target& t, int64_t i)
{
    return t.taken != nullptr && t.taken[(t.words + 1) * (i - t.c0) + t.words] == 0;
}

// Paints rows lo..hi of column i of t, painted plainly (neither rows taken
// nor spans kept), with c's colour: c's column set, given its background
// first where it has none yet.
SPOT_PAINT_INLINE void paint_run_plain(const strip_plan& p, const target& t, column_paint* c, int64_t i, int64_t lo,
                                       int64_t hi)
{
    if (t.pieces != nullptr) {
        keep_piece(t.pieces, i - t.c0, lo, hi);
        return;
    }
    c->col = t.base + p.layout.rows * i;
    if (t.ready != nullptr && !t.ready[i - t.c0]) init_column(p, c->col, t.plane_stride, t.ready + (i - t.c0));
    store_run(*c, lo, hi);
}

// Paints rows lo..hi of column i of t with c's colour.
SPOT_PAINT_INLINE void paint_run(const strip_plan& p, const target& t, column_paint* c, int64_t i, int64_t lo,
                                 int64_t hi)
{
    c->col = t.base + p.layout.rows * i;
    if (t.taken != nullptr) {
        if (!t.ready[i - t.c0]) init_column(p, c->col, t.plane_stride, t.ready + (i - t.c0));
        uint64_t* taken = t.taken + (t.words + 1) * (i - t.c0);
        const uint64_t now = uint64_t(store_uncovered_rows(*c, taken, lo, hi));
        if (now != 0 && (taken[t.words] -= now) == 0) ++*t.full;
        return;
    }
    if (t.spans != nullptr) {
        store_uncovered(*c, &t.spans[i - t.c0], lo, hi, t.pieces, i - t.c0);
        return;
    }
    paint_run_plain(p, t, c, i, lo, hi);
}

#if STRIP_MASKED_STORES
// The columns i..end of t of a spot shorter than spot_window rows, painted
// plainly (not backward). Each column's rows are decided eight at a time,
// with the operations of spot_column_mask rounded as it rounds them (cxx dy
// is the same in every column), and the rows inside are stored in each
// plane with at most two masked stores, wherever the run ends: a run's
// length chose among stores of several sizes, and its rows the trips of a
// loop, branches the predictor cannot know (200,000 tiny spots on one
// thread: 0.80-0.82 of the time, 2,000 of sigma 1-4 0.84-0.87). A CPU with
// AVX alone has nothing as cheap: on an AVX2 EPYC its masked store took five
// times a plain one (2.9 ns against 0.56), and the rows loaded, blended with
// the colour and stored back took the tiny spots 1.37-1.41 of the time of
// the plain stores.
__attribute__((target("avx512f"))) void paint_short_masked(const strip_plan& p, const target& t, const spot_form& f,
                                                          const double* colour, int64_t step, int64_t i, int64_t end)
{
    const int64_t rows = p.layout.rows;
    const int64_t depth = p.layout.depth;
    const int64_t count = f.last - f.first + 1;
    const uint32_t spot_rows = (uint32_t(1) << count) - 1;
    const double y0 = double(f.first + 1);
    const __m512d lanes = _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0);
    const __m512d cxx = _mm512_set1_pd(f.cxx);
    const __m512d dy_lo = _mm512_sub_pd(_mm512_add_pd(_mm512_set1_pd(y0), lanes), _mm512_set1_pd(f.y));
    const __m512d dy_hi = _mm512_sub_pd(_mm512_add_pd(_mm512_set1_pd(y0 + 8.0), lanes), _mm512_set1_pd(f.y));
    const __m512d cdy_lo = _mm512_mul_pd(cxx, dy_lo);
    const __m512d cdy_hi = _mm512_mul_pd(cxx, dy_hi);
    for (; i <= end; ++i) {
        const spot_column c = spot_column_at(f, i);
        const __m512d b = _mm512_set1_pd(c.b);
        const __m512d c0 = _mm512_set1_pd(c.c0);
        const __m512d above = _mm512_set1_pd(c.bound);
        const __m512d below = _mm512_set1_pd(-c.bound);
        const __m512d p_lo = _mm512_add_pd(c0, _mm512_mul_pd(dy_lo, _mm512_sub_pd(cdy_lo, b)));
        uint32_t inside = _mm512_cmp_pd_mask(p_lo, below, _CMP_LT_OQ);
        uint32_t outside = _mm512_cmp_pd_mask(p_lo, above, _CMP_GT_OQ);
        if (count > 8) {
            const __m512d p_hi = _mm512_add_pd(c0, _mm512_mul_pd(dy_hi, _mm512_sub_pd(cdy_hi, b)));
            inside |= uint32_t(_mm512_cmp_pd_mask(p_hi, below, _CMP_LT_OQ)) << 8;
            outside |= uint32_t(_mm512_cmp_pd_mask(p_hi, above, _CMP_GT_OQ)) << 8;
        }
        uint32_t mask = inside & spot_rows;
        for (uint32_t unsure = spot_rows & ~(inside | outside); unsure != 0; unsure &= unsure - 1) {
            const int r = spot_lowest_bit(unsure);
            mask &= ~(uint32_t(1) << r);
            mask |= uint32_t(spot_inside_exact(f, c.X, y0 + double(r))) << r;
        }
        if (mask == 0) continue;
        double* col = t.base + rows * i;
        if (t.ready != nullptr && !t.ready[i - t.c0]) init_column(p, col, t.plane_stride, t.ready + (i - t.c0));
        double* q = col + f.first;
        for (int64_t k = 0; k < depth; ++k, q += t.plane_stride) {
            const __m512d v = _mm512_set1_pd(colour[step * k]);
            _mm512_mask_storeu_pd(q, __mmask8(mask), v);
            if (mask >> 8) _mm512_mask_storeu_pd(q + 8, __mmask8(mask >> 8), v);
        }
    }
}
#endif

// The columns i..end of t of a spot, painted plainly (not backward): the
// runs of each group of eight columns decided together and stored as they
// come, without asking at each column how it is painted, as paint_run does.
// For tall spots, eight columns' proposals formed and confirmed together
// took 0.82-0.89 of the time of a column at a time (500 needles), and
// 0.94-0.96 of four at a time where the CPU has AVX-512; storing without
// paint_run's questions 0.97-0.98. For short ones, up to eight columns'
// rows decided together where the CPU has AVX (without AVX-512), against a
// column at a time: 2,000 spots of sigma 1-4 on 1024^2 x 3 0.87-0.97 of the
// time on one thread, 500 needles 0.97, 200,000 spots of sigma 0.5-1.5 on
// 2048^2 x 3 the same (0.99-1.01), their time spent elsewhere.
void paint_plain(const strip_plan& p, const target& t, const spot_form& f, column_paint c, int64_t i, int64_t end)
{
    for (; i <= end; i += 8) {
        int64_t lo[8];
        int64_t hi[8];
        const int n = int(std::min<int64_t>(8, end - i + 1));
        for (uint32_t some = spot_column_runs(f, i, n, lo, hi); some != 0; some &= some - 1) {
            const int k = spot_lowest_bit(some);
            paint_run_plain(p, t, &c, i + k, lo[k], hi[k]);
        }
    }
}

// Paints a spot into the columns of t.
void paint_spot(const strip_plan& p, const double* spot, const double* colour, int64_t colour_step,
                const target& t)
{
    const int64_t c0 = t.c0;
    const int64_t c1 = t.c1;
    spot_form f;
    spot_form_prepare(spot, p.layout.rows, &f);
    // The bounds are whole numbers (or far beyond the image); clamped to
    // c0..c1 while still floating, they convert to indices exactly.
    const double first = f.col_lo > double(c0) ? f.col_lo : double(c0);
    const double last = f.col_hi < double(c1) ? f.col_hi : double(c1);
    if (!(first <= last)) return;
    column_paint c = {nullptr, t.plane_stride, colour, colour_step, p.layout.depth};
    int64_t i = int64_t(first);
    const int64_t end = int64_t(last);
#if STRIP_MASKED_STORES
    if (p.layout.masked && t.taken == nullptr && t.spans == nullptr && t.pieces == nullptr &&
        f.last - f.first < spot_window) {
        paint_short_masked(p, t, f, colour, colour_step, i, end);
        return;
    }
#endif
    if (t.taken == nullptr && t.spans == nullptr) {
        paint_plain(p, t, f, c, i, end);
        return;
    }
    if (f.last - f.first >= spot_window) {
        // Painting backward, a tall spot's columns four at a time over many
        // spots, whose columns may be taken already, and are then passed
        // over; eight over few.
        const int64_t group = t.taken != nullptr ? 4 : 8;
        for (; i <= end; i += group) {
            int64_t lo[8];
            int64_t hi[8];
            const int n = int(std::min<int64_t>(group, end - i + 1));
            if (column_full(t, i) && column_full(t, i + n - 1) && column_full(t, i + n / 2)) {
                if (n <= 3 || column_full(t, i + 1)) continue;
            }
            const uint32_t some = spot_column_runs(f, i, n, lo, hi);
            for (int k = 0; k < n; ++k) {
                if ((some >> k) & 1) paint_run(p, t, &c, i + k, lo[k], hi[k]);
            }
        }
        return;
    }
    for (; i <= end; ++i) {
        int64_t lo;
        int64_t hi;
        if (!column_full(t, i) && spot_column_run(f, i, &lo, &hi)) paint_run(p, t, &c, i, lo, hi);
    }
}

// Whether a strip painted backward over few spots can keep its pieces in
// the scratch strips it then does not use: a column's room there, rows depth
// / 2 pieces, is at least rows when the image has two planes or more (a grey
// call's has three), and the other strip takes the colours of span_capacity
// spots when rows width is at least that. Other strips are built in the
// scratch and streamed out.
bool pieces_fit(const strip_layout& l)
{
    return l.depth >= 2 && l.rows * l.width >= span_capacity;
}

// A strip built by columns has a column's plane built in the first-level
// cache: at most this many bytes.
const int64_t column_build_bytes = int64_t(16) << 10;

// How many spots a strip built by columns can take, 0 where none is: each
// spot keeps at most one piece in each column, and a scratch strip holds
// the pieces, room for as many in each column, and then their colours.
int64_t column_room(const strip_layout& l)
{
    if (!l.scratch || l.rows * int64_t(sizeof(double)) > column_build_bytes) return 0;
    return l.rows * l.width * l.depth / (l.width * int64_t(sizeof(strip_piece) / sizeof(double)) + l.depth);
}

// The pieces of a strip built by columns, in scratch, with counts.
strip_pieces column_pieces(const strip_layout& l, double* scratch, int64_t* counts)
{
    const int64_t room = column_room(l);
    return {reinterpret_cast<strip_piece*>(scratch), room, counts,
            scratch + room * l.width * int64_t(sizeof(strip_piece) / sizeof(double)), -1};
}

// Builds plane k of column i of the strip of columns c0 .. whose pieces u
// are, in paint order: in column, the background and then each piece over
// it, streamed out once. A column without pieces is its background, streamed
// out without being built (on one thread, 20 spots of sigma 1-4 on 1024^2 x
// 3 took 0.88-0.96 of the time, 200 spots 0.93-0.95). The whole column is
// built, not only the cache lines its pieces reach: building those alone and
// streaming the others from a line of background, chosen line by line, took
// 1.10-1.14 of the time for 2,000 spots of sigma 1-4 on 1024^2 x 3 (a
// quarter of the lines reached) and 1.21-1.25 for 500 needles, and as runs
// of lines joined across gaps of up to 16 lines, 1.34 and 1.47. Nor is the
// fill worth saving: a column kept holding the background, a buffer a
// plane, with its pieces put back to the background once streamed, took
// 1.08-1.10 of the time for the 2,000 spots and 1.14-1.16 for the needles
// (a branch on each piece's length twice), and leaving the fill out, the
// image wrong, 0.96-1.02 and 0.96-0.99: it mostly waits on the streaming
// before it, which sets the time.
void build_column(const strip_plan& p, const strip_pieces& u, int64_t c0, int64_t i, int64_t k, double* column)
{
    const strip_layout& l = p.layout;
    double* out = p.job->image + l.plane * k + l.rows * (c0 + i);
    if (u.count[i] == 0) {
        store_stream_fill(l.kind, out, l.rows, background_of(p.job->background, k));
        return;
    }
    store_fill(column, l.rows, background_of(p.job->background, k));
    const strip_piece* at = u.at + u.room * i;
    for (int64_t q = 0; q < u.count[i]; ++q)
        store_cached(column + at[q].lo, int64_t(at[q].hi) - at[q].lo + 1, u.colours[l.depth * at[q].slot + k]);
    store_stream_copy(l.kind, out, column, l.rows);
}

// Streams out about amount more doubles of the strip painted before: the
// columns that hold their background yet are written it straight. A slice
// ends where a cache line of the image does, so that no line is written
// partly by one slice's non-temporal stores and partly by the next.
void stream_some(const strip_plan& p, strip_scratch& s, int64_t amount)
{
    const strip_layout& l = p.layout;
    double* image = p.job->image;
    const int64_t rows = l.rows;
    const int64_t plane_length = rows * s.out_nc;
    const int64_t total = plane_length * l.depth;
    if (s.out_done >= total) return;
    int64_t end = amount >= total - s.out_done ? total : s.out_done + amount;
    if (s.out_pieces) {
        // Built a column's plane at a time, a column's planes in turn, so
        // that its pieces are read again while still in the cache (against
        // a plane's columns in turn, on one thread: 2,000 spots of sigma 1-4
        // on 1024^2 x 3 took 0.94-0.98 of the time, 500 needles of 50:1
        // 0.95-0.97; at eight threads 0.95-1.05 and 0.98-1.05, at fifteen
        // 0.99-1.00 and 0.97-1.02).
        const strip_pieces u = column_pieces(l, s.out_scratch, s.out_counts);
        for (; s.out_done < end; s.out_done += rows) {
            const int64_t c = s.out_done / rows;
            build_column(p, u, s.out_c0, c / l.depth, c % l.depth, s.column);
        }
        return;
    }
    if (end < total) {
        const int64_t k = end / plane_length;
        const uintptr_t at =
            reinterpret_cast<uintptr_t>(image + l.plane * k + rows * s.out_c0 + (end - k * plane_length));
        end = std::min((k + 1) * plane_length, end + int64_t((64 - (at & 63)) & 63) / 8);
    }
    while (s.out_done < end) {
        const int64_t k = s.out_done / plane_length;
        const int64_t o = s.out_done - k * plane_length;
        const int64_t i = o / rows;
        const int64_t stop = std::min(std::min(end - k * plane_length, plane_length), (i + 1) * rows);
        double* dst = image + l.plane * k + rows * s.out_c0 + o;
        if (s.out_ready[i]) store_stream_copy(l.kind, dst, s.out_scratch + rows * l.width * k + o, stop - o);
        else store_stream_fill(l.kind, dst, stop - o, background_of(p.job->background, k));
        s.out_done += stop - o;
    }
}

// Streams out all that is left of the strip painted before, leaving no
// strip to stream out.
void stream_all(const strip_plan& p, strip_scratch* s)
{
    stream_some(p, *s, INT64_MAX);
    s->out_pieces = false;
    s->out_nc = 0;
    s->out_done = 0;
}

// Once strip c0 .. c0 + nc - 1 is painted into s's scratch: the strip
// before is streamed out to its end, and this one goes out while the next is
// painted, from its scratch and flags, or, when pieces is set, from the
// pieces and counts it was built of.
void hand_out(const strip_plan& p, strip_scratch* s, int64_t c0, int64_t nc, bool pieces)
{
    stream_some(p, *s, INT64_MAX);
    std::swap(s->scratch, s->out_scratch);
    if (pieces) std::swap(s->counts, s->out_counts);
    else std::swap(s->ready, s->out_ready);
    s->out_pieces = pieces;
    s->out_c0 = c0;
    s->out_nc = nc;
    s->out_done = 0;
}

// The spots that reach strip s, merged into paint order from the narrow
// spots of the strips that can reach it and the wide ones that reach it,
// forward (from the first in paint order) or backward (from the last). Each
// source is walked from at toward end, one record a step.
struct strip_spots {
    const strip_plan* p;
    int64_t s;
    int32_t sources;
    int64_t at[strip_narrow];
    int64_t end[strip_narrow];
    int64_t wide_at;
    int64_t wide_end;
};

template <bool backward>
void strip_spots_begin(const strip_plan& p, int64_t s, strip_spots* m)
{
    const strip_bins& b = p.bins;
    const int64_t lowest = std::max<int64_t>(0, s - b.reach.load(std::memory_order_relaxed));
    m->p = &p;
    m->s = s;
    m->sources = int32_t(s - lowest + 1);
    for (int32_t t = 0; t < m->sources; ++t) {
        m->at[t] = backward ? b.start[lowest + t + 1] - 1 : b.start[lowest + t];
        m->end[t] = backward ? b.start[lowest + t] - 1 : b.start[lowest + t + 1];
    }
    m->wide_at = backward ? b.n_wide - 1 : 0;
    m->wide_end = backward ? -1 : b.n_wide;
}

// Whether record a comes before record b in the direction of the walk.
template <bool backward>
bool walks_before(const spot_record& a, const spot_record& b)
{
    return backward ? record_before(b, a) : record_before(a, b);
}

// The next spot of m in its direction, or NULL when none is left: the first
// in paint order of the sources' next spots forward, the last backward.
template <bool backward>
const spot_record* strip_spots_step(strip_spots* m)
{
    const strip_bins& b = m->p->bins;
    const int64_t d = backward ? -1 : 1;
    const spot_record* records = b.all;
    const spot_record* wide = b.all + b.n_narrow;
    const int64_t s = m->s;
    const spot_record* next = nullptr;
    int32_t from = -1;
    for (int32_t t = 0; t < m->sources; ++t) {
        while (m->at[t] != m->end[t] && records[m->at[t]].last < s) m->at[t] += d;
        if (m->at[t] == m->end[t]) continue;
        const spot_record& r = records[m->at[t]];
        if (next == nullptr || walks_before<backward>(r, *next)) {
            next = &r;
            from = t;
        }
    }
    int64_t& u = m->wide_at;
    while (u != m->wide_end && (b.wide_first[u] > s || wide[u].last < s)) u += d;
    if (u != m->wide_end && (next == nullptr || walks_before<backward>(wide[u], *next))) {
        const spot_record* w = &wide[u];
        u += d;
        return w;
    }
    if (next != nullptr) m->at[from] += d;
    return next;
}

// At most how many spots reach strip s: every narrow spot of the strips that
// can reach it, and the wide ones that do; may stop counting past limit.
int64_t spots_at_most(const strip_plan& p, int64_t s, int64_t limit)
{
    const strip_bins& b = p.bins;
    const int64_t lowest = std::max<int64_t>(0, s - b.reach.load(std::memory_order_relaxed));
    int64_t count = b.start[s + 1] - b.start[lowest];
    // The wide spots that reach s are counted already, while keys are numbers.
    if (b.rank == nullptr) return count + int64_t(b.wide_cover[2 * s + 1]);
    const spot_record* wide = b.all + b.n_narrow;
    for (int64_t u = 0; u < b.n_wide && count <= limit; ++u) {
        if (b.wide_first[u] <= s && wide[u].last >= s) ++count;
    }
    return count;
}

// Painted backward, each column's rows that no spot took get the background.
void fill_gaps(const strip_plan& p, double* col, int64_t plane_stride, const column_spans& spans)
{
    const int64_t rows = p.layout.rows;
    int64_t from = 0;
    for (int32_t t = 0; t <= spans.count; ++t) {
        const int64_t to = t < spans.count ? int64_t(spans.runs[t].lo) - 1 : rows - 1;
        if (to >= from) {
            for (int64_t k = 0; k < p.layout.depth; ++k)
                store_fill(col + plane_stride * k + from, to - from + 1, background_of(p.job->background, k));
        }
        if (t < spans.count) from = int64_t(spans.runs[t].hi) + 1;
    }
}

// A spot's numbers and colour lie wherever they are in the caller's
// matrices, often far apart, and reading them one spot at a time would wait
// on memory for each: the spots are painted in batches, their lines asked
// for as the batch is formed and the numbers and colours then copied
// together, so that the reads overlap (a tenth of the time of 200,000 tiny
// spots on one thread). A colour of more than batch_planes planes is read
// where it is. The same spots handed over in the order of their columns took
// 0.92 of the time on one thread, 0.89-0.93 at eight: the most that copying
// each strip's spots together (64 bytes a spot more) could gain.
const int32_t batch_spots = 256;
const int32_t batch_planes = 4;

// Asks for the cache lines of spot b's numbers and, when they are copied,
// its colour (the first and last element of each: either may straddle a
// line). A hint only.
SPOT_PAINT_INLINE void prefetch_spot(const strip_job& job, int64_t b, int64_t planes, bool copied)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(job.spots + 6 * b + 1);
    __builtin_prefetch(job.spots + 6 * b + 5);
    if (!copied) return;
    __builtin_prefetch(job.colours + job.colour_stride * b);
    __builtin_prefetch(job.colours + job.colour_stride * b + planes - 1);
#else
    (void)job;
    (void)b;
    (void)planes;
    (void)copied;
#endif
}

// Paints the spots of strip s into t in the direction given, streaming a
// slice of the strip before out of the scratch after each (when there is
// one).
template <bool backward>
void paint_spots(const strip_plan& p, strip_scratch& sc, int64_t s, const target& t)
{
    const strip_job& job = *p.job;
    const int64_t planes = job.colour_step == 0 ? 1 : p.layout.depth;
    const bool copied = planes <= batch_planes;
    strip_spots m;
    strip_spots_begin<backward>(p, s, &m);
    const spot_record* batch[batch_spots];
    double numbers[6 * batch_spots];
    double colours[batch_planes * batch_spots];
    for (;;) {
        int32_t count = 0;
        while (count < batch_spots && (batch[count] = strip_spots_step<backward>(&m)) != nullptr) {
            prefetch_spot(job, batch[count]->index, planes, copied);
            ++count;
        }
        if (count == 0) return;
        for (int32_t k = 0; k < count; ++k) {
            const int64_t b = batch[k]->index;
            std::memcpy(numbers + 6 * k + 1, job.spots + 6 * b + 1, 5 * sizeof(double));
            if (!copied) continue;
            for (int64_t q = 0; q < planes; ++q) colours[batch_planes * k + q] = job.colours[job.colour_stride * b + q];
        }
        for (int32_t k = 0; k < count; ++k) {
            const double* colour = copied ? colours + batch_planes * k : job.colours + job.colour_stride * batch[k]->index;
            const int64_t step = copied ? (planes == 1 ? 0 : 1) : job.colour_step;
            if (t.pieces != nullptr) {
                strip_pieces& u = *t.pieces;
                const int64_t depth = p.layout.depth;
                ++u.slot;
                for (int64_t q = 0; q < depth; ++q) u.colours[depth * u.slot + q] = colour[step * q];
            }
            paint_spot(p, numbers + 6 * k, colour, step, t);
            if (p.layout.scratch) stream_some(p, sc, stream_slice);
            // Every pixel taken: no spot left can show.
            if (t.full != nullptr && *t.full == t.c1 - t.c0 + 1) return;
        }
        if (count < batch_spots) return;
    }
}

// The words of a column's rows taken, a bit a row (and one more counts them).
int64_t taken_words(const strip_layout& l)
{
    return (l.rows + 63) / 64;
}

// The parts of a thread's block, in bytes: each of its two scratch strips
// with a page to be set off the image, the spans, the rows taken, each set
// of flags.
struct block_parts {
    size_t scratch;
    size_t spans;
    size_t taken;
    size_t ready;
    size_t counts;
    size_t column;
};

block_parts block_parts_of(const strip_layout& l)
{
    const size_t column = column_room(l) > 0 ? size_t(l.rows) * sizeof(double) + page : 0;
    return {size_t(l.scratch_bytes) + page,
            (size_t(l.width) * sizeof(column_spans) + 63) / 64 * 64,
            (size_t(l.width * (taken_words(l) + 1)) * sizeof(uint64_t) + 63) / 64 * 64,
            (size_t(l.width) + 63) / 64 * 64,
            (size_t(l.width) * sizeof(int64_t) + 63) / 64 * 64,
            column};
}

// The first double at or after at that lies half a page off the image.
double* off_image(char* at, const double* image)
{
    const uintptr_t to_image = reinterpret_cast<uintptr_t>(image) + page / 2;
    return reinterpret_cast<double*>(at + ((to_image - reinterpret_cast<uintptr_t>(at)) & (page - 1)));
}

// A strip whose spots cover less than this share of its pixels is built
// column by column from its spots' runs, or, where its columns are too tall
// for that, painted in place over its background, rather than in the
// scratch. Measured for painting in place: few lines are
// painted twice, and none is copied (side by side, a scene covering 14% of
// its image painted in place took 0.77 of the time at 8 threads and the same
// at one; 18%, 0.85 and 0.81; 45% the same). On one thread, against a share
// of 0.25: 2,000 spots of sigma 1-4 (14%) 0.92-0.93, 2048^2 covered 35% by
// sigma 1-3 0.98-0.99, 30% by 10-40 0.99 and 50% by 2-6 0.98-0.99. A share
// of 0.6 took 1.00-1.05 of the time on the last. The cover counts each
// spot's area shared out over the strips it reaches, against counting it
// whole in each, which made 500 needles of 50:1 (21% of their image) look
// to cover most strips of one thread: 0.90-0.95 of the time on one thread
// and 0.94 at eight; at eight, 2,000 lines of sigma 30-100 by 0.5 on 2048^2
// 0.86 and microscopy's density on 2048^2 0.91.
const double sparse_share = 0.4;

// What narrow_cover holds of the narrow spots that reach a strip: their
// areas (keys) summed, how many they are, and their areas each shared out
// evenly over the strips it reaches, summed.
struct narrow_sums {
    double area;
    double count;
    double shared;
};

narrow_sums narrow_sums_of(const strip_plan& p, int64_t s)
{
    const strip_bins& b = p.bins;
    const int64_t lowest = std::max<int64_t>(0, s - b.reach.load(std::memory_order_relaxed));
    narrow_sums sums = {0, 0, 0};
    for (int64_t from = lowest; from <= s; ++from) {
        const double* cover = b.narrow_cover + 3 * (strip_narrow * from + (s - from));
        sums.area += cover[0];
        sums.count += cover[1];
        sums.shared += cover[2];
    }
    return sums;
}

// Whether strip s (nc columns) is painted sparsely: the areas (the keys) of
// the spots that reach it, each shared out evenly over the strips it
// reaches, sum to little. Long thin spots reach many strips and cover
// little of each (500 needles of 50:1 on one thread: 0.81-0.97 of the time of
// keeping every strip a wide spot reaches in the scratch). Codes that are
// ranks give no areas; such strips are not.
bool strip_sparse(const strip_plan& p, int64_t s, int64_t nc)
{
    const strip_bins& b = p.bins;
    if (b.rank != nullptr) return false;
    const double most = sparse_share * double(p.layout.rows) * double(nc);
    return b.wide_cover[2 * s] + narrow_sums_of(p, s).shared < most;
}

// A strip whose spots cover its pixels this many times over, each spot's
// area shared out evenly over the strips it reaches, with spots this large
// on average, is painted backward: each pixel once, by the last spot over
// it, every earlier spot stores only the rows no later one took, and
// columns all taken are not decided again. Elsewhere marking and testing
// the rows costs more than the stores it saves. Side by side on one thread,
// 2048^2 x 3, cover (by the spots' areas) and sigma in px, backward against
// forward:
//   20,000 of sigma 0.3-100 log-uniform                 0.43 of the time
//   8x of 30-100, 10x of 2-8, 12x of 2-6, 6x of 5-20    0.68, 0.83, 0.86, 0.87
//   6x of 10-40, 5x of 5-20, 4x of 30-100, 3x of 30-100 0.90, 0.94, 0.95, 0.98
//   4x of 5-20, 6x of 2-8, 4x of 10-40                  0.99, 1.01, 1.02
//   3x of 5-20, 4x of 2-8, 3x of 3-8                    1.05, 1.07, 1.09
//   1x and 2x of 2-8                                    1.25
// and, at a lower mean area, 4x of 1.5-3 and 8x of 1-3  1.49, 1.39.
// Counted whole in each strip they reach, the spots of 2x of 2-8 covered
// their strips 6 times over, and were painted backward: 1.21-1.25 of the
// time.
const double dense_share = 3;
const double dense_spot_area = 128;

// Whether strip s (nc columns) is painted backward over many spots: the
// areas of the spots that reach it, each shared out evenly over the strips
// it reaches, sum to many times the strip's, and the spots are large on
// average. Codes that are ranks give no areas; such strips are not.
bool strip_dense(const strip_plan& p, int64_t s, int64_t nc)
{
    const strip_bins& b = p.bins;
    if (b.rank != nullptr) return false;
    const narrow_sums narrow = narrow_sums_of(p, s);
    const double area = b.wide_cover[2 * s] + narrow.area;
    const double count = b.wide_cover[2 * s + 1] + narrow.count;
    const double cover = b.wide_cover[2 * s] + narrow.shared;
    return cover >= dense_share * double(p.layout.rows) * double(nc) && area >= dense_spot_area * count;
}

// Writes consecutive doubles a run of one value at a time: with 16-byte
// non-temporal stores where kind streams, a store that straddles two runs
// put together in registers, so that each line is written once, whole, and
// never read; with plain stores for a first double off the 16-byte grid,
// a last one left over, and where kind is plain.
struct piece_writer {
    store_kind kind;
    double* p;
    // 0: p on the grid; 1: the double before p waits, with value; 2: p off
    // the grid at the start.
    int32_t state;
    double value;
};

void piece_writer_begin(piece_writer* w, store_kind kind, double* p)
{
    *w = {kind, p, (reinterpret_cast<uintptr_t>(p) & 15) != 0 ? 2 : 0, 0.0};
}

// The next n doubles (n may be 0) are v.
SPOT_PAINT_INLINE void piece_writer_fill(piece_writer* w, double v, int64_t n)
{
    if (n <= 0) return;
    double* p = w->p;
#if defined(__SSE2__)
    if (w->kind != store_plain) {
        if (w->state == 1) {
            _mm_stream_pd(p - 1, _mm_set_pd(v, w->value));
            ++p;
            --n;
        } else if (w->state == 2) {
            *p++ = v;
            --n;
        }
        w->state = 0;
        const __m128d x = _mm_set1_pd(v);
        for (; n >= 8; n -= 8, p += 8) {
            _mm_stream_pd(p, x);
            _mm_stream_pd(p + 2, x);
            _mm_stream_pd(p + 4, x);
            _mm_stream_pd(p + 6, x);
        }
        for (; n >= 2; n -= 2, p += 2) _mm_stream_pd(p, x);
        if (n == 1) {
            w->value = v;
            w->state = 1;
            ++p;
        }
        w->p = p;
        return;
    }
#endif
    store_fill(p, n, v);
    w->p = p + n;
}

// Writes the double still waiting, if any.
void piece_writer_end(piece_writer* w)
{
    if (w->state == 1) w->p[-1] = w->value;
    w->state = 0;
}

// Writes strip s (columns c0 .. c0 + nc - 1) from its pieces: each column's
// in order of rows, the background between them, a plane at a time along
// the plane's columns, which lie one after another in the image.
void write_pieces(const strip_plan& p, int64_t c0, int64_t nc, const strip_pieces& u)
{
    const strip_layout& l = p.layout;
    for (int64_t i = 0; i < nc; ++i) {
        strip_piece* at = u.at + u.room * i;
        std::sort(at, at + u.count[i], [](const strip_piece& a, const strip_piece& b) { return a.lo < b.lo; });
    }
    for (int64_t k = 0; k < l.depth; ++k) {
        const double bg = background_of(p.job->background, k);
        piece_writer w;
        piece_writer_begin(&w, l.kind, p.job->image + l.plane * k + l.rows * c0);
        for (int64_t i = 0; i < nc; ++i) {
            const strip_piece* at = u.at + u.room * i;
            int64_t row = 0;
            for (int64_t q = 0; q < u.count[i]; ++q) {
                piece_writer_fill(&w, bg, at[q].lo - row);
                piece_writer_fill(&w, u.colours[l.depth * at[q].slot + k], int64_t(at[q].hi) - at[q].lo + 1);
                row = int64_t(at[q].hi) + 1;
            }
            piece_writer_fill(&w, bg, l.rows - row);
        }
        piece_writer_end(&w);
    }
}

}  // namespace

size_t strip_scratch_bytes(const strip_layout& l)
{
    const block_parts b = block_parts_of(l);
    return 2 * b.scratch + b.spans + b.taken + 2 * b.ready + 2 * b.counts + b.column;
}

void strip_scratch_make(const strip_plan& p, char* block, strip_scratch* s)
{
    *s = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false, 0, 0, 0};
    if (block == nullptr) return;
    const block_parts b = block_parts_of(p.layout);
    s->scratch = off_image(block, p.job->image);
    s->out_scratch = off_image(block + b.scratch, p.job->image);
    char* at = block + 2 * b.scratch;
    s->spans = reinterpret_cast<column_spans*>(at);
    s->taken = reinterpret_cast<uint64_t*>(at += b.spans);
    s->ready = reinterpret_cast<uint8_t*>(at += b.taken);
    s->out_ready = reinterpret_cast<uint8_t*>(at += b.ready);
    s->counts = reinterpret_cast<int64_t*>(at += b.ready);
    s->out_counts = reinterpret_cast<int64_t*>(at += b.counts);
    if (b.column > 0) s->column = off_image(at + b.counts, p.job->image);
}

void strip_paint(const strip_plan& p, strip_scratch* sc, int64_t s)
{
    const strip_job& job = *p.job;
    const strip_layout& l = p.layout;
    const int64_t c0 = s * l.width;
    const int64_t c1 = std::min(c0 + l.width, l.cols) - 1;
    const int64_t nc = c1 - c0 + 1;
    target t = {c0, c1, job.image, l.plane, nullptr, nullptr, nullptr, 0, nullptr, nullptr};
    const int64_t room = column_room(l);
    const int64_t reaching = l.scratch && job.n > 0 ? spots_at_most(p, s, std::max(room, int64_t(span_capacity))) : 0;
    if (l.scratch && reaching == 0) {
        // No spot reaches the strip: its background is streamed out whole,
        // a plane's columns at a time, after the strip before.
        stream_all(p, sc);
        for (int64_t k = 0; k < l.depth; ++k)
            store_stream_fill(l.kind, job.image + l.plane * k + l.rows * c0, l.rows * nc,
                              background_of(job.background, k));
        return;
    }
    if (l.scratch && strip_sparse(p, s, nc)) {
        // Little of the strip is painted.
        if (reaching <= room) {
            // Each spot's rows are kept as pieces of their columns, in paint
            // order, while the strip before is streamed out; each column is
            // then built in the first-level cache and streamed out once,
            // while the next strip is painted: every byte written once, as
            // the limit of a painter writes it (side by side with filling
            // the strip in place and painting over it, on a CPU without
            // AVX-512: 2,000 spots of sigma 1-4 on 1024^2 x 3 0.70-0.85 of
            // the time on one thread and 0.84-0.90 at eight, 500 needles of
            // 50:1 0.81-0.95 and 0.78-1.05).
            strip_pieces u = column_pieces(l, sc->scratch, sc->counts);
            for (int64_t i = 0; i < nc; ++i) u.count[i] = 0;
            t.pieces = &u;
            paint_spots<false>(p, *sc, s, t);
            hand_out(p, sc, c0, nc, true);
            return;
        }
        // Otherwise its background goes straight into the image, with
        // stores that leave the lines in cache, and its spots are painted
        // over it there, after the strip before is streamed out.
        stream_all(p, sc);
        for (int64_t k = 0; k < l.depth; ++k)
            store_fill_lines(job.image + l.plane * k + l.rows * c0, l.rows * nc, background_of(job.background, k));
        paint_spots<false>(p, *sc, s, t);
        return;
    }
    if (l.scratch) {
        t = {c0, c1, sc->scratch - l.rows * c0, l.rows * l.width, sc->ready, nullptr, nullptr, 0, nullptr, nullptr};
        std::memset(sc->ready, 0, size_t(nc));
    } else if (job.paint_background) {
        for (int64_t k = 0; k < l.depth; ++k)
            store_fill(job.image + l.plane * k + l.rows * c0, l.rows * nc, background_of(job.background, k));
    }

    if (job.n > 0) {
        if (l.scratch && reaching <= span_capacity) {
            t.ready = nullptr;
            t.spans = sc->spans;
            for (int64_t i = 0; i < nc; ++i) sc->spans[i].count = 0;
            if (pieces_fit(l)) {
                // The rows each spot takes are kept as pieces, in the scratch
                // strips, and written to the image once, line by line, after
                // the strip before (50 spots of sigma 30-150 on 1024^2 x 3:
                // 0.75 of the time of building the strip in the scratch and
                // copying it out on one thread, 0.66 at eight).
                stream_all(p, sc);
                strip_pieces u = {reinterpret_cast<strip_piece*>(sc->scratch),
                                  l.scratch_bytes / l.width / int64_t(sizeof(strip_piece)),
                                  reinterpret_cast<int64_t*>(sc->taken), sc->out_scratch, -1};
                for (int64_t i = 0; i < nc; ++i) u.count[i] = 0;
                t.pieces = &u;
                paint_spots<true>(p, *sc, s, t);
                write_pieces(p, c0, nc, u);
                return;
            }
            paint_spots<true>(p, *sc, s, t);
            for (int64_t i = 0; i < nc; ++i) {
                sc->ready[i] = sc->spans[i].count > 0;
                if (sc->ready[i]) fill_gaps(p, t.base + l.rows * (c0 + i), t.plane_stride, sc->spans[i]);
            }
        } else if (l.scratch && strip_dense(p, s, nc)) {
            int64_t full = 0;
            t.taken = sc->taken;
            t.words = taken_words(l);
            t.full = &full;
            for (int64_t i = 0; i < nc; ++i) {
                uint64_t* taken = t.taken + (t.words + 1) * i;
                std::memset(taken, 0, size_t(t.words) * sizeof(uint64_t));
                taken[t.words] = uint64_t(l.rows);
            }
            paint_spots<true>(p, *sc, s, t);
        } else {
            paint_spots<false>(p, *sc, s, t);
        }
    }
    if (l.scratch) {
        // The strip before is all out, and its scratch takes the next strip;
        // this one goes out while the next is painted.
        hand_out(p, sc, c0, nc, false);
    }
}

void strip_paint_end(const strip_plan& p, strip_scratch* s)
{
    if (p.layout.scratch) stream_some(p, *s, INT64_MAX);
    store_stream_end(p.layout.kind);
}
