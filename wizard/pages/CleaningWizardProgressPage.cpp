/*
 * Turns showing the page into one numbered export run. activated() resets the counters and the
 * log, works out a file and a sample range for the track splits and queues a task for those long
 * enough. Tasks report back through exportEnded(), which counts them; the last one leads to
 * finishRun(), and so does a run that stops early or has nothing to queue. The log, the progress
 * values and the text for the current track live in the wizard, and a timer brings the log and
 * that text to the screen.
 */
#include "wizard/pages/CleaningWizardProgressPage.h"

#include "core/localization/TranslatedText.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "engine/AudioIO.h"
#include "files/codec/BaseMediaFileFormat.h"
#include "model/content/Anchor.h"
#include "wizard/CleaningWizard.h"
#include "wizard/export/ExportFileNames.h"
#include "wizard/export/TrackRanges.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace velmor::wizard
{

using namespace wizardpages;

namespace
{
std::unique_ptr<juce::Label> makeLabel(const char* name, const juce::String& text, float height)
{
    auto label = std::make_unique<juce::Label>(name, text);
    label->setFont(juce::Font(height));
    label->setJustificationType(juce::Justification::centredLeft);
    label->setEditable(false);
    return label;
}
} // namespace

CleaningWizardProgressPage::CleaningWizardProgressPage(CleaningWizard* wizard)
    : WizardPage(wizard, progress), m_owner(*wizard)
{
    m_pageId = progress;
    setName(translatedText("Progress"));
    m_heading = makeLabel("m_logLabel", translatedText("Progress"), 20.0f);
    m_totalProgressLabel = makeLabel("totalProgressLabel", translatedText("Total progress:"), 15.0f);
    m_trackProgressLabel = makeLabel("trackProgressLabel", translatedText("Track progress:"), 15.0f);
    // The wizard is the table's model and supplies the log rows, so the destructor has to detach
    // it from the table.
    m_logTable = std::make_unique<juce::TableListBox>(juce::String(), &m_owner);
    LoggingWizard::addLogColumns(m_logTable->getHeader());
    // A juce::ProgressBar keeps a reference to the double it is given and polls it: writing the
    // wizard's value is enough to move the bar, and that value has to outlive the bar.
    m_totalProgressBar = std::make_unique<juce::ProgressBar>(m_owner.m_totalExportProgress);
    m_totalProgressBar->setName("totalProgressBar");
    m_currentTrackLabel = makeLabel("currentTrackLabel", translatedText("Current track:"), 15.0f);
    m_currentTrackIndicator = makeLabel("currentTrackIndicator", "-", 15.0f);
    m_trackProgressBar = std::make_unique<juce::ProgressBar>(m_owner.m_trackExportProgress);
    m_trackProgressBar->setName("trackProgressBar");
    for (juce::Component* child :
         {static_cast<juce::Component*>(m_heading.get()), static_cast<juce::Component*>(m_totalProgressLabel.get()),
          static_cast<juce::Component*>(m_trackProgressLabel.get()), static_cast<juce::Component*>(m_logTable.get()),
          static_cast<juce::Component*>(m_totalProgressBar.get()),
          static_cast<juce::Component*>(m_currentTrackLabel.get()),
          static_cast<juce::Component*>(m_currentTrackIndicator.get()),
          static_cast<juce::Component*>(m_trackProgressBar.get())})
        addAndMakeVisible(*child);
    setSize(800, 600);
}

CleaningWizardProgressPage::~CleaningWizardProgressPage()
{
    stopTimer();
    m_logTable->setModel(nullptr);
}

void CleaningWizardProgressPage::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    m_heading->setBounds(12, 8, w - 40, 24);
    m_logTable->setBounds(16, 32, w - 32, h - 144);
    m_totalProgressLabel->setBounds(16, h - 96, 168, 24);
    m_totalProgressBar->setBounds(184, h - 96, w - 200, 24);
    m_trackProgressLabel->setBounds(16, h - 64, 168, 24);
    m_trackProgressBar->setBounds(184, h - 64, w - 200, 24);
    m_currentTrackLabel->setBounds(16, h - 32, 168, 24);
    m_currentTrackIndicator->setBounds(184, h - 32, 592, 24);
}

int CleaningWizardProgressPage::getBackPageId()
{
    return exportChoice;
}

std::set<int> CleaningWizardProgressPage::getIdsOfAvailablePages()
{
    return {exportChoice};
}

int CleaningWizardProgressPage::getNextButtonStyle()
{
    return nextStyleFinish;
}

void CleaningWizardProgressPage::activated()
{
    auto& owner = m_owner;
    if (owner.m_settings != nullptr)
    {
        owner.m_settings->setValue(CleaningWizard::destinationFolderKey, owner.m_destinationFolder.getFullPathName());
        owner.m_settings->setValue(CleaningWizard::fileFilterIndexKey, owner.m_fileFilterIndex);
        owner.m_settings->setValue(CleaningWizard::albumNameKey, owner.m_albumName);
    }
    // The callbacks queued below carry this number, which lets exportEnded() tell this run's
    // exports from those of an earlier one.
    const int run = ++m_run;
    m_notWritten.clear();
    m_written = 0;
    owner.m_exportTaskCount = 0;
    owner.m_finishedExportCount = 0;
    owner.m_totalExportProgress = 0.0;
    // finishRun() counts errors and warnings from the log, so entries of the previous run have to
    // go first.
    owner.clearLog();
    // Playback on the restoration page reads through the same chain, so the engine lets go of its
    // source before the chain is reset below. An export still running keeps the chain as it is.
    if (owner.m_audio != nullptr)
    {
        owner.m_audio->stopPlayback();
        owner.m_audio->connectSource(nullptr);
    }
    // Every run reads the chain from the same start, whatever played through it before.
    if (owner.m_restorationChain != nullptr && !owner.isExporting())
        owner.m_restorationChain->reset();
    startTimer(100);

    const auto format = owner.m_exportFormat;
    const auto all = translatedText("All");
    // The early exits below all pass through finishRun(), so a run that writes nothing still ends
    // with a summary in the log.
    if (format == nullptr || format->getFileFilter().getExtensions().empty())
    {
        owner.logMessage(CleaningWizard::error, all, translatedText("Choose a file type to save the tracks in."));
        finishRun();
        return;
    }
    const auto folder = exportnames::albumFolder(owner.m_destinationFolder, owner.m_albumName);
    if (!folder.isDirectory() && !folder.createDirectory())
    {
        owner.logMessage(
            CleaningWizard::error, folder.getFileNameWithoutExtension(),
            translatedText("Unable to create the folder #FOLDER#", {{"#FOLDER#", folder.getFullPathName()}}));
        finishRun();
        return;
    }

    auto tracks = owner.m_clip->getAnchorList({velmor::AnchorType::trackSplit});
    std::stable_sort(tracks.begin(), tracks.end(),
                     [](const auto& a, const auto& b) { return a->m_position < b->m_position; });
    if (tracks.empty())
    {
        owner.logMessage(CleaningWizard::warning, all, translatedText("There are no tracks to export."));
        finishRun();
        return;
    }

    const auto extension = juce::String::fromUTF8(format->getFileFilter().getExtensions().front().c_str());
    // A track shorter than a tenth of a second comes of a stray split, not of a piece of music.
    const auto minimum = static_cast<long long>(std::llround(owner.m_audioFormat.getSampleRate() / 10.0));
    // ranges[i] belongs to tracks[i], hence the sort by position above. At 44100 Hz the minimum is
    // 4410 samples; a track that gets no file shows up as an empty range.
    const auto ranges = trackranges::trackRanges(tracks, owner.m_clip->getLength(), minimum);
    std::set<juce::String> claimed;
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto title = juce::String::fromUTF8(
            tracks[i]->getProperty<std::string>(velmor::Anchor::nameProperty, std::string()).c_str());
        // The number follows the track's place in the clip, skipped tracks included: if the second
        // of three is too short, the files are numbered 1 and 3.
        const int number = static_cast<int>(i) + 1;
        const auto wanted = exportnames::trackFile(folder, title, number, extension);
        if (ranges[i].end <= ranges[i].start)
        {
            owner.logMessage(CleaningWizard::warning, wanted.getFileName(),
                             translatedText("Shorter than a tenth of a second: not written as a file of its own."));
            continue;
        }
        // Files appear only when their exports run, so this run's names count as taken too.
        const auto target = exportnames::unusedFile(wanted, claimed);
        claimed.insert(target.getFullPathName());
        // Listed before the task is queued and taken off in exportEnded() on success, so a task
        // that is refused or fails stays in the list for the summary.
        m_notWritten.add(target.getFileName());
        if (owner.addExportTask(
                target, title, ranges[i], number, [this, run, target] { exportEnded(run, target, true); },
                [this, run, target] { exportEnded(run, target, false); }))
            ++owner.m_exportTaskCount;
    }
    // With no task accepted, exportEnded() will not be called for this run, so the run is closed
    // here.
    if (owner.m_exportTaskCount == 0)
        finishRun();
}

void CleaningWizardProgressPage::exportEnded(int run, const juce::File& target, bool written)
{
    auto& owner = m_owner;
    if (written)
    {
        // Logged before the run number is compared: a file completed by an earlier run is still
        // reported, though it does not count towards this one.
        owner.logMessage(CleaningWizard::information, target.getFileName(),
                         translatedText("Completed processing. File successfully exported."));
        owner.m_currentExportText.clear();
    }
    if (run != m_run)
        return;
    if (written)
    {
        m_notWritten.removeString(target.getFileName());
        ++m_written;
    }
    ++owner.m_finishedExportCount;
    // Failed exports count as finished too. Three of four give 0.75; four of four would give 1.0
    // and are capped at 0.99999.
    owner.m_totalExportProgress =
        std::min(0.99999, static_cast<double>(owner.m_finishedExportCount) / std::max(1, owner.m_exportTaskCount));
    if (owner.m_finishedExportCount == owner.m_exportTaskCount)
        finishRun();
}

void CleaningWizardProgressPage::finishRun()
{
    auto& owner = m_owner;
    int errors = 0;
    int warnings = 0;
    for (const auto& entry : owner.getLogEntries())
    {
        errors += entry.type == CleaningWizard::error ? 1 : 0;
        warnings += entry.type == CleaningWizard::warning ? 1 : 0;
    }
    const auto all = translatedText("All");
    owner.logMessage(
        CleaningWizard::information, all,
        translatedText("Completed (#ERRORCOUNT# errors and #WARNINGCOUNT# warnings).",
                       {{"#ERRORCOUNT#", juce::String(errors)}, {"#WARNINGCOUNT#", juce::String(warnings)}}));
    if (!m_notWritten.isEmpty())
        owner.logMessage(CleaningWizard::error, all,
                         translatedText("Not written: #FILES#", {{"#FILES#", m_notWritten.joinIntoString(", ")}}));
    owner.m_totalExportProgress = 0.99999;
    // Set once a file has been written and not cleared here, so a later run that writes nothing
    // leaves it true.
    if (m_written > 0)
        owner.m_exported = true;
    // Warnings alone do not make an export incomplete: a track skipped for being too short leaves
    // this false if the other files were written.
    owner.m_exportIncomplete = errors > 0 || !m_notWritten.isEmpty();
}

// The table is not told of new log entries, so its row count is refreshed here. Scrolling to the
// end on each tick also means that a position scrolled to by hand lasts no longer than the next
// tick.
void CleaningWizardProgressPage::refresh()
{
    m_logTable->updateContent();
    m_logTable->scrollToEnsureRowIsOnscreen(m_logTable->getNumRows());
    m_currentTrackIndicator->setText(m_owner.m_currentExportText, juce::dontSendNotification);
}

} // namespace velmor::wizard
