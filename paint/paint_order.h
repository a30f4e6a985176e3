// The order spots paint in: the largest area key first, each spot replacing
// what is under it, so that small spots stay on top; among equal keys the
// lower index is painted last and ends on top. Every sort and merge of the
// painter decides by paints_before; keys are compared through their codes.
#pragma once

#include <cstdint>
#include <cstring>

// The area key of one spot (six doubles: area, x, y, cxx, cxy, cyy):
// 4 pi sqrt(cxx cyy - cxy^2), not a number for a negative determinant.
double spot_key(const double* spot);

// Whether spot_key(spot) is not a number, without its square root.
bool spot_key_is_nan(const double* spot);

// A key that is not a number as an unsigned integer whose ascending order is
// the paint order's descending order of keys; +0 and -0 map alike, as they
// compare equal.
uint64_t key_order_code(double key);

// The key whose key_order_code is code. In line: the painter reads the
// areas of a strip's spots to choose how to paint it.
inline double order_code_key(uint64_t code)
{
    const uint64_t ascending = ~code;
    const uint64_t u = (ascending >> 63) != 0 ? ascending & ~(uint64_t(1) << 63) : ~ascending;
    double key;
    std::memcpy(&key, &u, sizeof key);
    return key;
}

// Among spots of equal codes, the ascending order of tie_order(index) is
// their paint order: the higher index first, so that the lower ends on top.
// Sorts that order by the bits of a key take these bits.
inline uint32_t tie_order(int32_t index)
{
    return ~uint32_t(index);
}

// Whether the spot of code code_a and index index_a paints before (under)
// the spot of code_b and index_b: the lower code first, and among equal codes
// the lower tie_order. Indices are not negative.
inline bool paints_before(uint64_t code_a, int32_t index_a, uint64_t code_b, int32_t index_b)
{
    return code_a < code_b || (code_a == code_b && tie_order(index_a) < tie_order(index_b));
}

// Groups of spots between keys that are not a number are sorted by
// comparison when smaller than this, by radix when not.
const int32_t paint_order_radix_min = 256;

// Writes into order[0..n-1] the paint order of n spots with the given keys:
// by paints_before of their codes and indices. A key that is not a number
// splits the spots: the spots after it (in index order) come before it, the
// spots before it after it, each group ordered as above. This is the order an
// insertion sort that stops at the first placed key not strictly greater
// produces, computed in O(n) passes of a radix sort. Returns 1; returns 0,
// order unspecified, when its working memory (24 bytes a spot, for groups of
// paint_order_radix_min spots or more) cannot be allocated.
int paint_order(const double* keys, int32_t n, int32_t* order);
