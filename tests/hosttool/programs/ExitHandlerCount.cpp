#include "ExitHandlerCount.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(); // the sanitizer's allocator: the heap it keeps
#endif

#include <dlfcn.h>
#include <malloc.h>

// The process's exit handlers, counted as they are registered and as a module's are run by its unloading.
// This program exports both functions, so every module's registration reaches them first.
namespace
{
struct ExitHandlerModule
{
    const void* dso;
    char name[64];
    bool named; // looked up since the module at dso last ran its handlers (an unloading, which may move it)
    int live;
    int registered; // ever, whatever an unloading ran since
};

constexpr int maxExitHandlerModules = 256;
ExitHandlerModule exitHandlerModules[maxExitHandlerModules];
int exitHandlerModuleCount = 0;
std::atomic_flag exitHandlerModulesLock = ATOMIC_FLAG_INIT;

struct ExitHandlerModulesGuard
{
    ExitHandlerModulesGuard()
    {
        while (exitHandlerModulesLock.test_and_set (std::memory_order_acquire))
        {
        }
    }
    ~ExitHandlerModulesGuard() { exitHandlerModulesLock.clear (std::memory_order_release); }
};

/** Counts one of the module's registrations under the lock, when it is known and named: false otherwise. */
bool countKnownExitHandler (const void* dso)
{
    const ExitHandlerModulesGuard guard;
    for (int i = 0; i < exitHandlerModuleCount; ++i)
    {
        if (exitHandlerModules[i].dso == dso && exitHandlerModules[i].named)
        {
            ++exitHandlerModules[i].live;
            ++exitHandlerModules[i].registered;
            return true;
        }
    }
    return false;
}

/** The module is looked up by its address once, not at each of its registrations: the lookup walks the module's
    whole symbol table, and the GL driver's compiler registers two thousand handlers as it loads, which made
    its load on a loaded machine take seconds longer in this host than in any other. */
void countExitHandler (const void* dso)
{
    if (countKnownExitHandler (dso))
        return;
    char name[64] = "(none)";
    Dl_info info {};
    if (dso != nullptr && dladdr (dso, &info) != 0 && info.dli_fname != nullptr)
    {
        const char* slash = std::strrchr (info.dli_fname, '/');
        std::snprintf (name, sizeof (name), "%s", slash != nullptr ? slash + 1 : info.dli_fname);
    }
    const ExitHandlerModulesGuard guard;
    for (int i = 0; i < exitHandlerModuleCount; ++i)
    {
        if (exitHandlerModules[i].dso == dso)
        {
            ++exitHandlerModules[i].live;
            ++exitHandlerModules[i].registered;
            std::memcpy (exitHandlerModules[i].name, name, sizeof (name)); // a module loaded again may sit elsewhere
            exitHandlerModules[i].named = true;
            return;
        }
    }
    if (exitHandlerModuleCount < maxExitHandlerModules)
    {
        auto& m = exitHandlerModules[exitHandlerModuleCount++];
        m.dso = dso;
        std::memcpy (m.name, name, sizeof (name));
        m.named = true;
        m.live = 1;
        m.registered = 1;
    }
}

void forgetExitHandlersOf (const void* dso)
{
    const ExitHandlerModulesGuard guard;
    for (int i = 0; i < exitHandlerModuleCount; ++i)
        if (dso == nullptr || exitHandlerModules[i].dso == dso)
        {
            exitHandlerModules[i].live = 0;
            exitHandlerModules[i].named = false;
        }
}

template <typename Function>
Function nextDefinition (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}
} // namespace

extern "C" int __cxa_atexit (void (*function) (void*), void* object, void* dso)
{
    using Registration = int (*) (void (*) (void*), void*, void*);
    static std::atomic<Registration> next { nullptr };
    if (next.load() == nullptr)
        next = nextDefinition<Registration> ("__cxa_atexit");
    const int result = next.load() (function, object, dso);
    if (result == 0)
        countExitHandler (dso);
    return result;
}

extern "C" void __cxa_finalize (void* dso)
{
    using Finalize = void (*) (void*);
    static std::atomic<Finalize> next { nullptr };
    if (next.load() == nullptr)
        next = nextDefinition<Finalize> ("__cxa_finalize");
    next.load() (dso);
    forgetExitHandlersOf (dso);
}

namespace vexley::quithost
{
std::string liveExitHandlers()
{
    const ExitHandlerModulesGuard guard;
    int total = 0;
    std::string modules;
    for (int i = 0; i < exitHandlerModuleCount; ++i)
    {
        const auto& m = exitHandlerModules[i];
        if (m.live == 0)
            continue;
        total += m.live;
        modules += std::string (modules.empty() ? "" : " ") + m.name + "=" + std::to_string (m.live);
    }
    return std::to_string (total) + " (" + modules + ")";
}

int exitHandlersRegisteredBy (const char* fileName)
{
    const ExitHandlerModulesGuard guard;
    int registered = 0;
    for (int i = 0; i < exitHandlerModuleCount; ++i)
        if (std::strcmp (exitHandlerModules[i].name, fileName) == 0)
            registered += exitHandlerModules[i].registered;
    return registered;
}

size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const auto heap = mallinfo2();
    return heap.uordblks + heap.hblkhd; // blocks in the allocator's arenas, and those of their own mappings
#endif
}

} // namespace vexley::quithost
