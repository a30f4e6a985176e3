/*
 * Judges shape and size numbers that a gateway has already read from its host; each check returns
 * 1 and leaves text alone, or has call_texts write the refusal and returns 0.
 */
#include "call/call_args.h"

#include <cmath>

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
    call_text_ndims(name, want_ndims, text, size);
    return 0;
}

int call_args_check_extents(const char* name, int32_t ndims, const int64_t* extents,
                            const int32_t* want, char* text, size_t size)
{
    int result = 1;
    for (int32_t k = 0; k < ndims; ++k) {
        // A wanted -1 waives the comparison but not the range, so 2147483648 still fails.
        if (!extent_fits(extents[k]) || (want[k] != -1 && extents[k] != want[k])) result = 0;
    }
    if (result == 1) return 1;

    // Tested first, since the next branch would also match and say "1x1".
    if (ndims == 2 && want[0] == 1 && want[1] == 1) {
        call_text_mismatch(name, call_wanted_scalar, text, size);
    } else if ((ndims == 2 && want[0] > 0 && want[1] > 0) ||
               (ndims == 3 && want[0] > 0 && want[1] > 0 && want[2] > 0)) {
        call_text_extents(name, ndims, want, text, size);
    } else {
        call_text_mismatch(name, call_wanted_proper_size, text, size);
    }
    return 0;
}

int call_args_read_extent(const char* name, double value, int32_t* extent, char* text,
                          size_t size)
{
    const double t = std::trunc(value);
    // Negated so that NaN, which fails every comparison, lands here with 0.9 and -3.
    if (!(t > 0)) {
        *extent = 0;
        return 1;
    }
    // Must precede the cast, which is undefined beyond int32_t's range.
    if (t > 2147483647.0) {
        call_text_extent_too_large(name, text, size);
        return 0;
    }
    *extent = int32_t(t);
    return 1;
}
