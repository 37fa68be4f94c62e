#pragma once

// Loops compiled for several instruction sets at once; the loader picks the widest the processor
// has when the program starts. Every width runs the same operations in the same order, so no
// output depends on the processor.
//
//   VELMOR_CLONES_AVX2  AVX2, or the plain instruction set.
//   VELMOR_CLONES_WIDE  AVX-512, AVX2 or plain. AVX-512 brings fused multiply-adds, which would
//                       round once where the other widths round twice: contraction is off.
//
// Neither clones under the thread sanitizer, whose runtime is not ready when the loader resolves
// them (GCC says so with __SANITIZE_THREAD__, clang only through __has_feature). The wide clones
// are GCC's only: clang has no optimize attribute to keep products and sums apart.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMOR_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(VELMOR_THREAD_SANITIZER)
#define VELMOR_THREAD_SANITIZER 1
#endif

#if defined(__x86_64__) && defined(__ELF__) && !defined(VELMOR_THREAD_SANITIZER)
#define VELMOR_CLONES_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define VELMOR_CLONES_AVX2
#endif

#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__) &&                             \
    !defined(VELMOR_THREAD_SANITIZER)
#define VELMOR_CLONES_WIDE __attribute__((target_clones("avx512f", "avx2", "default"), optimize("fp-contract=off")))
#else
#define VELMOR_CLONES_WIDE
#endif

namespace velmor::audio::cpu
{
/** What the processor offers, asked once: for loops written with intrinsics, which choose their
    width at run time instead of through clones. */
inline bool hasAvx2()
{
#if defined(__x86_64__)
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
#else
    return false;
#endif
}

/** AVX2 with fused multiply-adds, for loops whose every width fuses them. */
inline bool hasAvx2Fma()
{
#if defined(__x86_64__)
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"));
    return has;
#else
    return false;
#endif
}

/** AVX-512 with its 128- and 256-bit forms, for loops written with its intrinsics. */
inline bool hasAvx512()
{
#if defined(__x86_64__)
    static const bool has =
        (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"));
    return has;
#else
    return false;
#endif
}

/** AVX-512's foundation alone. */
inline bool hasAvx512F()
{
#if defined(__x86_64__)
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
    return has;
#else
    return false;
#endif
}

/** AVX-512's foundation with its doubleword and quadword instructions. */
inline bool hasAvx512Dq()
{
#if defined(__x86_64__)
    static const bool has =
        (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"));
    return has;
#else
    return false;
#endif
}

/** The population count instruction. */
inline bool hasPopcount()
{
#if defined(__x86_64__)
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("popcnt"));
    return has;
#else
    return false;
#endif
}
} // namespace velmor::audio::cpu
