#include "paint/paint_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "buffer/buffer.h"
#include "paint/paint_order.h"
#include "paint/spot_form.h"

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

// The lines lo..hi that a spot's column bounds reach, clipped to first..last;
// false when none.
SPOT_PAINT_INLINE bool clip_lines(const double* spot, int64_t first, int64_t last, int64_t* lo, int64_t* hi)
{
    double l;
    double h;
    spot_columns(spot, &l, &h);
    // Both bounds are whole numbers; clipped to the lines they convert
    // exactly.
    if (!(l <= double(last) && h >= double(first))) return false;
    *lo = l > double(first) ? int64_t(l) : first;
    *hi = h < double(last) ? int64_t(h) : last;
    return true;
}

template <typename T>
PAINT_VIEW_FLATTEN void paint_filled_spot(const walk<T>& w, const double* spot, const T* colour)
{
    int64_t lo;
    int64_t hi;
    if (!clip_lines(spot, 0, w.lines - 1, &lo, &hi)) return;
    spot_form f;
    spot_form_prepare(spot, w.run_length, &f);
    if (f.first > f.last) return;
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

// The run of line i of a spot whose lines lie within reach_lo..reach_hi
// (spot_columns).
line_run run_at(const spot_form& f, double reach_lo, double reach_hi, int64_t i)
{
    line_run r = {false, 0, 0};
    if (double(i) >= reach_lo && double(i) <= reach_hi) r.some = spot_column_run(f, i, &r.lo, &r.hi);
    return r;
}

template <typename T>
PAINT_VIEW_FLATTEN void paint_outlined_spot(const walk<T>& w, const double* spot, const T* colour)
{
    int64_t lo;
    int64_t hi;
    if (!clip_lines(spot, 0, w.lines - 1, &lo, &hi)) return;
    // The set is decided on the rows and lines one beyond the view too, so
    // that a pixel on the edge is judged by its neighbours beyond it.
    spot_form f;
    spot_form_prepare_rows(spot, -1, w.run_length, &f);
    if (f.first > f.last) return;
    double reach_lo;
    double reach_hi;
    spot_columns(spot, &reach_lo, &reach_hi);
    line_run before = run_at(f, reach_lo, reach_hi, lo - 1);
    line_run here = run_at(f, reach_lo, reach_hi, lo);
    for (int64_t i = lo; i <= hi; ++i) {
        const line_run after = run_at(f, reach_lo, reach_hi, i + 1);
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
                                      int32_t t)
{
#if defined(__GNUC__) || defined(__clang__)
    if (t + 2 * prefetch_ahead < call.n) __builtin_prefetch(call.spots + 6 * int64_t(order[t + 2 * prefetch_ahead]));
    if (t + prefetch_ahead >= call.n) return;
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
    (void)t;
#endif
}

template <typename T>
void paint_typed(const paint_view_call& call, const image_view& view, const int32_t* order, T* colour)
{
    if (call.fill != paint_fill_kept) {
        for (int64_t k = 0; k < view.depth; ++k) colour[k] = element<T>(background_of(call, k));
        fill_view(view, colour);
    }
    const walk<T> w = walk_of<T>(view);
    for (int32_t t = 0; t < call.n; ++t) {
        prefetch_spots(call, w, order, t);
        const int32_t b = order[t];
        const double* spot = call.spots + 6 * int64_t(b);
        if (!spot_paints(spot)) continue;
        for (int64_t k = 0; k < view.depth; ++k) colour[k] = element<T>(colour_of(call, b, k));
        double s[6];
        oriented_spot(spot, w.transposed, s);
        if (call.shape == paint_outlined) paint_outlined_spot(w, s, colour);
        else paint_filled_spot(w, s, colour);
    }
}

size_t element_size(view_type type)
{
    switch (type) {
    case view_float64:
        return sizeof(double);
    case view_float32:
    case view_int32:
        return 4;
    case view_uint16:
        return 2;
    case view_uint8:
    case view_bool:
        break;
    }
    return 1;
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

paint_status paint_view(const paint_view_call* call, const image_view* view)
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

    // Everything is allocated before anything is written: a view painted in
    // place is never left half painted.
    double* keys = static_cast<double*>(buffer_malloc(size_t(call->n), sizeof(double)));
    int32_t* order = static_cast<int32_t*>(buffer_malloc(size_t(call->n), sizeof(int32_t)));
    void* colour = buffer_malloc(size_t(view->depth), element_size(view->type));
    paint_status status = paint_no_memory;
    if ((call->n == 0 || (keys != nullptr && order != nullptr)) && colour != nullptr) {
        for (int32_t b = 0; b < call->n; ++b) keys[b] = spot_key(call->spots + 6 * int64_t(b));
        if (paint_order(keys, call->n, order)) {
            status = paint_ok;
            switch (view->type) {
            case view_float64:
                paint_typed(*call, *view, order, static_cast<double*>(colour));
                break;
            case view_float32:
                paint_typed(*call, *view, order, static_cast<float*>(colour));
                break;
            case view_uint8:
            case view_bool:
                paint_typed(*call, *view, order, static_cast<uint8_t*>(colour));
                break;
            case view_uint16:
                paint_typed(*call, *view, order, static_cast<uint16_t*>(colour));
                break;
            case view_int32:
                paint_typed(*call, *view, order, static_cast<int32_t*>(colour));
                break;
            }
        }
    }
    free(keys);
    free(order);
    free(colour);
    return status;
}
