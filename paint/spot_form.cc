#include "paint/spot_form.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "paint/exact.h"
#include "paint/store.h"

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define SPOT_FORM_AVX 1
#include <immintrin.h>
// Not for Windows, whose stack these compilers do not align for spilling
// 64-byte registers.
#if !defined(_WIN32)
#define SPOT_FORM_AVX512 1
#endif
#endif

// Why 2^-50 S, and the underflow term, bound the error of the P that
// spot_inside evaluates.
//
// Let u = 2^-53, the unit roundoff. Every operation below rounds once to
// nearest (no fused multiply-add: the core is built with contraction off).
// A sum or difference of doubles is then the exact one times (1 + e) with
// |e| <= u, subnormal or not (a subnormal sum is exact). A product is the
// exact one times (1 + e) plus h, with |h| <= 2^-1075, and h = 0 unless it
// underflows. Multiplying by 2 or 4 is exact. Overflow is not bounded; it is
// caught instead (below).
//   d4 = 4 fl(fl(cxx cyy) - fl(cxy cxy)) is 4 det C within (2u + u^2) M,
//        M = 4 (|cxx cyy| + cxy^2);
//   a = fl(fl(cyy dx) dx) with dx = fl(X - x) carries 4 roundings of A = cyy dx^2,
//   b = fl(2 cxy dx) two of B = 2 cxy dx, fl(cxx dy) two of C = cxx dy;
//   c0 = fl(a - d4), t = fl(fl(cxx dy) - b), w = fl(dy t), p = fl(c0 + w).
// Collecting the factors, each of A, B dy and C dy meets at most six
// roundings and 4 det C at most two besides d4's own, so
//   |p - P| <= ((1 + u)^6 - 1) (|A| + |B dy| + |C dy| + M) + H < 6.1 u S_exact + H.
// The products' h, carried through the operations after them, make
//   H <= 2^-1075 (1 + u)^4 (|dx| + 1 + 8 + 2 |dy| + 1) < 2^-1074 (|dx| + |dy| + 6):
// h of fl(cyy dx) is multiplied by dx, those of fl(cxx dy) and b by dy, and
// d4's two are multiplied by 4. S as computed (|a| + M + |dy| (cxx |dy| +
// |b|)) is S_exact within seven roundings less a few such h times |dy|, so
// 2^-50 S = 8 u S > 6.1 u S_exact less far below 2^-1074 (|dy| + 1); forming
// the bound rounds it by at most 2^-1075 more. spot_column_at adds
// tiny_bound = (dx_max + 2 dy_max + 32) 2^-1073, dx_max a bound on |dx| in
// every column the painter may test (see spot_form_prepare): more than H and
// those remainders together. When |p| exceeds the sum, p has the sign of P.
// spot_column_at forms S once per column with the largest rounded |dy| of
// the rows it may test in place of the row's own; every operation in S is a
// correctly rounded, monotonic function of |dy|, so that S is no smaller.
//
// No product underflows when x, y, cxx, cxy and cyy are each 0 or at least
// 2^-250 in size: a non-zero dx = X - x (X a whole number) is then at least
// 2^-250 (at least 2^-53 where X is within 1/2 of x and x at least 1/2, the
// difference being exact and a multiple of x's last place; at least |x| or
// 1/2 otherwise), so every product is 0 or above 2^-750, and a non-zero sum
// of such terms above 2^-802. Such spots leave the underflow term out
// (tiny_bound = 0), which also keeps the bound's arithmetic off subnormal
// numbers, slow on many processors; for the others it is added once a
// column, a constant of the spot.
//
// Overflow: a result of 2^1024 or more is infinite, and then so is S (each
// term of P, and each partial sum, is no larger than a term of S or their
// sum) and with it the bound, or p is not a number: neither passes the
// comparison, and the pixel is decided exactly. So the filter holds for
// every finite spot, and spot_inside_exact decides only the pixels within
// the bound and those of spots whose numbers overflow it.
namespace {


// 1 when v is 0, at least 2^-250 in size or not finite; 0 otherwise.
SPOT_PAINT_INLINE uint32_t not_tiny(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return uint32_t(((u >> 52) & 0x7ff) >= 1023 - 250) | uint32_t((u << 1) == 0);
}

// Whether none of the products the filters form can underflow (see above).
SPOT_PAINT_INLINE bool without_underflow(const double* spot)
{
    return (not_tiny(spot[1]) & not_tiny(spot[2]) & not_tiny(spot[3]) & not_tiny(spot[4]) &
            not_tiny(spot[5])) != 0;
}

// The ellipse spans c +- 2 sqrt(v) exactly, so the pixels of 0-based index k
// it reaches have |k + 1 - c| < 2 sqrt(v). The margin covers the few
// roundings of the bounds many times over (the exact rule settles the pixels
// it adds).
SPOT_PAINT_INLINE void extent(double c, double v, double* lo, double* hi)
{
    const double w = 2.0 * std::sqrt(v);
    const double margin = 0x1p-48 * (std::fabs(c) + 1.0 + w);
    *lo = round_up(((c - 1.0) - w) - margin);
    *hi = round_down(((c - 1.0) + w) + margin);
}

}  // namespace

int spot_paints(const double* spot)
{
    const double cxx = spot[3];
    const double cxy = spot[4];
    const double cyy = spot[5];
    if (!std::isfinite(spot[1]) || !std::isfinite(spot[2]) || !std::isfinite(cxx) ||
        !std::isfinite(cxy) || !std::isfinite(cyy)) {
        return 0;
    }
    if (!(cxx > 0)) return 0;
    // Positive definite: det C > 0, with the same kind of bound as P's (two
    // roundings of two terms, and two products that may underflow), or
    // exactly; an overflow fails the comparison.
    const double pxx = cxx * cyy;
    const double pxy = cxy * cxy;
    const double det = pxx - pxy;
    const double tiny = without_underflow(spot) ? 0.0 : 0x1p-1072;
    if (std::fabs(det) > 0x1p-50 * (std::fabs(pxx) + pxy) + tiny) return det > 0;
    return exact_det_sign(cxx, cxy, cyy) > 0;
}

void spot_columns(const double* spot, double* lo, double* hi)
{
    extent(spot[1], spot[3], lo, hi);
}

void spot_form_prepare(const double* spot, int64_t rows, spot_form* f)
{
    spot_form_prepare_rows(spot, 0, rows - 1, f);
}

void spot_form_prepare_rows(const double* spot, int64_t row_first, int64_t row_last, spot_form* f)
{
    const double cxx = spot[3];
    const double cxy = spot[4];
    const double cyy = spot[5];
    f->x = spot[1];
    f->y = spot[2];
    f->cxx = cxx;
    f->cxy = cxy;
    f->cyy = cyy;
    const double pxx = cxx * cyy;
    const double pxy = cxy * cxy;
    const double det = pxx - pxy;
    f->cxy2 = 2.0 * cxy;
    f->d4 = 4.0 * det;
    f->m4 = 4.0 * (std::fabs(pxx) + pxy);
    f->four_cxx = 4.0 * cxx;
    extent(f->x, cxx, &f->col_lo, &f->col_hi);
    extent(f->y, cyy, &f->row_lo, &f->row_hi);

    // Rounding is monotonic, so no row between first and last has a rounded
    // |dy| above those of the two ends. Both are whole numbers within the
    // rows asked for, so they convert to row indices exactly.
    const double first = f->row_lo > double(row_first) ? f->row_lo : double(row_first);
    const double last = f->row_hi < double(row_last) ? f->row_hi : double(row_last);
    f->first = 1;
    f->last = 0;
    f->dy_max = 0;
    if (first <= last) {
        f->first = int64_t(first);
        f->last = int64_t(last);
        f->dy_max = std::max(std::fabs((first + 1.0) - f->y), std::fabs((last + 1.0) - f->y));
    }
    // Every column tested lies within the spot's box or one beyond it, and
    // within an image's columns or one beyond them: |dx| is at most the
    // smaller of 2 sqrt(cxx) + margin + 2 and |x| + 2^31 + 1, which dx_max
    // exceeds however it is rounded.
    f->tiny_bound = 0;
    if (!without_underflow(spot)) {
        const double w = 2.0 * std::sqrt(cxx);
        const double dx_max = std::min(w + 0x1p-47 * (std::fabs(f->x) + 1.0 + w) + 3.0, std::fabs(f->x) + 0x1p32);
        f->tiny_bound = (dx_max + 2.0 * f->dy_max + 32.0) * 0x1p-1073;
    }
    // Only the proposed runs of spots too tall for spot_column_mask need
    // these.
    f->k1 = 0;
    f->k2 = 0;
    if (f->last - f->first >= spot_window) {
        // Two divisions rather than a reciprocal, which overflows for a
        // subnormal cxx where these do not.
        f->k1 = cxy / cxx;
        f->k2 = (det / cxx) / cxx;
    }
}

int spot_form_make(const double* spot, int64_t rows, spot_form* f)
{
    if (!spot_paints(spot)) return 0;
    spot_form_prepare(spot, rows, f);
    return 1;
}

bool spot_inside_exact(const spot_form& f, double X, double Y)
{
    const exact_spot spot = {f.x, f.y, f.cxx, f.cxy, f.cyy};
    return exact_ellipse_sign(&spot, X, Y) < 0;
}

bool spot_column_search(const spot_form& f, const spot_column& c, double v, double flo, double fhi, int64_t* out_lo,
                        int64_t* out_hi)
{
    const double top = double(f.first);
    const double bottom = double(f.last);
    // A row known to be inside: an end of the proposed run, or else the row
    // nearest the vertex, the least P of the column. The vertex is off by at
    // most e, so the nearest row is among those within e + 1/2 of v; when
    // none of them is inside, no row of the column is.
    int64_t m = -1;
    if (flo <= fhi) {
        if (spot_inside(f, c, int64_t(flo))) m = int64_t(flo);
        else if (fhi != flo && spot_inside(f, c, int64_t(fhi))) m = int64_t(fhi);
    }
    if (m < 0) {
        const double e = 0x1p-48 * (std::fabs(f.y) + 1.0 + std::fabs(f.k1 * c.dx)) + 0.5;
        double vlo = round_up(v - e);
        double vhi = round_down(v + e);
        if (!(vlo <= vhi)) {
            // Not a number: the proposal failed outright; try every row.
            vlo = top;
            vhi = bottom;
        }
        if (vlo > bottom) vlo = bottom;
        if (vhi < top) vhi = top;
        if (vlo < top) vlo = top;
        if (vhi > bottom) vhi = bottom;
        for (int64_t j = int64_t(vlo); j <= int64_t(vhi); ++j) {
            if (spot_inside(f, c, j)) {
                m = j;
                break;
            }
        }
        if (m < 0) return false;
    }

    // Each end moves from its proposal to the last row inside, never past m
    // nor beyond the rows the ellipse may reach.
    int64_t lo = flo <= fhi && flo < double(m) ? int64_t(flo) : m;
    if (lo == m || spot_inside(f, c, lo)) {
        while (lo > f.first && spot_inside(f, c, lo - 1)) --lo;
    } else {
        while (lo < m && !spot_inside(f, c, lo)) ++lo;
    }
    int64_t hi = flo <= fhi && fhi > double(m) ? int64_t(fhi) : m;
    if (hi == m || spot_inside(f, c, hi)) {
        while (hi < f.last && spot_inside(f, c, hi + 1)) ++hi;
    } else {
        while (hi > m && !spot_inside(f, c, hi)) --hi;
    }
    *out_lo = lo;
    *out_hi = hi;
    return true;
}

#if SPOT_FORM_AVX
namespace {

// spot_column_at's terms for the four columns whose pixel centres are the
// lanes of X, each lane rounded as that column alone, and the bound's
// negative.
struct columns_avx {
    __m256d dx;
    __m256d b;
    __m256d c0;
    __m256d bound;
    __m256d least;
};

inline __attribute__((always_inline, target("avx"))) columns_avx columns_at_avx(const spot_form& f, __m256d X)
{
    const __m256d sign = _mm256_set1_pd(-0.0);
    columns_avx c;
    c.dx = _mm256_sub_pd(X, _mm256_set1_pd(f.x));
    const __m256d a = _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(f.cyy), c.dx), c.dx);
    c.b = _mm256_mul_pd(_mm256_set1_pd(f.cxy2), c.dx);
    c.c0 = _mm256_sub_pd(a, _mm256_set1_pd(f.d4));
    const __m256d dy_max = _mm256_set1_pd(f.dy_max);
    const __m256d size =
        _mm256_add_pd(_mm256_add_pd(_mm256_andnot_pd(sign, a), _mm256_set1_pd(f.m4)),
                      _mm256_mul_pd(dy_max, _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(f.cxx), dy_max),
                                                          _mm256_andnot_pd(sign, c.b))));
    c.bound = _mm256_add_pd(_mm256_mul_pd(size, _mm256_set1_pd(0x1p-50)), _mm256_set1_pd(f.tiny_bound));
    c.least = _mm256_xor_pd(c.bound, sign);
    return c;
}

// spot_column_proposed's proposals for the n <= 4 columns i .. i + n - 1,
// formed and confirmed together in 32-byte registers, lane k for column
// i + k rounded as that column alone: bit k of the result is set for a
// column confirmed with a run, lo[k]..hi[k], and of *unsure for one that
// spot_column_proposed must settle. It calls nothing, so that none of its
// registers is kept in memory across a call.
__attribute__((target("avx"))) uint32_t column_runs4_avx(const spot_form& f, int64_t i, int n, int64_t* lo,
                                                         int64_t* hi, uint32_t* unsure)
{
    // spot_column_at, lane k for column i + k.
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d X = _mm256_set_pd(double(i + 4), double(i + 3), double(i + 2), double(i + 1));
    const columns_avx cols = columns_at_avx(f, X);
    const __m256d dx = cols.dx;
    const __m256d b = cols.b;
    const __m256d c0 = cols.c0;
    const __m256d bound = cols.bound;
    const __m256d least = cols.least;
    const __m256d tiny = _mm256_set1_pd(f.tiny_bound);

    // The columns no point of the ellipse reaches, and the proposals of
    // the others, as spot_column_proposed forms them.
    const __m256d four_cxx = _mm256_set1_pd(f.four_cxx);
    const __m256d dx2 = _mm256_mul_pd(dx, dx);
    const __m256d g = _mm256_sub_pd(four_cxx, dx2);
    const __m256d beyond = _mm256_xor_pd(
        _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(0x1p-50), _mm256_add_pd(four_cxx, dx2)), tiny), sign);
    const int none = _mm256_movemask_pd(_mm256_cmp_pd(g, beyond, _CMP_LT_OQ));
    const __m256d v = _mm256_add_pd(_mm256_set1_pd(f.y - 1.0), _mm256_mul_pd(_mm256_set1_pd(f.k1), dx));
    const __m256d h = _mm256_sqrt_pd(_mm256_mul_pd(_mm256_set1_pd(f.k2), g));
    const __m256d top = _mm256_set1_pd(double(f.first));
    const __m256d bottom = _mm256_set1_pd(double(f.last));
    // round_up and round_down are ceil and floor, for every double; a lane
    // that is not a number stays one and is confirmed nowhere.
    __m256d flo = _mm256_ceil_pd(_mm256_sub_pd(v, h));
    __m256d fhi = _mm256_floor_pd(_mm256_add_pd(v, h));
    const __m256d at_top = _mm256_cmp_pd(flo, top, _CMP_LE_OQ);
    const __m256d at_bottom = _mm256_cmp_pd(fhi, bottom, _CMP_GE_OQ);
    flo = _mm256_blendv_pd(flo, top, at_top);
    fhi = _mm256_blendv_pd(fhi, bottom, at_bottom);

    // The four rows about the run's ends, as spot_column_proposed tests
    // them; a row beyond first..last is outside without a test.
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d y = _mm256_set1_pd(f.y);
    const __m256d cxx = _mm256_set1_pd(f.cxx);
    const __m256d rows[4] = {flo, _mm256_add_pd(flo, one), _mm256_add_pd(fhi, one),
                             _mm256_add_pd(fhi, _mm256_set1_pd(2.0))};
    __m256d p[4];
    for (int r = 0; r < 4; ++r) {
        const __m256d dy = _mm256_sub_pd(rows[r], y);
        p[r] = _mm256_add_pd(c0, _mm256_mul_pd(dy, _mm256_sub_pd(_mm256_mul_pd(cxx, dy), b)));
    }
    const __m256d first_in = _mm256_cmp_pd(p[1], least, _CMP_LT_OQ);
    const __m256d last_in = _mm256_cmp_pd(p[2], least, _CMP_LT_OQ);
    const __m256d above_out = _mm256_or_pd(_mm256_cmp_pd(p[0], bound, _CMP_GT_OQ), at_top);
    const __m256d below_out = _mm256_or_pd(_mm256_cmp_pd(p[3], bound, _CMP_GT_OQ), at_bottom);
    const __m256d ordered = _mm256_cmp_pd(flo, fhi, _CMP_LE_OQ);
    const int confirmed = _mm256_movemask_pd(
        _mm256_and_pd(_mm256_and_pd(ordered, _mm256_and_pd(first_in, last_in)), _mm256_and_pd(above_out, below_out)));

    alignas(32) double los[4];
    alignas(32) double his[4];
    _mm256_store_pd(los, flo);
    _mm256_store_pd(his, fhi);
    uint32_t some = 0;
    uint32_t left = 0;
    for (int k = 0; k < n; ++k) {
        if ((none >> k) & 1) continue;
        if ((confirmed >> k) & 1) {
            lo[k] = int64_t(los[k]);
            hi[k] = int64_t(his[k]);
            some |= uint32_t(1) << k;
        } else {
            left |= uint32_t(1) << k;
        }
    }
    *unsure = left;
    return some;
}

// spot_column_mask's decisions for the columns i .. i + n - 1 (n at most
// four a register) of a spot shorter than spot_window rows, in one or two
// 32-byte registers, lane k for column i + k rounded as that column alone,
// every row of the spot in turn: bit k of the result is set for a column
// whose rows are all decided and include some inside, lo[k]..hi[k] (the
// rule's inside rows of a column are one run: the ellipse is convex), and of
// *unsure for one with a row the filter cannot tell. It calls nothing. A
// group of four columns or fewer (the last of a spot, or all of a narrow
// one) takes one register: on one thread, against two registers always,
// 2,000 spots of sigma 1-4 on 1024^2 x 3 took 0.97-0.99 of the time and
// 200,000 of sigma 0.5-1.5 on 2048^2 x 3 0.97.
template <int registers>
__attribute__((target("avx"))) uint32_t column_short_avx(const spot_form& f, int64_t i, int n, int64_t* lo,
                                                         int64_t* hi, uint32_t* unsure)
{
    // spot_column_at, lane k for column i + k (the first register) and
    // i + 4 + k (the second).
    const __m256d X = _mm256_set_pd(double(i + 4), double(i + 3), double(i + 2), double(i + 1));
    const columns_avx c_0 = columns_at_avx(f, X);
    const columns_avx c_1 = columns_at_avx(f, _mm256_add_pd(X, _mm256_set1_pd(4.0)));

    // In each lane, the last row inside, as 1 + its offset from f.first (0
    // where none is), how many rows are inside, and whether every row was
    // decided; where every row was, those inside are one run, and its first
    // row follows. Blends took GCC 12 a branch a lane.
    const int64_t count = f.last - f.first + 1;
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d y = _mm256_set1_pd(f.y);
    const __m256d cxx = _mm256_set1_pd(f.cxx);
    // Whole numbers far below 2^53: adding one is exact.
    __m256d Y = _mm256_set1_pd(double(f.first + 1));
    __m256d row = one;
    __m256d last_in0 = _mm256_setzero_pd();
    __m256d last_in1 = _mm256_setzero_pd();
    __m256d inside0 = _mm256_setzero_pd();
    __m256d inside1 = _mm256_setzero_pd();
    __m256d decided0 = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    __m256d decided1 = decided0;
    for (int64_t r = 0; r < count; ++r) {
        // Y - y and cxx dy as spot_p forms them: the same in every column.
        const __m256d dy = _mm256_sub_pd(Y, y);
        const __m256d cdy = _mm256_mul_pd(cxx, dy);
        const __m256d p0 = _mm256_add_pd(c_0.c0, _mm256_mul_pd(dy, _mm256_sub_pd(cdy, c_0.b)));
        const __m256d in0 = _mm256_cmp_pd(p0, c_0.least, _CMP_LT_OQ);
        decided0 = _mm256_and_pd(decided0, _mm256_or_pd(in0, _mm256_cmp_pd(p0, c_0.bound, _CMP_GT_OQ)));
        last_in0 = _mm256_max_pd(last_in0, _mm256_and_pd(in0, row));
        inside0 = _mm256_add_pd(inside0, _mm256_and_pd(in0, one));
        if (registers == 2) {
            const __m256d p1 = _mm256_add_pd(c_1.c0, _mm256_mul_pd(dy, _mm256_sub_pd(cdy, c_1.b)));
            const __m256d in1 = _mm256_cmp_pd(p1, c_1.least, _CMP_LT_OQ);
            decided1 = _mm256_and_pd(decided1, _mm256_or_pd(in1, _mm256_cmp_pd(p1, c_1.bound, _CMP_GT_OQ)));
            last_in1 = _mm256_max_pd(last_in1, _mm256_and_pd(in1, row));
            inside1 = _mm256_add_pd(inside1, _mm256_and_pd(in1, one));
        }
        Y = _mm256_add_pd(Y, one);
        row = _mm256_add_pd(row, one);
    }
    const uint32_t lanes = (uint32_t(1) << n) - 1;
    const uint32_t sure = uint32_t(_mm256_movemask_pd(decided0) | (_mm256_movemask_pd(decided1) << 4)) & lanes;
    const uint32_t some = uint32_t(_mm256_movemask_pd(_mm256_cmp_pd(inside0, one, _CMP_GE_OQ)) |
                                   (_mm256_movemask_pd(_mm256_cmp_pd(inside1, one, _CMP_GE_OQ)) << 4)) &
                          sure;
    alignas(32) double ends[8];
    alignas(32) double counts[8];
    _mm256_store_pd(ends, last_in0);
    _mm256_store_pd(ends + 4, last_in1);
    _mm256_store_pd(counts, inside0);
    _mm256_store_pd(counts + 4, inside1);
    for (int k = 0; k < n; ++k) {
        hi[k] = f.first + int64_t(ends[k]) - 1;
        lo[k] = hi[k] - int64_t(counts[k]) + 1;
    }
    *unsure = lanes & ~sure;
    return some;
}

#if SPOT_FORM_AVX512
// column_runs4_avx for the m <= 8 columns i .. i + m - 1 in 64-byte
// registers, the same operations rounded the same way. The runs confirmed
// are converted and stored together (a whole number d below 2^51 in size is
// the integer by which the bits of d + 1.5 2^52 exceed those of 1.5 2^52).
// Calling nothing (against a loop of groups that settled the unsure columns
// as it went), 500 needles' groups alone took 0.91 of the time, and the
// painter 0.98.
__attribute__((target("avx512f"))) uint32_t column_group_avx512(const spot_form& f, int64_t i, int m, int64_t* lo,
                                                                int64_t* hi, uint32_t* unsure)
{
    const __m512d x = _mm512_set1_pd(f.x);
    const __m512d cyy = _mm512_set1_pd(f.cyy);
    const __m512d cxy2 = _mm512_set1_pd(f.cxy2);
    const __m512d d4 = _mm512_set1_pd(f.d4);
    const __m512d m4 = _mm512_set1_pd(f.m4);
    const __m512d dy_max = _mm512_set1_pd(f.dy_max);
    const __m512d cxx = _mm512_set1_pd(f.cxx);
    const __m512d cxx_dy_max = _mm512_mul_pd(cxx, dy_max);
    const __m512d tiny = _mm512_set1_pd(f.tiny_bound);
    const __m512d eps = _mm512_set1_pd(0x1p-50);
    const __m512d four_cxx = _mm512_set1_pd(f.four_cxx);
    const __m512d y_less = _mm512_set1_pd(f.y - 1.0);
    const __m512d k1 = _mm512_set1_pd(f.k1);
    const __m512d k2 = _mm512_set1_pd(f.k2);
    const __m512d top = _mm512_set1_pd(double(f.first));
    const __m512d bottom = _mm512_set1_pd(double(f.last));
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d two = _mm512_set1_pd(2.0);
    const __m512d y = _mm512_set1_pd(f.y);
    const __m512d magic = _mm512_set1_pd(0x1.8p52);
    const __m512i magic_bits = _mm512_castpd_si512(magic);
    // Columns are whole numbers far below 2^53: adding the lanes is exact.
    const __m512d X = _mm512_add_pd(_mm512_set1_pd(double(i + 1)), _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0));
    const __m512d dx = _mm512_sub_pd(X, x);
    const __m512d a = _mm512_mul_pd(_mm512_mul_pd(cyy, dx), dx);
    const __m512d b = _mm512_mul_pd(cxy2, dx);
    const __m512d c0 = _mm512_sub_pd(a, d4);
    const __m512d size = _mm512_add_pd(_mm512_add_pd(_mm512_abs_pd(a), m4),
                                       _mm512_mul_pd(dy_max, _mm512_add_pd(cxx_dy_max, _mm512_abs_pd(b))));
    const __m512d bound = _mm512_add_pd(_mm512_mul_pd(size, eps), tiny);
    const __m512d least = _mm512_sub_pd(_mm512_setzero_pd(), bound);

    const __m512d dx2 = _mm512_mul_pd(dx, dx);
    const __m512d gap = _mm512_sub_pd(four_cxx, dx2);
    const __m512d beyond = _mm512_sub_pd(_mm512_setzero_pd(),
                                         _mm512_add_pd(_mm512_mul_pd(eps, _mm512_add_pd(four_cxx, dx2)), tiny));
    const __mmask8 none = _mm512_cmp_pd_mask(gap, beyond, _CMP_LT_OQ);
    const __m512d v = _mm512_add_pd(y_less, _mm512_mul_pd(k1, dx));
    // Zero-masked with every lane on: the same operations, whose
    // unmasked forms GCC 12 warns of for their undefined source.
    const __mmask8 every = 0xff;
    const __m512d h = _mm512_maskz_sqrt_pd(every, _mm512_mul_pd(k2, gap));
    __m512d flo = _mm512_maskz_roundscale_pd(every, _mm512_sub_pd(v, h), _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    __m512d fhi = _mm512_maskz_roundscale_pd(every, _mm512_add_pd(v, h), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __mmask8 at_top = _mm512_cmp_pd_mask(flo, top, _CMP_LE_OQ);
    const __mmask8 at_bottom = _mm512_cmp_pd_mask(fhi, bottom, _CMP_GE_OQ);
    flo = _mm512_mask_blend_pd(at_top, flo, top);
    fhi = _mm512_mask_blend_pd(at_bottom, fhi, bottom);

    const __m512d dy0 = _mm512_sub_pd(flo, y);
    const __m512d dy1 = _mm512_sub_pd(_mm512_add_pd(flo, one), y);
    const __m512d dy2 = _mm512_sub_pd(_mm512_add_pd(fhi, one), y);
    const __m512d dy3 = _mm512_sub_pd(_mm512_add_pd(fhi, two), y);
    const __m512d p0 = _mm512_add_pd(c0, _mm512_mul_pd(dy0, _mm512_sub_pd(_mm512_mul_pd(cxx, dy0), b)));
    const __m512d p1 = _mm512_add_pd(c0, _mm512_mul_pd(dy1, _mm512_sub_pd(_mm512_mul_pd(cxx, dy1), b)));
    const __m512d p2 = _mm512_add_pd(c0, _mm512_mul_pd(dy2, _mm512_sub_pd(_mm512_mul_pd(cxx, dy2), b)));
    const __m512d p3 = _mm512_add_pd(c0, _mm512_mul_pd(dy3, _mm512_sub_pd(_mm512_mul_pd(cxx, dy3), b)));
    const __mmask8 inside_ends =
        _mm512_cmp_pd_mask(p1, least, _CMP_LT_OQ) & _mm512_cmp_pd_mask(p2, least, _CMP_LT_OQ);
    const __mmask8 outside_beyond = (_mm512_cmp_pd_mask(p0, bound, _CMP_GT_OQ) | at_top) &
                                    (_mm512_cmp_pd_mask(p3, bound, _CMP_GT_OQ) | at_bottom);
    const __mmask8 confirmed = _mm512_cmp_pd_mask(flo, fhi, _CMP_LE_OQ) & inside_ends & outside_beyond;

    const __mmask8 lanes = __mmask8((1u << m) - 1);
    const __mmask8 stored = confirmed & ~none & lanes;
    // Only the lanes confirmed are stored: each is a row the spot may
    // reach, a whole number far below 2^51 in size.
    const __m512i lo_rows = _mm512_sub_epi64(_mm512_castpd_si512(_mm512_add_pd(flo, magic)), magic_bits);
    const __m512i hi_rows = _mm512_sub_epi64(_mm512_castpd_si512(_mm512_add_pd(fhi, magic)), magic_bits);
    _mm512_mask_storeu_epi64(lo, stored, lo_rows);
    _mm512_mask_storeu_epi64(hi, stored, hi_rows);
    *unsure = uint32_t(lanes & ~none & ~confirmed);
    return stored;
}

#endif

// The columns i + g + k that a group left unsure (bit k of left, not 0),
// each decided alone by spot_column_run: the bits of those with runs, in
// place g + k. Out of line, and called only for a group that left some: few
// do.
uint32_t settle_unsure(const spot_form& f, int64_t i, int g, uint32_t left, int64_t* lo, int64_t* hi)
{
    uint32_t some = 0;
    for (; left != 0; left &= left - 1) {
        const int k = g + spot_lowest_bit(left);
        some |= uint32_t(spot_column_run(f, i + k, lo + k, hi + k)) << k;
    }
    return some;
}

// Asked once, when the library loads: the painter asks for every few
// columns.
const bool avx_runs = store_cpu_features().avx != 0;
#if SPOT_FORM_AVX512
const bool avx512_runs = store_cpu_features().avx512 != 0;
#endif

}  // namespace
#endif

uint32_t spot_column_runs_within(const spot_form& f, int64_t i, int n, int64_t* lo, int64_t* hi, int widest)
{
    const bool tall = f.last - f.first >= spot_window;
#if SPOT_FORM_AVX
    if (!tall && widest >= 2 && avx_runs) {
        uint32_t some = 0;
        for (int g = 0; g < n; g += 8) {
            uint32_t left;
            const uint32_t group = n - g <= 4 ? column_short_avx<1>(f, i + g, n - g, lo + g, hi + g, &left)
                                              : column_short_avx<2>(f, i + g, std::min(8, n - g), lo + g, hi + g, &left);
            some |= group << g;
            if (left != 0) some |= settle_unsure(f, i, g, left, lo, hi);
        }
        return some;
    }
#endif
#if SPOT_FORM_AVX512
    if (tall && widest >= 3 && avx512_runs) {
        uint32_t some = 0;
        for (int g = 0; g < n; g += 8) {
            uint32_t left;
            some |= column_group_avx512(f, i + g, std::min(8, n - g), lo + g, hi + g, &left) << g;
            if (left != 0) some |= settle_unsure(f, i, g, left, lo, hi);
        }
        return some;
    }
#endif
#if SPOT_FORM_AVX
    if (tall && widest >= 2 && avx_runs) {
        uint32_t some = 0;
        for (int g = 0; g < n; g += 4) {
            uint32_t left;
            some |= column_runs4_avx(f, i + g, std::min(4, n - g), lo + g, hi + g, &left) << g;
            if (left != 0) some |= settle_unsure(f, i, g, left, lo, hi);
        }
        return some;
    }
#endif
    (void)widest;
    uint32_t some = 0;
    for (int k = 0; k < n; ++k) some |= uint32_t(spot_column_run(f, i + k, lo + k, hi + k)) << k;
    return some;
}

uint32_t spot_column_runs(const spot_form& f, int64_t i, int n, int64_t* lo, int64_t* hi)
{
    return spot_column_runs_within(f, i, n, lo, hi, 3);
}

const char* spot_column_vectors()
{
#if SPOT_FORM_AVX512
    if (avx512_runs) return "AVX-512 and AVX";
#endif
#if SPOT_FORM_AVX
    if (avx_runs) return "AVX";
#endif
    return "none";
}
