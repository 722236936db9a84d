#pragma once

// Annotations for clang's thread-safety analysis (-Wthread-safety). They document which lock guards which
// member and which functions expect a lock held; under GCC they expand to nothing.
#if defined(__clang__)
#define TAVOLIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TAVOLIN_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TAVOLIN_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TAVOLIN_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TAVOLIN_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) TAVOLIN_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) TAVOLIN_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) TAVOLIN_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) TAVOLIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) TAVOLIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TAVOLIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TAVOLIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TAVOLIN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TAVOLIN_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) TAVOLIN_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS TAVOLIN_THREAD_ANNOTATION(no_thread_safety_analysis)
