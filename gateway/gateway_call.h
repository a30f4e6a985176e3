// What the MATLAB and GNU Octave modules share beyond the argument checks:
// reading a call's arguments into the core's records, and creating results.
#pragma once

#include <cstdint>

#include "mex.h"
#include "paint/paint_image.h"

// Registers, with the host, the stop of the painter's parked worker threads
// before the module is unloaded. Call first in every mexFunction: a host
// keeps the exit function with the function object it calls, which may be
// made anew while the library stays loaded.
void gateway_stop_threads_at_exit();

// Checks spot_paint's arguments (mvec, pvec, rows, cols and, when nrhs is
// 5, bkgr) in the order of its usage line, stopping at the first that fails
// (after its message), and fills call from them. Returns 1 when every
// argument passes.
int gateway_read_paint_call(int nrhs, const mxArray* prhs[], paint_call* call);

// The start of a call of spot_paint's arguments (spot_paint, spot_outline):
// a call without 4 or 5 arguments prints call_text_argument_count (unless
// it has none) and usage; one whose arguments fail prints their message and
// usage; one without an output, or whose image is too large for any host
// (gateway_image_fits), goes no further. Returns 1, with call filled, when
// the call is to paint.
int gateway_start_paint_call(int nlhs, int nrhs, const mxArray* prhs[], const char* usage, paint_call* call);

// Checks spot_labels' arguments (mvec, rows, cols) as spot_paint checks its
// own of those names, stopping at the first that fails (after its message),
// and fills call's spots, n, rows and cols. Returns 1 when all pass.
int gateway_read_labels_call(const mxArray* prhs[], paint_call* call);

// Whether the rows x cols x paint_depth(colour_rows) double image of call
// may be asked of the host. A host computes an array's size in bytes in 64
// bits; a size that wraps can come back as a short array, which painting
// would overrun (GNU Octave does that). No machine holds such an image: it
// is refused, after the message, in the buffer layer's words, as any image
// that cannot be allocated. Returns 1 when it fits.
int gateway_image_fits(const paint_call* call);

// Says on the console that a painting of n spots failed: the painter
// returns nothing but paint_no_memory for a call the checks passed.
void gateway_say_no_memory(int32_t n);

// Creates an unset array of class_id with ndims (2 or 3) extents, or NULL
// when the host returns none (a host that cannot create it leaves the
// module's frame instead, with its own error).
mxArray* gateway_create_result(int32_t ndims, const int32_t* extents, mxClassID class_id);
