// Painting a whole spot matrix into an image buffer over what it holds, with
// the keys given: the product's strip painter (paint/paint_strips) reached
// through buffer records, and the area keys and grey widening around it.
// Built for the tests alone, which hold it to the literal painter
// (tests/reference); it is no oracle itself.
#pragma once

#include "buffer/buffer.h"

// Widens a one-row (grey) colour matrix: makes an owning 3 x N x 1 buffer
// whose column b is (g, g, g) for the grey level g of column b of bf_pvec, and
// stores it in *result, which the caller then releases with buffer_free.
// Returns 1 on success. Returns 0, leaving *result as it was, when bf_pvec
// does not have exactly one row or when the buffer cannot be allocated.
// Prints nothing.
int pvec_to_rgb(const buffer* bf_pvec, buffer** result);

// Area keys of the spots of a 6 x N spot matrix, in spot order: key b is
// 4 pi sqrt(cxx cyy - cxy^2) of column b (not a number for a negative
// determinant). The matrix is only read. Returns a new array of N doubles that
// the caller releases with free; NULL when N <= 0 or when the array cannot be
// allocated (so a NULL with N > 0 is a failure).
double* spot_areas(const buffer* spots);

// Paints every spot of the 6 x N spot matrix into image in paint_order of
// keys (N doubles), spot b in colour column b of colours: the image->depth
// doubles starting at colours->data[colours->rows * b], over what the image
// holds. Returns 1 when done; returns 0 and paints nothing when the painter's
// working memory cannot be allocated, keys is NULL with N > 0, or colours has
// fewer than N columns or fewer rows than the image has planes. Owns only its
// working memory, released before returning; paints with the threads
// paint_image would use.
int render_spots(buffer* image, const buffer* spots, const double* keys, const buffer* colours);
