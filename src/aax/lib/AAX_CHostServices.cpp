/*
 * Passes trace text and assertion reports on to the host, and does nothing when sHostServices is
 * null.
 */
#include "aax/lib/AAX_CHostServices.h"

#include <cstdarg>
#include <cstdio>

AAX_IHostServices* sHostServices = nullptr;

void AAX_CHostServices::Trace (AAX_ETracePriorityHost priority, const char* format, ...)
{
    AAX_IHostServices* services = sHostServices;
    if (services == nullptr || format == nullptr)
        return;

    char text[512];
    va_list args;
    va_start (args, format);
    const int written = std::vsnprintf (text, sizeof (text), format, args);
    va_end (args);
    // Only a negative result means failure: a 600-character message returns 600 and still goes
    // out, cut to fit.
    if (written < 0)
        return;

    services->Trace (priority, text);
}

AAX_Result AAX_CHostServices::HandleAssertFailure (const char* file, int32_t line, const char* expression, int32_t flags)
{
    AAX_IHostServices* services = sHostServices;
    if (services == nullptr)
        return AAX_SUCCESS;
    return services->HandleAssertFailure (file, line, expression, flags);
}
