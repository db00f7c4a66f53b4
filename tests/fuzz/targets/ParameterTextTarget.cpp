#include "fuzz/FuzzTargets.h"

#include "aax/lib/AAX_CString.h"
#include "fuzz/targets/LoadedPlugin.h"
#include "hosttool/HostedPlugin.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace vexley::fuzz
{
int parameterText (const uint8_t* data, size_t size)
{
    // The input as --set-text takes it, "ID=TEXT": the text a host hands over for the parameter of that id,
    // any bytes (as a C string, it ends at the first NUL). An input naming no parameter is all text, for the
    // parameter its first byte picks.
    if (size == 0 || size > 4096)
        return 0;

    auto* const plugin = loadedPluginLibrary();
    fuzzCheck (plugin != nullptr, "the plug-in library loads");
    if (plugin == nullptr)
        return 0;

    host::HostedEffect effect (*plugin, 2, 48000.0);
    fuzzCheck (effect.isValid(), "an instance is made");
    if (! effect.isValid())
        return 0;

    static const auto ids = [&effect] {
        std::vector<std::string> found;
        for (const auto& p : effect.parameters())
            found.push_back (p.id);
        return found;
    }();
    if (ids.empty())
        return 0;

    const std::string input (reinterpret_cast<const char*> (data), size);
    const auto equals = input.find ('=');
    const auto named = std::find (ids.begin(), ids.end(), input.substr (0, equals));
    const auto& id = equals != std::string::npos && named != ids.end() ? *named : ids[data[0] % ids.size()];
    const auto text = named != ids.end() && equals != std::string::npos ? input.substr (equals + 1) : input;

    // Whatever the text, a value the plug-in takes is one of the parameter's, and it shows as some text.
    double value = -1.0;
    if (effect.effectParameters()->GetParameterValueFromString (id.c_str(), &value, AAX_CString (text.c_str())) == AAX_SUCCESS)
    {
        fuzzCheck (std::isfinite (value) && value >= 0.0 && value <= 1.0, "a value taken from text is normalised");
        AAX_CString shown;
        fuzzCheck (effect.effectParameters()->GetParameterStringFromValue (id.c_str(), value, &shown, 64) == AAX_SUCCESS,
                   "a value taken from text shows as text");
    }
    return 0;
}
} // namespace vexley::fuzz
