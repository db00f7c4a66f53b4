// A library of the quit host's whose constructor ends the process, as a library does that finds at its load
// that it cannot run (the "exit-in-load" way): the exit runs inside the load, on the loading thread.

#include <cstdlib>

__attribute__ ((constructor)) static void endTheProcess()
{
    std::exit (0);
}
