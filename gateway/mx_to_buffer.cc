/*
 * Turns a host array's shape into the three extents of a buffer view, indexing dims only below the
 * dimension count.
 */
#include "gateway/mx_to_buffer.h"

buffer* mx_to_buffer(const mxArray* array)
{
    const mwSize* dims = mxGetDimensions(array);
    const uint64_t ndims = uint64_t(mxGetNumberOfDimensions(array));
    int32_t rows = ndims > 0 ? int32_t(dims[0]) : 1;
    int32_t cols = ndims > 1 ? int32_t(dims[1]) : 1;
    int32_t depth = ndims > 2 ? int32_t(dims[2]) : 1;
    return buffer_wrap(mxGetPr(array), rows, cols, depth);
}
