#pragma once

// The GUI object: shows the processor's editor inside the window the host hands over.

#include "aax/lib/AAX_CEffectGUI.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vexley::AAXClasses
{
class JuceAAX_Processor;

// Threads: the host's GUI thread calls in; the editor is made, placed, resized and deleted on the library's
// message thread (the calls wait for it).
class JuceAAX_GUI final : public AAX_CEffectGUI,
                          private juce::ComponentListener
{
public:
    /** Creation procedure 1: a new object without a reference. */
    static IACFUnknown* Create();

    ~JuceAAX_GUI() override;

    AAX_Result Initialize (IACFUnknown* unknown) override;
    AAX_Result Uninitialize() override;
    AAX_Result SetViewContainer (IACFUnknown* container) override;
    AAX_Result GetViewSize (AAX_Point* outSize) const override;
    AAX_Result ParameterUpdated (AAX_CParamID id) override;

    /** The editor while it is attached; message thread only. */
    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

protected:
    void CreateViewContents() override;
    void CreateViewContainer() override;
    void DeleteViewContainer() override;

private:
    JuceAAX_GUI() = default;
    juce::AudioProcessor* findProcessor() const;
    void deleteEditor();
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace vexley::AAXClasses
