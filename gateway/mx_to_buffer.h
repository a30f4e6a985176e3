// Buffer views over host arrays.
#pragma once

#include "buffer/buffer.h"
#include "mex.h"

// Makes a view (buffer_wrap) over the real doubles of array: rows, cols and
// depth are its first three extents (1 where it has fewer; later extents are
// ignored). The host keeps the storage; release the view with buffer_unwrap.
// The extents must fit 32 bits (check_arg makes sure for the arguments).
// Returns NULL when the record cannot be allocated.
buffer* mx_to_buffer(const mxArray* array);
