// paint_image called directly from C++, timed, for bench_binding.py to load
// (ctypes) and interleave with calls through the Python binding, so that
// both see the same machine at the same moments.
#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "paint/paint_image.h"

namespace {

// Advises huge pages for the whole pages of a block of size bytes, as
// NumPy's data allocator does for blocks of 4 MiB and more.
void advise_like_numpy(void* p, size_t size)
{
    if (size < (size_t(1) << 22)) return;
    const uintptr_t offset = 4096 - uintptr_t(p) % 4096;
    madvise(static_cast<char*>(p) + offset, size - offset, MADV_HUGEPAGE);
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Paints the call (no background) into a new uninitialised image, allocated
// as NumPy allocates (when like_numpy is nonzero) or by plain malloc, and
// frees it. Returns the seconds from the allocation to the painter's return,
// or -1 when either fails.
extern "C" double direct_paint_seconds(const double* spots, int32_t n, const double* colours,
                                       int32_t colour_rows, int32_t rows, int32_t cols, int like_numpy)
{
    const paint_call call = {spots, n, colours, colour_rows, nullptr, rows, cols};
    const size_t size = size_t(rows) * size_t(cols) * size_t(paint_depth(colour_rows)) * sizeof(double);
    const double t0 = now();
    double* image = static_cast<double*>(malloc(size));
    if (image == nullptr) return -1;
    if (like_numpy) advise_like_numpy(image, size);
    const paint_status status = paint_image(&call, nullptr, image);
    const double t1 = now();
    free(image);
    return status == paint_ok ? t1 - t0 : -1;
}
