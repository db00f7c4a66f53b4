#pragma once

// One user's picture: asks the service for the user's info, shows the local copy of the picture it names
// (downloading it first), or a placeholder icon without a user. The signed-in user's own box opens a picture
// chooser on a click; the chosen picture is cropped to its centred square, scaled to 80 x 80, stored as
// "Profile Image.jpeg" in settingsDir and uploaded.
//
// Pictures from outside (other users' uploads, chosen files) load through pictures::loadPicture: regular
// files only, at most 8 MB and 4096 x 4096 declared, checked before decoding. A chosen file that does not
// decode changes nothing.

#include "foundation/globals.h"
#include "service/API_Adaptor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vexley
{
/** Message thread only. */
class UserImageBox : public juce::Component,
                     public juce::ChangeListener,
                     public juce::ValueTree::Listener
{
public:
    /** The picture chooser: given the title and the patterns, hands back the chosen file (an empty File when
        cancelled). Replaced by tests; the default opens the system's dialog asynchronously. */
    using PictureChooser = std::function<juce::File (const juce::String& title, const juce::String& patterns)>;

    /** Replaces the chooser for every box; an empty function brings back the system's dialog. Returns the
        one it replaced. */
    static PictureChooser setPictureChooser (PictureChooser chooser);

    /** The int is not read. */
    explicit UserImageBox (int unused = 0);
    ~UserImageBox() override;

    /** Shows that user's picture: clears it and asks for the user's info (nothing is sent below 1). */
    void setUserId (int id);

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The chooser's result: crop, scale, store and upload; nothing for an empty or undecodable file. */
    void takeChosenPicture (const juce::File& file);

    juce::SharedResourcePointer<MySharedData> sharedData;
    API_Adaptor api;
    juce::Image picture;
    juce::File pictureFile;
    int userId = -1;
    std::unique_ptr<juce::FileChooser> chooser;

    static constexpr const char* chooserTitle = "Set Profile Image";
    static constexpr const char* chooserPatterns = "*.jpg, *.jpeg, *.png";
    static constexpr int storedSide = 80;

private:
    /** The user's square picture as stored: 80 x 80, cropped from the centre. */
    static juce::Image squareFor (const juce::Image& image);

    void upload();

    JUCE_DECLARE_WEAK_REFERENCEABLE (UserImageBox)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserImageBox)
};
} // namespace vexley
