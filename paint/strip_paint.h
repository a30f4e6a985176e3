// Painting one strip of a plan: the spots that reach it, merged into paint
// order from the bins, painted column by column into the image or into a
// thread's scratch, which is streamed out while the next strip is painted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "paint/strip_plan.h"

struct column_spans;

// One thread's strips in the making. With a scratch, column i of the strip
// starting at column c0 is scratch[(i - c0) rows ..], plane k after k rows
// width, and ready tells whether each column holds its background yet; for
// strips painted backward, spans lists each column's painted rows (few
// spots), or taken marks them, a bit a row (many). A strip built by columns
// keeps its spots' pieces in the scratch, how many each column has in
// counts, and builds each column's planes in column. The strip
// painted before lies in the other scratch and is streamed out a slice at a
// time while this one is painted: its scratch and flags (or its pieces'
// counts, when out_pieces is set), its first column and columns, and how
// many of its doubles (plane by plane) are out. Without a scratch every
// pointer is NULL and strips are painted in place.
struct strip_scratch {
    double* scratch;
    uint8_t* ready;
    column_spans* spans;
    uint64_t* taken;
    int64_t* counts;
    double* column;
    double* out_scratch;
    uint8_t* out_ready;
    int64_t* out_counts;
    bool out_pieces;
    int64_t out_c0;
    int64_t out_nc;
    int64_t out_done;
};

// The bytes of one thread's block for a strip_scratch of layout l (which has
// l.scratch set): two scratch strips, each with room to be set off the
// image, their columns' flags and counts, the spans and a column's plane.
size_t strip_scratch_bytes(const strip_layout& l);

// Lays out s in block (strip_scratch_bytes(p.layout) bytes), or, when block
// is NULL, sets s to paint in place. None of the block is read before it is
// written.
void strip_scratch_make(const strip_plan& p, char* block, strip_scratch* s);

// Paints strip `strip` of p (its bins complete) with s: into s's scratch
// when it has one, streaming out meanwhile the strip s painted before, or in
// place. Every element of the strip is written when the job paints its
// background; each of its pixels ends as the spots that reach it leave it.
void strip_paint(const strip_plan& p, strip_scratch* s, int64_t strip);

// Streams out the last strip s painted and orders the streaming stores of
// the thread before any later store (store_stream_end). Call once, on the
// thread that painted with s, after its last strip_paint.
void strip_paint_end(const strip_plan& p, strip_scratch* s);
