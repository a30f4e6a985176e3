// Test helpers of the stand-in host: arrays of any class, dimension count and
// extents, sparse or complex; the console text mexPrintf produced; a result
// creation that fails the way a host out of memory does.
#pragma once

#include <string>
#include <vector>

#include "mex.h"

// Thrown by mxCreateNumericArray when standin_fail_creation is set: a real
// host leaves the module's frame with its own error in that case.
struct standin_host_error {};

// A full (or, with sparse, a sparse) array of the class with these extents and
// zeroed elements. Extents beyond what mwSize holds are clipped by the
// caller's choice of flavour. An array with more elements than max_elements
// gets no element storage at all (its data pointer is NULL), so it can only be
// described, never read: tests use it for extents beyond 32 bits. A sparse
// array stores a single non-zero, as a host stores only its non-zeros.
mxArray* standin_array(mxClassID class_id, const std::vector<int64_t>& dims, bool sparse = false,
                       bool complex = false, int64_t max_elements = int64_t(1) << 26);

// A full real double array with these extents holding values in storage order
// (missing values are 0).
mxArray* standin_double(const std::vector<int64_t>& dims, const std::vector<double>& values);

// A full real double 1 x 1 array.
mxArray* standin_scalar(double value);

// Element storage as raw doubles (the real part), as mxGetPr sees it.
std::vector<double> standin_values(const mxArray* array);
std::vector<int64_t> standin_dims(const mxArray* array);
bool standin_is_complex(const mxArray* array);

// The bits that mxCreateUninitNumericArray leaves in every element: a
// signalling NaN that no painter makes of its own.
uint64_t standin_unset_bits();

void standin_destroy(mxArray* array);

// Number of arrays made and not yet destroyed (the module's results included).
int standin_live_arrays();

// Returns what mexPrintf printed since the last call, and forgets it.
std::string standin_take_output();

// When set, the next mxCreateNumericArray throws standin_host_error.
void standin_fail_creation(bool fail);

// mxCreateNumericArray throws standin_host_error, as a host out of memory
// does, for arrays of more than max_elements elements (default: no limit
// beyond the machine's).
void standin_limit_creation(int64_t max_elements);

// What the host does before it unloads the module: calls the function the
// module last gave mexAtExit, and forgets it. Returns false when there was
// none.
bool standin_unload();
