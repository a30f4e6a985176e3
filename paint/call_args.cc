/*
 * Turns a host's dimension counts, extents and numbers into a pass or a message in the caller's
 * buffer. The checks leave text untouched when they return 1, so it is worth reading only after a
 * 0; the last two functions just format. No state is kept between calls.
 */
#include "paint/call_args.h"

#include <cmath>
#include <cstdio>

namespace {

bool extent_fits(int64_t extent)
{
    return extent >= 0 && extent <= int64_t(INT32_MAX);
}

}  // namespace

int call_args_check_ndims(const char* name, int64_t ndims, int32_t want_ndims, char* text,
                          size_t size)
{
    if (ndims == want_ndims) return 1;
    snprintf(text, size, "Type mismatch: <%s> should be %dD.", name, int(want_ndims));
    return 0;
}

int call_args_check_extents(const char* name, int32_t ndims, const int64_t* extents,
                            const int32_t* want, char* text, size_t size)
{
    int result = 1;
    for (int32_t k = 0; k < ndims; ++k) {
        if (!extent_fits(extents[k]) || (want[k] != -1 && extents[k] != want[k])) result = 0;
    }
    if (result == 1) return 1;

    // The wanted shape picks the wording, not the extent that failed: a want of {6, -1} gives
    // "proper size", as -1 is no size to print.
    if (ndims == 2 && want[0] == 1 && want[1] == 1) {
        snprintf(text, size, "Type mismatch: <%s> should be scalar.", name);
    } else if (ndims == 2 && want[0] > 0 && want[1] > 0) {
        snprintf(text, size, "Type mismatch: <%s> should be %dx%d.", name, int(want[0]), int(want[1]));
    } else if (ndims == 3 && want[0] > 0 && want[1] > 0 && want[2] > 0) {
        snprintf(text, size, "Type mismatch: <%s> should be %dx%dx%d.", name, int(want[0]),
                 int(want[1]), int(want[2]));
    } else {
        snprintf(text, size, "Type mismatch: <%s> should be proper size.", name);
    }
    return 0;
}

int call_args_read_extent(const char* name, double value, int32_t* extent, char* text,
                          size_t size)
{
    const double t = std::trunc(value);
    // Negated so that not-a-number, which fails every comparison, lands here too; 0.9 truncates to
    // 0 and -3.5 to -3, and both give 0.
    if (!(t > 0)) {
        *extent = 0;
        return 1;
    }
    // Tested after truncation, so 2147483647.5 still passes; infinity stops here, before a cast to
    // int32_t that would be undefined.
    if (t > 2147483647.0) {
        snprintf(text, size, "Error: <%s> should be at most 2147483647.", name);
        return 0;
    }
    *extent = int32_t(t);
    return 1;
}

void call_args_image_too_large(int32_t rows, int32_t cols, int32_t depth, char* text,
                               size_t size)
{
    snprintf(text, size, "buffer_new: Failed to allocate %dx%dx%dx%d bytes.", int(rows), int(cols),
             int(depth), int(sizeof(double)));
}

void call_args_no_memory(int32_t n, char* text, size_t size)
{
    snprintf(text, size, "Error: not enough memory to paint %d spots.", int(n));
}
