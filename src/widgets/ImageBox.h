#pragma once

// A picture named by a web address or a local path. A web address is cached as a file in the download
// folder: shown at once when that file is there, else downloaded by the box's own service client and shown
// when its download finishes, with loading dots meanwhile. Every picture goes through PictureLoader's limits.

#include "foundation/ColorShiftingComponent.h"
#include "foundation/globals.h"
#include "service/API_Adaptor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexley
{
/** Shows one picture, tiled from its corner (placement 1) or covering the box, centred (placement 0), with an
    optional frame. Only the download of the address set last is taken; the box's other picture replies are
    dropped. Message thread. */
class ImageBox : public ColorShiftingComponent,
                 public juce::ChangeListener
{
public:
    ImageBox();
    ~ImageBox() override;

    /** Shows what text names: nothing for empty text; a web address from its cached file or by download; a
        path starting with '/' or '~' from that file; other text leaves the picture. The same text again does
        nothing. */
    void setImageURL (const juce::String& text);

    /** Whether the box waits for a picture: its client's worker runs or the current address downloads. */
    bool isLoading() const;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    juce::SharedResourcePointer<MySharedData> sharedData;
    API_Adaptor api;
    juce::Image image;
    juce::Image scaledImage;
    juce::String imageURL;
    bool drawFrame = false;
    int placement = 1; // 1 tiles scaledImage from the corner, 0 covers the box with image

private:
    juce::File pendingFile; // where the current address's download lands; empty when none is awaited

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageBox)
};
} // namespace vexley
