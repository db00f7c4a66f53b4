// A library that slows the GL driver's compiler as a slow machine slows it: put in front of the process's
// libraries (LD_PRELOAD, or loaded into the global scope before the driver, which the quit host does with
// --slow-driver), it stands in for the compiler's target set-up, which the driver runs as it is first set up,
// and for the steps that compile each shader (the passes and the code generation), sleeps, and passes each
// call on to the compiler's own. It has no statics of its own and registers no exit handler.

#include <cstring>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace
{
/** How long the target's set-up and each compile step take longer. */
constexpr useconds_t targetSetUpDelayUs = 300 * 1000;
constexpr useconds_t compileStepDelayUs = 10 * 1000;

int findTheCompiler (dl_phdr_info* info, size_t, void* found)
{
    // Told by its file's name alone: a folder of the path may hold anything.
    const char* slash = info->dlpi_name != nullptr ? std::strrchr (info->dlpi_name, '/') : nullptr;
    if (slash != nullptr && std::strncmp (slash + 1, "libLLVM", 7) == 0)
    {
        *static_cast<void**> (found) = dlopen (info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
        return 1;
    }
    return 0;
}

/** The compiler's own entry of the name: the compiler is loaded by the time the driver calls it. */
template <typename Function>
Function theCompilers (const char* name)
{
    void* compiler = nullptr;
    dl_iterate_phdr (&findTheCompiler, &compiler);
    return compiler != nullptr ? reinterpret_cast<Function> (dlsym (compiler, name)) : nullptr;
}
} // namespace

extern "C" __attribute__ ((visibility ("default"))) void LLVMInitializeX86Target()
{
    usleep (targetSetUpDelayUs);
    if (const auto own = theCompilers<void (*)()> ("LLVMInitializeX86Target"))
        own();
}

extern "C" __attribute__ ((visibility ("default"))) int LLVMRunPassManager (void* passes, void* module)
{
    usleep (compileStepDelayUs);
    const auto own = theCompilers<int (*) (void*, void*)> ("LLVMRunPassManager");
    return own != nullptr ? own (passes, module) : 0;
}

extern "C" __attribute__ ((visibility ("default"))) void* LLVMGetPointerToGlobal (void* engine, void* global)
{
    usleep (compileStepDelayUs);
    const auto own = theCompilers<void* (*) (void*, void*)> ("LLVMGetPointerToGlobal");
    return own != nullptr ? own (engine, global) : nullptr;
}
