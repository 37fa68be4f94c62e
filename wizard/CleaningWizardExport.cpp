/*
 * Prepares the export of one sample range to one file. The encoder comes from the chosen export
 * format and is tagged first; it then goes, with a reader from createRestoredReader, into a
 * FileExportTask that startClipTask runs. A missing format or encoder is logged and ends the call
 * before anything is counted or started.
 */
#include "core/localization/TranslatedText.h"
#include "files/codec/BaseAudioEncoder.h"
#include "files/codec/BaseMediaFileFormat.h"
#include "files/metadata/MetadataIds.h"
#include "wizard/CleaningWizard.h"
#include "wizard/export/FileExportTask.h"

namespace velmor::wizard
{

// False means that nothing was started and that neither callback will be called, so the caller has
// to act on the return value.
bool CleaningWizard::addExportTask(const juce::File& target, const juce::String& title,
                                   const velmor::types::Range<long long>& range, int trackNumber,
                                   std::function<void()> onCompleted, std::function<void()> onFailed)
{
    const auto encoder = m_exportFormat != nullptr ? m_exportFormat->createAudioEncoder() : nullptr;
    if (encoder == nullptr)
    {
        logMessage(error, target.getFileName(), translatedText("Unable to create the file."));
        return false;
    }
    namespace metadata = velmor::files::metadata;
    encoder->setProperty(metadata::title, title.toStdString(), true);
    encoder->setProperty(metadata::album, m_albumName.toStdString(), true);
    // Zero or a negative number leaves the tag out.
    if (trackNumber > 0)
        encoder->setProperty(metadata::trackNumber, std::to_string(trackNumber), true);
    const FileExportTask::Messages messages{translatedText("File already exists.").toStdString(),
                                            translatedText("Unable to create the file.").toStdString()};
    // Counted before the start, so that the number already includes this export when a callback
    // runs.
    ++m_runningExports;
    startClipTask(std::make_shared<FileExportTask>(target.getFullPathName().toStdString(), encoder,
                                                   createRestoredReader(), range.start, range.end, m_audioFormat,
                                                   messages),
                  std::move(onCompleted), std::move(onFailed));
    return true;
}

} // namespace velmor::wizard
