/*
 * Puts the existence check and the creation of the file in front of the base export, which runs
 * only when both succeed.
 */
#include "wizard/export/FileExportTask.h"

#include "files/codec/BaseAudioEncoder.h"

#include <filesystem>

namespace velmor::wizard
{

FileExportTask::FileExportTask(const std::string& target, std::shared_ptr<velmor::files::BaseAudioEncoder> encoder,
                               std::shared_ptr<velmor::audio::BaseAudioReader> reader, long long start, long long end,
                               const velmor::audio::AudioFormat& format, Messages messages)
    : ExportAudioTask(target, encoder, std::move(reader), start, end), m_target(target), m_encoder(std::move(encoder)),
      m_format(format), m_messages(std::move(messages))
{
}

void FileExportTask::run()
{
    // With an error code, exists() reports failure as false instead of throwing, so creating the
    // file then decides.
    std::error_code ignored;
    const char* failure = nullptr;
    if (std::filesystem::exists(std::filesystem::u8path(m_target), ignored))
        failure = m_messages.fileExists.c_str();
    else if (!m_encoder->createFile(velmor::files::File(m_target), m_format))
        failure = m_messages.cannotCreate.c_str();
    if (failure == nullptr)
    {
        ExportAudioTask::run();
        return;
    }
    // The base run is skipped here, so the start is announced first and listeners still get it
    // before the failure.
    notifyTaskStarted(m_target);
    notifyTaskFailed(failure);
}

} // namespace velmor::wizard
