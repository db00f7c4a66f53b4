/*
 * Builds the processor for the host. Both entry points share a helper that constructs it under a
 * scoped wrapper type and flags it top-level; they differ in whether settings load before the
 * parameters are initialised. A unique_ptr holds it until release(), so an exception in between
 * frees it.
 */
#include "dsp/PluginFactory.h"

#include "dsp/ModFilter.h"

#include <memory>

namespace
{
/** Marks the processors built on this thread as made for the format wrapper, until it goes. */
struct WrapperTypeWhileCreating
{
    WrapperTypeWhileCreating() { juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_AAX); }
    ~WrapperTypeWhileCreating() { juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined); }
    WrapperTypeWhileCreating (const WrapperTypeWhileCreating&) = delete;
    WrapperTypeWhileCreating& operator= (const WrapperTypeWhileCreating&) = delete;
};
} // namespace

namespace
{
std::unique_ptr<vexley::VexleyProcessor> makeTopLevel()
{
    // Declared before the processor because JUCE's base constructor reads this type.
    const WrapperTypeWhileCreating wrapperType;

    auto processor = std::make_unique<vexley::VexleyProcessor>();
    processor->isTopLevel = true;
    return processor;
}
} // namespace

juce::AudioProcessor* createPluginFilter()
{
    auto processor = makeTopLevel();
    processor->loadSettingsIfNeeded();
    processor->initParams();
    return processor.release();
}

juce::AudioProcessor* createPluginFilterToDescribe()
{
    auto processor = makeTopLevel();
    processor->initParams();
    return processor.release();
}
