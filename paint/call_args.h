// The host-free half of every gateway's argument checks: the texts that say
// what is wrong with a call, and the rule that reads an image extent. Each
// gateway reads its host's arrays and says these texts in its host's way, so
// that every host says the same words for the same fault.
#pragma once

#include <cstddef>
#include <cstdint>

// Compares an argument's dimension count with the wanted one. Returns 1 when
// they are equal. Otherwise writes "Type mismatch: <name> should be ND." (N is
// want_ndims) into text, size bytes, and returns 0.
int call_args_check_ndims(const char* name, int64_t ndims, int32_t want_ndims, char* text,
                          size_t size);

// Compares ndims extents with want (-1 accepts any extent); an extent that is
// negative or above INT32_MAX never passes. Returns 1 when every extent
// passes. Otherwise writes "Type mismatch: <name> should be S." into text,
// size bytes, and returns 0: S is "scalar" for a wanted 1 x 1, "RxC" or
// "RxCxD" when every wanted extent is positive, and "proper size" otherwise.
int call_args_check_extents(const char* name, int32_t ndims, const int64_t* extents,
                            const int32_t* want, char* text, size_t size);

// Reads an image extent from a host's number: truncated toward zero, with
// not-a-number and values below 1 giving 0 (an empty image). Returns 1 with
// *extent set. Returns 0, *extent untouched, after writing "Error: <name>
// should be at most 2147483647." into text, size bytes, when the truncated
// value is larger.
int call_args_read_extent(const char* name, double value, int32_t* extent, char* text,
                          size_t size);

// Writes "buffer_new: Failed to allocate RxCxDx8 bytes." into text, size
// bytes: what a gateway says of an image no allocator may be asked for
// (buffer_storage_fits is false).
void call_args_image_too_large(int32_t rows, int32_t cols, int32_t depth, char* text,
                               size_t size);

// Writes "Error: not enough memory to paint N spots." into text, size bytes:
// what a gateway says when paint_image returns paint_no_memory.
void call_args_no_memory(int32_t n, char* text, size_t size);

// Every text above fits in this many bytes (with names of up to 16 bytes) and
// is always terminated; a smaller buffer gets it cut short.
const size_t call_args_text_size = 96;
