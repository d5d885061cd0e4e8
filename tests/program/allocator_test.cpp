// The program is linked with its own allocator ahead of the C library: allocations made
// by our code, by the C++ runtime and by the libraries the process loads all come from it.
// This test binary is linked the same way, except in the sanitizer builds, which bring
// their own allocator and leave the program's out.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#if defined(__SANITIZE_ADDRESS__)
#define HW_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HW_SANITIZER_ALLOCATOR 1
#endif
#endif
#ifndef HW_SANITIZER_ALLOCATOR
#include <mimalloc.h>
#endif

TEST(ProgramAllocatorTest, ServesOurCodeTheRuntimeAndTheLibraries) {
#ifdef HW_SANITIZER_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator serves this build";
#else
  void* ours = std::malloc(48);
  auto runtime = std::make_unique<std::string>(200, 'x');  // new, and the string's own buffer
  char* libc = strdup("a hall of phones");
  void* sqlite = sqlite3_malloc(64);
  struct Case {
    const char* who;
    const void* p;
  };
  for (const Case& c : {Case{"malloc", ours}, Case{"new", runtime.get()}, Case{"std::string", runtime->data()},
                        Case{"the C library (strdup)", libc}, Case{"SQLite", sqlite}}) {
    ASSERT_NE(c.p, nullptr) << c.who;
    EXPECT_TRUE(mi_is_in_heap_region(c.p)) << c.who << " allocates outside the program's allocator";
  }
  sqlite3_free(sqlite);
  std::free(libc);
  std::free(ours);
#endif
}
