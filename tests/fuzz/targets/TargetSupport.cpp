#include "fuzz/targets/TargetSupport.h"

#include "dsp/PluginFactory.h"

#include <cstdlib>
#include <memory>

namespace vexley::fuzz
{
namespace
{
struct SharedProcessor : juce::DeletedAtShutdown
{
    ~SharedProcessor() override { instance = nullptr; }

    std::unique_ptr<juce::AudioProcessor> made { createPluginFilter() };
    static inline SharedProcessor* instance = nullptr;
};
} // namespace

InternalPlugin& sharedProcessor()
{
    if (SharedProcessor::instance == nullptr)
    {
        SharedProcessor::instance = new SharedProcessor();

        // The fuzzer's exit never shuts JUCE down: the processor goes first, as a host unloads it, or its
        // threads would run on into statics that the exit destroys.
        std::atexit ([] { delete SharedProcessor::instance; });
    }

    return *dynamic_cast<InternalPlugin*> (SharedProcessor::instance->made.get());
}

void letTheLoadFinish (InternalPlugin& p)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;

    while (p.isLoading() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

bool writeInput (const juce::File& file, const uint8_t* data, size_t size)
{
    // replaceWithData deletes the file for no bytes: an empty file is an input of its own.
    if (size == 0)
        return file.getParentDirectory().createDirectory() && file.deleteFile() && file.create();
    return file.getParentDirectory().createDirectory() && file.replaceWithData (data, size);
}
} // namespace vexley::fuzz
