#pragma once

// Thread-locals that the audio thread reads in every block. The plug-in is a library the host loads at run
// time, where the default model finds each one through a call into the loader; this model reserves a few
// bytes of the host's static thread storage instead, so a read costs one instruction. Keep them few and small.
#if defined(__GNUC__)
#define VEXLEY_FAST_THREAD_LOCAL [[gnu::tls_model ("initial-exec")]] thread_local
#else
#define VEXLEY_FAST_THREAD_LOCAL thread_local
#endif
