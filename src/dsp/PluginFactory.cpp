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

juce::AudioProcessor* createPluginFilter()
{
    const WrapperTypeWhileCreating wrapperType;

    auto processor = std::make_unique<vexley::VexleyProcessor>();
    processor->isTopLevel = true;
    processor->loadSettingsIfNeeded();
    processor->initParams();
    return processor.release();
}
