// The host-free half of every gateway's argument checks: the rules that
// judge an argument's dimensions and extents and read an image extent, each
// writing the catalogue's text (call/call_texts.h) for what it refuses. Each
// gateway reads its host's arrays, applies these and says the text in its
// host's way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "call/call_texts.h"

// Compares an argument's dimension count with the wanted one. Returns 1 when
// they are equal. Otherwise writes call_text_ndims(name, want_ndims) into
// text, size bytes, and returns 0.
int call_args_check_ndims(const char* name, int64_t ndims, int32_t want_ndims, char* text,
                          size_t size);

// Compares ndims extents with want (-1 accepts any extent); an extent that is
// negative or above INT32_MAX never passes. Returns 1 when every extent
// passes. Otherwise writes into text, size bytes, "Type mismatch: <name>
// should be S." and returns 0: S is "scalar" for a wanted 1 x 1, "RxC" or
// "RxCxD" when every wanted extent is positive, and "proper size" otherwise.
int call_args_check_extents(const char* name, int32_t ndims, const int64_t* extents,
                            const int32_t* want, char* text, size_t size);

// Reads an image extent from a host's number: truncated toward zero, with
// not-a-number and values below 1 giving 0 (an empty image). Returns 1 with
// *extent set. Returns 0, *extent untouched, after writing
// call_text_extent_too_large(name) into text, size bytes, when the truncated
// value is larger than 2147483647.
int call_args_read_extent(const char* name, double value, int32_t* extent, char* text,
                          size_t size);
