// The core's memory: every allocation it makes (which test builds can make
// fail), the sizes an image may have, and the image buffer record through
// which the tests and the whole-matrix functions see an array. Prints
// nothing: a failure is a return value, said by the gateway that met it.
#pragma once

#include <cstddef>
#include <cstdint>

// Three extents and column-major doubles, planes last: the element at 0-based
// row r, column c, plane k is data[r + rows*c + rows*cols*k] (index computed
// in 64 bits). A record either owns its storage (made by buffer_new) or is a
// view (made by buffer_wrap) that borrows storage owned elsewhere; nothing in
// the record tells which, the code that made it knows.
struct buffer {
    int32_t rows;
    int32_t cols;
    int32_t depth;
    double* data;
};

// Zeroed heap memory for count elements of size bytes each, like calloc; NULL
// on failure. Every allocation of the painting core and the gateway goes
// through here or buffer_malloc, so that tests built with
// SPOT_PAINT_FAULT_INJECTION can make a chosen allocation fail (see
// buffer_fault_countdown). Release with free.
void* buffer_calloc(size_t count, size_t size);

// Heap memory for count elements of size bytes each, not zeroed, for working
// memory its user writes before reading; NULL on failure (including a size
// that overflows). Fails like buffer_calloc in tests. Release with free.
void* buffer_malloc(size_t count, size_t size);

#ifdef SPOT_PAINT_FAULT_INJECTION
// Test builds only: when positive, it is decremented by every buffer_calloc
// and buffer_malloc,
// and the call that brings it to 0 fails as if the heap were exhausted
// (returns NULL with errno set to ENOMEM). Zero or negative never fails.
extern int64_t buffer_fault_countdown;
#endif

// Number of elements a buffer with these extents holds, computed in 64 bits:
// rows*cols*depth, 0 when any extent is 0, and -1 when an extent is negative
// or the product does not fit in int64_t.
int64_t buffer_count(int32_t rows, int32_t cols, int32_t depth);

// Whether storage for a buffer with these extents may be asked of any
// allocator: no extent is negative and the size in bytes fits both int64_t
// and size_t. A larger size would reach an allocator wrapped.
bool buffer_storage_fits(int32_t rows, int32_t cols, int32_t depth);

// Whether storage for an array of these extents and elements of
// element_size bytes may be asked of any allocator: the same test as
// buffer_storage_fits, which is it for doubles.
bool buffer_elements_fit(int32_t rows, int32_t cols, int32_t depth, int64_t element_size);

// Makes an owning buffer: a zeroed record and rows*cols*depth zeroed doubles.
// Returns NULL when the record itself cannot be allocated. When the storage
// cannot be allocated (or the extents are negative or their product too large
// to allocate) it returns the record with its extents and data == NULL; the
// caller must treat that as a failure and release it with buffer_free. A
// buffer with no elements may also have data == NULL; that is no failure.
buffer* buffer_new(int32_t rows, int32_t cols, int32_t depth);

// Makes a view: a zeroed record holding the four values as given, without
// checking or copying them. The storage stays with its owner; release the view
// with buffer_unwrap. Returns NULL when the record cannot be allocated.
buffer* buffer_wrap(double* data, int32_t rows, int32_t cols, int32_t depth);

// Releases an owning buffer made by buffer_new: its storage, then the record.
// NULL is allowed and does nothing.
void buffer_free(buffer* bf);

// Releases a view made by buffer_wrap: the record alone, never the storage it
// describes. NULL is allowed and does nothing.
void buffer_unwrap(buffer* bf);

// Sets every element of plane k of dst to values->data[k], for k from 0 to
// dst->depth - 1, in storage order. values is read only as a flat run of
// doubles, one per plane of dst; its own extents are not consulted, so the
// caller guarantees it holds at least dst->depth doubles. Planes with no
// elements, a dst with depth <= 0 and a dst without storage (data == NULL)
// write (and read) nothing.
void buffer_fill(buffer* dst, const buffer* values);
