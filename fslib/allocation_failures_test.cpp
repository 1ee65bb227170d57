// No exception leaves the library when memory runs out: every allocation of
// a run of fs_open, fset_indices, fset_get and fset_open is made to fail in
// turn, and each run must end in a failure the routine reports (or succeed),
// never in a throw.
//
// This program's operator new is replaced by one that can be told to refuse
// every allocation after the next n, as the system's allocator refuses when
// memory is exhausted. Unarmed, it is plain malloc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "fslib/filesets.h"
#include "fslib/fs_handle_owner.h"
#include "fslib/fs_open.h"
#include "host/posix/posix_host.h"
#include "runtime/device_name_conversion.h"
#include "runtime/malloc_text.h"
#include "runtime/messages.h"
#include "runtime/path_canon.h"
#include "tests/support/zrfs_image_fixture.h"
#include "tests/support/zrfs_size_images.h"

namespace {

// Allocations still allowed; negative: no limit.
long allowed = -1;
// An allocation was refused since the limit was set.
bool refused = false;

void* allocate(std::size_t n) {
    if (allowed == 0) {
        refused = true;
        return nullptr;
    }
    if (allowed > 0) --allowed;
    return std::malloc(n == 0 ? 1 : n);
}

// Out of line, so that the compiler does not pair the replaced operators
// with the standard ones it knows.
[[gnu::noinline]] void release(void* p) { std::free(p); }

}  // namespace

void* operator new(std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

// Allocations limited to n for as long as it lives.
class allocation_limit {
public:
    explicit allocation_limit(long n) {
        refused = false;
        allowed = n;
    }
    ~allocation_limit() { allowed = -1; }
    allocation_limit(const allocation_limit&) = delete;
    allocation_limit& operator=(const allocation_limit&) = delete;
};

using kest::test::zrfs_image;

class allocation_failures : public kest::test::zrfs_image_fixture {
protected:
    // Runs work with every allocation after the first n refused, for n = 0,
    // 1, 2, ... until a run is refused none; no run may throw. work(limit)
    // takes what must be had before the limit, then calls limit() and does
    // the routines' work. The real system calls alone serve it: the test's
    // own host keeps its faults in strings, whose allocations would fail too.
    // The number of runs.
    template <class work_fn>
    long refuse_each_allocation(work_fn&& work) {
        kest::posix_host plain;
        kest::set_host(&plain);
        bool completed = false;
        long n = 0;
        for (; n < 100000 && !completed; ++n) {
            bool threw = false;
            bool limit_set = false;
            {
                std::optional<allocation_limit> limit;
                try {
                    work([&] { limit.emplace(n); });
                } catch (...) {
                    threw = true;
                }
                limit_set = limit.has_value();
                completed = limit_set && !refused;
            }
            // A throw, or work that stopped before its limit, ends the runs.
            if (threw || !limit_set) break;
        }
        kest::set_host(&host_);
        EXPECT_TRUE(completed) << "an exception left the library with " << n
                               << " allocations, or no run completed";
        return n;
    }
};

TEST_F(allocation_failures, no_exception_leaves_the_fileset_routines) {
    // Enough filesets and extents that the tables and the walk's ranges grow.
    kest::test::image_desc d = kest::test::many_filesets(40, 1030);
    d.filesets[3].files.push_back(
        {.ino = 3, .data = kest::test::pattern(20 * 1024, 1), .run_blocks = 1});
    const zrfs_image img(d);
    const std::string p = path("fs.img");
    img.write(p);

    std::string answer;
    const long runs = refuse_each_allocation([&](const auto& limit) {
        answer.clear();
        // The handle is the caller's, allocated before the limit.
        fs_handle_owner fh;
        ASSERT_TRUE(fh);
        limit();
        fset_handle fset{};
        if (fh.open(p.c_str(), 0, all_checks) == nullptr) {
            if (fset_get(fh.get(), &fset, nullptr) == nullptr) answer = "default";
            fset_get(fh.get(), &fset, "fs1002");
            fset_open(fh.get(), &fset, 1001);
        }
        fh.reset();
    });
    EXPECT_EQ(answer, "default") << "the run refused nothing found the default fileset";
    // Each of the routines' own allocations, the buffers, the tables and the
    // walk's ranges among them, was refused in one run.
    EXPECT_GT(runs, 10);
}

TEST_F(allocation_failures, no_exception_leaves_the_name_routines_the_library_calls) {
    // The device name conversions and the path canonicaliser build their
    // candidates in strings; the message texts come from the catalogue.
    const long runs = refuse_each_allocation([](const auto& limit) {
        limit();
        char* canonical = nullptr;
        fs_pathcanon("relative/../deep/./path//", &canonical);
        std::free(canonical);
        std::free(fs_convto_bspec("/dev/rdsk/c0t0d0s0"));
        std::free(fs_convto_cspec("/dev/zr/dsk/dg1/vol1"));
        zr_gettxt(":0016:%sfileset %d not found\n");
    });
    EXPECT_GT(runs, 3);
}

}  // namespace
