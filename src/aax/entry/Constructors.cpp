// The bundle's first and last constructors: between them its statics are being made, on the thread that loads
// it, and the library's end waits for that (foundation/ExitWatch.h). The first runs first by its priority; the
// last runs last because this object is linked after everything else (src/aax/CMakeLists.txt).

#include "foundation/ExitWatch.h"

__attribute__ ((constructor (101))) static void beforeOurStatics()
{
    vexley::exitwatch::ourConstructorsBegin();
}

__attribute__ ((constructor)) static void afterOurStatics()
{
    vexley::exitwatch::ourConstructorsEnded();
}
