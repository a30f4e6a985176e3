// The literal painter: the per-pixel rule over the whole scan box and the
// insertion-sort paint order, written as plainly as possible. The product's
// painter must agree with it pixel for pixel; tests and benchmarks use it,
// the module never does.
#pragma once

#include "buffer/buffer.h"

// Paints one spot by testing every pixel of its scan box with q < 1.
void reference_render_spot(buffer* image, const double* spot, const double* colour);

// Insertion sort, descending, stopping at the first placed key that is not
// strictly greater; writes the paint order of n spots into order.
void reference_order(const double* keys, int32_t n, int32_t* order);

// Areas, order and painting of a whole spot matrix (colours: rows >= depth).
void reference_render_spots(buffer* image, const buffer* spots, const buffer* colours);
