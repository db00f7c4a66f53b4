#pragma once

// A hosted effect's parameter value from typed text, judged as every tool judges it (ParameterText).

#include "hosttool/HostedPlugin.h"
#include "hosttool/ParameterText.h"

#include <string>

namespace vexley::host
{
/** The normalised value for a display text of the effect's parameter `id`, checked as valueFromText checks it,
    against the texts the plug-in shows at the parameter's ends and its own reading of a text. False with
    `problem` in words when the text is refused or the plug-in has no such parameter. */
bool parameterValueFromText (HostedEffect& effect, const std::string& id, const std::string& text, double& value, std::string& problem);
} // namespace vexley::host
