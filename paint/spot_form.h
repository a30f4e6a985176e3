// The painting rule, in one place: which pixels a spot paints.
//
// A spot at (x, y) with covariance C = (cxx, cxy; cxy, cyy) paints the pixel
// whose centre is (X, Y) when, with dx = X - x and dy = Y - y taken exactly,
//   P = cyy dx^2 - 2 cxy dx dy + cxx dy^2 - 4 (cxx cyy - cxy^2) < 0,
// which is d' C^-1 d < 4 multiplied out by det C: the pixel centre strictly
// inside the two-sigma ellipse. It paints only when C is positive definite
// (cxx > 0 and det C > 0, both decided exactly) and its five numbers are
// finite. The pixel at 0-based row j, column i has its centre at
// (X, Y) = (i + 1, j + 1). Every decision below is exact: no pixel is painted
// or left by rounding.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

// The painter's innermost helpers, which the compiler is told to keep in line.
#if defined(__GNUC__) || defined(__clang__)
#define SPOT_PAINT_INLINE inline __attribute__((always_inline))
#else
#define SPOT_PAINT_INLINE inline
#endif

// One spot, prepared once for all its columns.
struct spot_form {
    double x, y, cxx, cxy, cyy;
    double cxy2;    // 2 cxy
    double d4;      // 4 det C, rounded
    double m4;      // 4 (|cxx cyy| + cxy^2): the size of d4's terms
    double k1;      // cxy / cxx: the vertex of a column moves k1 rows per column
    double k2;      // det C / cxx^2: a column's half-width is sqrt(k2 (4 cxx - dx^2))
    double four_cxx;
    // 0-based columns lo..hi and rows lo..hi (inclusive, not clipped to an
    // image, possibly beyond the 64-bit range) holding every pixel the
    // ellipse reaches.
    double col_lo, col_hi;
    double row_lo, row_hi;
    // The rows first..last of the image that the ellipse may reach (first >
    // last when none), and the largest rounded |dy| among them.
    int64_t first, last;
    double dy_max;
    // The part of the error bound that covers products which underflow: 0
    // for a spot none of whose products can (see spot_form.cc).
    double tiny_bound;
};

// Whether spot (six doubles: area, x, y, cxx, cxy, cyy; the area is never
// read) paints at all: its five numbers finite and C positive definite,
// decided exactly.
int spot_paints(const double* spot);

// The 0-based columns lo..hi holding every column a spot that paints
// reaches; the same bounds as spot_form_prepare's col_lo, col_hi.
void spot_columns(const double* spot, double* lo, double* hi);

// Prepares a spot that paints (spot_paints says so) for an image of `rows`
// rows.
void spot_form_prepare(const double* spot, int64_t rows, spot_form* form);

// Prepares a spot that paints for the rows row_first..row_last (0-based,
// row_first <= row_last + 1), which may reach beyond an image (row -1 has
// its pixel centres at Y = 0): spot_form_prepare is this over 0..rows - 1.
// Every function below then decides the rows of that range exactly.
void spot_form_prepare_rows(const double* spot, int64_t row_first, int64_t row_last, spot_form* form);

// Prepares spot for an image of `rows` rows. Returns 0 when the spot paints
// no pixel anywhere; *form is then unspecified.
int spot_form_make(const double* spot, int64_t rows, spot_form* form);

// The terms of P that depend on the column alone, formed once per column.
struct spot_column {
    double X;      // the column's pixel centre
    double dx;     // X - x, rounded
    double b;      // 2 cxy dx
    double c0;     // cyy dx^2 - 4 det C
    double bound;  // 2^-50 S for the largest S of the column's rows, and the underflow term
};

// Exact sign of P at (X, Y) for a pixel the floating-point test cannot
// decide: whether it is inside.
bool spot_inside_exact(const spot_form& f, double X, double Y);

// The terms of P for 0-based column i.
inline spot_column spot_column_at(const spot_form& f, int64_t i)
{
    spot_column c;
    c.X = double(i + 1);
    c.dx = c.X - f.x;
    const double a = (f.cyy * c.dx) * c.dx;
    c.b = f.cxy2 * c.dx;
    c.c0 = a - f.d4;
    const double size = (std::fabs(a) + f.m4) + f.dy_max * (f.cxx * f.dy_max + std::fabs(c.b));
    c.bound = size * 0x1p-50 + f.tiny_bound;
    return c;
}

// P in column c at the row whose rounded Y - y is dy: the column's terms and
// the row's, c0 + dy (cxx dy - b). The one evaluation of P in floating point
// (spot_form.cc bounds its error); dy is a double, or a vector of them, each
// lane rounded as a double alone would be.
template <typename value>
SPOT_PAINT_INLINE value spot_p(const spot_form& f, const spot_column& c, value dy)
{
    return c.c0 + dy * (f.cxx * dy - c.b);
}

// The filter's verdict on rows of column c whose pixel centres are Y (a
// double, or a vector of them, a row a lane): where P is below the error
// bound's negative the row is inside and bits are set in *in, where above it
// the row is outside and bits are set in *out, and where the bound cannot
// tell neither. Valid for rows within f.first..f.last.
template <typename value, typename mask>
SPOT_PAINT_INLINE void spot_filter(const spot_form& f, const spot_column& c, value Y, mask bits, mask* in,
                                   mask* out)
{
    const value p = spot_p(f, c, Y - f.y);
    *in |= (p < -c.bound) & bits;
    *out |= (p > c.bound) & bits;
}

#if defined(__GNUC__) || defined(__clang__)
// Two rows at a time in the two lanes of a vector: the same operations,
// rounded the same way, as one row at a time.
typedef double spot_lanes __attribute__((vector_size(16)));
typedef int64_t spot_lane_bits __attribute__((vector_size(16)));
#endif

// Whether the pixel of row j (within f.first..f.last) in column c is
// inside. P is evaluated in floating point and its sign trusted when |P|
// exceeds the error bound 2^-50 S (and the underflow term), where S sums the
// sizes of P's terms and is taken at the largest |dy| of the rows
// first..last (spot_form.cc shows the bound holds); otherwise, and wherever
// a result overflowed (the bound is then infinite), exact arithmetic decides.
inline bool spot_inside(const spot_form& f, const spot_column& c, int64_t j)
{
    const double Y = double(j + 1);
    const double p = spot_p(f, c, Y - f.y);
    if (std::fabs(p) > c.bound) return p < 0;
    return spot_inside_exact(f, c.X, Y);
}

// Spots whose rows reach at most this many rows of an image have every
// column decided row by row, without proposing a run: fewer operations, and
// no branch that depends on the geometry.
const int64_t spot_window = 16;

// For a spot with f.last - f.first < spot_window: which of the rows
// f.first .. f.last of column c are inside, as bit r for row f.first + r; the
// same decisions as spot_inside, made for every row together.
inline uint32_t spot_column_mask(const spot_form& f, const spot_column& c)
{
    const int64_t count = f.last - f.first + 1;
    const uint32_t rows = (uint32_t(1) << count) - 1;
    const double y0 = double(f.first + 1);
    uint32_t inside = 0;
    uint32_t outside = 0;
#if defined(__GNUC__) || defined(__clang__)
    // A row past the last is computed and then dropped.
    const spot_lanes two = {2.0, 2.0};
    spot_lanes y = {y0, y0 + 1.0};
    spot_lane_bits bit = {1, 2};
    spot_lane_bits in = {0, 0};
    spot_lane_bits out = {0, 0};
    for (int64_t r = 0; r < count; r += 2) {
        spot_filter(f, c, y, bit, &in, &out);
        bit <<= 2;
        y += two;
    }
    inside = uint32_t(in[0] | in[1]);
    outside = uint32_t(out[0] | out[1]);
#else
    for (int64_t r = 0; r < count; ++r) spot_filter(f, c, y0 + double(r), uint32_t(1) << r, &inside, &outside);
#endif
    inside &= rows;
    uint32_t unsure = rows & ~(inside | outside);
    for (int64_t r = 0; unsure != 0; ++r, unsure >>= 1) {
        if (!(unsure & 1)) continue;
        inside &= ~(uint32_t(1) << r);
        inside |= uint32_t(spot_inside_exact(f, c.X, y0 + double(r))) << r;
    }
    return inside;
}

// Rounding toward minus and plus infinity, for the bounds of runs and boxes;
// values beyond 2^52 are whole already.
inline double round_down(double v)
{
    if (!(std::fabs(v) < 0x1p52)) return v;
    const double t = double(int64_t(v));
    return t > v ? t - 1.0 : t;
}

inline double round_up(double v)
{
    if (!(std::fabs(v) < 0x1p52)) return v;
    const double t = double(int64_t(v));
    return t < v ? t + 1.0 : t;
}

// The run of column c (of a spot of more than spot_window rows) when the
// proposal flo..fhi about the vertex v was not confirmed: found row by row
// from the proposal, each end settled by spot_inside. Returns false when the
// column has none.
bool spot_column_search(const spot_form& f, const spot_column& c, double v, double flo, double fhi, int64_t* out_lo,
                        int64_t* out_hi);

// spot_column_run for a spot taller than spot_window rows: the quadratic's
// roots only propose the run; spot_inside settles each end, so the run is
// exactly the rows the rule accepts. Returns false when column i has none.
// Kept in line: most proposals are confirmed at once, and a call a column
// cost as much as the confirmation.
inline bool spot_column_proposed(const spot_form& f, int64_t i, int64_t* out_lo, int64_t* out_hi)
{
    const spot_column c = spot_column_at(f, i);
    // No point of the ellipse lies in a column with dx^2 >= 4 cxx; the
    // rounded difference is off by at most 2^-50 of its terms, and by the
    // underflow of dx^2.
    const double dx2 = c.dx * c.dx;
    const double g = f.four_cxx - dx2;
    if (g < -(0x1p-50 * (f.four_cxx + dx2) + f.tiny_bound)) return false;

    // Proposed run: the rows between the roots, about the vertex v (0-based
    // row) and half-width h.
    const double v = (f.y - 1.0) + f.k1 * c.dx;
    const double h = std::sqrt(f.k2 * g);
    const double top = double(f.first);
    const double bottom = double(f.last);
    double flo = round_up(v - h);
    double fhi = round_down(v + h);
    if (flo < top) flo = top;
    if (fhi > bottom) fhi = bottom;

    // Most proposals are right: the two ends inside and the rows just beyond
    // them outside (or beyond the rows the ellipse may reach). Those four
    // rows, whose pixel centres are flo, flo + 1 (the row above the run and
    // its first) and fhi + 1, fhi + 2 (its last and the row below), are
    // tested together as bits 1, 2, 4 and 8; only when one of them is not as
    // proposed, or cannot be told, does the search below settle the run.
    if (flo <= fhi) {
        uint32_t inside = 0;
        uint32_t outside = 0;
#if defined(__GNUC__) || defined(__clang__)
        const spot_lanes ends[2] = {{flo, flo + 1.0}, {fhi + 1.0, fhi + 2.0}};
        const spot_lane_bits bits[2] = {{1, 2}, {4, 8}};
        spot_lane_bits in = {0, 0};
        spot_lane_bits out = {0, 0};
        for (int r = 0; r < 2; ++r) spot_filter(f, c, ends[r], bits[r], &in, &out);
        inside = uint32_t(in[0] | in[1]);
        outside = uint32_t(out[0] | out[1]);
#else
        const double y[4] = {flo, flo + 1.0, fhi + 1.0, fhi + 2.0};
        for (int r = 0; r < 4; ++r) spot_filter(f, c, y[r], uint32_t(1) << r, &inside, &outside);
#endif
        // Rows beyond first..last are outside without a test (their |dy| may
        // exceed the bound's).
        if (flo == top) outside |= 1;
        if (fhi == bottom) outside |= 8;
        // flo and fhi are whole and within first..last here: a proposal
        // that is not a number fails every comparison above and never gets
        // this far.
        if ((inside & 6) == 6 && (outside & 9) == 9) {
            *out_lo = int64_t(flo);
            *out_hi = int64_t(fhi);
            return true;
        }
    }

    return spot_column_search(f, c, v, flo, fhi, out_lo, out_hi);
}

// The runs of the n <= 32 columns i .. i + n - 1 of a spot: bit k of the
// result is set when column i + k has a run, lo[k]..hi[k], as
// spot_column_run finds it. Where the CPU runs AVX the columns are decided
// four at a time (eight with AVX-512 for a tall spot, up to eight in one or
// two registers for a short one), a column a lane, each lane rounded as one
// column alone: a tall spot's proposals formed and confirmed, a short spot's
// rows each tested (spot_column_mask); a column the vectors cannot settle,
// and elsewhere every column, is decided alone.
uint32_t spot_column_runs(const spot_form& f, int64_t i, int n, int64_t* lo, int64_t* hi);

// spot_column_runs with vectors of at most 1 << widest doubles (0: every
// column alone, 2: AVX's four, 3: AVX-512's eight), or the widest the CPU
// runs if narrower: the same runs, whichever is taken.
uint32_t spot_column_runs_within(const spot_form& f, int64_t i, int n, int64_t* lo, int64_t* hi, int widest);

// The vectors spot_column_runs decides columns with on this CPU, for
// reports: "AVX-512 and AVX" (tall spots eight columns a register, short
// ones four), "AVX" or "none". A static string.
const char* spot_column_vectors();

// The lowest and the highest set bit of a mask that is not 0 (the lowest of
// a 64-bit one too).
inline int spot_lowest_bit64(uint64_t mask)
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll(mask);
#elif defined(_MSC_VER)
    unsigned long b;
    _BitScanForward64(&b, mask);
    return int(b);
#else
    int b = 0;
    while (!((mask >> b) & 1)) ++b;
    return b;
#endif
}

inline int spot_lowest_bit(uint32_t mask)
{
    return spot_lowest_bit64(mask);
}

inline int spot_highest_bit(uint32_t mask)
{
#if defined(__GNUC__) || defined(__clang__)
    return 31 - __builtin_clz(mask);
#elif defined(_MSC_VER)
    unsigned long b;
    _BitScanReverse(&b, mask);
    return int(b);
#else
    int b = 31;
    while (!((mask >> b) & 1)) --b;
    return b;
#endif
}

// The rows of 0-based column i that the spot paints: one run lo..hi
// (inclusive), since the ellipse is convex. Returns false when the column has
// none. Every row it examines lies in f.first..f.last.
inline bool spot_column_run(const spot_form& f, int64_t i, int64_t* lo, int64_t* hi)
{
    if (f.last - f.first >= spot_window) return spot_column_proposed(f, i, lo, hi);
    const uint32_t mask = spot_column_mask(f, spot_column_at(f, i));
    if (mask == 0) return false;
    *lo = f.first + spot_lowest_bit(mask);
    *hi = f.first + spot_highest_bit(mask);
    return true;
}
