#include "library/LibraryScanner.h"
#include "library/libraryManager.h"

namespace vexley
{
bool readAudioFileFacts (juce::AudioFormatManager&, const juce::File&, AudioFileFacts&) { return false; }
bool isRegularFile (const juce::File&) { return false; }

LibraryReader::LibraryReader (LibraryManager& owner) : juce::Thread ("Library Reader"), manager (owner) {}
LibraryReader::~LibraryReader() { stopThread (10000); }
void LibraryReader::run() {}
LibraryReader::Result LibraryReader::takeResult() { return {}; }
juce::ValueTree LibraryReader::readLibraryFile (const juce::File&) { return {}; }

AudioScanner::AudioScanner (LibraryManager& owner, juce::StringArray f) : juce::Thread ("Audio Scanner"), manager (owner), folders (std::move (f)) {}
AudioScanner::~AudioScanner() { stopThread (10000); }
void AudioScanner::run() {}
bool AudioScanner::isTrackLength (double seconds) noexcept { return (juce::int64) seconds > trackSeconds; }
bool AudioScanner::isSkippedByName (const juce::File&) { return false; }
juce::String AudioScanner::wildcardFor (juce::AudioFormatManager&) { return {}; }
void AudioScanner::setFileHook (std::function<void (const juce::File&)>) {}
void AudioScanner::post (Batch&, bool) {}
} // namespace vexley
