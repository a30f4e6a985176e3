// Validation of the host arrays handed to spot_paint.
#pragma once

#include <cstdint>

#include "call/call_texts.h"
#include "mex.h"

// Tests array, the argument which, against a class id, a dimension count
// ndims (2 or 3) and ndims expected extents (-1 accepts any extent). Returns 1
// when the array passes. Returns 0 after printing on the host console, naming
// the argument by its name in call_argument_names:
// "Type mismatch: <name> should be of class C." for another class, "... should
// be a full matrix." for a sparse array, "... should be ND." for another
// dimension count (after the class messages, if any), and otherwise, when an
// extent differs or does not fit a signed 32-bit extent, "... should be S."
// with S one of "scalar", "RxC", "RxCxD" or "proper size". Extents are not
// examined after a class or sparse mismatch. The texts are the catalogue's
// (call/call_texts.h), which every gateway shares.
int check_arg(call_argument which, const mxArray* array, int class_id, int32_t ndims,
              const int32_t* extents);
