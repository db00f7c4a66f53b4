// A program whose first static registers its destructor before the C library is initialised, as a sanitizer's
// runtime linked into a program (the fuzzers) registers its own from the program's pre-initialisation. Prints
// the environment variable it is given as the program then sees it, and fails without it.
//   vexley-early-registration <variable>

#include <cstdio>
#include <cstdlib>

extern "C" int __cxa_atexit (void (*function) (void*), void* object, void* module);
extern "C" void* __dso_handle;

namespace
{
void nothingToEnd (void*) {}

void registerBeforeTheCLibrary (int, char**, char**) { __cxa_atexit (&nothingToEnd, nullptr, &__dso_handle); }
} // namespace

// Run by the loader before any library's initialisation, the C library's included.
__attribute__ ((section (".preinit_array"), used)) void (*const earlyRegistration) (int, char**, char**) = &registerBeforeTheCLibrary;

int main (int argc, char** argv)
{
    const char* value = argc == 2 ? std::getenv (argv[1]) : nullptr;
    std::printf ("%s\n", value != nullptr ? value : "");
    return value != nullptr ? 0 : 1;
}
