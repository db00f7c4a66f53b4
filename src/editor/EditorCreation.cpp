// VexleyProcessor::createEditor lives here, beside the editor it builds, so that the processing code does not
// depend on the editor's headers.

#include "editor/EditorCreation.h"

#include "dsp/ModFilter.h"
#include "editor/AP_Editor.h"
#include "foundation/Style.h"
#include "service/Endpoints.h"

#include <atomic>

namespace vexley
{
namespace
{
std::atomic<bool> pinged { false };
} // namespace

namespace usage
{
bool reportSessionOnce()
{
    if (pinged.load())
        return false;

    const auto request = endpoints::usageSession();
    if (request.isEmpty())
        return false; // the service is disabled: nothing to send, and no adaptor

    if (pinged.exchange (true))
        return false;

    auto* adaptor = new API_Adaptor_Deleting(); // deletes itself once its worker has sent the report
    adaptor->send (request);
    return true;
}

void resetForTests()
{
    pinged = false;
}
} // namespace usage

juce::AudioProcessorEditor* VexleyProcessor::createEditor()
{
    StyleSheet::getDefault().buildColors (juce::Colours::slategrey.withBrightness (0.1f), 1.0f, 0.0f);

    auto* view = createNativeUI();
    if (view != nullptr)
        view->setSize (500, 320);

    auto* editor = new AP_Editor (view, this);
    usage::reportSessionOnce();
    return editor;
}
} // namespace vexley
