#pragma once

#include "dsp/signal/AudioFormat.h"
#include "files/tasks/ExportAudioTask.h"

#include <memory>
#include <string>

namespace velmor::files
{
class BaseAudioEncoder;
}

namespace velmor::wizard
{

/** An export that creates its file only when it runs, so nothing appears in the album folder
    before the track's turn and a cancelled or failed export leaves nothing behind (the encoder
    writes a temporary file and renames it when complete). A file that exists by then is never
    replaced. */
class FileExportTask : public velmor::editing::ExportAudioTask
{
public:
    struct Messages
    {
        std::string fileExists;
        std::string cannotCreate;
    };

    FileExportTask(const std::string& target, std::shared_ptr<velmor::files::BaseAudioEncoder> encoder,
                   std::shared_ptr<velmor::audio::BaseAudioReader> reader, long long start, long long end,
                   const velmor::audio::AudioFormat& format, Messages messages);

    void run() override;

private:
    std::string m_target;
    std::shared_ptr<velmor::files::BaseAudioEncoder> m_encoder;
    velmor::audio::AudioFormat m_format;
    Messages m_messages;
};

} // namespace velmor::wizard
