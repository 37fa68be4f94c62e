// The wizard's import service: files become audio at the end of the clip.
#include "wizard/CleaningWizard.h"

#include "core/localization/TranslatedText.h"
#include "dsp/signal/AudioFormatConversion.h"
#include "files/cd/AudioCdLayout.h"
#include "files/codec/BaseAudioDecoder.h"
#include "files/codec/MediaFileFormatManager.h"
#include "files/tasks/ImportAudioTask.h"
#include "model/content/Anchor.h"
#include "model/content/AnchorSupport.h"
#include "model/readers/AudioProcessingReader.h"

namespace velmor::wizard
{

namespace
{
// Only the sample rate and the speakers count; formats that differ in anything else are taken as
// equal and lead to no conversion.
bool sameFormat(const velmor::audio::AudioFormat& a, const velmor::audio::AudioFormat& b)
{
    return a.getSampleRate() == b.getSampleRate() && a.getSpeakers() == b.getSpeakers();
}
} // namespace

// Opens the file at once but leaves the import to a task, so true means started, not finished. On
// false nothing was started and error holds the reason.
bool CleaningWizard::importFile(const juce::File& file, juce::String& error)
{
    if (m_formats == nullptr)
    {
        error = translatedText("Unable to parse the file #FILE#", {{"#FILE#", file.getFullPathName()}});
        return false;
    }
    std::string reason;
    const auto decoder = m_formats->createAudioDecoderFromFile(
        velmor::files::File(file.getFullPathName().toStdString()), reason, nullptr);
    if (decoder == nullptr)
    {
        // Read explicitly as UTF-8, because juce::String's constructor from a plain char pointer
        // expects ASCII.
        error = juce::String::fromUTF8(reason.c_str());
        return false;
    }

    // The file brings its own track split, at 0 because its place in the clip is not known yet.
    // "Intro.wav" gives a track named "Intro".
    auto anchors = std::make_shared<velmor::AnchorSupport>();
    auto track = std::make_shared<velmor::Anchor>(velmor::AnchorType::trackSplit, 0);
    track->setProperty(velmor::Anchor::nameProperty, file.getFileNameWithoutExtension().toStdString(), true);
    anchors->appendAnchor(track);

    // The CD layout must exist by now, since its format decides whether the file is converted.
    const auto cdFormat = m_cdLayout->m_format;
    std::shared_ptr<velmor::audio::BaseAudioReader> reader = decoder;
    if (!sameFormat(decoder->getFormat(), cdFormat))
    {
        // With a layout at 44100 Hz, a 48000 Hz file is read through this conversion, while a
        // 44100 Hz file with the same speakers comes straight from the decoder.
        auto conversion = std::make_shared<velmor::audio::AudioFormatConversion>();
        conversion->setFormat(decoder->getFormat(), cdFormat);
        reader = std::make_shared<velmor::audio::AudioProcessingReader>(decoder, conversion);
    }

    // The position, the undo step and the clip's format are settled when the audio is placed,
    // under the clip's lock: an earlier import may still be running, or the clip may change
    // meanwhile.
    const auto text = translatedText("Importing the audio file #FILE#", {{"#FILE#", file.getFileName()}});
    // Length and format are asked of the reader the task will pull from, which after a conversion
    // is the processing reader and not the decoder.
    auto task = std::make_shared<velmor::editing::ImportAudioTask>(
        text.toStdString(), reader, 0, reader->getNumOfSourceSamples(), m_clip,
        velmor::editing::ImportAudioTask::appendAtEnd, reader->getFormat(), anchors, false);
    // A damaged file imports what it holds; the user hears why it is shorter.
    startClipTask(task,
                  [this, weak = std::weak_ptr<velmor::editing::ImportAudioTask>(task), name = file.getFileName()]
                  {
                      // The task is captured weakly, because a strong pointer in its own
                      // completion callback could keep it alive.
                      const auto import = weak.lock();
                      if (import == nullptr || import->getWarnings().empty())
                          return;
                      juce::StringArray lines;
                      for (const auto& warning : import->getWarnings())
                          lines.add(name + ": " + juce::String::fromUTF8(warning.c_str()));
                      showImportFailures(translatedText("Warning"), lines.joinIntoString("\n"));
                  });
    return true;
}

// A file that fails does not stop those after it. Of three files with one unreadable, two imports
// start, the result is 2, and a single alert after the loop names the third.
int CleaningWizard::importFiles(const juce::Array<juce::File>& files)
{
    juce::StringArray failures;
    int started = 0;
    for (const auto& file : files)
    {
        juce::String error;
        if (importFile(file, error))
            ++started;
        else
            failures.add(file.getFileName() + ": " + error);
    }
    if (!failures.isEmpty())
        showImportFailures(translatedText("Sorry, an error occurred :("), failures.joinIntoString("\n"));
    return started;
}

// Serves warnings as well as failures. The box runs a modal loop, so other messages are handled
// before this returns and callers must allow for that.
void CleaningWizard::showImportFailures(const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, title, message, translatedText("OK"),
                                      nullptr);
}

} // namespace velmor::wizard
