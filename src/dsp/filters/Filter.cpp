/*
 * Keeps a filter's stored parameter set and its coefficients in step: a write to the set ends in
 * the derived class's doSetParams, which receives the whole set. Writes and copies by role find
 * their slot through getParamInfo, because one role can sit at different indices in different
 * designs.
 */
#include "dsp/filters/Filter.h"

namespace vexley::Dsp
{
void Filter::applyParams (const Params& newParams)
{
    params = newParams;
    doSetParams (params);
}

void Filter::applyParam (int index, double value)
{
    params[index] = value;
    doSetParams (params);
}

void Filter::applyParamById (int id, double value)
{
    // An id the design lacks falls out of the loop without a write or a doSetParams call, so no
    // transition starts.
    for (int i = getNumParams() - 1; i >= 0; --i)
    {
        if (getParamInfo (i).id == id)
        {
            params[i] = value;
            doSetParams (params);
            return;
        }
    }
}

void Filter::copyParamsFrom (const Filter* other)
{
    const int numParams = getNumParams();
    Params fresh;
    for (int i = 0; i < numParams; ++i)
        fresh[i] = getParamInfo (i).defaultValue;
    params = fresh;

    if (other != nullptr)
    {
        const int otherNumParams = other->getNumParams();
        for (int i = 0; i < numParams; ++i)
        {
            const auto info = getParamInfo (i);
            for (int j = 0; j < otherNumParams; ++j)
            {
                // From a low pass to a band pass the frequency (id 1) carries over, but Q (id 2)
                // finds no partner and bandwidth (id 3) keeps its default 1.0.
                if (other->getParamInfo (j).id == info.id)
                {
                    params[i] = info.clamp (other->params[j]);
                    break;
                }
            }
        }
    }

    doSetParams (params);
}

Params Filter::defaultParams (int numParams, ParamInfo (*infoOf) (int))
{
    Params defaults;
    for (int i = 0; i < numParams; ++i)
        defaults[i] = infoOf (i).defaultValue;
    return defaults;
}
} // namespace vexley::Dsp
