#include "files/tasks/ExportAudioTask.h"

#include "core/localization/Translator.h"
#include "files/codec/BaseAudioEncoder.h"

#include <algorithm>

namespace velmor::editing
{
ExportAudioTask::ExportAudioTask(std::string name, std::shared_ptr<audio::BaseAudioWriter> writer,
                                 std::shared_ptr<audio::BaseAudioReader> reader, long long start, long long end)
    : m_name(std::move(name)), m_writer(std::move(writer)), m_reader(std::move(reader)), m_start(start), m_end(end)
{
}

void ExportAudioTask::fail(const std::string& message)
{
    if (auto* encoder = dynamic_cast<files::BaseAudioEncoder*>(m_writer.get()))
        encoder->abandon();
    if (message.empty())
        notifyTaskCancelled();
    else
        notifyTaskFailed(message);
}

void ExportAudioTask::run()
{
    notifyTaskStarted(m_name);
    try
    {
        copyRange();
    }
    catch (const std::exception& error)
    {
        // The unfinished file must not stay behind under its name, whatever went wrong.
        fail(messageFor(error));
    }
}

void ExportAudioTask::copyRange()
{
    const auto* fileEncoder = dynamic_cast<const files::BaseAudioEncoder*>(m_writer.get());
    // Asked before fail() drops the file, which forgets why its writes failed.
    const auto encodingError = [fileEncoder]
    {
        std::string message = localization::translate("Error occurred while encoding audio.");
        const std::string reason = fileEncoder != nullptr ? fileEncoder->getFileFailure() : std::string();
        if (!reason.empty())
            message += " (" + reason + ")";
        return message;
    };
    const std::string readingError = localization::translate("Error occurred while reading audio.");

    const int channels = m_reader->getFormat().getNumChannels();
    if (m_start < m_end && !m_reader->setPosition(m_start))
    {
        fail(readingError);
        return;
    }

    for (long long position = m_start; position < m_end;)
    {
        const int n = static_cast<int>(std::min<long long>(m_end - position, blockSize));
        // Allocates once: later blocks are no larger than the first.
        m_work.ensureDimensions(channels, n);
        if (m_reader->read(m_work) != n)
        {
            fail(readingError);
            return;
        }
        if (m_writer->write(m_work) != n)
        {
            fail(encodingError());
            return;
        }
        position += n;
        notifyTaskStatusUpdate(
            static_cast<float>(static_cast<double>(position - m_start) * 100.0 / static_cast<double>(m_end - m_start)));
        if (isCancelled())
        {
            fail(std::string());
            return;
        }
    }

    // The file is finished before anyone hears it is done, so an error at the end is reported.
    if (auto* encoder = dynamic_cast<files::BaseAudioEncoder*>(m_writer.get()))
    {
        if (!encoder->closeEncoder())
        {
            fail(encodingError());
            return;
        }
        encoder->getWarnings(m_warnings);
    }
    notifyTaskCompleted();
}
} // namespace velmor::editing
