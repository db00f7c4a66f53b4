/*
 * The first call tries the load and its outcome is cached, so a failed load gives null on later
 * calls without another try.
 */
#include "fuzz/targets/LoadedPlugin.h"

#include "hosttool/HostedPlugin.h"

namespace vexley::fuzz
{
host::PluginLibrary* loadedPluginLibrary()
{
    static host::PluginLibrary* const loaded = [] {
        auto* l = new host::PluginLibrary();
        std::string error;
        if (l->load (VEXLEY_AAX_LIBRARY, error))
            return l;
        delete l;
        return static_cast<host::PluginLibrary*> (nullptr);
    }();
    return loaded;
}
} // namespace vexley::fuzz
