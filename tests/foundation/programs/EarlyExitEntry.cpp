// A program of the library's whose own code registers an exit handler before the C library is ready: from the
// program's pre-initialisers, as a sanitizer's runtime linked into a program (the fuzzers') does. It says how many
// arguments it has and what HOME is, as the C library gives them to it.
//   vexley-early-exit-entry [arguments...]

#include <cstdio>
#include <cstdlib>

extern "C" int __cxa_atexit (void (*function) (void*), void* object, void* module);
extern "C" void* __dso_handle;

namespace
{
void atTheExit (void*) {}

void registerBeforeTheCLibraryIsReady (int, char**, char**)
{
    __cxa_atexit (&atTheExit, nullptr, &__dso_handle);
}

[[gnu::section (".preinit_array"), gnu::used]] void (*const early) (int, char**, char**) = &registerBeforeTheCLibraryIsReady;
} // namespace

int main (int argc, char**)
{
    const char* home = std::getenv ("HOME");
    std::printf ("%d %s\n", argc, home != nullptr ? home : "(none)");
    return 0;
}
