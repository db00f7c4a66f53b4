#pragma once

// The effect's description: names, category, creation procedures and one processing component for each
// channel layout that both the host and the processor support, built on a collection for the host.

#include "aax/lib/AAX_IDescriptionWrappers.h"

namespace vexley::AAXClasses
{
/** Describes the effect on `collection`. Makes a temporary processor through the plug-in factory (on the
    message thread) to ask for its names and layouts, and deletes it before returning, on every path.
    The host's answers to the description calls are not examined; 0 unless the factory fails. May throw
    what the host's objects or the factory throw. Thread: the registering thread. */
AAX_Result GetEffectDescriptions (AAX_ICollection& collection);
} // namespace vexley::AAXClasses
