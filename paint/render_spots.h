// Painting a whole spot matrix: area keys, paint order, grey widening.
#pragma once

#include "buffer/buffer.h"

// Widens a one-row (grey) colour matrix: makes an owning 3 x N x 1 buffer
// whose column b is (g, g, g) for the grey level g of column b of bf_pvec, and
// stores it in *result, which the caller then releases with buffer_free.
// Returns 1 on success. Returns 0, leaving *result as it was, when bf_pvec
// does not have exactly one row (after printing "pvec_to_rgb:Error bf_pvec is
// not 1xN" on standard output) or when the buffer cannot be allocated (after
// buffer_new has printed its message).
int pvec_to_rgb(const buffer* bf_pvec, buffer** result);

// The area key of one spot (six doubles: area, x, y, cxx, cxy, cyy):
// 4 pi sqrt(cxx cyy - cxy^2), not a number for a negative determinant.
double spot_key(const double* spot);

// A key that is not a number as an unsigned integer whose ascending order is
// the paint order's descending order of keys; +0 and -0 map alike, as they
// compare equal.
uint64_t key_order_code(double key);

// Area keys of the spots of a 6 x N spot matrix, in spot order: key b is
// 4 pi sqrt(cxx cyy - cxy^2) of column b (not a number for a negative
// determinant). The matrix is only read. Returns a new array of N doubles that
// the caller releases with free; NULL when N <= 0 or when the array cannot be
// allocated (so a NULL with N > 0 is a failure).
double* spot_areas(const buffer* spots);

// Writes into order[0..n-1] the paint order of n spots with the given keys:
// largest key first, and among equal keys the higher index first, so that the
// lower index is painted last and ends on top. A key that is not a number
// splits the spots: the spots after it (in index order) come before it, the
// spots before it after it, each group ordered as above. This is the order an
// insertion sort that stops at the first placed key not strictly greater
// produces, computed in O(n) passes of a radix sort. Returns 1; returns 0,
// order unspecified, when its working memory (24 bytes a spot, for groups of
// more than a few hundred spots) cannot be allocated.
int paint_order(const double* keys, int32_t n, int32_t* order);

// Paints every spot of the 6 x N spot matrix into image in paint_order of
// keys (N doubles), spot b in colour column b of colours: the image->depth
// doubles starting at colours->data[colours->rows * b], over what the image
// holds. Returns 1 when done; returns 0 and paints nothing when the painter's
// working memory cannot be allocated, keys is NULL with N > 0, or colours has
// fewer than N columns or fewer rows than the image has planes. Owns only its
// working memory, released before returning; paints with the threads
// paint_image would use.
int render_spots(buffer* image, const buffer* spots, const double* keys, const buffer* colours);
