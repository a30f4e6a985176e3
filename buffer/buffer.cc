#include "buffer/buffer.h"

#include <cerrno>
#include <cstdlib>

#ifdef SPOT_PAINT_FAULT_INJECTION
int64_t buffer_fault_countdown = 0;
#endif

namespace {

// Whether a test build has steered this allocation to fail (see
// buffer_fault_countdown); it then fails as the heap does, with ENOMEM.
bool fault_injected()
{
#ifdef SPOT_PAINT_FAULT_INJECTION
    if (buffer_fault_countdown > 0 && --buffer_fault_countdown == 0) {
        errno = ENOMEM;
        return true;
    }
#endif
    return false;
}

}  // namespace

void* buffer_calloc(size_t count, size_t size)
{
    if (fault_injected()) return nullptr;
    return calloc(count, size);
}

void* buffer_malloc(size_t count, size_t size)
{
    if (fault_injected()) return nullptr;
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return malloc(count * size);
}

int64_t buffer_count(int32_t rows, int32_t cols, int32_t depth)
{
    if (rows < 0 || cols < 0 || depth < 0) return -1;
    if (rows == 0 || cols == 0 || depth == 0) return 0;
    // rows*cols < 2^62 always fits; only the last factor can overflow.
    int64_t plane = int64_t(rows) * cols;
    if (plane > INT64_MAX / depth) return -1;
    return plane * depth;
}

bool buffer_storage_fits(int32_t rows, int32_t cols, int32_t depth)
{
    return buffer_elements_fit(rows, cols, depth, sizeof(double));
}

bool buffer_elements_fit(int32_t rows, int32_t cols, int32_t depth, int64_t element_size)
{
    const int64_t count = buffer_count(rows, cols, depth);
    return element_size > 0 && count >= 0 && count <= INT64_MAX / element_size &&
           uint64_t(count) <= SIZE_MAX / uint64_t(element_size);
}

buffer* buffer_new(int32_t rows, int32_t cols, int32_t depth)
{
    const size_t element_size = sizeof(double);
    int64_t count = buffer_count(rows, cols, depth);

    errno = 0;
    buffer* bf = static_cast<buffer*>(buffer_calloc(1, sizeof(buffer)));
    // calloc must never see a wrapped size: such storage is refused here.
    bool storage_ok = buffer_storage_fits(rows, cols, depth);
    double* data = nullptr;
    if (storage_ok && count > 0) {
        data = static_cast<double*>(buffer_calloc(size_t(count), element_size));
        storage_ok = data != nullptr;
    }
    // The allocator's error number is honoured as well as the pointers: a
    // request can report ENOMEM and still hand back something.
    if (!storage_ok || bf == nullptr || errno == ENOMEM) {
        free(data);
        data = nullptr;
    }
    if (bf == nullptr) return nullptr;
    bf->rows = rows;
    bf->cols = cols;
    bf->depth = depth;
    bf->data = data;
    return bf;
}

buffer* buffer_wrap(double* data, int32_t rows, int32_t cols, int32_t depth)
{
    buffer* bf = static_cast<buffer*>(buffer_calloc(1, sizeof(buffer)));
    if (bf == nullptr) return nullptr;
    bf->rows = rows;
    bf->cols = cols;
    bf->depth = depth;
    bf->data = data;
    return bf;
}

void buffer_free(buffer* bf)
{
    if (bf == nullptr) return;
    free(bf->data);
    free(bf);
}

void buffer_unwrap(buffer* bf)
{
    free(bf);
}

void buffer_fill(buffer* dst, const buffer* values)
{
    if (dst->rows <= 0 || dst->cols <= 0 || dst->data == nullptr) return;
    int64_t plane = int64_t(dst->rows) * dst->cols;
    for (int64_t k = 0; k < dst->depth; ++k) {
        double v = values->data[k];
        double* p = dst->data + plane * k;
        for (int64_t e = 0; e < plane; ++e) p[e] = v;
    }
}
