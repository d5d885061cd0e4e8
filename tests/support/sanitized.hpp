#pragma once
// True in the ASan/UBSan build (`make asan`), where code runs several times slower and
// every process start costs about 0.2 s: tests scale their time limits and workloads by it.

namespace hw::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace hw::test
