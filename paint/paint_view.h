// Painting into an array described as it lies in memory: any element type
// the hosts' users hold images in, any order of rows, columns and planes,
// strided and reversed views, in place or over a background; the spots
// filled, outlined or painted as labels. Host-free, printing nothing; the
// same rule (spot_form.h) and paint order (paint_order.h) as paint_image.
#pragma once

#include <cstdint>

#include "paint/paint_image.h"

// The element types a view may hold. view_bool is one byte, 0 or 1.
enum view_type { view_float64, view_float32, view_uint8, view_uint16, view_int32, view_bool };

// A rows x cols x depth array of type: the element at 0-based row r, column
// c, plane k is element r row_step + c col_step + k plane_step (steps in
// elements, any sign, computed in 64 bits) from data, which the caller owns.
// The view must reach only memory the caller may write, and every element
// must be aligned for its type.
struct image_view {
    void* data;
    view_type type;
    int32_t rows;
    int32_t cols;
    int32_t depth;
    int64_t row_step;
    int64_t col_step;
    int64_t plane_step;
};

// What the pixels no spot paints hold afterwards.
enum paint_fill {
    paint_fill_kept,     // what they held: the view is painted in place
    paint_fill_default,  // paint_image's default background (paint_default_background)
    paint_fill_given,    // the call's bkgr
};

// Which pixels of a spot's set are painted.
enum paint_shape {
    paint_filled,    // all of them
    // Those with a 4-neighbour outside the set (the pixel above, below, left
    // or right), a neighbour beyond the image being judged by the same rule,
    // so that a spot the image edge cuts has no outline along that edge.
    paint_outlined,
};

// One call: the spots, their colours (or labels), the background and the
// shape. The arrays are the caller's and are only read.
struct paint_view_call {
    // 6 x n, as paint_call's spots.
    const double* spots;
    int32_t n;
    // Spot b's colour starts at colours[colour_stride b] (colour_rows for a
    // colour_rows x n table, 0 for one colour for every spot): plane k at
    // k, or, when colour_rows is 1, the one value on every plane;
    // colour_rows is 1 or the view's depth. NULL paints labels: 1 + b on
    // every plane.
    const double* colours;
    int32_t colour_rows;
    int64_t colour_stride;
    // With paint_fill_given, plane k's background is bkgr[k], or bkgr[0] on
    // every plane when colour_rows is 1.
    paint_fill fill;
    const double* bkgr;
    paint_shape shape;
};

// What paint_view_check found: the first value the view's type cannot hold.
enum paint_misfit_kind {
    paint_fits = 0,
    paint_misfit_colour,      // a colour: value is it
    paint_misfit_background,  // a background value: value is it
    paint_misfit_label,       // the largest label, n: value is it
};

struct paint_misfit {
    paint_misfit_kind kind;
    double value;
};

// Whether type holds v exactly as the painter writes it: any number for the
// floating types (float32 takes the nearest float, as a cast does, and
// infinities beyond its range), whole numbers within the type's range for
// the integer types, 0 and 1 for view_bool.
bool view_type_holds(view_type type, double v);

// The smallest and largest whole numbers an integer type (or view_bool)
// holds, for the texts that name the range.
void view_type_range(view_type type, double* lo, double* hi);

// Finds the first colour (in storage order), then background value, then
// label of call that a view of type cannot hold, as paint_view would write
// it: colours and background only as far as they are read (colour_rows
// values a spot, one per plane). Returns kind paint_fits when there is none.
// Reads only; meant for a gateway to refuse the call before anything is
// written.
paint_misfit paint_view_check(const paint_view_call* call, view_type type);

// Paints call into view: first the background, when call->fill is not
// paint_fill_kept, into every element; then every spot in paint order
// (largest area key first, the lower index on top among equal keys), each
// pixel of its exact set (or of its outline) taking the spot's colour,
// converted to the view's type, in every plane. The view is walked along
// the direction memory is nearest in, cut into strips of whole lines, each
// painted with the spots that reach it, on the calling thread and, for a
// view whose elements are all distinct, threads it starts (options: the
// threads, which when given are started whatever the work, and
// strip_columns, the lines of a strip; NULL or 0 chooses, as paint_image);
// the result is the same at every thread count and strip width. Returns
// paint_bad_call, having written nothing, when an extent or n is negative,
// colour_rows is neither 1 nor the view's depth, a pointer the call reads is
// NULL, or paint_view_check finds a misfit; paint_no_memory, having written
// nothing, when its working memory (the paint order and the strips' lists,
// some bytes a spot) cannot be allocated; else paint_ok. Threads it starts
// have ended when it returns and never call the caller; safe to call from
// several threads at once on different views.
paint_status paint_view(const paint_view_call* call, const image_view* view, const paint_options* options);
