/*
 * Collects a parameter's two end texts and a callback to the plug-in's own text parser, and leaves
 * the judging of the typed text to valueFromText.
 */
#include "hosttool/EffectParameterText.h"

#include "aax/lib/AAX_CString.h"

namespace vexley::host
{
bool parameterValueFromText (HostedEffect& effect, const std::string& id, const std::string& text, double& value, std::string& problem)
{
    auto* e = effect.effectParameters();
    // These two queries also serve as the test that the parameter exists: if either fails, the
    // function stops before the typed text is looked at.
    AAX_CString lowText, highText;
    if (e->GetParameterStringFromValue (id.c_str(), 0.0, &lowText, 64) != AAX_SUCCESS
        || e->GetParameterStringFromValue (id.c_str(), 1.0, &highText, 64) != AAX_SUCCESS)
    {
        problem = "the plug-in has no parameter '" + id + "' (see: vexley-host params)";
        return false;
    }
    const ParameterTexts parameter { lowText.StdString(), highText.StdString(), [&] (const std::string& typed, double& out) {
                                        return e->GetParameterValueFromString (id.c_str(), &out, AAX_CString (typed)) == AAX_SUCCESS;
                                    } };
    return valueFromText (parameter, text, value, problem);
}
} // namespace vexley::host
